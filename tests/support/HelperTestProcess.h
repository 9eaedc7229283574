#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace kestrow::testing {

// This test program run again in a process of its own, running only `test` (a disabled test
// that serves as a helper of another test), with `environment` added to this process's. Its
// output goes to this process's.
class HelperTestProcess {
public:
    HelperTestProcess(const std::string& test, const std::map<std::string, std::string>& environment);
    // Kills and reaps the helper if it is still there.
    ~HelperTestProcess();
    HelperTestProcess(const HelperTestProcess&) = delete;
    HelperTestProcess& operator=(const HelperTestProcess&) = delete;

    // SIGKILL, then waits for it to end.
    void kill();
    // Its exit status once it has ended by itself within `patience`; none (still running) otherwise.
    std::optional<int> waitForExit(std::chrono::milliseconds patience);

private:
    pid_t pid_ = -1;
};

}  // namespace kestrow::testing
