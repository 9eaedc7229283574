/*
 * Turns a machine's setup into a provider by packing its parts into a ProviderContext and handing
 * that to InstalledProviders.
 */
#include "KestrowProviders/MachineProviders.h"

#include "KestrowProviders/InstalledProviders.h"
#include "KestrowProviders/Kit/ProviderContext.h"

namespace kestrow {

std::shared_ptr<const SessionProvider> MachineProviders::make(const MachineProviderSetup& setup) {
    // The cast gives null for an empty runner as well as for one that does not implement
    // CommandRunning; otherwise it shares ownership with the setup's pointer.
    auto commands = std::dynamic_pointer_cast<CommandRunning>(setup.runner);
    if (!commands) return nullptr;
    const ProviderContext context(setup.environment, asFolderPath(setup.home), setup.executableOverride,
                                  setup.ports.fileSystem, setup.ports.watcher, std::move(commands),
                                  setup.ports.processInspector, setup.clock, ProcessDomain::machine(setup.pidDomain));
    return InstalledProviders::make(setup.provider, context);
}

MachineProviderFactory MachineProviders::factory() {
    return [](const MachineProviderSetup& setup) { return make(setup); };
}

}  // namespace kestrow
