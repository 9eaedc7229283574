#pragma once

#include "KestrowCore/Remote/RemoteHostingScripts.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/SessionKey.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// What the removal's report step found on a machine, as the removal dialog and the removal
// itself read it.
struct RemovalSurvey {
    std::optional<RemoteHostingScripts::RemovalAnswer> answer;

    // An answer came from the machine that was added, and its sessions could be read.
    bool reached() const;
    // The agents held in the application's tmux there, by their session keys on this computer
    // (a pane whose tmux session names no key stands for its launch).
    std::vector<SessionKey> heldSessions(const MachineID& machine) const;
    // The programs in front of the connection-bound shells, in the answer's order.
    std::vector<std::string> busyShells() const;
    // `running`, followed by the held sessions it does not list yet.
    std::vector<SessionKey> withHeldSessions(std::vector<SessionKey> running, const MachineID& machine) const;
};

}  // namespace kestrow
