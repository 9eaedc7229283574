#pragma once

#include "KestrowBase/Time.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace kestrow {

// The defaults of the watch lists that a remote file watcher keeps on a machine.
struct RemoteWatchListsTuning {
    // Writes of a machine's watch lists are coalesced over this.
    Duration coalesce = std::chrono::milliseconds(300);
    // Back-off waits before writing the lists again, in order.
    std::vector<Duration> retryDelays{std::chrono::seconds(2), std::chrono::seconds(5), std::chrono::seconds(15),
                                      std::chrono::seconds(30)};

    // The first generation (and the first next generation) of new lists: the wall-clock time in
    // whole milliseconds since 1970, never below 1, so that a generation is never 0 even for a
    // clock standing at (or before) the start of 1970.
    static std::uint64_t firstGeneration(Date now) {
        auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
        return static_cast<std::uint64_t>(std::max<std::int64_t>(milliseconds, 1));
    }

    bool operator==(const RemoteWatchListsTuning&) const = default;
};

}  // namespace kestrow
