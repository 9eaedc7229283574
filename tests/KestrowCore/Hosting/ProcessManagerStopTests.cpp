#include "KestrowCore/System/SystemProcessInspector.h"
#include "tests/KestrowCore/Hosting/ProcessManagerTestSupport.h"
#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kestrow {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace testing;


bool processExists(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

std::optional<ExitStatus> endOf(const EventRecorder& events, const ExecutionID& id) {
    for (auto& event : events.milestones()) {
        if (isEnd(event, id)) {
            return endStatus(event);
        }
    }
    return std::nullopt;
}

// A child of the test that runs a shell command; reaped by the destructor.
class ShellChild {
public:
    explicit ShellChild(const std::string& command) {
        std::vector<std::string> words{"/bin/sh", "-c", command};
        std::vector<char*> argv;
        for (auto& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        char* environment[] = {nullptr};
        EXPECT_EQ(::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, argv.data(), environment), 0);
    }
    ~ShellChild() {
        ::kill(pid_, SIGKILL);
        reap();
    }
    pid_t pid() const { return pid_; }
    void reap() {
        int status;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    bool hasEnded() const {
        int status;
        return ::waitpid(pid_, &status, WNOHANG) == pid_ || !processExists(pid_);
    }

private:
    pid_t pid_ = 0;
};

TEST(ProcessManagerStop, AShellThatIgnoresTheHangUpIsKilledFiveSecondsAfterTheLastOne) {
    LogCapture log;
    ManagerFixture fixture({.withTmux = false,
                            .manualClock = true,
                            .shellCommand = std::vector<std::string>{
                                "/bin/sh", "-c", "trap '' HUP; echo ready; while :; do sleep 0.05; done"}});
    auto manager = fixture.makeManager();
    EventRecorder events(*manager);
    ExecutionID id = ExecutionID::random();
    manager->launchShell(asFolderPath(fixture.folder().path()), std::nullopt, ProviderID::claude, id);
    OutputReader output(manager->io(id));
    ASSERT_TRUE(output.waitFor("ready"));

    manager->stop(id, StopMode::hangUp);
    fixture.manualClock().waitForSleepers(1);
    fixture.manualClock().advance(std::chrono::seconds(3));
    // A second hang-up within the grace starts the grace again.
    auto first = ProcessManagerProbe::escalation(*manager, id);
    manager->stop(id, StopMode::hangUp);
    first->wait();
    fixture.manualClock().waitForSleepers(1);
    fixture.manualClock().advance(std::chrono::seconds(3));
    // The new grace still runs (advance wakes synchronously): nothing was escalated.
    EXPECT_EQ(fixture.manualClock().sleeperCount(), 1u);
    EXPECT_TRUE(manager->execution(id)->isLive());
    EXPECT_THAT(log.messages(), Not(Contains(HasSubstr("ignored SIGHUP"))));

    fixture.manualClock().advance(std::chrono::seconds(2));
    ASSERT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isEnd(event, id); }));
    EXPECT_EQ(endOf(events, id), ExitStatus::signalled(SIGKILL));
    EXPECT_THAT(log.messages(), Contains(id.text() + " ignored SIGHUP; sending SIGKILL"));
    EXPECT_EQ(std::ranges::count(log.messages(), "hung up " + id.text()), 2);
}

TEST(ProcessManagerStop, AnAgentGetsOneSigtermAfterTheGraceAndAKillCancelsWhatIsPending) {
    LogCapture log;
    ManagerFixture fixture({.withTmux = false, .manualClock = true});
    auto manager = fixture.makeManager();
    EventRecorder events(*manager);
    auto stubborn = fixture.script("stubborn.sh", "trap '' HUP TERM; echo ready; while :; do sleep 0.05; done");
    ExecutionID id = ExecutionID::random();
    manager->launch(fixture.launchOf(stubborn), ProviderID::codex, id, {});
    OutputReader output(manager->io(id));
    ASSERT_TRUE(output.waitFor("ready"));

    manager->stop(id, StopMode::hangUp);
    fixture.manualClock().waitForSleepers(1);
    fixture.manualClock().advance(std::chrono::seconds(5));
    ASSERT_TRUE(eventually([&] {
        auto messages = log.messages();
        return std::ranges::count(messages, id.text() + " ignored SIGHUP; sending SIGTERM") == 1;
    }));
    // No third signal follows: the escalation is over once it has sent SIGTERM.
    ProcessManagerProbe::escalation(*manager, id)->wait();
    fixture.manualClock().advance(std::chrono::seconds(30));
    EXPECT_EQ(fixture.manualClock().sleeperCount(), 0u);
    EXPECT_TRUE(manager->execution(id)->isLive());

    // A kill within a new grace goes at once and leaves nothing pending.
    manager->stop(id, StopMode::hangUp);
    EXPECT_TRUE(ProcessManagerProbe::hasEscalation(*manager, id));
    manager->stop(id, StopMode::kill);
    EXPECT_FALSE(ProcessManagerProbe::hasEscalation(*manager, id));
    ASSERT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isEnd(event, id); }));
    EXPECT_EQ(endOf(events, id), ExitStatus::signalled(SIGKILL));
    EXPECT_THAT(log.messages(), Contains("killed " + id.text()));

    // Stopping what has ended does nothing, and says nothing.
    log.clear();
    manager->stop(id, StopMode::hangUp);
    EXPECT_TRUE(log.messages().empty());
}

