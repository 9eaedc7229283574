#pragma once

#include "KestrowModel/ExecutionID.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrow::testing {

// Sessions that a former run of the application left in its private tmux server, as it leaves
// them: named "ks-" and the execution's id, with the agent, the role and the folder in the
// session's environment, each running `shellCommand` under /bin/sh. The answer is one tmux
// invocation's words (after the server's own -S and -f) per `perCall` sessions, the sessions'
// new-session commands chained with ";": a few hundred sessions take a few tmux runs.
std::vector<std::vector<std::string>> hostedSessionCommands(const std::vector<ExecutionID>& executions,
                                                            const std::filesystem::path& folder,
                                                            const std::string& shellCommand, std::size_t perCall = 50);

// `count` new execution ids.
std::vector<ExecutionID> randomExecutions(std::size_t count);

}  // namespace kestrow::testing
