#pragma once

#include "KestrowModel/SessionFilter.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Base/Observable.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace kestrow {

// The rows of a session list under one filter, as the store lists them now and after every
// change. No rows are read before start(). Main thread only.
class SessionBrowserModel {
public:
    SessionBrowserModel(std::shared_ptr<SessionStore> store, SessionFilter filter, bool timesLaunch);
    ~SessionBrowserModel();

    const SessionFilter& filter() const { return filter_.get(); }
    // A different filter restarts the rows and then calls onFilterChange.
    void setFilter(SessionFilter filter);
    const std::vector<SessionSummary>& rows() const { return rows_.get(); }

    std::function<void(const std::vector<SessionSummary>&)> onRows;
    std::function<void()> onFilterChange;

    // Starts following the rows; nothing when already following.
    void start();
    void stop();
    bool isStarted() const { return follower_ != nullptr; }

private:
    void deliver(const SessionListResult& result);

    std::shared_ptr<SessionStore> store_;
    Observable<SessionFilter> filter_;
    Observable<std::vector<SessionSummary>> rows_;
    bool timesLaunch_;
    // Owns the bridge from the store's observation; destroying it ends the observation.
    std::unique_ptr<QObject> follower_;
};

}  // namespace kestrow
