/*
 * Commits and fetches meet here under one mutex. A commit that arrives between beginFetch and
 * endFetch is only merged into duringFetch_, because the region to compare it with is not known
 * until the fetch ends. At other times a commit touching region_ sets regionChanged_ and wakes
 * waitForChange. due_ keeps the due() and done() calls alternating, however many commits fall in
 * between.
 */
#include "KestrowCore/Store/ValueObservation.h"

namespace kestrow {

RegionObserver::RegionObserver(ForegroundReads* foreground) : foreground_(foreground) {
    std::lock_guard lock(mutex_);
    markDue();  // the first fetch
}

void RegionObserver::databaseDidCommit(const DatabaseChanges& changes) {
    {
        std::lock_guard lock(mutex_);
        if (fetching_) {
            duringFetch_.everything = duringFetch_.everything || changes.everything;
            duringFetch_.tables.insert(changes.tables.begin(), changes.tables.end());
            return;
        }
        if (!changes.touches(region_)) return;
        regionChanged_ = true;
        markDue();
    }
    changed_.notify_all();
}

void RegionObserver::beginFetch() {
    std::lock_guard lock(mutex_);
    fetching_ = true;
    regionChanged_ = false;
    duringFetch_ = DatabaseChanges();
}

bool RegionObserver::endFetch(std::set<std::string> region) {
    std::lock_guard lock(mutex_);
    fetching_ = false;
    region_ = std::move(region);
    const bool touched = duringFetch_.touches(region_);
    duringFetch_ = DatabaseChanges();
    // A touched region stays due, since another fetch must follow at once.
    if (!touched) markDone();
    return touched;
}

void RegionObserver::waitForChange() {
    const std::stop_token cancellation = Task::currentStopToken();
    std::unique_lock lock(mutex_);
    // A change noted before the wait returns at once; cancellation can end the wait with the flag
    // still false.
    changed_.wait(lock, cancellation, [this] { return regionChanged_; });
    if (!regionChanged_) throw CancellationError();
    regionChanged_ = false;
}

void RegionObserver::retire() {
    std::lock_guard lock(mutex_);
    retired_ = true;
    markDone();
}

void RegionObserver::markDue() {
    if (!foreground_ || due_ || retired_) return;
    due_ = true;
    foreground_->due();
}

void RegionObserver::markDone() {
    if (!due_) return;
    due_ = false;
    foreground_->done();
}

}  // namespace kestrow
