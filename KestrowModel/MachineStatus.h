#pragma once

#include "KestrowModel/MachineID.h"

namespace kestrow {

// How far a machine's transcripts have been copied to this computer.
struct MirrorProgress {
    // The first full copy has finished.
    bool isFirstSyncDone = false;

    bool operator==(const MirrorProgress&) const = default;
};

// The last status the machine service published for one machine.
struct MachineStatus {
    MachineID machine;
    MirrorProgress mirror{};

    bool operator==(const MachineStatus&) const = default;
};

}  // namespace kestrow
