#pragma once

#include "KestrowBase/Time.h"

#include <chrono>
#include <cstdint>

namespace kestrow {

// Constants and initial values of a machine's channel budget.
struct RemoteChannelBudgetTunables {
    // How long a channel the machine refused keeps counting.
    static constexpr Duration linger = std::chrono::seconds(30);
    // Channels a machine may hold when its limit is not known.
    static constexpr std::int64_t defaultLimit = 10;
    // A new budget's limit (its initial value).
    static constexpr std::int64_t limit = 10;
    // Channels the viewers' terminals leave free for the work a person waits on: the watch, a
    // command, and a file read (which needs two).
    static constexpr std::int64_t terminalReserve = 4;
};

}  // namespace kestrow
