#include "tests/support/LeftProcesses.h"

#include "tests/KestrowCore/System/ChildProcessProbes.h"
#include "tests/support/PrivateTmuxServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestRunFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;

// /bin/sh -c `script` in a session of its own (as a pane's program or a daemon is), started in
// `folder`, with `$0` set to `name`.
pid_t startDetached(const std::string& script, const fs::path& folder, const std::string& name) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        ::execl("/bin/sh", "sh", "-c", script.c_str(), name.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return child;
}

// Programs that ignore the hang-up and the request to end, as agents do that outlive their pane.
constexpr const char* stubborn = "trap '' HUP TERM; while :; do sleep 1; done";

TEST(TestFolders, AFolderEndsWhatItsTestLeftRunningThereAndNothingElse) {
    std::optional<TempDir> folder(std::in_place, "kt-left");
    std::optional<PrivateTmuxServer> tmux(std::in_place);
    const fs::path elsewhere = fs::temp_directory_path();
    // Named in its command line; in its working folder alone; in its environment alone (a pane
    // of the test's tmux server, whose socket lies in the server's folder).
    const fs::path script = folder->write("stubborn.sh", stubborn);
    const pid_t named = startDetached("exec /bin/sh \"$0\"", elsewhere, script.string());
    const pid_t inside = startDetached(stubborn, folder->path(), "sh");
    tmux->tmux({"new-session", "-d", "-s", "left", stubborn});
    const pid_t pane = std::stoi(tmux->format("=left:", "#{pane_pid}"));
    // A folder whose name only begins with the test's is not the test's.
    const pid_t beside = startDetached(stubborn, elsewhere, folder->path().string() + "-other");
    ASSERT_TRUE(waitUntil([&] { return !processesNaming(folder->path()).empty(); }));

    tmux.reset();
    folder.reset();
    for (const pid_t pid : {named, inside, pane}) {
        EXPECT_TRUE(waitUntil([&] { return !isRunning(pid); })) << "pid " << pid << " still runs";
    }
    EXPECT_TRUE(isRunning(beside));
    for (const pid_t pid : {named, inside, beside}) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// The run's last test looks for what is left in the run's folder: every test folder of a test
// that ctest started lies there.
TEST(TestFolders, ATestThatCtestStartedMakesItsFoldersInTheRunsFolder) {
    const std::optional<fs::path> run = testRunFolder();
    if (!run) GTEST_SKIP() << "not started by ctest";
    const TempDir folder("kt-run");
    EXPECT_EQ(folder.path().parent_path(), fs::canonical(*run));
}

}  // namespace
}  // namespace kestrow::testing
