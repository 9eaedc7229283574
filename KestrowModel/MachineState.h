#pragma once

#include "KestrowBase/Time.h"

#include <optional>
#include <string>

namespace kestrow {

// Why a machine needs the person.
struct MachineAttention {
    enum class Kind { signIn, differentMachine, unsafeControlFolder, unsupported };
    Kind kind = Kind::signIn;
    std::string reason{};
    bool operator==(const MachineAttention&) const = default;
};

// A machine's connection state.
struct MachineState {
    enum class Kind { off, connecting, connected, needsYou, unreachable };
    Kind kind = Kind::off;
    // For needsYou.
    MachineAttention attention{};
    // For unreachable.
    Date since{};
    std::string reason{};
    // For unreachable: when the connection tries again by itself, none when it will not.
    std::optional<Date> nextTry{};

    static MachineState off() { return {Kind::off}; }
    static MachineState connecting() { return {Kind::connecting}; }
    static MachineState connected() { return {Kind::connected}; }
    static MachineState needsYou(MachineAttention attention) { return {Kind::needsYou, std::move(attention)}; }
    static MachineState unreachable(Date since, std::string reason, std::optional<Date> nextTry = std::nullopt) {
        return {Kind::unreachable, {}, since, std::move(reason), nextTry};
    }

    bool operator==(const MachineState&) const = default;
};

}  // namespace kestrow
