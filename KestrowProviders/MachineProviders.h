#pragma once

#include "KestrowCore/Remote/MachineProviderSetup.h"

namespace kestrow {

// The machine service's way to make an agent's provider for a machine: the same provider as on
// this computer, over the machine's environment and home, its mirror's file system, watcher and
// process inspector, its runner and its skewed clock.
struct MachineProviders {
    // None when the setup's runner cannot run commands.
    static std::shared_ptr<const SessionProvider> make(const MachineProviderSetup& setup);
    static MachineProviderFactory factory();
};

}  // namespace kestrow
