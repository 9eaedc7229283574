#pragma once

#include "KestrowBase/Time.h"

#include <chrono>

namespace kestrow {

// Constants of the process manager.
struct ProcessManagerTunables {
    // A viewer that stopped reading for this long is dropped.
    static constexpr Duration defaultStallLimit = std::chrono::seconds(5);
    // Time between a hang-up and the stronger signal.
    static constexpr Duration defaultHangUpGrace = std::chrono::seconds(5);
};

}  // namespace kestrow
