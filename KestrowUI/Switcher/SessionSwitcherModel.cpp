/*
 * Turns the typed text into three stacked lists of rows and keeps the selection on them while
 * answers arrive at different times. A change of text, folder or opening goes through
 * scheduleSearch(), which cancels the pass before it, answers at once from cached candidates and
 * starts a coroutine ending in publish() or fail(). A typed path also starts resolve(), which
 * delivers its folder rows through applyChoices(), before or after the session hits. The search
 * coroutines hold the model weakly, so a pending read does not keep it alive. Candidates are
 * cached for one opening, pages also for one folder scope.
 */
#include "KestrowUI/Switcher/SessionSwitcherModel.h"

#include "KestrowBase/Task.h"
#include "KestrowBase/Text.h"
#include "KestrowCore/Files/FilePaths.h"
#include "KestrowCore/Store/DatabaseError.h"
#include "KestrowModel/SearchText.h"
#include "KestrowCore/Files/RememberedSubfolders.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/ObservedChange.h"
#include "KestrowUI/Machines/MachineWording.h"

#include <algorithm>

namespace kestrow {

namespace {

// The key the store narrows a search to: the folder's canonical text on its machine.
ProjectKey folderKey(const ProjectRef& project) { return FolderHit{project, {}}.id(); }

// The filter behind both the untyped session list and the folder candidates. The search pass gives
// a limit, while readFolders() gives neither folder nor limit. Pinned sessions get no head start,
// so the order is by latest activity alone.
SessionFilter listing(const std::optional<ProjectKey>& folder, std::optional<int> limit) {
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

// Whether the store's search leaves a session out whatever is typed: it has no row for it yet (a
// session that has written nothing), or its row is hidden from the lists (a folder gone while the
// session ran, a transcript deleted).
bool isUnsearchable(const SessionStore& store, const SessionKey& key) {
    // Asks the store once per session, so callers run this off the main thread.
    const std::optional<SessionSummary> stored = store.session(key);
    return !stored || stored->availability != SessionAvailability::ok;
}

// The shown sessions the store cannot find, as hits ahead of the store's, within the limit.
std::vector<SearchHit> withUnsearchable(const SessionStore& store, const std::vector<SessionSummary>& found,
                                        std::vector<SearchHit> hits, int most) {
    std::vector<SearchHit> merged;
    for (const auto& session : found) {
        // Counts both groups against one limit: with most = 3, one unsearchable session and three
        // hits give that session and the first two hits.
        if (static_cast<int>(merged.size()) >= most) break;
        // The check in memory comes first, so the store is asked only about sessions its search
        // did not return.
        const bool listed = std::any_of(hits.begin(), hits.end(), [&](const SearchHit& hit) { return hit.summary.key == session.key; });
        if (!listed && isUnsearchable(store, session.key)) merged.push_back(SearchHit{session, SearchHit::Kind::name});
    }
    // Nothing to put ahead, so the hits go back as they came, without being cut to the limit here.
    if (merged.empty()) return hits;
    for (auto& hit : hits) {
        if (static_cast<int>(merged.size()) >= most) break;
        merged.push_back(std::move(hit));
    }
    return merged;
}

std::vector<FolderChoice> asChoices(std::vector<FolderHit> hits) {
    std::vector<FolderChoice> choices;
    choices.reserve(hits.size());
    for (FolderHit& hit : hits) choices.push_back(FolderChoice::sessions(std::move(hit), std::nullopt));
    return choices;
}

std::vector<FolderChoice> matchedFolders(const std::string& text, const std::vector<FolderSearch::Candidate>& known) {
    return asChoices(FolderSearch::match(text, known, FolderSearch::limit));
}

// Rethrows the stored exception to sort it by type. The KestrowError handler stands first so that
// such an error keeps its own kind, while other exceptions become store errors.
KestrowError asKestrowError(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const KestrowError& error) {
        return error;
    } catch (const std::exception& error) {
        return KestrowError::store(shownReason(error));
    } catch (...) {
        return KestrowError::store("unknown error");
    }
}

}  // namespace

// openingReads_ is built from the member subfolders_, because the parameter has been moved from by
// then. That relies on subfolders_ being declared before openingReads_ in the class.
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
    // An unchanged text starts no search, which is why enter() and leaveFolder() call
    // scheduleSearch() themselves after setting the text.
    if (text == query_.get()) return;
    query_.set(std::move(text));
    notice.set(std::nullopt);
    scheduleSearch(false, true);
}

