#pragma once

#include "KestrowCore/Git/GitCommands.h"
#include "KestrowCore/System/ExecutableSearch.h"
#include "KestrowCore/System/ProcessEnvironment.h"
#include "KestrowCore/System/SystemFileSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace kestrow::testing {

// The git on the PATH; a test that needs it fails in words where there is none.
inline std::filesystem::path gitExecutable() {
    const auto found = ExecutableSearch::candidates("git", processEnvironment(), SystemFileSystem());
    if (found.empty()) throw std::runtime_error("git is needed for these tests and was not found on the PATH");
    return found.front();
}

// Settings that ignore the machine's and the user's git configuration.
inline GitCommands hermeticGit(std::optional<std::filesystem::path> executable) {
    return GitCommands(std::move(executable), {{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}},
                       processEnvironment());
}

// Runs git in `folder` as a person would set a test's repositories up, outside any configuration.
inline void git(const std::filesystem::path& folder, const std::string& arguments) {
    const std::string line = "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -C '" + folder.string() + "' " +
                             arguments + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

}  // namespace kestrow::testing
