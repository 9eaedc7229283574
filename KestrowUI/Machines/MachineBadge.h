#pragma once

#include "KestrowModel/MachineID.h"
#include "KestrowModel/MachineState.h"

#include <optional>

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
    // None until the machine service reports one.
    std::optional<MachineState> state{};

    bool operator==(const MachineBadge&) const = default;
};

}  // namespace kestrow
