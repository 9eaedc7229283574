// The ctest run's last test: no process of the run may still be running. Whatever names the
// run's folder (a test folder in its command line, TMPDIR or a tmux socket in its environment,
// its working folder) was started by a test of this run and outlived it. The check names each,
// ends it so that it does not collect on the computer run after run, and fails; then the run's
// folder goes.
#include "tests/support/LeftProcesses.h"
#include "tests/support/TestRunFolder.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <thread>
#include <vector>

int main() {
    using namespace kestrow::testing;
    const std::optional<std::filesystem::path> folder = testRunFolder();
    if (!folder) {
        std::cout << "not started by ctest: there is no run to look at\n";
        return 0;
    }
    // A test's last processes may still be going as it ends (a tmux server on its way out).
    std::vector<LeftProcess> left = processesNaming(*folder);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        left = processesNaming(*folder);
    }
    if (!left.empty()) {
        std::cout << left.size() << " processes of this run's tests still run, naming " << folder->string()
                  << ":\n"
                  << describe(left) << "They are ended now.\n";
        endProcesses(left);
    }
    std::error_code ignored;
    std::filesystem::remove_all(*folder, ignored);
    return left.empty() ? 0 : 1;
}