// The order matters: the folder is cleared before readArtifacts(), which takes its scope from it,
// and the old folder read is dropped before readFolders(), which does nothing while one is held.
// The typed text is kept and searched again.
void SessionSwitcherModel::start() {
    folder.set(std::nullopt);
    folders.set({});
    artifacts.set({});
    results.set({});
    isLoadingList.set(true);
    notice.set(std::nullopt);
    queryOutsideFolder_.clear();
    highlightOnArrival_.reset();
    folderRead_.reset();
    folderCache_.reset();
    openingReads_ = std::make_shared<RememberedSubfolders>(subfolders_);
    readFolders();
    dropArtifacts();
    readArtifacts();
    scheduleSearch(true, true);
}

// Clears the flags by hand, because a cancelled pass returns without touching them and settled()
// would otherwise keep waiting. The folder and page reads are left alone.
void SessionSwitcherModel::stop() {
    searchTask_.cancel();
    searchTask_ = UITask();
    pathTask_.cancel();
    pathTask_ = UITask();
    isSearching.set(false);
    isResolvingPath.set(false);
    isPath.set(false);
}

void SessionSwitcherModel::enter(const ProjectRef& project) {
    // Saved before setQuery("") below wipes it; leaveFolder() puts it back.
    queryOutsideFolder_ = query_.get();
    folder.set(project);
    folders.set({});
    dropArtifacts();
    readArtifacts();
    results.set({});
    isLoadingList.set(true);
    highlightOnArrival_.reset();
    setQuery("");
    // setQuery("") does nothing when the text was empty already and otherwise waits for the
    // debounce, so this replaces its pass with an immediate one.
    scheduleSearch(true, true);
}

void SessionSwitcherModel::leaveFolder() {
    if (!folder.get()) return;
    // A copy, since the next line empties the observable it comes from.
    const ProjectRef left = *folder.get();
    folder.set(std::nullopt);
    dropArtifacts();
    readArtifacts();
    // Runs after the folder is cleared, because the search it schedules reads the folder for its
    // scope.
    setQuery(std::exchange(queryOutsideFolder_, std::string()));
    // Set after setQuery() on purpose. Set earlier, a cached folder list could use up the key
    // inside setQuery(), and the scheduleSearch() below would then move the selection back to row
    // 0 with no key left to restore it.
    highlightOnArrival_ = folderKey(left);
    scheduleSearch(true, true);
}

void SessionSwitcherModel::reload() { scheduleSearch(true, false); }

int SessionSwitcherModel::count() const {
    return static_cast<int>(folders.get().size() + artifacts.get().size() + results.get().size());
}

void SessionSwitcherModel::selectNext() {
    const int rows = count();
    if (rows < 1) return;
    // Wraps at the end: with 3 rows, row 2 goes to (2 + 1) % 3 = 0. A negative selection counts as
    // row 0.
    selection.set((std::max(selection.get(), 0) + 1) % rows);
    // Tells applyChoices() that the row was chosen by hand and should be followed when the rows
    // change.
    selectionMoved_ = true;
}

void SessionSwitcherModel::selectPrevious() {
    const int rows = count();
    if (rows < 1) return;
    // Adding the row count first keeps the remainder from going negative: with 3 rows, row 0 goes
    // to (0 + 3 - 1) % 3 = 2.
    selection.set((std::max(selection.get(), 0) + rows - 1) % rows);
    selectionMoved_ = true;
}

std::optional<FolderChoice> SessionSwitcherModel::selectedChoice() const {
    const auto& choices = folders.get();
    const int row = selection.get();
    if (row < 0 || row >= static_cast<int>(choices.size())) return std::nullopt;
    return choices[static_cast<std::size_t>(row)];
}

std::optional<ArtifactHit> SessionSwitcherModel::selectedArtifact() const {
    const auto& pages = artifacts.get();
    // Takes off the folder rows above: with 2 folders and 1 page, selection 2 is page 0, and
    // selection 3 falls past the pages to session 0.
    const int row = selection.get() - static_cast<int>(folders.get().size());
    if (row < 0 || row >= static_cast<int>(pages.size())) return std::nullopt;
    return pages[static_cast<std::size_t>(row)];
}

std::optional<SessionSummary> SessionSwitcherModel::selectedSession() const {
    const auto& hits = results.get();
    const int row = selection.get() - static_cast<int>(folders.get().size() + artifacts.get().size());
    if (row < 0 || row >= static_cast<int>(hits.size())) return std::nullopt;
    return hits[static_cast<std::size_t>(row)].summary;
}

