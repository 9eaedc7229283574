#pragma once

#include "KestrowModel/MachineID.h"

#include <string>

namespace kestrow {

// How one machine is shown beside its sessions: its name, a symbol, whether it is dimmed, and
// the words that explain its state.
struct MachineBadge {
    enum class Look { plain, dimmedWithBadge, dimmed };
    MachineID machine;
    std::string name;
    std::string icon = "desktopcomputer";
    Look look = Look::plain;
    std::string tooltip;

    bool operator==(const MachineBadge&) const = default;
};

}  // namespace kestrow
