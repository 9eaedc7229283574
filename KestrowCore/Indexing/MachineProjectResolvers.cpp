/*
 * Keeps a mutex-guarded table of resolvers by machine, handing out shared ownership so a caller's
 * resolver outlives its removal.
 */
#include "KestrowCore/Indexing/MachineProjectResolvers.h"

namespace kestrow {

void MachineProjectResolvers::set(std::shared_ptr<MachineProjectResolving> resolver, const MachineID& machine) {
    // Declared before the lock so it is destroyed after the unlock: if this was the last
    // reference, the old resolver's destructor runs without holding the mutex.
    std::shared_ptr<MachineProjectResolving> replaced;
    std::lock_guard lock(mutex_);
    replaced = std::exchange(resolvers_[machine], std::move(resolver));
}

void MachineProjectResolvers::remove(const MachineID& machine) {
    std::shared_ptr<MachineProjectResolving> removed;
    std::lock_guard lock(mutex_);
    if (auto found = resolvers_.find(machine); found != resolvers_.end()) {
        removed = std::move(found->second);
        resolvers_.erase(found);
    }
}

std::shared_ptr<MachineProjectResolving> MachineProjectResolvers::resolver(const MachineID& machine) const {
    std::lock_guard lock(mutex_);
    if (auto found = resolvers_.find(machine); found != resolvers_.end()) return found->second;
    return nullptr;
}

}  // namespace kestrow
