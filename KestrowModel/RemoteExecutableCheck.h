#pragma once

#include "KestrowModel/RemoteTool.h"

#include <string>

namespace kestrow {

// The answer of checking a path for an agent's program on a machine: found (with its version),
// not known (the machine could not be asked, and why), or nothing there.
struct RemoteExecutableCheck {
    enum class Kind { found, unknown, notThere };
    Kind kind = Kind::notThere;
    RemoteTool tool{};
    std::string reason{};

    static RemoteExecutableCheck found(RemoteTool tool) { return {Kind::found, std::move(tool)}; }
    static RemoteExecutableCheck unknown(std::string reason) { return {Kind::unknown, {}, std::move(reason)}; }
    static RemoteExecutableCheck notThere() { return {}; }

    bool operator==(const RemoteExecutableCheck&) const = default;
};

}  // namespace kestrow
