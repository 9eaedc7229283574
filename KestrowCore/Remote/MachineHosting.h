#pragma once

#include "KestrowCore/Remote/RemoteHostLink.h"
#include "KestrowCore/Remote/RemoteHostedListing.h"
#include "KestrowCore/Remote/RemoteRemovalReach.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/SessionKey.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrow {

// The hosting of sessions on machines, as the machine service tells it about them: a machine's
// connection was committed (with everything needed to host there and what its tmux already
// holds), it went, or the machine is being removed.
// Safe from any thread; every call may block.
class MachineHosting {
public:
    virtual ~MachineHosting() = default;

    virtual void machineConnected(const RemoteHostLink& link, const RemoteHostedListing& listing) = 0;
    virtual void machineDisconnected(const MachineID& machine) = 0;
    virtual std::vector<SessionKey> runningSessions(const MachineID& machine) const = 0;
    // Shells that end with the machine's connection; none for hosting without direct sessions.
    virtual std::vector<std::int32_t> connectionBoundShells(const MachineID&) const { return {}; }
    // Stops what runs there for the removal (agent sessions only when asked) and forgets the
    // machine; the reach, when given, is how the removal gets there without a connection.
    virtual void machineRemoved(const MachineID& machine, bool stoppingSessions,
                                const std::optional<RemoteRemovalReach>& reach) = 0;
};

}  // namespace kestrow
