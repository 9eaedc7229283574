#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrow {

// Counts the foreground observations that have a fetch due, from the commit that made it due
// (or their start) to the end of that fetch, so that background observations can read after them.
class ForegroundReads {
public:
    void due();
    void done();

    // Returns once no foreground fetch is due, at `until`, or when the current task is cancelled
    // (the caller checks which). Cheap when none is due: a background read calls it often.
    void waitForNone(std::chrono::steady_clock::time_point until);

    int dueCount() const { return due_.load(); }
    // How many background observations are waiting now.
    int waiting() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable_any none_;
    std::atomic<int> due_ = 0;
    int waiting_ = 0;
};

}  // namespace kestrow