std::optional<FolderHit> SessionSwitcherModel::selectedFolder() const {
    const auto choice = selectedChoice();
    if (!choice || choice->kind != FolderChoice::Kind::sessions) return std::nullopt;
    return choice->hit;
}

std::optional<ProjectRef> SessionSwitcherModel::folderInView() const {
    if (const auto& entered = folder.get()) return entered;
    if (const auto hit = selectedFolder()) return hit->project;
    return std::nullopt;
}

bool SessionSwitcherModel::isPending() const {
    return isResolvingPath.get() || isSearching.get();
}

QCoro::Task<> SessionSwitcherModel::settled(std::stop_token stop) {
    // Every pass and resolution ends by clearing the flag it set, and a newer one or stop() sets
    // them afresh, so following the flags is enough.
    std::function<void()> reads = [this] { isPending(); };
    // Checks again after each change, since one flag can fall while the other still stands: a
    // path's choices may arrive before the store's sessions, or after them.
    while (isPending()) {
        co_await nextChange(reads, stop);
    }
}

std::optional<std::string> SessionSwitcherModel::completion() const {
    const auto choice = selectedChoice();
    if (!choice) return std::nullopt;
    std::optional<std::filesystem::path> target;
    switch (choice->kind) {
    case FolderChoice::Kind::sessions:
        // A url wins when there is one. Otherwise the project's path serves only when it has no
        // machine, because a path on another machine means nothing to the local file system.
        if (choice->url) {
            target = choice->url;
        } else if (!choice->hit->project.machine) {
            target = choice->hit->project.path;
        }
        break;
    case FolderChoice::Kind::noSessions:
        target = choice->url;
        break;
    case FolderChoice::Kind::create:
        break;
    }
    if (!target) return std::nullopt;
    std::string text = MachineWording::abbreviated(FilePaths::key(*target), FilePaths::key(home));
    // The root is its own ending, so "/" stays "/" instead of becoming "//".
    if (text != "/") text += "/";
    return text;
}

bool SessionSwitcherModel::complete() {
    const auto text = completion();
    // Refusing an identical text lets the caller learn that nothing changed.
    if (!text || *text == query_.get()) return false;
    setQuery(*text);
    return true;
}

// Selects the row of the folder just left, if it is among the current rows. When it is not, the
// key stays, so a later list can still match it; publish() and applyChoices() drop it once their
// rows are in.
void SessionSwitcherModel::highlightFolderLeft() {
    if (!highlightOnArrival_) return;
    const auto& choices = folders.get();
    for (std::size_t index = 0; index < choices.size(); ++index) {
        const FolderChoice& choice = choices[index];
        if (choice.kind == FolderChoice::Kind::sessions && choice.hit->id().rawValue() == highlightOnArrival_->rawValue()) {
            highlightOnArrival_.reset();
            selection.set(static_cast<int>(index));
            return;
        }
    }
}

void SessionSwitcherModel::clampSelection() {
    const int rows = count();
    // Keeps the number and not the row: with 5 rows, selection 7 becomes 4, and without rows it
    // becomes 0.
    selection.set(rows > 0 ? std::min(selection.get(), rows - 1) : 0);
}

void SessionSwitcherModel::readFolders() {
    // A read under way or finished is shared, so typing quickly does not start one per keystroke.
    // folderList() clears a failed one to allow another try.
    if (folderRead_) return;
    // Everything the work needs is copied here, on the main thread, so it never touches the model.
    // Machine homes that change later are not seen until the next read.
    auto work = [store = store_, home = home.string(), homes = machineHomes.get()] {
        const std::vector<SessionSummary> sessions = store->sessions(listing(std::nullopt, std::nullopt));
        return FolderSearch::prepare(FolderSearch::folders(sessions), home, homes);
    };
    folderRead_ = FolderRead::start(std::move(work), "switcher folders");
}

// Letting go of artifactRead_ also marks a read still under way as outdated: artifactList()
// compares pointers when it finishes and discards pages of the earlier scope.
void SessionSwitcherModel::dropArtifacts() {
    artifacts.set({});
    artifactRead_.reset();
    artifactCache_.reset();
}

void SessionSwitcherModel::readArtifacts() {
    if (artifactRead_) return;
    std::optional<ProjectKey> scope;
    if (const auto& entered = folder.get()) scope = folderKey(*entered);
    auto work = [store = store_, scope] { return ArtifactSearch::prepare(store->artifactHits(scope)); };
    artifactRead_ = ArtifactRead::start(std::move(work), "switcher pages");
}

