#include "KestrowUI/Sessions/SessionBrowserModel.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/StreamBridge.h"
#include "KestrowUI/Sessions/SessionListTunables.h"

#include <algorithm>
#include <utility>

namespace kestrow {

SessionBrowserModel::SessionBrowserModel(std::shared_ptr<SessionStore> store, SessionFilter filter, bool timesLaunch,
                                         std::shared_ptr<AwaitableClock> timers, ObservationPriority priority)
    : store_(std::move(store)),
      timers_(timers ? std::move(timers) : std::make_shared<TimerAwaitableClock>()),
      filter_(std::move(filter)),
      timesLaunch_(timesLaunch),
      priority_(priority) {}

SessionBrowserModel::~SessionBrowserModel() { *alive_ = false; }

std::function<void()>& SessionBrowserModel::launchReady() {
    static std::function<void()> hook;
    return hook;
}

std::optional<SessionStatus> SessionBrowserModel::status(const SessionKey& key) const {
    const auto& statuses = statuses_.get();
    auto found = statuses.find(key);
    if (found == statuses.end()) return std::nullopt;
    return found->second;
}

void SessionBrowserModel::setFilter(SessionFilter filter) {
    if (filter == filter_.get()) {
        return;
    }
    filter_.set(std::move(filter));
    if (isStarted() || isRetrying()) {
        stop();
        start();
    }
    if (onFilterChange) {
        auto hook = onFilterChange;
        hook();
    }
}

void SessionBrowserModel::start() {
    if (isStarted()) {
        return;
    }
    retry_ = UITask();
    firstOfSubscription_ = true;
    followed_ = filter_.get();
    follower_ = std::make_unique<QObject>();
    bridgeStream<SessionListResult, Grouped>(follower_.get(), store_->observeSessions(filter_.get(), priority_),
                                             &SessionBrowserModel::groupedOnWorker,
                                             [this](Grouped grouped) { deliver(std::move(grouped)); });
}

void SessionBrowserModel::stop() {
    follower_.reset();
    retry_ = UITask();
}

Duration SessionBrowserModel::retryDelay(int failures) {
    Duration delay = SessionListTunables::retryFirst;
    for (int step = 1; step < failures && delay < SessionListTunables::retryLongest; ++step) delay *= 2;
    return std::min(delay, Duration(SessionListTunables::retryLongest));
}

SessionBrowserModel::Grouped SessionBrowserModel::groupedOnWorker(SessionListResult result) {
    Grouped grouped{std::move(result), nullptr, nullptr};
    if (const auto* list = std::get_if<SessionList>(&grouped.result)) {
        grouped.groups = std::make_shared<const std::vector<ProjectGroup>>(ProjectGroup::group(*list));
        grouped.folderNames = std::make_shared<const ListedFolderNames>(*grouped.groups);
    }
    return grouped;
}

void SessionBrowserModel::deliver(Grouped grouped) {
    if (const auto* failure = std::get_if<KestrowError>(&grouped.result)) {
        fail(*failure);
        return;
    }
    auto& list = std::get<SessionList>(grouped.result);
    failuresInARow_ = 0;
    hasListed_.set(true);
    rowsFilter_.set(followed_);
    // Within one subscription the store's observation delivers only lists that differ, so only
    // the first list of a subscription is compared with the rows kept; the groups follow from the
    // rows and are never compared (ten thousand summaries cost milliseconds each time). A store
    // that repeats a list costs a redraw, nothing more.
    const bool first = firstOfSubscription_;
    firstOfSubscription_ = false;
    if (!first || !(list == rows_.get())) {
        // The lists these replace are let go on a worker: freeing ten thousand summaries would
        // hold the window up for milliseconds.
        auto retiredRows = rows_.get();
        auto retiredGroups = groups_.get();
        auto retiredNames = std::exchange(folderNames_, std::move(grouped.folderNames));
        rows_.set(std::move(list));
        groups_.set(std::move(grouped.groups));
        background::startOnPool(
            [rows = std::move(retiredRows), groups = std::move(retiredGroups), names = std::move(retiredNames)] {});
    }
    failure_.set(std::nullopt);
    if (onRows) {
        auto hook = onRows;
        hook(rows_.get());
    }
    if (timesLaunch_ && launchReady()) {
        launchReady()();
    }
}

void SessionBrowserModel::fail(const KestrowError& error) {
    failure_.set(error);
    // The store ends its observation after a failure; the next list needs a new subscription.
    follower_.reset();
    ++failuresInARow_;
    Log::ui.notice("session list: observation failed {} times in a row; subscribing again", failuresInARow_);
    scheduleRetry();
}

void SessionBrowserModel::scheduleRetry() {
    const auto delay = retryDelay(failuresInARow_);
    std::weak_ptr<bool> alive = alive_;
    auto clock = timers_;
    auto wait = [this, alive, clock, delay](std::stop_token stop) -> QCoro::Task<> {
        co_await clock->sleep(delay, stop);
        auto owner = alive.lock();
        if (!owner || !*owner || stop.stop_requested()) co_return;
        start();
    };
    retry_ = UITask(std::move(wait), "session list retry");
}

std::string SessionBrowserModel::folderName(const ProjectRef& project) const {
    groups();  // the name follows the groups
    return folderNames_->nameOf(project);
}

}  // namespace kestrow
