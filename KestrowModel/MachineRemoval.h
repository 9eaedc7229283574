#pragma once

#include "KestrowModel/MachineState.h"
#include "KestrowModel/SessionKey.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrow {

// What removing a machine would end, asked before removing it.
struct MachineRemoval {
    // The machine's sessions that the session list holds.
    std::int64_t sessionCount = 0;
    // Bytes its local mirror takes.
    std::int64_t mirrorBytes = 0;
    // Sessions running there now.
    std::vector<SessionKey> running{};
    bool isReachable = false;
    MachineState state{};
    // One text per shell terminal there that is still busy.
    std::vector<std::string> busyShells{};

    bool operator==(const MachineRemoval&) const = default;
};

}  // namespace kestrow