TEST(ProcessManagerStop, InTmuxTheProcessGroupIsHungUpAndThenTerminated) {
    LogCapture log;
    ManagerFixture fixture({.manualClock = true});
    auto manager = fixture.makeManager();
    EventRecorder events(*manager);
    // The loop's sleeps are hung up with the group; the script itself goes on until SIGTERM.
    auto agent = fixture.script("agent.sh", "trap 'echo hung up' HUP; echo ready; while :; do sleep 0.05; done");
    ExecutionID id = ExecutionID::random();
    manager->launch(fixture.launchOf(agent), ProviderID::claude, id, {});
    OutputReader output(manager->io(id));
    ASSERT_TRUE(output.waitFor("ready"));

    manager->stop(id, StopMode::hangUp);
    EXPECT_THAT(log.messages(), Contains("hung up " + id.text() + " in tmux"));
    fixture.manualClock().waitForSleepers(2);  // the escalation and the pane sweep
    ASSERT_TRUE(output.waitFor("hung up"));
    EXPECT_TRUE(manager->execution(id)->isLive());
    fixture.manualClock().advance(std::chrono::seconds(5));
    ASSERT_TRUE(fixture.pumpUntil([&] { return endOf(events, id).has_value(); }));
    EXPECT_EQ(endOf(events, id), ExitStatus::signalled(SIGTERM));
    EXPECT_THAT(log.messages(), Contains(id.text() + " ignored SIGHUP; sending SIGTERM"));
    // Stopped, its session goes with it although a viewer was attached: no dead pane is left.
    EXPECT_TRUE(fixture.pumpUntil([&] {
        try {
            fixture.tmux().tmux({"has-session", "-t", "=ks-" + id.text()});
            return false;
        } catch (const std::exception&) {
            return true;
        }
    }));
}

// A quit right after a stop takes the stop's last step first. A program in tmux that ignored the
// hang-up has it left to the tmux server, which outlives the application: the finish returns with
// the grace still running (the manual clock never moves), and once the manager is gone the
// program gets its SIGTERM from the server when the rest of the grace has passed.
TEST(ProcessManagerStop, FinishingTheStopsBeforeAQuitLeavesTheLastStepInTmuxToTheServer) {
    LogCapture log;
    ManagerFixture fixture({.manualClock = true});
    auto manager = fixture.makeManager();
    const std::filesystem::path told = fixture.folder().path() / "told";
    auto stubborn = fixture.script("stubborn.sh", "trap '' HUP; trap 'echo TERM > \"" + told.string() +
                                                      "\"; exit 0' TERM; echo ready; while :; do sleep 0.05; done");
    const ExecutionID ignoring = ExecutionID::random();
    manager->launch(fixture.launchOf(stubborn), ProviderID::claude, ignoring, {});
    OutputReader output(manager->io(ignoring));
    ASSERT_TRUE(output.waitFor("ready"));
    const std::string tmuxSession = "ks-" + ignoring.text();

    manager->stop(ignoring, StopMode::hangUp);
    fixture.manualClock().waitForSleepers(2);  // the escalation and the pane sweep
    // The server is left what remains of the grace to the millisecond, not rounded up to seconds.
    fixture.manualClock().advance(std::chrono::milliseconds(300));
    auto finishing = std::async(std::launch::async, [&] { manager->finishStops(); });
    if (finishing.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        fixture.manualClock().advance(std::chrono::seconds(5));
        FAIL() << "the finish waited out the grace";
    }
    EXPECT_THAT(log.messages(), Contains(ignoring.text() + " is left to tmux: it gets SIGTERM in 4.7 s if it still runs"));
    EXPECT_THAT(log.messages(), Not(Contains(HasSubstr("stops under way are finished"))));
    output.stop();
    fixture.release(manager);

    const auto ended = [&] {
        std::string dead;
        try {
            dead = fixture.tmux().tmux({"display-message", "-p", "-t", "=" + tmuxSession + ":", "#{pane_dead}"});
        } catch (const std::exception&) {
            return true;  // the session went with its program
        }
        return dead.starts_with("1");
    };
    EXPECT_TRUE(eventually(ended, std::chrono::seconds(20))) << "the stopped program runs on after the application";
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(told); }, std::chrono::seconds(5))) << "it ended without SIGTERM";
}

