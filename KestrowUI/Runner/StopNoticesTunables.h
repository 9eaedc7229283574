#pragma once

#include "KestrowBase/Time.h"

#include <chrono>

namespace kestrow {

// How long the notice after a stopped session stays.
struct StopNoticesTunables {
    // The default of a stored property.
    static constexpr Duration duration = std::chrono::seconds(8);
    // The least time a notice stays once the pointer has left it.
    static constexpr Duration afterHover = std::chrono::seconds(3);
};

}  // namespace kestrow
