#pragma once

#include "KestrowCore/System/EventLoop.h"
#include "KestrowBase/FileDescriptor.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kestrow {

// A thread of its own that drives one EventLoop: the serial queue of a descriptor watcher (a
// pseudo-terminal, a command runner's aftercare, the exit watch of processes that are not our
// children). Work posted from any thread runs on it one piece at a time, in the order posted,
// between the loop's turns, and may use the loop freely; the loop's handlers run there too, so
// what the work and the handlers share needs no lock.
//
// The thread starts at the first post. Without `isFinished` it runs until stop(). With it, the
// thread also ends on its own once `isFinished` (asked on the thread after the posted work of
// each turn) answers true and nothing more was posted; the next post starts it again, on the
// same loop. An exception escaping posted work or a handler is reported through
// reportUncaughtException and the thread goes on.
class EventLoopThread {
public:
    using Work = std::function<void()>;

    // `label` names the thread (cut for the kernel); `clock` times the loop (the computer's
    // continuous clock when none is given).
    EventLoopThread(std::string label, std::shared_ptr<const ContinuousClock> clock = nullptr,
                    std::function<bool()> isFinished = nullptr);
    // Stops the thread (see stop()). Destroyed on its own thread, which happens only when the
    // thread lets go of the owner it keeps alive as it ends, it cannot wait for itself: the
    // thread is then past its last use of this object and is left to end.
    ~EventLoopThread();
    EventLoopThread(const EventLoopThread&) = delete;
    EventLoopThread& operator=(const EventLoopThread&) = delete;

    // The loop: for posted work and the loop's handlers only (it is not thread-safe).
    EventLoop& loop() { return loop_; }
    const ContinuousClock& clock() const { return *clock_; }

    // Queues `work` and wakes the thread, starting it when it is not running. Answers false, and
    // the work is dropped, once stop() has been called.
    bool post(Work work);

    // Ends the thread: the work posted before the call still runs, then `lastly` (only when the
    // thread is running; a thread that ended on its own left nothing to do), and the loop is not
    // turned again. Blocks until the thread has ended, unless called on the thread itself, which
    // then ends after the work in progress. Later calls only wait; later posts are refused.
    void stop(Work lastly = nullptr);

    // Whether the caller runs on this thread.
    bool isCurrent() const;

    // The thread keeps `owner` alive while it runs (taken when it starts), so that an owner whose
    // state the posted work touches outlives that work even when its other holders let go.
    void keepAliveWhileRunning(std::weak_ptr<const void> owner);

private:
    void serve();
    // Runs the posted work; false once stop() was asked for.
    bool runPosted();
    bool endsIdle();
    void wake() const;

    const std::string label_;
    const std::shared_ptr<const ContinuousClock> clock_;
    const std::function<bool()> isFinished_;
    const UniqueFd wakeFd_;
    EventLoop loop_;

    mutable std::mutex mutex_;
    std::deque<Work> posted_;
    Work lastly_;
    bool stopping_ = false;
    bool running_ = false;
    std::thread::id runningID_{};
    std::weak_ptr<const void> owner_;
    std::thread thread_;
    // Keeps two stop() calls from joining the same thread at once.
    std::mutex joinMutex_;
};

}  // namespace kestrow
