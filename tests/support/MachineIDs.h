#pragma once

#include "KestrowModel/MachineID.h"

namespace kestrow::testing {

// Machines the tests name, by the ssh aliases that are their ids.
inline const MachineID box = *MachineID::fromRawValue("box");
inline const MachineID laptop = *MachineID::fromRawValue("laptop");
inline const MachineID workstation = *MachineID::fromRawValue("workstation");

// Machines the tests name by ids of the form an identity gives: 16 hexadecimal digits.
inline const MachineID mini = *MachineID::fromRawValue("a1b2c3d4e5f60718");
inline const MachineID build = *MachineID::fromRawValue("0000000000000002");

}  // namespace kestrow::testing
