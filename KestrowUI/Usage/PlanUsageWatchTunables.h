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
    // How often they are looked for while no reading has come in yet.
    static constexpr Duration firstPollWait = std::chrono::milliseconds(500);
    // The least time between two server checks of one agent, and the age from which a reading
    // from the agent's files counts as stale.
    static constexpr std::chrono::seconds checkInterval{900};
};

}  // namespace kestrow
