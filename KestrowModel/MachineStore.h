#pragma once

#include "KestrowModel/Machine.h"
#include "KestrowModel/MachineID.h"

#include <cstdint>
#include <vector>

namespace kestrow {

// The machines the user added, and what the index holds of them.
class MachineStore {
public:
    virtual ~MachineStore() = default;

    // Oldest first.
    virtual std::vector<Machine> machines() const = 0;
    // Adds the machine, or updates its name, destination, icon, connection flag and executables.
    virtual void saveMachine(const Machine& machine) = 0;
    virtual void removeMachine(const MachineID& id) = 0;
    // The machine's sessions that the session list shows.
    virtual std::int64_t listedSessionCount(const MachineID& id) const = 0;
    // Everything the index learnt from the machine; the user's own data about it stays.
    virtual void forgetDerivedRows(const MachineID& id) = 0;
};

}  // namespace kestrow
