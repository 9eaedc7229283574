#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kestrow::testing {

// A process that still names a test's folder, and where it names it.
struct LeftProcess {
    pid_t pid = 0;
    std::string commandLine;
    // "command line", "environment" or "working folder".
    std::string namedIn;
};

// This computer's processes, other than this one, whose command line, environment or working
// folder names `folder` (the folder itself or anything below it): what a test started there, or
// in its tmux server (whose panes carry the socket's path), left running. Any account's, as far
// as this process may read them.
std::vector<LeftProcess> processesNaming(const std::filesystem::path& folder);

// Ends each (SIGKILL), and the process group of each that leads one, apart from this process's
// own: what a pane's program left below it goes with it.
void endProcesses(const std::vector<LeftProcess>& processes);

// One line per process: its pid, command line and where it names the folder.
std::string describe(const std::vector<LeftProcess>& processes);

}  // namespace kestrow::testing