// Static with a weak pointer, so waiting does not extend the model's life. The inner block ends
// before the wait to release the strong reference taken there.
QCoro::Task<std::vector<FolderSearch::Candidate>> SessionSwitcherModel::folderList(
    std::weak_ptr<SessionSwitcherModel> weak, std::stop_token stop) {
    std::shared_ptr<FolderRead> read;
    {
        auto model = weak.lock();
        if (!model) co_return std::vector<FolderSearch::Candidate>{};
        if (model->folderCache_) {
            // A named copy: co_return would move out of the member it names.
            std::vector<FolderSearch::Candidate> cached = *model->folderCache_;
            co_return cached;
        }
        model->readFolders();
        read = model->folderRead_;
    }
    co_await FolderRead::finished(read, stop);
    auto model = weak.lock();
    // start() may have put a new read in place during the wait. Then this result must not fill the
    // new opening's cache, though the caller that waited for it still gets it.
    if (model && model->folderRead_ == read) {
        if (read->value()) {
            model->folderCache_ = read->value();
        } else {
            model->folderRead_.reset();  // failed: the next list reads again
        }
    }
    // A failed read gives an empty list, so the sessions can still be shown without folder rows.
    std::vector<FolderSearch::Candidate> candidates = read->value().value_or(std::vector<FolderSearch::Candidate>{});
    co_return candidates;
}

QCoro::Task<std::vector<ArtifactSearch::Candidate>> SessionSwitcherModel::artifactList(
    std::weak_ptr<SessionSwitcherModel> weak, std::stop_token stop) {
    std::shared_ptr<ArtifactRead> read;
    {
        auto model = weak.lock();
        if (!model) co_return std::vector<ArtifactSearch::Candidate>{};
        if (model->artifactCache_) {
            std::vector<ArtifactSearch::Candidate> cached = *model->artifactCache_;
            co_return cached;
        }
        model->readArtifacts();
        read = model->artifactRead_;
    }
    co_await ArtifactRead::finished(read, stop);
    auto model = weak.lock();
    // Stricter than folderList(): an outdated result is not even returned, because its pages
    // belong to another folder.
    if (!model || model->artifactRead_ != read) {
        co_return std::vector<ArtifactSearch::Candidate>{};  // read for another folder scope
    }
    if (!read->value()) {
        model->artifactRead_.reset();
        co_return std::vector<ArtifactSearch::Candidate>{};
    }
    model->artifactCache_ = read->value();
    std::vector<ArtifactSearch::Candidate> candidates = *read->value();
    co_return candidates;
}

// For example, the text "web fix" finds a session named "fix login" in a folder named "web". A
// text without words finds nothing, not everything.
std::vector<SessionSummary> SessionSwitcherModel::shownMatches(const std::vector<SessionSummary>& shown, const std::string& text,
                                                               const std::optional<ProjectKey>& folder) {
    std::vector<SessionSummary> found;
    const std::vector<std::string> words = SearchText::words(text);
    if (words.empty()) return found;
    for (const auto& session : shown) {
        // Inside a folder, a session without a project cannot belong to it and is left out.
        if (folder && (!session.project || folderKey(*session.project) != *folder)) continue;
        // Every word, in any order, somewhere in the name, the folder's name or its path.
        std::string where = SearchText::fold(session.displayName);
        // The line break keeps a word from matching across two parts: the name "ab" and folder
        // "cd" are not found by "bc".
        if (session.project) where += "\n" + SearchText::fold(session.project->displayName());
        if (session.workingDirectory) where += "\n" + SearchText::fold(session.workingDirectory->string());
        const bool matches = std::all_of(words.begin(), words.end(),
                                         [&](const std::string& word) { return where.find(word) != std::string::npos; });
        if (matches) found.push_back(session);
    }
    return found;
}

