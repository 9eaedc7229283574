#include "KestrowModel/SkewedClock.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrow {

namespace {

// A skew comes from another computer's report of its time, so it can be anything. Turning an
// out-of-range double into a count of nanoseconds (or adding it to the base) would overflow; a
// century either way is far beyond any real offset and still leaves the sum representable.
constexpr double largestSkew = 100.0 * 366 * 24 * 60 * 60;

Duration skewDuration(double skew) {
    if (std::isnan(skew)) {
        return Duration::zero();
    }
    return seconds(std::clamp(skew, -largestSkew, largestSkew));
}

}  // namespace

SkewedClock::SkewedClock(std::shared_ptr<const WallClock> base, double skew)
    : base_(std::move(base)), skew_(skew) {}

Date SkewedClock::now() const {
    return base_->now() + std::chrono::duration_cast<Date::duration>(skewDuration(skew_));
}

}  // namespace kestrow
