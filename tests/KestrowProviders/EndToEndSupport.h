#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowCore/System/ShellEnvironment.h"
#include "KestrowModel/Command.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestRunners.h"
#include "tests/support/TmuxHarness.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Shared by the tests that run agents end to end in a real tmux server.
namespace kestrow::testing {

inline std::string textOf(const std::filesystem::path& file) { return fileText(file); }

inline std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::filesystem::path tmuxProgram() { return tmuxOnPath(); }

// The login environment the process manager captures, without running a login shell.
using CapturedEnvironment = CapturedEnvironmentRunner;

}  // namespace kestrow::testing
