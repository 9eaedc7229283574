#pragma once

#include "KestrowBase/Time.h"

#include <array>
#include <chrono>

namespace kestrow {

// Timings of the launched tabs' naming.
struct LaunchBindingTunables {
    // After a session's program ended, the waits between the reads that look for the store's
    // summary of a tab still named as its launch named it: the index takes what the agent wrote
    // last (an agent that saved nothing writes only its history) a moment after the end, and a
    // slow pass a while later.
    static constexpr std::array<Duration, 6> readsAfterAnEnd{
        std::chrono::milliseconds(500), std::chrono::seconds(1), std::chrono::seconds(2),
        std::chrono::seconds(4),        std::chrono::seconds(8), std::chrono::seconds(16)};
};

}  // namespace kestrow
