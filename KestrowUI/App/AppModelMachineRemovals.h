#pragma once

#include "KestrowModel/MachineID.h"

namespace kestrow {

class AppModel;

// What a window does when the person removes a computer: it gives up a front tab on it, drops
// its sessions from the selection and shows every computer again when the list showed only that
// one. The open sessions every window shares lose the computer's keys once, in the machines model.
namespace AppModelMachineRemovals {

// Registers the window with the machines model, under the window's own id; again does nothing.
void follow(AppModel& model);
void stopFollowing(AppModel& model);
void machineRemoved(AppModel& model, const MachineID& machine);

}  // namespace AppModelMachineRemovals

}  // namespace kestrow
