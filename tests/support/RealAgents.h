#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrow::testing {

// The agents' own programs, as scripts/setup installs them from npm into build/agents (or into
// the folder that KESTROW_AGENTS_DIR names). Tests that run them skip, saying why, without them.
namespace RealAgents {

// The folder the programs are looked for in.
std::filesystem::path folder();
// The program ("claude", "codex") when it is installed and can be run.
std::optional<std::filesystem::path> program(const std::string& name);
// Why a test that needs the program cannot run: for GTEST_SKIP.
std::string missingReason(const std::string& name);

}  // namespace RealAgents

}  // namespace kestrow::testing
