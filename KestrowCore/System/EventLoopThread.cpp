/*
 * Serves an event loop on a thread that starts with the first post, may end when idle and is
 * started again by a later post. A post queues work under the mutex and, if the thread runs,
 * writes to an eventfd the loop watches, which ends a blocked turn. The thread alternates between
 * emptying the queue, asking whether it may end and running one turn. `running_` and `stopping_`,
 * guarded by the same mutex, decide whether a post wakes the thread, starts one or is refused; a
 * stop is final.
 */
#include "KestrowCore/System/EventLoopThread.h"

#include "KestrowBase/ThreadName.h"
#include "KestrowBase/ThreadStartFailure.h"
#include "KestrowBase/UncaughtException.h"
#include "KestrowCore/System/SystemError.h"

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kestrow {
namespace {

UniqueFd openWakeDescriptor(const std::string& label) {
    UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd) {
        throw SystemError("eventfd for " + label, std::nullopt, errno);
    }
    return fd;
}

std::shared_ptr<const ContinuousClock> clockOrSystem(std::shared_ptr<const ContinuousClock> clock) {
    return clock ? std::move(clock) : std::make_shared<SystemContinuousClock>();
}

}  // namespace

EventLoopThread::EventLoopThread(std::string label, std::shared_ptr<const ContinuousClock> clock,
                                 std::function<bool()> isFinished)
    : label_(std::move(label)),
      clock_(clockOrSystem(std::move(clock))),
      isFinished_(std::move(isFinished)),
      wakeFd_(openWakeDescriptor(label_)),
      loop_(*clock_) {
    // This source is never suspended, so the loop always has something to wait for and an idle
    // turn blocks instead of returning at once.
    loop_.watch(wakeFd_.get(), POLLIN, [fd = wakeFd_.get()](short) {
        std::uint64_t count = 0;
        // The read sets the counter back to zero; left unread, it would make each later poll
        // return at once. Three wakes before a turn add up to 3 and are cleared by one read.
        [[maybe_unused]] auto taken = ::read(fd, &count, sizeof count);
    });
}

EventLoopThread::~EventLoopThread() {
    stop();
    // True when the thread itself lets go of the last reference to the owner. It cannot join
    // itself, and destroying a joinable std::thread ends the program, so it is detached.
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    }
}

void EventLoopThread::keepAliveWhileRunning(std::weak_ptr<const void> owner) {
    // Locked only when a thread starts, so a new owner has no effect on a thread already running.
    std::lock_guard lock(mutex_);
    owner_ = std::move(owner);
}

bool EventLoopThread::post(Work work) {
    std::lock_guard lock(mutex_);
    if (stopping_) {
        return false;
    }
    posted_.push_back(std::move(work));
    if (running_) {
        wake();
        return true;
    }
    // A thread that ended on its own decided so under this lock and only returns now.
    if (thread_.joinable()) {
        // Happens when letting go of the owner, after serve has returned, leads to another post:
        // joining would then wait for itself.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
    running_ = true;
    try {
        // The mutex is still held here, so the new thread's first runPosted waits until
        // `runningID_` is set, and no work runs before that.
        thread_ = std::thread([this, owner = owner_.lock()]() mutable {
            serve();
            // Last, and touching nothing of this object: letting go may destroy the owner, and this
            // object with it, on this thread.
            owner.reset();
        });
    } catch (const std::system_error& error) {
        // The work waits for the next post, which tries again.
        running_ = false;
        noteThreadStartFailure("the loop of " + label_, "its work waits for the next call, which tries again", error);
        return true;
    }
    runningID_ = thread_.get_id();
    return true;
}

void EventLoopThread::stop(Work lastly) {
    {
        std::lock_guard lock(mutex_);
        // Only the first stop's `lastly` counts; a later one, such as the destructor's, cannot
        // replace it.
        if (!stopping_) {
            stopping_ = true;
            lastly_ = std::move(lastly);
        }
        // `lastly` runs on the loop's thread alone, so with none running it is dropped.
        if (!running_) {
            lastly_ = nullptr;
        }
        wake();
        // Called from the loop's own thread, this returns before the thread has ended; serve
        // finishes once the current work or handler is done.
        if (runningID_ == std::this_thread::get_id()) {
            return;
        }
    }
    // No post changes the thread any more: they are refused from here on.
    std::lock_guard joining(joinMutex_);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

bool EventLoopThread::isCurrent() const {
    std::lock_guard lock(mutex_);
    return running_ && runningID_ == std::this_thread::get_id();
}

void EventLoopThread::wake() const {
    std::uint64_t one = 1;
    // The result can be ignored when the counter is full: the write then fails without blocking,
    // but the descriptor is already readable and wakes the loop.
    [[maybe_unused]] auto written = ::write(wakeFd_.get(), &one, sizeof one);
}

void EventLoopThread::serve() {
    nameCurrentThread(label_);
    while (true) {
        // False only once the queue is empty, so work accepted before the stop still runs, ahead
        // of `lastly`.
        if (!runPosted()) {
            Work lastly;
            {
                std::lock_guard lock(mutex_);
                // Taken out under the lock but run without it, so that `lastly` may call methods
                // that lock `mutex_`.
                lastly = std::move(lastly_);
            }
            if (lastly) {
                try {
                    lastly();
                } catch (...) {
                    reportUncaughtException(label_, std::current_exception());
                }
            }
            std::lock_guard lock(mutex_);
            running_ = false;
            return;
        }
        // Asked after the queue is empty and before the wait, so a thread with nothing left ends
        // instead of blocking in poll.
        if (endsIdle()) {
            return;
        }
        try {
            loop_.runOnce();
        } catch (...) {
            reportUncaughtException(label_, std::current_exception());
        }
    }
}

bool EventLoopThread::runPosted() {
    while (true) {
        Work work;
        {
            std::lock_guard lock(mutex_);
            if (posted_.empty()) {
                return !stopping_;
            }
            work = std::move(posted_.front());
            posted_.pop_front();
        }
        try {
            work();
        } catch (...) {
            reportUncaughtException(label_, std::current_exception());
        }
    }
}

bool EventLoopThread::endsIdle() {
    // Called without the lock, on the loop's thread, so it may take locks of its own. With no such
    // function the thread runs until it is stopped.
    if (!isFinished_ || !isFinished_()) {
        return false;
    }
    std::lock_guard lock(mutex_);
    // A post may have come in since the queue was emptied. It saw `running_` set and only woke
    // this thread, so ending now would strand its work; after a stop, serve must go round again to
    // run `lastly`.
    if (!posted_.empty() || stopping_) {
        return false;
    }
    running_ = false;
    return true;
}

}  // namespace kestrow
