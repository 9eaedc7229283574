#pragma once

#include "KestrowBase/Time.h"

#include <chrono>

namespace kestrow {

// The intervals of the periodic status refresh of a machine's git service.
struct GitServicePulse {
    Duration fast = std::chrono::seconds(4);
    Duration slow = std::chrono::seconds(30);

    bool operator==(const GitServicePulse&) const = default;
};

}  // namespace kestrow
