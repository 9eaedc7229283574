#include "KestrowCore/Hosting/ProcessManagerMachineHosting.h"

#include "KestrowCore/Hosting/ProcessManager.h"

namespace kestrow {

void ProcessManagerMachineHosting::machineConnected(const RemoteHostLink& link, const RemoteHostedListing& listing) {
    if (auto manager = manager_.lock()) manager->machineConnected(link, listing);
}

void ProcessManagerMachineHosting::machineDisconnected(const MachineID& machine) {
    if (auto manager = manager_.lock()) manager->machineDisconnected(machine);
}

std::vector<SessionKey> ProcessManagerMachineHosting::runningSessions(const MachineID& machine) const {
    if (auto manager = manager_.lock()) return manager->runningSessions(machine);
    return {};
}

std::vector<std::int32_t> ProcessManagerMachineHosting::connectionBoundShells(const MachineID& machine) const {
    if (auto manager = manager_.lock()) return manager->connectionBoundShells(machine);
    return {};
}

void ProcessManagerMachineHosting::machineRemoved(const MachineID& machine, bool stoppingSessions,
                                                  const std::optional<RemoteRemovalReach>& reach) {
    if (auto manager = manager_.lock()) manager->machineRemoved(machine, stoppingSessions, reach);
}

}  // namespace kestrow
