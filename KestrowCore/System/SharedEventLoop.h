#pragma once

#include "KestrowCore/System/EventLoopThread.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace kestrow {

// One thread driving one EventLoop for many owners: every pseudo-terminal of the process watches
// its descriptors here, so an idle terminal costs no thread of its own. An owner's posted work
// runs on the thread in the order posted (EventLoopThread), and from its first posted work on
// the owner is kept alive, as its handlers on the loop need, until it answers that it is done
// watching; it then takes its sources off the loop and is let go, on the thread. The thread ends
// once no owner is kept and starts again at the next post.
//
// Handlers of every owner share the thread: none may wait.
class SharedEventLoop {
public:
    class Owner {
    public:
        virtual ~Owner() = default;
        // Asked on the thread after every turn: true once nothing of the owner is left to watch
        // and nothing more will be posted for it by itself.
        virtual bool isDoneWatching() = 0;
        // On the thread once done, or as the loop ends with the owner still on it: removes
        // whatever the owner still has on the loop and lets go of what its handlers held (which
        // may hold the owner in turn).
        virtual void leaveLoop() = 0;
    };

    // The loop of the owners timed by `clock`: one for the computer's continuous clock (also when
    // none is given), and one for each other clock (a test's manual clock) while it lives. The
    // loops end with the process, their threads joined.
    static SharedEventLoop& forClock(const std::shared_ptr<const ContinuousClock>& clock);

    SharedEventLoop(std::string label, std::shared_ptr<const ContinuousClock> clock);
    // Ends the thread (the work posted before still runs) and lets the owners go, each leaving
    // the loop first.
    ~SharedEventLoop();
    SharedEventLoop(const SharedEventLoop&) = delete;
    SharedEventLoop& operator=(const SharedEventLoop&) = delete;

    // For posted work and the loop's handlers only.
    EventLoop& loop() { return thread_.loop(); }
    const std::shared_ptr<const ContinuousClock>& clock() const { return clock_; }

    // Queues `work` for `owner`, which is kept from then on until it is done watching. False
    // once the loop is ending (the work is dropped).
    bool post(std::shared_ptr<Owner> owner, std::function<void()> work);
    // Whether the caller runs on the loop's thread.
    bool isCurrent() const { return thread_.isCurrent(); }
    // Whether nothing but the loop itself holds its clock: no owner is left, as each holds it.
    bool onlyHoldsItsClock() const { return clock_.use_count() <= ownClockHolds_; }

private:
    // On the thread after each turn: lets go of the owners done watching; true once none is kept.
    bool releaseDone();

    const std::shared_ptr<const ContinuousClock> clock_;
    // Thread only.
    std::unordered_map<Owner*, std::shared_ptr<Owner>> kept_;
    EventLoopThread thread_;
    long ownClockHolds_ = 0;
};

}  // namespace kestrow
