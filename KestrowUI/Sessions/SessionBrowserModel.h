#pragma once

#include "KestrowModel/KestrowError.h"
#include "KestrowModel/SessionFilter.h"
#include "KestrowModel/SessionList.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Common/ProjectGroup.h"
#include "KestrowUI/Common/SessionStatusWording.h"
#include "KestrowUI/Sessions/ListedFolderNames.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kestrow {

// The rows of a session list under one filter, as the store lists them now and after every
// change, and the same rows grouped by project folder. No rows are read before start(). Main
// thread only.
//
// When the store's observation fails, the last rows stay, `failure` holds the error, and the
// model subscribes again after a wait that doubles with each failure in a row; the first list
// of a new subscription clears the failure. So a passing fault never leaves the list stale for
// good.
class SessionBrowserModel {
public:
    SessionBrowserModel(std::shared_ptr<SessionStore> store, SessionFilter filter, bool timesLaunch,
                        std::shared_ptr<AwaitableClock> timers = nullptr,
                        ObservationPriority priority = ObservationPriority::foreground);
    ~SessionBrowserModel();
    SessionBrowserModel(const SessionBrowserModel&) = delete;
    SessionBrowserModel& operator=(const SessionBrowserModel&) = delete;

    const SessionFilter& filter() const { return filter_.get(); }
    // A different filter restarts the rows and then calls onFilterChange.
    void setFilter(SessionFilter filter);
    const SessionList& rows() const { return rows_.get(); }
    const std::vector<ProjectGroup>& groups() const { return *groups_.get(); }
    // The same groups, shared with the list that draws them rather than copied into it.
    const SharedProjectGroups& sharedGroups() const { return groups_.get(); }
    // The name the list shows a folder under, which every other place that names a session's
    // folder uses too: its own name, with the part of its parent path that tells it apart from
    // the list's other folders of that name ("proj · cx-a"). A linked worktree keeps its name.
    std::string folderName(const ProjectRef& project) const;
    const std::optional<KestrowError>& failure() const { return failure_.get(); }
    // Whether the store has listed rows (none, perhaps) since the model was made.
    bool hasListed() const { return hasListed_.get(); }
    // Whether the rows were listed under the current filter (not the one before a change).
    bool rowsFollowFilter() const { return rowsFilter_.get() == filter_.get(); }
    bool timesLaunch() const { return timesLaunch_; }
    // No state engine reports statuses yet, so this is none for every key.
    std::optional<SessionStatus> status(const SessionKey& key) const;

    std::function<void(const SessionList&)> onRows;
    std::function<void()> onFilterChange;
    // What a model that times the launch calls on its first list; the program sets it.
    static std::function<void()>& launchReady();

    // Starts following the rows; nothing when already following.
    void start();
    void stop();
    bool isStarted() const { return follower_ != nullptr; }
    // Whether a new subscription is waiting out its back-off.
    bool isRetrying() const { return !retry_.isFinished(); }
    // The wait before the next subscription after `failures` failures in a row.
    static Duration retryDelay(int failures);

private:
    // A list as the store delivered it, grouped on the worker that read it (none for a failure),
    // so that grouping ten thousand rows does not hold the window up.
    struct Grouped {
        SessionListResult result;
        SharedProjectGroups groups;
        std::shared_ptr<const ListedFolderNames> folderNames;
    };
    static Grouped groupedOnWorker(SessionListResult result);
    void deliver(Grouped grouped);
    void fail(const KestrowError& error);
    void scheduleRetry();

    std::shared_ptr<SessionStore> store_;
    std::shared_ptr<AwaitableClock> timers_;
    Observable<SessionFilter> filter_;
    // Written only when the store's list differs from the last one (see deliver).
    ObservableAlways<SessionList> rows_;
    ObservableAlways<SharedProjectGroups> groups_{std::make_shared<const std::vector<ProjectGroup>>()};
    // The folders of `groups_` by their names, replaced with them.
    std::shared_ptr<const ListedFolderNames> folderNames_ = std::make_shared<const ListedFolderNames>();
    bool firstOfSubscription_ = true;
    Observable<bool> hasListed_{false};
    // The filter the latest rows were listed under, and the one being followed.
    Observable<std::optional<SessionFilter>> rowsFilter_;
    SessionFilter followed_;
    Observable<std::map<SessionKey, SessionStatus>> statuses_;
    Observable<std::optional<KestrowError>> failure_;
    bool timesLaunch_;
    ObservationPriority priority_;
    int failuresInARow_ = 0;
    // Owns the bridge from the store's observation; destroying it ends the observation.
    std::unique_ptr<QObject> follower_;
    UITask retry_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrow
