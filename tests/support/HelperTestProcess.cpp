/*
 * Starts the running test executable again as a child and later reaps it. pid_ carries the state:
 * positive while the child is unreaped, -1 otherwise. Waiting and killing both reset it after
 * reaping, so the one that comes second, or the destructor, finds nothing to do.
 */
#include "tests/support/HelperTestProcess.h"

#include "KestrowCore/System/ChildSpawn.h"
#include "KestrowCore/System/ProcessEnvironment.h"
#include "tests/support/Eventually.h"

#include <csignal>
#include <filesystem>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

namespace kestrow::testing {

HelperTestProcess::HelperTestProcess(const std::string& test, const std::map<std::string, std::string>& environment) {
    ChildSpawn child{std::filesystem::read_symlink("/proc/self/exe"),
                     {"--gtest_filter=" + test, "--gtest_also_run_disabled_tests"},
                     processEnvironment(),
                     -1,
                     STDOUT_FILENO,
                     STDERR_FILENO,
                     std::nullopt};
    for (const auto& [name, value] : environment) child.environment[name] = value;
    if (child.start(pid_) != 0) throw std::runtime_error("the helper test " + test + " could not start");
}

HelperTestProcess::~HelperTestProcess() { kill(); }

std::optional<int> HelperTestProcess::waitForExit(std::chrono::milliseconds patience) {
    std::optional<int> code;
    eventually(
        [&] {
            int status = 0;
            if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_) return false;
            // A death by signal is folded into the code as a shell does: SIGKILL, 9, gives 137.
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid_ = -1;
            return true;
        },
        patience);
    return code;
}

void HelperTestProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // A signal can interrupt the wait, which must then be repeated or the child would stay a
    // zombie.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace kestrow::testing
