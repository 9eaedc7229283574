#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/WallClock.h"

#include <memory>
#include <mutex>
#include <optional>

namespace kestrow {

// Limits the activity events of one stream of output: at most one per interval, the first chunk
// always reporting. Called from a pseudo-terminal's queue; its lock is held for the comparison alone.
class ActivityThrottle {
public:
    static constexpr Duration standardInterval = std::chrono::milliseconds(250);

    ActivityThrottle(std::shared_ptr<const WallClock> clock, Duration interval = standardInterval);

    // Now, recorded as the last report, when there was none yet or the interval has passed since
    // it; otherwise none.
    std::optional<Date> moment();

private:
    std::mutex mutex_;
    std::shared_ptr<const WallClock> clock_;
    Duration interval_;
    std::optional<Date> lastReportedAt_;
};

}  // namespace kestrow