// Replaces the current pass and path resolution with new ones for the present text and folder. It
// works in two steps: rows that can be had from the caches are set before it returns, and the pass
// then publishes the complete answer. An empty text lists sessions and does not raise isSearching.
void SessionSwitcherModel::scheduleSearch(bool immediately, bool resettingSelection) {
    searchTask_.cancel();
    std::string text = text::trimmed(query_.get());
    const std::optional<ProjectRef> scopeFolder = folder.get();
    isSearching.set(!text.empty());
    if (resettingSelection) {
        selection.set(0);
        selectionMoved_ = false;
    }
    std::optional<FolderPaths::Typed> typed;
    // Inside a folder a text that looks like a path is searched as plain words.
    if (!scopeFolder && !text.empty()) typed = FolderPaths::parse(text);
    pathTask_.cancel();
    pathTask_ = UITask();
    isResolvingPath.set(typed.has_value());
    isPath.set(typed.has_value());

    // The immediate answer from what this opening has read already.
    const auto matchPagesNow = [&] {
        // Without a cache the earlier pages stay up until the pass publishes, which avoids a
        // moment of empty rows.
        if (artifactCache_) artifacts.set(ArtifactSearch::match(text, *artifactCache_, ArtifactSearch::limit));
    };
    if (!scopeFolder && !text.empty()) {
        if (typed) {
            // The folder rows of the earlier text remain until applyChoices() replaces them;
            // isResolvingPath marks them as outdated meanwhile.
            resolve(*typed);
            artifacts.set({});
        } else {
            if (folderCache_) {
                folders.set(matchedFolders(text, *folderCache_));
                highlightFolderLeft();
            }
            matchPagesNow();
        }
    } else {
        folders.set({});
        if (text.empty()) {
            artifacts.set({});
        } else {
            matchPagesNow();
        }
    }

    std::optional<ProjectKey> scope;
    if (scopeFolder) scope = folderKey(*scopeFolder);
    const bool typedPath = typed.has_value();
    const bool matchesPages = !text.empty() && !typedPath;
    const Duration wait = immediately ? Duration::zero() : debounce;
    const int most = limit;
    std::vector<SessionSummary> shown;
    // Asked here because the window's sessions belong to the main thread; the pass carries the
    // matches along as a copy. The callback is optional, and a typed path skips it.
    if (!text.empty() && !typedPath && shownSessions) shown = shownMatches(shownSessions(), text, scope);
    std::weak_ptr<SessionSwitcherModel> weak = weak_from_this();
    auto pass = [weak, store = store_, clock = clock_, text = std::move(text), scope, typedPath, matchesPages, wait,
                 most, shown = std::move(shown)](std::stop_token stop) -> QCoro::Task<> {
        if (wait > Duration::zero()) {
            // Typing again cancels this pass while it sleeps, so of a quick run of keystrokes only
            // the last reaches the store.
            co_await clock->sleep(wait, stop);
            if (stop.stop_requested()) co_return;
        }
        std::vector<SearchHit> hits;
        std::vector<FolderChoice> choices;
        std::optional<KestrowError> failed;
        try {
            if (!scope && !text.empty() && !typedPath) {
                // Words outside a folder: the store's search runs while the folders are matched.
                auto searching = [store, text, most] { return store->search(text, most); };
                // Started before the folder list is awaited, so the two waits overlap instead of
                // adding up.
                auto search = PendingValue<std::vector<SearchHit>>::start(searching, "switcher search");
                const auto known = co_await folderList(weak, stop);
                if (stop.stop_requested()) co_return;
                // Matches again although scheduleSearch() may have done so, since the cache could
                // have been empty at that time.
                choices = matchedFolders(text, known);
                co_await PendingValue<std::vector<SearchHit>>::finished(search, stop);
                // Hands a failed search to the catch blocks below; past this line the value is
                // read without a check.
                if (search->failure()) std::rethrow_exception(search->failure());
                hits = *search->value();
                if (!shown.empty()) {
                    auto merging = [store, shown, found = std::move(hits), most] {
                        // Looks sessions up in the store, so it runs in the background, and is
                        // skipped when no shown session matched.
                        return withUnsearchable(*store, shown, found, most);
                    };
                    hits = co_await inBackground(stop, merging);
                }
            } else {
                auto asking = [store, text, scope, most, shown]() -> std::vector<SearchHit> {
                    if (text.empty()) {
                        // An entered folder lists up to folderLimit (500) sessions, while the list
                        // outside takes the limit given to the constructor.
                        const int listed = scope ? folderLimit : most;
                        return listedHits(store->sessions(listing(scope, listed)), scope.has_value());
                    }
                    auto found = scope ? store->search(text, most, scope) : store->search(text, most);
                    return withUnsearchable(*store, shown, std::move(found), most);
                };
                hits = co_await inBackground(stop, asking);
            }
        } catch (const CancellationError&) {
            // Whoever cancelled has set the flags for what comes next, so a cancelled pass must
            // leave them alone.
            co_return;
        } catch (...) {
            failed = asKestrowError(std::current_exception());
        }
        std::vector<ArtifactHit> pages;
        // Pages are matched only for words, not for a typed path or an empty text. A failed page
        // read gives no pages but does not fail the pass.
        if (!failed && matchesPages) {
            const auto candidates = co_await artifactList(weak, stop);
            pages = ArtifactSearch::match(text, candidates, ArtifactSearch::limit);
        }
        auto model = weak.lock();
        // The last check before touching the model: without it, an outdated pass could overwrite
        // the rows of a newer text.
        if (!model || stop.stop_requested()) co_return;
        if (failed) {
            model->fail(*failed);
        } else {
            model->publish(std::move(choices), std::move(pages), std::move(hits), typedPath);
        }
    };
    searchTask_ = UITask(std::move(pass), "switcher search");
}

