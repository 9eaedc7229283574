#pragma once

#include "KestrowModel/MachineID.h"

#include <optional>
#include <string>

namespace kestrow {

class MachinesModel;

// What stands in place of an empty folder list filtered to a machine whose copy of transcripts
// has not settled yet: why nothing is listed (not connected, connecting, needing the person,
// being copied or being read), in the words of the machine's state.
struct UnsettledMachineList {
    std::string title;
    // The machine's symbol, "hourglass" for a machine without a badge.
    std::string symbol;
    std::string description;

    bool operator==(const UnsettledMachineList&) const = default;

    // None without a machines model, or while the machine's copy has settled.
    static std::optional<UnsettledMachineList> of(const MachinesModel* machines, const MachineID& machine);
    // The words, whether or not the machine's copy has settled.
    static UnsettledMachineList words(const MachinesModel* machines, const MachineID& machine);
};

}  // namespace kestrow
