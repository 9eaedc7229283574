#pragma once

#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/HookDelivery.h"
#include "KestrowModel/SessionKey.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// What the session launcher asks of one launch of an agent.
struct LaunchOptions {
    // The execution that will run the launch.
    ExecutionID execution;
    // Where the agent's hook events go; set only for a launch on this computer whose program
    // takes per-launch hooks, when the hook helper is known.
    std::optional<HookDelivery> hookDelivery{};
    // The conversation id to give a new session, when the program takes one.
    std::optional<ProviderSessionID> sessionID{};
    // Start with Remote Control.
    bool remoteControl = false;
    // What the user's launch settings add for this agent.
    std::vector<std::string> extraArguments{};
    // The relay of the agent's status line; set like `hookDelivery`, when the status-line helper
    // is known.
    std::optional<StatusLineRelay> statusLineRelay{};
    // The program has an embedded session; read only by the Codex provider.
    bool embeddedSession = false;

    bool operator==(const LaunchOptions&) const = default;
};

}  // namespace kestrow
