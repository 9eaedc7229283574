/*
 * Hands out the current time only when a report is due: with 250 ms, calls at 0, 100 and 250 ms
 * report at 0 and 250.
 */
#include "KestrowCore/Hosting/ActivityThrottle.h"

namespace kestrow {

ActivityThrottle::ActivityThrottle(std::shared_ptr<const WallClock> clock, Duration interval)
    : clock_(std::move(clock)), interval_(interval) {}

std::optional<Date> ActivityThrottle::moment() {
    Date now = clock_->now();
    std::lock_guard lock(mutex_);
    if (lastReportedAt_ && now - *lastReportedAt_ < interval_) {
        return std::nullopt;
    }
    lastReportedAt_ = now;
    return now;
}

}  // namespace kestrow
