/*
 * Runs LaunchGuard's stop against real processes of this computer that stand in for processes on
 * machine m1. A MachineProcess spawns and reaps the target, and StopWorld registers m1 with a
 * table inspector as its snapshot and a local shell as its link. Each test fills the snapshot,
 * calls stop, then checks the answer, the log lines, the number of shell runs and often the fate
 * of the process. Time in the guard's follow-up stands still unless stopFollowing advances the
 * manual clock, so a stop that gets as far as following a process has to go through it.
 */
#include "KestrowCore/Launching/LaunchGuard.h"

#include "KestrowCore/System/SystemProcessInspector.h"
#include "tests/KestrowCore/Launching/LaunchingTestSupport.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <future>
#include <thread>

extern char** environ;

namespace kestrow::testing {
namespace {

// A process of this computer standing in for one on the machine: the machine's scripts run in a
// local shell against this computer's /proc. A thread of its own reaps it the moment it ends, as
// the machine's init would.
class MachineProcess {
public:
    // `command` runs under /bin/sh -c.
    explicit MachineProcess(const std::string& command) {
        char shell[] = "/bin/sh";
        char flag[] = "-c";
        std::string line = command;
        char* argv[] = {shell, flag, line.data(), nullptr};
        // posix_spawn returns an error number instead of setting errno. Throwing here is fine for
        // the thread member, which has not started yet and needs no join.
        if (posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, argv, environ) != 0) throw std::runtime_error("no spawn");
        // The pid is copied into the thread, while the results go through `this`. The object
        // therefore has to stay at its address until the destructor has joined the thread.
        reaper_ = std::thread([pid = pid_, this] {
            int status = 0;
            ::waitpid(pid, &status, 0);
            // The signal is stored before the flag, so whoever sees ended() return true also reads
            // the final signal. It stays 0 for a running process and for one that exited by
            // itself.
            signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            ended_ = true;
        });
        // Until the shell has replaced itself, its start would prove nothing about the program.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Unreadable arguments count as the shell still being there, so the loop goes on. With
        // "exec sleep 60" the first argument turns from /bin/sh into sleep and the loop ends;
        // after 5 s it ends in any case, without an error.
        while (SystemProcessInspector().arguments(pid_).value_or(std::vector<std::string>{"/bin/sh"}).front() == "/bin/sh" &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~MachineProcess() {
        // Once reaped, the pid may be given to another process, so the kill is left out then.
        // SIGKILL also ends a process that ignores SIGHUP, which lets the join return instead of
        // waiting out the 60 s sleep.
        if (!ended_) ::kill(pid_, SIGKILL);
        reaper_.join();
    }
    std::int32_t pid() const { return pid_; }
    bool ended() const { return ended_; }
    int endingSignal() const { return signal_; }
    // Reads /proc at the time of the call, and value() throws when there is no answer. Tests that
    // need the ticks or the start after the process has ended must copy them first.
    std::uint64_t ticks() const { return SystemProcessInspector().startTicks(pid_).value(); }
    Date start() const { return SystemProcessInspector().startTime(pid_).value(); }

private:
    pid_t pid_ = 0;
    std::thread reaper_;
    // Both are initialised before the constructor's body starts the thread that writes them. They
    // are atomic because the test's thread reads them meanwhile.
    std::atomic<bool> ended_{false};
    std::atomic<int> signal_{0};
};

struct StopWorld {
    MachineID on = machine("m1");
    std::shared_ptr<TableInspector> inspector = std::make_shared<TableInspector>();
    std::shared_ptr<LocalShellRunner> shell = std::make_shared<LocalShellRunner>(std::vector<std::string>{"/bin/sh"});
    std::shared_ptr<ManualContinuousClock> clock = std::make_shared<ManualContinuousClock>();
    std::function<void()> refresh = [] {};
    std::shared_ptr<ProviderRegistry> registry = std::make_shared<ProviderRegistry>(
        std::vector<std::shared_ptr<const SessionProvider>>{}, ProviderRegistry::MachinePorts{});
    LogCapture log;

