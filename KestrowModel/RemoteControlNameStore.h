#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/MachineID.h"

#include <optional>
#include <string>

namespace kestrow {

// The names of Remote Control conversations, one per machine and thread.
class RemoteControlNameStore {
public:
    virtual ~RemoteControlNameStore() = default;

    virtual std::optional<std::string> remoteControlName(const std::string& conversationID,
                                                         const std::optional<MachineID>& machine) const = 0;
    // With `replacing` false a stored name stays; only a thread without one gets the name.
    virtual void recordRemoteControlName(const std::string& name, const std::string& conversationID,
                                         const std::optional<MachineID>& machine, Date at, bool replacing) = 0;
};

}  // namespace kestrow
