#pragma once

#include "KestrowModel/MachineStatus.h"
#include "KestrowUI/Machines/MachineBadge.h"

namespace kestrow {

// How the badges are made.
namespace MachineBadges {

// The badge of a listed machine: its look and tooltip follow its state.
MachineBadge of(const MachineStatus& status);
// A machine that is not listed: "another computer", dimmed.
MachineBadge unknown(const MachineID& machine);

}  // namespace MachineBadges

}  // namespace kestrow