// The application killed during a stop's grace (nothing of it runs on, no finish): the stop is
// written in the program's tmux session, and the next start finishes it. The program is held
// again with its stop under way and gets its SIGTERM when the rest of the grace
// has passed. A stop given up (the person was told to quit the program in its terminal) is not
// taken up again.
TEST(ProcessManagerStop, AStopUnderWayWhenTheApplicationWentIsFinishedByTheNextStart) {
    LogCapture log;
    ManagerFixture fixture({.manualClock = true});
    auto before = fixture.makeManager();
    const std::filesystem::path told = fixture.folder().path() / "told";
    auto stubborn = fixture.script("stubborn.sh", "trap '' HUP; trap 'echo TERM > \"" + told.string() +
                                                      "\"; exit 0' TERM; echo ready; while :; do sleep 0.05; done");
    const ExecutionID stopped = ExecutionID::random();
    const ExecutionID givenUp = ExecutionID::random();
    for (const ExecutionID& id : {stopped, givenUp}) {
        before->launch(fixture.launchOf(stubborn), ProviderID::claude, id, {});
        OutputReader output(before->io(id));
        ASSERT_TRUE(output.waitFor("ready"));
        before->stop(id, StopMode::hangUp);
    }
    before->reopenInput(givenUp);
    fixture.manualClock().waitForSleepers(3);  // the two escalations and the pane sweep
    fixture.manualClock().advance(std::chrono::seconds(2));
    fixture.wallClock().advance(std::chrono::seconds(2));
    fixture.release(before);
    ASSERT_FALSE(std::filesystem::exists(told)) << "the stop was finished before the application went";

    auto after = fixture.makeManager();
    EventRecorder events(*after);
    const HostedSurvey survey = after->adoptHostedSessions(false);
    ASSERT_EQ(survey.adopted.size(), 2u);
    for (const auto& adoption : survey.adopted) {
        EXPECT_EQ(adoption.stopUnderWay, adoption.execution.id == stopped) << adoption.execution.id.text();
    }
    EXPECT_THAT(log.messages(), Contains(stopped.text() + " was being stopped when the app went; the stop goes on: it "
                                                          "gets SIGTERM in 3.0 s if it still runs"));
    fixture.manualClock().waitForSleepers(2);  // the escalation and the pane sweep
    fixture.manualClock().advance(std::chrono::milliseconds(2900));
    EXPECT_TRUE(after->execution(stopped)->isLive());
    ASSERT_TRUE(fixture.pumpUntil([&] { return endOf(events, stopped).has_value(); })) << "the stop was not finished";
    EXPECT_TRUE(std::filesystem::exists(told)) << "it ended without SIGTERM";
    EXPECT_TRUE(after->execution(givenUp)->isLive());
    after->stop(givenUp, StopMode::kill);
}

