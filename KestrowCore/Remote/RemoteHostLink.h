#pragma once

#include "KestrowCore/Remote/RemoteHeldTmux.h"
#include "KestrowCore/Remote/MachineMirroring.h"
#include "KestrowCore/Remote/RemoteHostedListing.h"
#include "KestrowCore/Remote/SSHTransport.h"
#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/RemoteRunning.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kestrow {

// Everything needed to host sessions on one connected machine, as its connect built it.
struct RemoteHostLink {
    MachineID machine;
    SSHTransport transport{};
    // Runs every hosting script over the machine's master connection.
    std::shared_ptr<RemoteRunning> runner = nullptr;
    RemoteSystem system = RemoteSystem::linux;
    std::string home{};
    // Holds "tmux.sock", "tmux.conf" and "launches".
    std::string runtimeFolder{};
    // The login shell's environment: the base of every program launched there.
    std::map<std::string, std::string> environment{};
    // The path of the machine's login shell.
    std::string loginShell{};
    // The machine's wrapper tools; none where its connect report found none.
    struct Tools {
        std::optional<std::string> env;
        std::optional<std::string> sed;
        std::optional<std::string> rm;
    };
    Tools tools{};
    // The application's own tmux there; none when its sessions are held by their own connections.
    std::optional<RemoteHeldTmux> tmux = std::nullopt;
    std::optional<RemotePersonsTmux> personsTmux = std::nullopt;
    // The machine's transcript mirror: the source of its hosting ticks.
    std::shared_ptr<MachineMirroring> mirror = nullptr;

    // "<runtime folder>/launches/<execution in lower case>": the one place that names it.
    std::string launchFolder(const ExecutionID& execution) const {
        return runtimeFolder + "/launches/" + execution.text();
    }
};

}  // namespace kestrow
