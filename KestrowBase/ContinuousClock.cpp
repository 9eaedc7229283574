/*
 * Implements a continuous clock twice: over a kernel timer, and over a time value that only the
 * program moves. In both, a relative sleep is turned into an absolute deadline and handed to
 * sleepUntil, which returns at once when that deadline has passed. The manual clock's time and its
 * list of sleepers share one mutex, and one condition variable serves both the sleeping threads
 * and those waiting for sleepers to appear.
 */
#include "KestrowBase/ContinuousClock.h"

#include "KestrowBase/FileDescriptor.h"
#include "KestrowBase/Task.h"
#include "KestrowBase/Wait.h"

#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <string>
#include <system_error>

#include <sys/timerfd.h>
#include <unistd.h>

namespace kestrow {

namespace {

class TimerDescriptor {
public:
    TimerDescriptor() : fd_(timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK)) {
        if (!fd_) {
            throw std::system_error(errno, std::generic_category(), "timerfd_create");
        }
    }
    TimerDescriptor(const TimerDescriptor&) = delete;
    TimerDescriptor& operator=(const TimerDescriptor&) = delete;

    void armAt(Duration sinceBoot) {
        itimerspec when{};
        // Splits the time into whole seconds and a remainder below one second, as tv_nsec must
        // stay under 1,000,000,000. The remainder's count is stored unconverted, so this relies on
        // Duration counting nanoseconds.
        auto wholeSeconds = std::chrono::floor<std::chrono::seconds>(sinceBoot);
        when.it_value.tv_sec = static_cast<time_t>(wholeSeconds.count());
        when.it_value.tv_nsec = static_cast<long>((sinceBoot - wholeSeconds).count());
        if (timerfd_settime(fd_.get(), TFD_TIMER_ABSTIME, &when, nullptr) != 0) {
            throw std::system_error(errno, std::generic_category(), "timerfd_settime");
        }
    }

    int fd() const { return fd_.get(); }

private:
    UniqueFd fd_;
};

// The deadline `duration` after `from`; a duration too long to add means "never".
ContinuousClock::Instant deadlineAfter(ContinuousClock::Instant from, Duration duration) {
    // Compares against max() - duration because from + duration could itself overflow. Only
    // positive durations take this path, since subtracting a negative one from max() would
    // overflow too.
    if (duration > Duration::zero() && from > ContinuousClock::Instant::max() - duration) {
        return ContinuousClock::Instant::max();
    }
    return from + duration;
}

}  // namespace

ContinuousClock::Instant SystemContinuousClock::now() const {
    timespec time{};
    clock_gettime(CLOCK_BOOTTIME, &time);
    return Instant(std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec));
}

void SystemContinuousClock::sleep(Duration duration) const {
    // Checked before the duration, so that even a sleep of zero length reports cancellation.
    Task::checkCancellation();
    if (duration > Duration::zero()) {
        sleepUntil(deadlineAfter(now(), duration));
    }
}

void SystemContinuousClock::sleepUntil(Instant deadline) const {
    Task::checkCancellation();
    // An absolute time of zero would disarm the timer instead of firing it.
    if (deadline <= now()) {
        return;
    }
    TimerDescriptor timer;
    timer.armAt(deadline.time_since_epoch());
    // A timerfd becomes readable when it expires, so waiting for readability is the sleep.
    waitReadable(timer.fd());
}

ManualContinuousClock::ManualContinuousClock(Instant start) : now_(start) {}

ContinuousClock::Instant ManualContinuousClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualContinuousClock::sleep(Duration duration) const {
    Task::checkCancellation();
    Instant deadline;
    {
        std::lock_guard lock(mutex_);
        // The deadline is fixed under the lock. If advance() passes it before sleepUntil locks
        // again, sleepUntil finds it reached and returns.
        deadline = deadlineAfter(now_, duration);
    }
    sleepUntil(deadline);
}

void ManualContinuousClock::sleepUntil(Instant deadline) const {
    Task::checkCancellation();
    std::stop_token cancellation = Task::currentStopToken();
    std::unique_lock lock(mutex_);
    if (deadline <= now_) {
        return;
    }
    // Lives on this thread's stack while the list holds its address, so every way out after the
    // insertion must have taken it off the list.
    Sleeper sleeper{deadline};
    auto place = sleepers_.insert(sleepers_.end(), &sleeper);
    // Lets waitForSleepers count again.
    changed_.notify_all();
    bool woken = changed_.wait(lock, cancellation, [&] { return sleeper.woken; });
    // False means cancelled before being woken. The entry is then still listed and place is valid;
    // after a wake-up, advance() has already erased it.
    if (!woken) {
        sleepers_.erase(place);
        lock.unlock();
        changed_.notify_all();
        throw CancellationError();
    }
}

void ManualContinuousClock::advance(Duration duration) {
    {
        std::lock_guard lock(mutex_);
        now_ += duration;
        for (auto sleeper = sleepers_.begin(); sleeper != sleepers_.end();) {
            if ((*sleeper)->deadline <= now_) {
                (*sleeper)->woken = true;
                // Marked and removed under one lock: once the lock is free, the sleeping thread
                // may return and its Sleeper is gone.
                sleeper = sleepers_.erase(sleeper);
            } else {
                ++sleeper;
            }
        }
    }
    changed_.notify_all();
}

void ManualContinuousClock::waitForSleepers(std::size_t count, Duration patience) const {
    std::unique_lock lock(mutex_);
    // The lock is held again when the wait gives up, so the message reads the list's size under
    // it.
    if (!changed_.wait_for(lock, patience, [&] { return sleepers_.size() >= count; })) {
        throw std::runtime_error("manual clock: " + std::to_string(sleepers_.size()) + " of " +
                                 std::to_string(count) + " expected sleepers after waiting");
    }
}

std::size_t ManualContinuousClock::sleeperCount() const {
    std::lock_guard lock(mutex_);
    return sleepers_.size();
}

}  // namespace kestrow
