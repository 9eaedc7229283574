#pragma once

#include "KestrowModel/ProviderID.h"

#include <optional>
#include <string>

namespace kestrow {

// One edit of a stored machine: its name, icon, destination, whether it connects by itself, or
// the path of an agent's program there (none clears the override).
struct MachineChange {
    enum class Kind { name, icon, destination, autoConnect, executable };
    Kind kind = Kind::name;
    // For name, icon and destination.
    std::string text{};
    bool autoConnect = false;
    ProviderID provider = ProviderID::claude;
    std::optional<std::string> executable{};

    static MachineChange name(std::string text) { return {Kind::name, std::move(text)}; }
    static MachineChange icon(std::string text) { return {Kind::icon, std::move(text)}; }
    static MachineChange destination(std::string text) { return {Kind::destination, std::move(text)}; }
    static MachineChange connectsByItself(bool on) { return {Kind::autoConnect, {}, on}; }
    static MachineChange executablePath(ProviderID provider, std::optional<std::string> path) {
        return {Kind::executable, {}, false, provider, std::move(path)};
    }

    bool operator==(const MachineChange&) const = default;
};

}  // namespace kestrow
