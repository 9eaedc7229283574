#pragma once

#include "KestrowModel/MachineID.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Machines/MachineBadge.h"
#include "KestrowUI/Machines/MachineCopying.h"

#include <optional>
#include <map>
#include <set>
#include <vector>

namespace kestrow {

// The remote machines as the windows show them. Main thread only.
class MachinesModel {
public:
    // Machines that have a badge (known and shown in the lists).
    Observable<std::set<MachineID>> badged;
    // Machines removed in this run.
    Observable<std::set<MachineID>> removed;
    // The machines being copied now, in the order of their statuses.
    Observable<std::vector<MachineCopying>> copying;
    // The badge of every known machine.
    Observable<std::map<MachineID, MachineBadge>> badges;

    // Subscribes to machine statuses once.
    void start() { started_ = true; }
    bool isStarted() const { return started_; }

    // This computer always shows; a machine only while it has a badge and was not removed.
    bool shows(const std::optional<MachineID>& machine) const {
        if (!machine) {
            return true;
        }
        return badged.get().contains(*machine) && !removed.get().contains(*machine);
    }

private:
    bool started_ = false;
};

}  // namespace kestrow
