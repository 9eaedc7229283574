#include "KestrowCore/System/CommandAftercare.h"

#include "tests/KestrowCore/System/ChildProcessProbes.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>

#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using testing::isRunning;
using testing::waitUntil;

// `script` under /bin/sh as the leader of a process group of its own, as a command run starts it.
pid_t spawnGroupLeader(const std::string& script) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    pid_t pid = 0;
    const int result = posix_spawn(&pid, "/bin/sh", nullptr, &attributes, const_cast<char**>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    EXPECT_EQ(result, 0);
    return pid;
}

// A hand-over that comes once the process's exit has begun (the aftercare finished) is refused,
// and what it carries is ended at once instead of at its kill's time: a leader that ignores
// SIGTERM, and the member a reaped leader left in its group. Its descriptor is closed.
TEST(CommandAftercareTests, AHandOverAfterTheFinishIsEndedAtOnce) {
    testing::TempDir folder{"aftercare"};
    auto clock = std::make_shared<ManualContinuousClock>();
    CommandAftercare aftercare(clock);
    aftercare.finishNow();
    const auto killAt = clock->now() + 1h;

    const pid_t ignoring = spawnGroupLeader("trap '' TERM; exec sleep 300");
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, ignoring, 0));
    ASSERT_GE(pidfd, 0);
    const std::size_t descriptors = testing::openDescriptorCount();
    aftercare.takeOver({ignoring, pidfd, false, killAt});
    EXPECT_TRUE(waitUntil([&] { return !isRunning(ignoring); })) << "the refused child runs on";
    EXPECT_EQ(testing::openDescriptorCount(), descriptors - 1) << "its descriptor stayed open";
    ::kill(ignoring, SIGKILL);
    ::waitpid(ignoring, nullptr, 0);

    const std::filesystem::path memberFile = folder / "member";
    const pid_t reaped = spawnGroupLeader("trap '' TERM; sleep 300 & echo $! > '" + memberFile.string() + "'");
    ::waitpid(reaped, nullptr, 0);
    const pid_t member = testing::waitForPidFile(memberFile);
    ASSERT_TRUE(isRunning(member));
    aftercare.takeOver({reaped, -1, true, killAt});
    EXPECT_TRUE(waitUntil([&] { return !isRunning(member); })) << "the member left in the group runs on";
    EXPECT_TRUE(aftercare.isIdle());
    ::kill(member, SIGKILL);
}

}  // namespace
}  // namespace kestrow
