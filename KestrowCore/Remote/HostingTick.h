#pragma once

#include "KestrowCore/Remote/RemoteHostedSession.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// One pass of a machine's watch channel as hosting needs it: the panes of the application's tmux
// there, the pids its launch folders' pid files name, and the starts of the processes it saw.
struct HostingTick {
    // A process of the watch channel's process table.
    struct Agent {
        std::int32_t pid = 0;
        // Clock ticks since the machine's boot (linux).
        std::optional<std::uint64_t> startTicks{};
        // The start time as the machine printed it (darwin).
        std::optional<std::string> startedAtText{};
    };

    // By tmux session name.
    std::map<std::string, std::vector<RemotePane>> panes{};
    // By launch folder name (an execution identifier in lower case).
    std::map<std::string, std::int32_t> pidFiles{};
    // The start text of each pid a pid file names that the channel saw among its processes.
    std::map<std::int32_t, std::string> starts{};
    // Every process the channel saw, to its start text (empty when it read neither start).
    std::optional<std::map<std::int32_t, std::string>> agents{};

    // The tick of one pass: a start text is the start ticks in decimal when known, else the
    // printed start time.
    static HostingTick of(std::map<std::string, std::vector<RemotePane>> panes,
                          std::map<std::string, std::int32_t> pidFiles, const std::vector<Agent>& agents);

    bool operator==(const HostingTick&) const = default;
};

}  // namespace kestrow
