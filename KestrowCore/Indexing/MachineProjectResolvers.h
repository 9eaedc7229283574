#pragma once

#include "KestrowCore/Indexing/MachineProjectResolving.h"
#include "KestrowModel/MachineID.h"

#include <memory>
#include <mutex>
#include <utility>
#include <unordered_map>

namespace kestrow {

// The project resolver of each machine: the remote machine service sets and removes them, the
// indexer asks them. One per process. Safe from any thread.
class MachineProjectResolvers {
public:
    // Replaces any earlier resolver of the machine.
    void set(std::shared_ptr<MachineProjectResolving> resolver, const MachineID& machine);
    void remove(const MachineID& machine);
    std::shared_ptr<MachineProjectResolving> resolver(const MachineID& machine) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<MachineID, std::shared_ptr<MachineProjectResolving>> resolvers_;
};

}  // namespace kestrow
