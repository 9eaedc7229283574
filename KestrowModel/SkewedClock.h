#pragma once

#include "KestrowModel/WallClock.h"

#include <memory>

namespace kestrow {

// Another computer's time: a base clock shifted by a fixed number of seconds (positive when that
// computer's clock is ahead). Immutable, and as thread-safe as its base.
class SkewedClock final : public WallClock {
public:
    SkewedClock(std::shared_ptr<const WallClock> base, double skew);

    const std::shared_ptr<const WallClock>& base() const { return base_; }
    double skew() const { return skew_; }

    Date now() const override;

private:
    std::shared_ptr<const WallClock> base_;
    double skew_;
};

}  // namespace kestrow