// A program on the application's own terminal ends with it: its stop under way is finished here,
// waiting out the grace and sending SIGTERM to one that ignored the hang-up; a program that ended
// at the hang-up leaves nothing to wait for.
TEST(ProcessManagerStop, FinishingTheStopsWaitsOutTheGraceOfAProgramOnTheApplicationsTerminal) {
    LogCapture log;
    ManagerFixture fixture({.withTmux = false, .manualClock = true});
    auto manager = fixture.makeManager();
    EventRecorder events(*manager);
    auto stubborn = fixture.script("stubborn.sh", "trap '' HUP; echo ready; while :; do sleep 0.05; done");
    auto yielding = fixture.script("yielding.sh", "echo ready; while :; do sleep 0.05; done");
    const ExecutionID ignoring = ExecutionID::random();
    const ExecutionID ending = ExecutionID::random();
    manager->launch(fixture.launchOf(stubborn), ProviderID::claude, ignoring, {});
    manager->launch(fixture.launchOf(yielding), ProviderID::claude, ending, {});
    OutputReader ignoringOutput(manager->io(ignoring));
    OutputReader endingOutput(manager->io(ending));
    ASSERT_TRUE(ignoringOutput.waitFor("ready"));
    ASSERT_TRUE(endingOutput.waitFor("ready"));

    manager->stop(ending, StopMode::hangUp);
    ASSERT_TRUE(fixture.pumpUntil([&] { return endOf(events, ending).has_value(); }));
    manager->stop(ignoring, StopMode::hangUp);
    auto finishing = std::async(std::launch::async, [&] { manager->finishStops(); });
    // The grace runs on only once the finish has taken the stop: it then waits for it.
    const bool taken = eventually([&] {
        return std::ranges::count(log.messages(), "1 stops under way are finished before the app goes") == 1;
    });
    EXPECT_TRUE(manager->execution(ignoring)->isLive());
    fixture.manualClock().advance(std::chrono::seconds(5));
    ASSERT_TRUE(taken) << "the finish did not take the stop under way";
    ASSERT_EQ(finishing.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isEnd(event, ignoring); }));
    EXPECT_EQ(endOf(events, ignoring), ExitStatus::signalled(SIGTERM));
    EXPECT_EQ(endOf(events, ending), ExitStatus::signalled(SIGHUP));

    // Nothing is under way any more: the next finish returns at once.
    manager->finishStops();
}

TEST(ProcessManagerStop, AProcessThatIsNotTheOneKnownIsNeverSignalled) {
    ManagerFixture fixture;
    auto manager = fixture.makeManager();
    EventRecorder events(*manager);
    auto agent = fixture.script("agent.sh", "exec cat");
    ExecutionID id = ExecutionID::random();
    Execution execution = manager->launch(fixture.launchOf(agent), ProviderID::claude, id, {});
    pid_t pane = execution.process->pid();

    // The entry's proof is of a process that has gone, as when the id it had was reused since.
    ShellChild other("exit 0");
    auto handleOfTheGone = ProcessHandle::open(other.pid());
    other.reap();
    ProcessManagerProbe::withEntry(*manager, id, [&](ProcessManager::Entry* entry) {
        entry->process = handleOfTheGone;
        return 0;
    });
    manager->stop(id, StopMode::kill);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(processExists(pane));
    EXPECT_TRUE(manager->execution(id)->isLive());
}

