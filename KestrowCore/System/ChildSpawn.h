#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// How every child of the command runner and of the ssh channels starts: by the executable's
// path (no search of the PATH), argument zero being that path, leading a process group of its
// own (so a stop reaches whatever it started), every signal at its default and none blocked,
// with `standardInput` (the null device when negative), `standardOutput` and `standardError` as
// its descriptors 0 to 2 and nothing else of this process open.
struct ChildSpawn {
    std::filesystem::path executable{};
    // After argument zero.
    std::vector<std::string> arguments{};
    std::map<std::string, std::string> environment{};
    int standardInput = -1;
    int standardOutput = -1;
    int standardError = -1;
    std::optional<std::filesystem::path> workingDirectory{};

    // 0 with `pid` set, or posix_spawn's error number.
    int start(pid_t& pid) const;
};

}  // namespace kestrow
