#pragma once

#include "KestrowBase/Time.h"

#include <chrono>

namespace kestrow {

// Intervals of the session runner.
struct SessionRunnerTunables {
    // Longest wait for a stopped session to end (the default of a stored property).
    static constexpr Duration stopTimeout = std::chrono::seconds(10);
    // Interval of the survey of sessions running elsewhere.
    static constexpr Duration elsewhereInterval = std::chrono::seconds(2);
};

}  // namespace kestrow
