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
//
// The child shares this process's memory until it runs the program (a clone with CLONE_VM and
// CLONE_VFORK, as posix_spawn makes its children), so that it can also ask for a signal at
// this side's end before the program runs, which posix_spawn cannot.
struct ChildSpawn {
    std::filesystem::path executable{};
    // After argument zero.
    std::vector<std::string> arguments{};
    std::map<std::string, std::string> environment{};
    int standardInput = -1;
    int standardOutput = -1;
    int standardError = -1;
    std::optional<std::filesystem::path> workingDirectory{};
    // Sent to the child when the thread that starts it ends, which includes the end of this
    // process however it comes (a SIGKILL too): for a child that thread waits on, which must not
    // outlive it. A child that is to outlive its starting thread must have none.
    std::optional<int> deathSignal{};

    // 0 with `pid` set, or the error number of what failed (the child has then ended and been
    // reaped).
    int start(pid_t& pid) const;
};

}  // namespace kestrow
