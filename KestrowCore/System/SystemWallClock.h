#pragma once

#include "KestrowModel/WallClock.h"

namespace kestrow {

// This computer's wall clock. Stateless.
class SystemWallClock final : public WallClock {
public:
    Date now() const override;
};

}  // namespace kestrow
