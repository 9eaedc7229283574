#include "KestrowUI/Switcher/SessionSwitcherModel.h"

#include "KestrowBase/Text.h"
#include "KestrowCore/Files/RememberedSubfolders.h"
#include "KestrowBase/Task.h"
#include "KestrowUI/Base/InBackground.h"

#include <algorithm>

namespace kestrow {

namespace {

// The key the store narrows a search to: the folder's canonical text on its machine.
ProjectKey folderKey(const ProjectRef& project) {
    if (project.machine) {
        return ProjectKey(project.machine, ProjectKey::canonicalOnAnotherMachine(project.path.string()));
    }
    return ProjectKey(std::nullopt, ProjectKey::canonical(project.path));
}

SessionFilter listing(const std::optional<ProjectKey>& folder, int limit) {
    SessionFilter filter;
    filter.project = folder;
    filter.sort = SessionFilter::Sort::lastActivity;
    filter.pinnedFirst = false;
    filter.limit = limit;
    return filter;
}

// Listed sessions shown as hits: outside a folder as name matches, inside one as folder matches.
std::vector<SearchHit> listedHits(const std::vector<SessionSummary>& sessions, bool inFolder) {
    std::vector<SearchHit> hits;
    hits.reserve(sessions.size());
    for (const auto& session : sessions) {
        hits.push_back(SearchHit{session, inFolder ? SearchHit::Kind::location : SearchHit::Kind::name});
    }
    return hits;
}

}  // namespace

SessionSwitcherModel::SessionSwitcherModel(std::shared_ptr<SessionStore> store, int limit, Duration debounce,
                                           std::shared_ptr<SubfolderReading> subfolders, std::filesystem::path home,
                                           std::shared_ptr<AwaitableClock> clock)
    : limit(limit),
      debounce(debounce),
      home(std::move(home)),
      store_(std::move(store)),
      subfolders_(std::move(subfolders)),
      clock_(std::move(clock)),
      openingReads_(std::make_shared<RememberedSubfolders>(subfolders_)) {}

SessionSwitcherModel::~SessionSwitcherModel() = default;

void SessionSwitcherModel::setQuery(std::string text) {
    if (text == query_.get()) return;
    query_.set(std::move(text));
    notice.set(std::nullopt);
    scheduleSearch(false, true);
}

void SessionSwitcherModel::start() {
    folder.set(std::nullopt);
    results.set({});
    isLoadingList.set(true);
    notice.set(std::nullopt);
    queryOutsideFolder_.clear();
    openingReads_ = std::make_shared<RememberedSubfolders>(subfolders_);
    scheduleSearch(true, true);
}

void SessionSwitcherModel::stop() {
    searchTask_.cancel();
    searchTask_ = UITask();
    isSearching.set(false);
}

void SessionSwitcherModel::enter(const ProjectRef& project) {
    queryOutsideFolder_ = query_.get();
    folder.set(project);
    results.set({});
    isLoadingList.set(true);
    setQuery("");
    scheduleSearch(true, true);
}

void SessionSwitcherModel::leaveFolder() {
    if (!folder.get()) return;
    folder.set(std::nullopt);
    setQuery(std::exchange(queryOutsideFolder_, std::string()));
    scheduleSearch(true, true);
}

void SessionSwitcherModel::reload() { scheduleSearch(true, false); }

void SessionSwitcherModel::selectNext() {
    const int rows = count();
    if (rows < 1) return;
    selection.set((std::max(selection.get(), 0) + 1) % rows);
    selectionMoved_ = true;
}

void SessionSwitcherModel::selectPrevious() {
    const int rows = count();
    if (rows < 1) return;
    selection.set((std::max(selection.get(), 0) + rows - 1) % rows);
    selectionMoved_ = true;
}

std::optional<SessionSummary> SessionSwitcherModel::selectedSession() const {
    const auto& hits = results.get();
    const int row = selection.get();
    if (row < 0 || row >= static_cast<int>(hits.size())) return std::nullopt;
    return hits[static_cast<std::size_t>(row)].summary;
}

void SessionSwitcherModel::scheduleSearch(bool immediately, bool resettingSelection) {
    searchTask_.cancel();
    std::string text = text::trimmed(query_.get());
    isSearching.set(!text.empty());
    if (resettingSelection) {
        selection.set(0);
        selectionMoved_ = false;
    }
    std::optional<ProjectKey> scope;
    if (folder.get()) scope = folderKey(*folder.get());
    const Duration wait = immediately ? Duration::zero() : debounce;
    const int most = limit;
    std::weak_ptr<SessionSwitcherModel> weak = weak_from_this();
    auto pass = [weak, store = store_, clock = clock_, text = std::move(text), scope, wait,
                 most](std::stop_token stop) -> QCoro::Task<> {
        if (wait > Duration::zero()) {
            co_await clock->sleep(wait, stop);
            if (stop.stop_requested()) co_return;
        }
        auto asking = [store, text, scope, most]() -> std::vector<SearchHit> {
            if (text.empty()) {
                return listedHits(store->sessions(listing(scope, scope ? folderLimit : most)), scope.has_value());
            }
            return store->search(text, most, scope);
        };
        std::vector<SearchHit> hits;
        std::optional<KestrowError> failed;
        try {
            hits = co_await inBackground(asking);
        } catch (const CancellationError&) {
            co_return;
        } catch (const KestrowError& error) {
            failed = error;
        } catch (const std::exception& error) {
            failed = KestrowError::store(error.what());
        }
        auto model = weak.lock();
        if (!model || stop.stop_requested()) co_return;
        if (failed) {
            model->fail(*failed);
        } else {
            model->publish(std::move(hits));
        }
    };
    searchTask_ = UITask(std::move(pass), "switcher search");
}

void SessionSwitcherModel::publish(std::vector<SearchHit> hits) {
    results.set(std::move(hits));
    const int rows = count();
    selection.set(rows > 0 ? std::min(selection.get(), rows - 1) : 0);
    isSearching.set(false);
    isLoadingList.set(false);
    failure.set(std::nullopt);
}

void SessionSwitcherModel::fail(KestrowError error) {
    isSearching.set(false);
    isLoadingList.set(false);
    failure.set(std::move(error));
}

}  // namespace kestrow