    StopWorld() {
        // The link calls the `refresh` member through `this` instead of holding a copy of it, so a
        // test can replace `refresh` after registration. For the same reason a StopWorld must not
        // be copied or moved.
        registry->add({on, ProviderID::claude}, std::make_shared<ScriptedProvider>(),
                      {nullptr, nullptr, inspector,
                       ProviderRegistry::MachineLink{[this] { refresh(); }, shell}});
    }
    LaunchGuard guard() const {
        return LaunchGuard(registry, std::make_shared<StillClock>(), LaunchGuard::standardStopGrace, nullptr, clock);
    }
    // What the machine's snapshot knows of the process.
    void snapshot(const MachineProcess& process, bool withTicks) {
        // Without this entry the machine knows only the start time and arguments, which is how the
        // cases without machine ticks are made.
        if (withTicks) inspector->ticks[process.pid()] = process.ticks();
        inspector->starts[process.pid()] = process.start();
        inspector->argv[process.pid()] = SystemProcessInspector().arguments(process.pid()).value();
    }
    // Runs the stop on a thread of its own and moves the clock on while it follows the process.
    bool stopFollowing(const ProcessRef& process, Date startedAt, std::optional<std::uint64_t> ticks) {
        // The stop blocks on the manual clock between its looks, so it needs a thread of its own
        // while this one moves the time. The captures by reference hold because the function does
        // not return before the future is ready.
        auto stopping = std::async(std::launch::async, [&] { return guard().stop(process, startedAt, ticks); });
        while (stopping.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            // Time moves only while the guard sleeps on the clock, one poll interval at a time.
            // Advancing while a shell run is still under way would use up the grace without a look
            // for each interval.
            if (clock->sleeperCount() > 0) {
                clock->advance(LaunchGuard::stopPollInterval);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        // An exception thrown by the stop on its thread is rethrown here, in the test.
        return stopping.get();
    }
    std::vector<std::string> lines() const { return log.messages(); }
};

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Start time and ticks both match the running process, so the refusal can only come from the
// reference being local.
TEST(LaunchGuardStop, NeverSignalsAProcessOfThisComputer) {
    StopWorld world;
    MachineProcess process("exec sleep 60");
    EXPECT_FALSE(world.guard().stop(ProcessRef::local(process.pid()), process.start(), process.ticks()));
    EXPECT_EQ(world.shell->runs, 0);
    EXPECT_TRUE(hasLine(world.lines(), "the launch guard stops only another machine's processes; pid " +
                                            std::to_string(process.pid()) + " is this computer's"));
}

TEST(LaunchGuardStop, DeclinesWithoutAMachineARefreshOrAnAnsweringSnapshot) {
    StopWorld world;
    const auto elsewhere = ProcessRef::remote(machine("m2"), 4242);
    // Nothing is registered for m2, so the stop ends before any refresh or snapshot matters.
    EXPECT_FALSE(world.guard().stop(elsewhere, Date{}, 7));
    EXPECT_TRUE(hasLine(world.lines(), "declined to stop pid 4242 on m2: its machine is not here"));

    world.refresh = [] { throw RemoteError::notConnected(); };
    EXPECT_FALSE(world.guard().stop(ProcessRef::remote(world.on, 4242), Date{}, 7));
    EXPECT_TRUE(hasLine(world.lines(), "declined to stop pid 4242 on m1: <private>"));

    world.refresh = [] {};
    world.inspector->answering = false;
    // Clearing the log drops the two lines logged above, so the check for emptiness speaks of the
    // third stop alone: a snapshot that does not answer is declined without a line.
    world.log.clear();
    EXPECT_FALSE(world.guard().stop(ProcessRef::remote(world.on, 4242), Date{}, 7));
    EXPECT_TRUE(world.lines().empty());
    EXPECT_EQ(world.shell->runs, 0);
}

TEST(LaunchGuardStop, RefusesCodexsServiceEvenWhenItsStartIsProven) {
    StopWorld world;
    MachineProcess process("exec sleep 60");
    world.snapshot(process, true);
    // Only the snapshot's arguments change; the process is still a sleep with proven ticks and
    // start. The refusal therefore rests on the arguments and outranks the proof.
    world.inspector->argv[process.pid()] = {"codex", "app-server"};
    EXPECT_FALSE(world.guard().stop(ProcessRef::remote(world.on, process.pid()), process.start(), process.ticks()));
    EXPECT_EQ(world.shell->runs, 0);
    const auto lines = world.log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().level, LogLevel::error);
    EXPECT_EQ(lines.back().message,
              "refused to stop pid " + std::to_string(process.pid()) + " on m1: it is Codex's background service");
}

TEST(LaunchGuardStop, StopsOnlyTheProcessThatWasSeen) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        bool machineKnowsTicks;
        std::optional<std::int64_t> seenTicksOffset;  // none: no ticks were seen
        Duration seenStartOffset;
        bool proven;
    };
    // Ticks decide as soon as either side has them: equal ticks prove the process even with a
    // start 1 h off, and ticks on one side alone prove nothing even with equal starts. With none
    // on either side the start times decide, and the last two cases put the tolerance between 1.5
    // and 2.5 s.
    const std::vector<Case> cases{
        {"equal ticks, whatever the start time", true, 0, 1h, true},
        {"unequal ticks", true, 1, 0s, false},
        {"ticks only on the machine", true, std::nullopt, 0s, false},
        {"ticks only seen", false, 0, 0s, false},
        {"start times 1.5 s apart", false, std::nullopt, 1500ms, true},
        {"start times 2.5 s apart", false, std::nullopt, -2500ms, false},
    };
    for (const auto& c : cases) {
        StopWorld world;
        MachineProcess process("exec sleep 60");
        world.snapshot(process, c.machineKnowsTicks);
        std::optional<std::uint64_t> seenTicks;
        if (c.seenTicksOffset) seenTicks = process.ticks() + static_cast<std::uint64_t>(*c.seenTicksOffset);
        const bool stopped = world.stopFollowing(ProcessRef::remote(world.on, process.pid()),
                                                 process.start() + c.seenStartOffset, seenTicks);
        EXPECT_EQ(stopped, c.proven) << c.name;
        // For a declined stop the process still runs, its signal is 0 and the comparison is false,
        // which equals c.proven.
        EXPECT_EQ(process.endingSignal() == SIGHUP, c.proven) << c.name;
        if (!c.proven) {
            EXPECT_EQ(world.shell->runs, 0) << c.name;
            EXPECT_TRUE(hasLine(world.lines(), "declined to stop pid " + std::to_string(process.pid()) +
                                                    " on m1: it is not the process that was seen"))
                << c.name;
        } else {
            EXPECT_TRUE(hasLine(world.lines(), "hung up pid " + std::to_string(process.pid()) + " on m1 on its machine"))
                << ::testing::PrintToString(world.lines());
        }
    }
}

TEST(LaunchGuardStop, AProcessAlreadyGoneCountsAsStoppedWithoutASignal) {
    StopWorld world;
    std::int32_t pid;
    std::uint64_t ticks;
    Date start;
    {
        // The inner scope kills and reaps the process while the snapshot goes on listing it. The
        // proof succeeds, and the single shell run finds nothing to signal; no look follows, so
        // the clock need not move.
        MachineProcess process("exec sleep 60");
        pid = process.pid();
        ticks = process.ticks();
        start = process.start();
        world.snapshot(process, true);
    }
    EXPECT_TRUE(world.guard().stop(ProcessRef::remote(world.on, pid), start, ticks));
    EXPECT_EQ(world.shell->runs, 1);
}

TEST(LaunchGuardStop, AProcessThatIgnoresTheHangUpIsStillThereWhenTheGraceEnds) {
    StopWorld world;
    // An ignored signal stays ignored across exec, so the sleep that replaces the shell ignores
    // SIGHUP as well.
    MachineProcess process("trap '' HUP; exec sleep 60");
    world.snapshot(process, true);
    // Runs are counted from 0, the signalling run, so 2 and 3 are the second and third looks. Two
    // failures in a row must not end the following early or pass for the process being gone.
    world.shell->fails = [](int run) { return run == 2 || run == 3; };
    const auto before = world.clock->now();
    EXPECT_FALSE(world.stopFollowing(ProcessRef::remote(world.on, process.pid()), process.start(), process.ticks()));
    EXPECT_FALSE(process.ended());
    EXPECT_GE(world.clock->now() - before, LaunchGuard::standardStopGrace);
    // In 5 s there is room for 16 whole intervals of 0.3 s, which make 4.8 s.
    EXPECT_GE(world.shell->runs, 16) << "one signalling run, then a look every 0.3 s for 5 s";
}

TEST(LaunchGuardStop, AFailedLookIsIgnoredAndTheNextOneSeesTheProcessGone) {
    StopWorld world;
    MachineProcess process("exec sleep 60");
    world.snapshot(process, true);
    // The first look fails once the hang-up has ended the process, so the next look finds it
    // gone however slowly the signal takes effect on a loaded machine.
    world.shell->fails = [&process](int run) {
        if (run == 1) {
            EXPECT_TRUE(eventually([&] { return process.ended(); }));
        }
        return run == 1;
    };
    EXPECT_TRUE(world.stopFollowing(ProcessRef::remote(world.on, process.pid()), process.start(), process.ticks()));
    // Run 0 signals, run 1 is the failed look and run 2 finds the process gone.
    EXPECT_EQ(world.shell->runs, 3);
}

TEST(LaunchGuardStop, ASignallingRunThatFailsStopsNothing) {
    StopWorld world;
    MachineProcess process("exec sleep 60");
    world.snapshot(process, true);
    // Run 0 fails too, so no signal is sent and nothing is followed. That is why stop can be
    // called directly here, without moving the clock.
    world.shell->fails = [](int) { return true; };
    EXPECT_FALSE(world.guard().stop(ProcessRef::remote(world.on, process.pid()), process.start(), process.ticks()));
    EXPECT_TRUE(hasLine(world.lines(), "could not stop pid " + std::to_string(process.pid()) + " on m1: <private>"));
    EXPECT_FALSE(process.ended());
}

}  // namespace
}  // namespace kestrow::testing
