#pragma once

#include "KestrowBase/Time.h"

namespace kestrow {

// The current time of the place the clock stands for: this computer, or a machine whose clock
// runs ahead or behind. Intervals and deadlines use the continuous clock instead.
class WallClock {
public:
    virtual ~WallClock() = default;
    virtual Date now() const = 0;
};

}  // namespace kestrow
