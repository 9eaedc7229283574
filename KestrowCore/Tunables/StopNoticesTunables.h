#pragma once

#include "KestrowBase/Time.h"

#include <chrono>

namespace kestrow {

// How long the notice after a stopped session stays.
struct StopNoticesTunables {
    // The default of a stored property.
    static constexpr Duration duration = std::chrono::seconds(8);
};

}  // namespace kestrow
