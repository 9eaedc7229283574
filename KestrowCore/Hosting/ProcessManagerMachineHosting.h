#pragma once

#include "KestrowCore/Remote/MachineHosting.h"

#include <memory>

namespace kestrow {

class ProcessManager;

// The machine service's view of the process manager. It holds the manager weakly, so the
// service never keeps the manager past the services that own both; once the manager is gone
// every call does nothing and no sessions run anywhere.
class ProcessManagerMachineHosting final : public MachineHosting {
public:
    explicit ProcessManagerMachineHosting(std::weak_ptr<ProcessManager> manager) : manager_(std::move(manager)) {}

    void machineConnected(const RemoteHostLink& link, const RemoteHostedListing& listing) override;
    void machineDisconnected(const MachineID& machine) override;
    std::vector<SessionKey> runningSessions(const MachineID& machine) const override;
    std::vector<std::int32_t> connectionBoundShells(const MachineID& machine) const override;
    void machineRemoved(const MachineID& machine, bool stoppingSessions,
                        const std::optional<RemoteRemovalReach>& reach) override;

private:
    std::weak_ptr<ProcessManager> manager_;
};

}  // namespace kestrow
