/*
 * Counts foreground fetches that are due and holds background reads until none is left; each due()
 * needs one matching done().
 */
#include "KestrowCore/Store/ForegroundReads.h"

#include "KestrowBase/Task.h"

namespace kestrow {

void ForegroundReads::due() {
    std::lock_guard lock(mutex_);
    ++due_;
}

void ForegroundReads::done() {
    {
        std::lock_guard lock(mutex_);
        // Lowered under the mutex, so a waiter cannot miss the notice between checking the count
        // and falling asleep.
        if (--due_ > 0) return;
    }
    none_.notify_all();
}

void ForegroundReads::waitForNone(std::chrono::steady_clock::time_point until) {
    if (due_.load(std::memory_order_relaxed) == 0) return;
    const std::stop_token cancellation = Task::currentStopToken();
    std::unique_lock lock(mutex_);
    ++waiting_;
    none_.wait_until(lock, cancellation, until, [this] { return due_.load() == 0; });
    --waiting_;
}

int ForegroundReads::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

}  // namespace kestrow
