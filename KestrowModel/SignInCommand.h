#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kestrow {

// How to sign in to a machine from a terminal: the master's own ssh command, without batch mode,
// so the person answers ssh's questions; `masterIsUp` tells when the master it started answers.
struct SignInCommand {
    std::filesystem::path executable{};
    std::vector<std::string> arguments{};
    std::map<std::string, std::string> environment{};
    std::function<bool()> masterIsUp{};
};

}  // namespace kestrow
