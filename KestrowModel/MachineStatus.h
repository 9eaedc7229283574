#pragma once

#include "KestrowModel/Machine.h"
#include "KestrowModel/MachineCheck.h"
#include "KestrowModel/MachineFacts.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/MachineState.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrow {

// How far a machine's transcripts have been copied to this computer.
struct MirrorProgress {
    // Transcript files the mirror keeps a copy of, and how many are caught up.
    std::int64_t filesTotal = 0;
    std::int64_t filesDone = 0;
    std::int64_t bytesOnDisk = 0;
    // The mirror holds a complete listing of the machine's transcript folders.
    bool hasCompleteListing = false;
    // The first full copy has finished.
    bool isFirstSyncDone = false;

    bool operator==(const MirrorProgress&) const = default;
};

// The last status the machine service published for one machine. Any changed field, down to a
// mirror counter or an unreachable machine's date, makes another status.
struct MachineStatus {
    Machine machine;
    MachineState state{};
    // What the last connect (or the stored connect record) learnt; none before either.
    std::optional<MachineFacts> facts{};
    // The lines of the last connect: reachable, system, then what the connect report yields.
    std::vector<MachineCheck> checklist{};
    MirrorProgress mirror{};
    // The session index has caught up with what the mirror copied.
    bool hasIndexSettled = false;

    const MachineID& id() const { return machine.id; }

    bool operator==(const MachineStatus&) const = default;
};

}  // namespace kestrow
