#include "KestrowCore/Store/ValueObservation.h"

namespace kestrow {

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
    return touched;
}

void RegionObserver::waitForChange() {
    const std::stop_token cancellation = Task::currentStopToken();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, cancellation, [this] { return regionChanged_; });
    if (!regionChanged_) throw CancellationError();
    regionChanged_ = false;
}

}  // namespace kestrow
