#pragma once

#include "KestrowCore/Indexing/ProviderRegistry.h"
#include "KestrowModel/Command.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowModel/RemoteRunning.h"
#include "KestrowModel/SessionProvider.h"
#include "KestrowModel/WallClock.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrow {

class MachineMirroring;

// What one agent's provider on a machine is made from. The providers layer turns it into
// its own context; the environment is the machine's whole login environment, kept in memory
// only (it may hold secrets).
struct MachineProviderSetup {
    MachineID machine;
    ProviderID provider = ProviderID::claude;
    Command::Environment environment{};
    std::filesystem::path home;
    std::optional<std::filesystem::path> executableOverride{};
    std::shared_ptr<RemoteRunning> runner;
    // This computer's clock moved by the machine's skew.
    std::shared_ptr<const WallClock> clock;
    // The machine's process-id space; none when it did not say.
    std::optional<std::string> pidDomain{};
    ProviderRegistry::MachinePorts ports;
};

// Makes one agent's provider for a machine.
using MachineProviderFactory = std::function<std::shared_ptr<const SessionProvider>(const MachineProviderSetup&)>;
// Makes a machine's mirror in its local folder.
using MachineMirrorFactory =
    std::function<std::shared_ptr<MachineMirroring>(const MachineID&, const std::filesystem::path&)>;

}  // namespace kestrow
