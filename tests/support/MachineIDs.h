#pragma once

#include "KestrowModel/MachineID.h"

namespace kestrow::testing {

// Machines the tests name, by the ssh aliases that are their ids.
inline const MachineID box = *MachineID::fromRawValue("box");
inline const MachineID laptop = *MachineID::fromRawValue("laptop");
inline const MachineID workstation = *MachineID::fromRawValue("workstation");

}  // namespace kestrow::testing
