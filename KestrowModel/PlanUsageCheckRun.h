#pragma once

#include "KestrowModel/PlanUsageCheckOutcome.h"

#include <optional>
#include <string>

namespace kestrow {

// The record of one run of an agent's plan usage check.
struct PlanUsageCheckRun {
    PlanUsageCheckOutcome outcome{};
    // The agent's version, recorded only when the check stopped working as expected and the agent
    // is available; otherwise none.
    std::optional<std::string> agentVersion{};

    bool operator==(const PlanUsageCheckRun&) const = default;
};

}  // namespace kestrow
