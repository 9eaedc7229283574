#pragma once

#include "KestrowModel/MachineID.h"

#include <string>

namespace kestrow {

// A machine whose transcripts are being copied to this computer now, with how far the copy is.
struct MachineCopying {
    MachineID machine;
    std::string name;
    int done = 0;
    int total = 0;

    // "Copying mini's sessions… 3 of 12"; without numbers while the total is not known.
    std::string line() const;

    bool operator==(const MachineCopying&) const = default;
};

}  // namespace kestrow
