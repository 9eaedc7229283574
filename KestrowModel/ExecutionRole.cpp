/*
 * Maps roles to their stored texts and back, with toString as the one place that spells them.
 */
#include "KestrowModel/ExecutionRole.h"

namespace kestrow {

std::string_view toString(ExecutionRole role) {
    switch (role) {
    case ExecutionRole::agent:
        return "agent";
    case ExecutionRole::shell:
        return "shell";
    case ExecutionRole::console:
        return "console";
    }
    return "agent";
}

template <>
std::optional<ExecutionRole> fromString<ExecutionRole>(std::string_view text) {
    // A new role must join this list too, or its text will be written but not read back.
    for (ExecutionRole role : {ExecutionRole::agent, ExecutionRole::shell, ExecutionRole::console}) {
        if (toString(role) == text) {
            return role;
        }
    }
    return std::nullopt;
}

}  // namespace kestrow
