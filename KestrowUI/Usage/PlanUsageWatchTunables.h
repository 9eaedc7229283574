#pragma once

#include "KestrowBase/Time.h"

#include <chrono>

namespace kestrow {

// Intervals of the plan-usage watch.
struct PlanUsageWatchTunables {
    // Interval of reading plan usage.
    static constexpr Duration interval = std::chrono::seconds(5);
    // How often due server checks of plan usage are looked for.
    static constexpr Duration checkTick = std::chrono::seconds(60);
};

}  // namespace kestrow
