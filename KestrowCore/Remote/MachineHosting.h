#pragma once

#include "KestrowModel/MachineID.h"
#include "KestrowModel/SessionKey.h"

#include <vector>

namespace kestrow {

// The hosting of sessions on machines, as the machine service tells it about them: a machine's
// connection was committed (it may host), it went, or the machine is being removed.
// Safe from any thread; every call may block.
class MachineHosting {
public:
    virtual ~MachineHosting() = default;

    virtual void machineConnected(const MachineID& machine) = 0;
    virtual void machineDisconnected(const MachineID& machine) = 0;
    // Stops what runs there for the removal (agent sessions only when asked) and forgets the machine.
    virtual void machineRemoved(const MachineID& machine, bool stoppingSessions) = 0;
    virtual std::vector<SessionKey> runningSessions(const MachineID& machine) const = 0;
};

}  // namespace kestrow
