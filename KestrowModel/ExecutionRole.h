#pragma once

#include "KestrowModel/ProviderID.h"

#include <optional>
#include <string_view>

namespace kestrow {

// What an execution is for: the agent of a session, an extra shell beside a session, or the
// console agent that the phone drives. Stored and written as "agent", "shell", "console". Only
// agents announce their start and report activity; every role announces its end.
enum class ExecutionRole { agent, shell, console };

std::string_view toString(ExecutionRole role);
// Exactly one of the three raw texts; any other text ("Agent" included) is no role.
template <>
std::optional<ExecutionRole> fromString<ExecutionRole>(std::string_view text);

}  // namespace kestrow