TEST(ProcessManagerStop, AnExternalProcessIsHungUpOnlyOnceItsStartTimeProvesIt) {
    LogCapture log;
    ManagerFixture fixture({.withTmux = false, .manualClock = true});
    auto manager = fixture.makeManager();
    SystemProcessInspector inspector;

    // Ready only once its trap is in place: a hang-up before it would end it.
    const std::filesystem::path trapped = fixture.folder() / "trapped";
    ShellChild stubborn("trap '' HUP; : > '" + trapped.string() + "'; while :; do sleep 0.05; done");
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(trapped); }));
    ASSERT_TRUE(inspector.startTime(stubborn.pid()).has_value());
    Date started = *inspector.startTime(stubborn.pid());

    // 2.5 s away from the start that was seen: another process for all the manager knows.
    EXPECT_FALSE(manager->stopExternal(ProcessRef::local(stubborn.pid()), started + std::chrono::seconds(2) + std::chrono::milliseconds(500),
                                       inspector, 2.0));
    EXPECT_THAT(log.messages(), Contains(fmt::format("declined to stop pid {}: it is not the process that was seen",
                                                     stubborn.pid())));
    auto machine = *MachineID::fromRawValue("a1b2c3d4e5f60718");
    EXPECT_FALSE(manager->stopExternal(ProcessRef::remote(machine, stubborn.pid()), started, inspector, 2.0));

    // Proven, hung up, and still there when the settle time is over: false, and it runs on.
    auto verdict = std::async(std::launch::async,
                              [&] { return manager->stopExternal(ProcessRef::local(stubborn.pid()), started, inspector, 2.0); });
    ASSERT_TRUE(fixture.pumpUntil([&] { return verdict.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
                                  std::chrono::milliseconds(100)));
    EXPECT_FALSE(verdict.get());
    EXPECT_TRUE(processExists(stubborn.pid()));
    EXPECT_THAT(log.messages(), Contains(fmt::format("hung up external pid {}", stubborn.pid())));

    ShellChild willing("while :; do sleep 0.05; done");
    ASSERT_TRUE(eventually([&] { return inspector.startTime(willing.pid()).has_value(); }));
    Date willingStart = *inspector.startTime(willing.pid());
    auto gone = std::async(std::launch::async, [&] {
        return manager->stopExternal(ProcessRef::local(willing.pid()), willingStart, inspector, 2.0);
    });
    ASSERT_TRUE(fixture.pumpUntil([&] { return gone.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
                                  std::chrono::milliseconds(100)));
    EXPECT_TRUE(gone.get());
}

TEST(ProcessManagerStop, StopAllWithoutTmuxHangsUpEveryProgramAndWaitsUntilTheHangUpsAreSent) {
    ManagerFixture fixture({.withTmux = false,
                            .shellCommand = std::vector<std::string>{"/bin/sh", "-c", "echo ready; exec cat"}});
    auto manager = fixture.makeManager();
    EventRecorder events(*manager);
    auto agent = fixture.script("agent.sh", "echo ready; exec cat");
    ExecutionID agentID = ExecutionID::random();
    ExecutionID shellID = ExecutionID::random();
    manager->launch(fixture.launchOf(agent), ProviderID::claude, agentID, {});
    manager->launchShell(asFolderPath(fixture.folder().path()), std::nullopt, ProviderID::claude, shellID);
    OutputReader agentOutput(manager->io(agentID));
    OutputReader shellOutput(manager->io(shellID));
    ASSERT_TRUE(agentOutput.waitFor("ready"));
    ASSERT_TRUE(shellOutput.waitFor("ready"));

    EXPECT_TRUE(manager->stopAll(false).empty());
    ASSERT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isEnd(event, agentID); }));
    ASSERT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isEnd(event, shellID); }));
    EXPECT_EQ(endOf(events, agentID), ExitStatus::signalled(SIGHUP));
    EXPECT_EQ(endOf(events, shellID), ExitStatus::signalled(SIGHUP));
    // Nothing left: stop all returns at once.
    EXPECT_TRUE(manager->stopAll(true).empty());
}

TEST(ProcessManagerStop, StopAllLeavesTmuxHeldProgramsOrKillsThoseThatIgnoreTheHangUpButNeverTheConsole) {
    LogCapture log;
    ManagerFixture fixture({.manualClock = true});
    auto manager = fixture.makeManager();
    EventRecorder events(*manager);
    auto stubborn = fixture.script("stubborn.sh", "trap '' HUP TERM; echo ready; while :; do sleep 0.05; done");
    auto console = fixture.script("console.sh", "echo ready; exec cat");
    ExecutionID agentID = ExecutionID::random();
    ExecutionID consoleID = ExecutionID::random();
    Execution agent = manager->launch(fixture.launchOf(stubborn), ProviderID::claude, agentID, {});
    manager->launchConsole(fixture.launchOf(console), ProviderID::claude, consoleID, "token");
    OutputReader agentOutput(manager->io(agentID));
    ASSERT_TRUE(agentOutput.waitFor("ready"));

    EXPECT_TRUE(manager->stopAll(false).empty());
    EXPECT_THAT(log.messages(), Not(Contains(HasSubstr("hung up"))));
    EXPECT_EQ(manager->liveExecutions().size(), 1U);

    auto stopping = std::async(std::launch::async, [&] { return manager->stopAll(true); });
    ASSERT_TRUE(fixture.pumpUntil([&] { return stopping.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
                                  std::chrono::milliseconds(100)));
    EXPECT_TRUE(stopping.get().empty());
    EXPECT_THAT(log.messages(), Contains(fmt::format("pid {} ignored the hang-up; killing it before the app goes",
                                                     agent.process->pid())));
    ASSERT_TRUE(fixture.pumpUntil([&] { return endOf(events, agentID).has_value(); }));
    EXPECT_EQ(endOf(events, agentID), ExitStatus::signalled(SIGKILL));
    EXPECT_TRUE(manager->execution(consoleID)->isLive());

    // The ended agent's viewer kept its session on screen; the release lets it go.
    fixture.tmux().runner().clear();
    manager->releaseEndedHostedSessions();
    EXPECT_EQ(fixture.tmux().runner().invocationsOf("kill-session"),
              (std::vector<std::vector<std::string>>{{"kill-session", "-t", "=ks-" + agentID.text()}}));
    EXPECT_TRUE(manager->execution(agentID));
}

}  // namespace
}  // namespace kestrow
