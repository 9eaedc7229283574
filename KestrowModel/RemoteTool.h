#pragma once

#include <optional>
#include <string>

namespace kestrow {

// One agent's command-line program on a machine.
struct RemoteTool {
    // Absent when none was found.
    std::optional<std::string> path{};
    // The first line it printed for its version; absent when it gave none in time.
    std::optional<std::string> version{};
    // The path is the one the person set for this machine, not the one found on its search path.
    bool isOverride = false;
    // The agent there runs its sessions in its background service; false for Claude Code.
    bool runsInBackgroundService = false;

    bool operator==(const RemoteTool&) const = default;
};

}  // namespace kestrow