// Puts a finished pass on show. For a typed path the folder rows and the highlight are left to
// applyChoices(), since passing the empty choices on would wipe rows it may have set already.
void SessionSwitcherModel::publish(std::vector<FolderChoice> choices, std::vector<ArtifactHit> pages,
                                   std::vector<SearchHit> hits, bool typedPath) {
    if (!typedPath) folders.set(std::move(choices));
    artifacts.set(std::move(pages));
    results.set(std::move(hits));
    if (!typedPath) {
        highlightFolderLeft();
        highlightOnArrival_.reset();
    }
    // Needs the new lists in place, because the row count adds them up.
    clampSelection();
    // Cleared after the rows are set, so that whoever waits in settled() finds the new rows.
    isSearching.set(false);
    isLoadingList.set(false);
    failure.set(std::nullopt);
}

// Leaves rows and selection as they were, so an earlier answer stays visible beside the error.
void SessionSwitcherModel::fail(KestrowError error) {
    isSearching.set(false);
    isLoadingList.set(false);
    failure.set(std::move(error));
}

void SessionSwitcherModel::resolve(const FolderPaths::Typed& typed) {
    std::weak_ptr<SessionSwitcherModel> weak = weak_from_this();
    // Holds its own share of the subfolder memory, so a start() that replaces it does not pull it
    // away from a resolution still running.
    auto task = [weak, typed, homeFolder = home, reader = openingReads_](std::stop_token stop) -> QCoro::Task<> {
        if (weak.expired()) co_return;
        const std::vector<FolderSearch::Candidate> known = co_await folderList(weak, stop);
        if (stop.stop_requested()) co_return;
        auto choosing = [typed, known, homeFolder, reader] {
            return FolderPaths::choices(typed, known, homeFolder, *reader, pathChoiceLimit);
        };
        std::vector<FolderChoice> choices = co_await inBackground(stop, choosing);
        auto model = weak.lock();
        if (!model || stop.stop_requested()) co_return;
        model->applyChoices(std::move(choices));
    };
    pathTask_ = UITask(std::move(task), "switcher path");
}

// Swaps in a path's choices without losing a row the user moved to. The row is remembered by
// identity, because new folder rows shift the numbers of the sessions below them.
void SessionSwitcherModel::applyChoices(std::vector<FolderChoice> choices) {
    std::optional<std::string> keptChoice;
    std::optional<SessionKey> keptSession;
    if (selectionMoved_) {
        // Both are read before folders.set(), while the selection still matches the old rows.
        if (const auto choice = selectedChoice()) keptChoice = choice->id();
        if (const auto session = selectedSession()) keptSession = session->key;
    }
    folders.set(std::move(choices));
    const auto& now = folders.get();
    if (keptChoice) {
        const auto found = std::find_if(now.begin(), now.end(), [&](const FolderChoice& c) { return c.id() == *keptChoice; });
        selection.set(found == now.end() ? 0 : static_cast<int>(found - now.begin()));
    } else if (keptSession) {
        const auto& hits = results.get();
        const auto found = std::find_if(hits.begin(), hits.end(), [&](const SearchHit& hit) { return hit.summary.key == *keptSession; });
        // For example, the second session with 3 new choices and no pages becomes row 3 + 0 + 1 =
        // 4. A session no longer listed sends the selection to the first row.
        selection.set(found == hits.end() ? 0
                                          : static_cast<int>(now.size() + artifacts.get().size() +
                                                             static_cast<std::size_t>(found - hits.begin())));
    } else if (selectionMoved_) {
        selection.set(0);
    }
    highlightFolderLeft();
    highlightOnArrival_.reset();
    clampSelection();
    // Comes last for the same reason as in publish(): a waiter must not wake before the rows and
    // selection agree.
    isResolvingPath.set(false);
}

}  // namespace kestrow
