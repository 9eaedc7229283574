#include "KestrowCore/Hosting/ProcessManager.h"

#include "KestrowCore/Hosting/TmuxServer.h"
#include "KestrowCore/Remote/RemoteHostingScripts.h"
#include "KestrowModel/KestrowError.h"
#include "tests/KestrowCore/Hosting/ProcessManagerTestSupport.h"
#include "tests/KestrowCore/Launching/LaunchingTestSupport.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace scripts = RemoteHostingScripts;

bool isRunning(std::int32_t pid) {
    if (::kill(pid, 0) != 0) return false;
    const std::string stat = testing::fileText("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name = stat.rfind(") ");
    return name == std::string::npos || stat.compare(name + 2, 1, "Z") != 0;
}

// Runs each script, then loses the answer of the runs it is told to, as a connection that drops
// right after the machine did the work.
class LosingRunner final : public RemoteRunning {
public:
    explicit LosingRunner(std::shared_ptr<RemoteRunning> real) : real_(std::move(real)) {}
    std::atomic<int> losing{0};

    using RemoteRunning::run;
    RemoteRunResult run(const RemoteScript& script, Duration timeout, std::int64_t outputLimit,
                        std::shared_ptr<OutputPace> output, std::shared_ptr<OutputPace> input) override {
        RemoteRunResult result = real_->run(script, timeout, outputLimit, std::move(output), std::move(input));
        if (losing > 0) {
            --losing;
            throw RemoteError::timedOut(timeout);
        }
        return result;
    }
    std::shared_ptr<RemoteChannel> open(const RemoteScript& script) override { return real_->open(script); }
    std::shared_ptr<RemoteRunning> leasing(RemoteChannelKind kind) const override { return real_->leasing(kind); }
    std::shared_ptr<RemoteChannelBudget> channelBudget() const override { return nullptr; }

private:
    std::shared_ptr<RemoteRunning> real_;
};

// A machine that is this computer's shell: its runtime folder and its own tmux server in a temp
// folder, its scripts run by dash. No viewer reaches it (its destination leads nowhere), which a
// held launch survives.
struct RemoteManagerFixture : ::testing::Test {
    testing::ManagerFixture fixture{{.withTmux = false}};
    testing::TempDir machineFolder{"kpm"};
    fs::path runtime = machineFolder.makeFolder("rt");
    std::shared_ptr<testing::LocalShellRunner> shell =
        std::make_shared<testing::LocalShellRunner>(std::vector<std::string>{"dash"});
    std::shared_ptr<LosingRunner> losing = std::make_shared<LosingRunner>(shell);
    MachineID machine = MachineID::fromIdentity("linux:test:uid:0");
    ProcessManager::RemoteHostLink link{
        .machine = machine,
        .transport = SSHTransport{"/usr/bin/ssh", "nowhere.invalid", (machineFolder / "control").string(), {}},
        .runner = losing,
        .home = machineFolder.path().string(),
        .runtimeFolder = runtime.string(),
        .tmux = RemoteHeldTmux{"/usr/bin/tmux", (runtime / "tmux.sock").string(), (runtime / "tmux.conf").string(),
                               "3.3a", false},
    };
    std::shared_ptr<ProcessManager> manager = fixture.makeManager();

    RemoteManagerFixture() {
        const std::string body = TmuxServer::configurationText(std::nullopt);
        shell->run(scripts::prepare(*link.tmux, scripts::marker(body) + "\n" + body), 30s, 65536);
    }
    ~RemoteManagerFixture() override {
        fixture.release(manager);
        std::system(("/usr/bin/tmux -S '" + link.tmux->socket + "' kill-server >/dev/null 2>&1").c_str());
    }

    void connect() { manager->machineConnected(link, RemoteHostedListing{true, std::nullopt, {}, false}); }

    Execution launch(const std::string& body, const ExecutionID& id = ExecutionID::random()) {
        LaunchSpec spec = fixture.spec("/bin/sh", {"-c", body});
        spec.workingDirectory = machineFolder.path();
        return manager->launch(spec, ProviderID::claude, id, SessionKey::launch(id, machine));
    }

    bool sessionExists(const Execution& execution) {
        const RemoteRunResult result = shell->run(
            RemoteScript::make(scripts::tmux(*link.tmux, false) + " has-session -t '=" +
                                   TmuxServer::sessionName(execution.id) + "' 2>/dev/null && echo yes",
                               RemoteToken::make("KESTROW_")),
            10s, 4096);
        return stringOf(result.output) == "yes\n";
    }
};

TEST_F(RemoteManagerFixture, AHeldSessionStartsStopsAndIsClearedOverTheMachinesLink) {
    try {
        launch("exec sleep 600");
        FAIL() << "launched on a machine that never connected";
    } catch (const KestrowError& error) {
        EXPECT_EQ(error.text(), "its computer is not connected");
    }
    EXPECT_EQ(manager->holdsSessionsInTmux(machine), std::nullopt);

    connect();
    EXPECT_EQ(manager->holdsSessionsInTmux(machine), true);
    const Execution running = launch("exec sleep 600");
    ASSERT_TRUE(running.process);
    const std::int32_t pid = running.process->pid();
    EXPECT_TRUE(isRunning(pid));
    EXPECT_EQ(running.host, (ExecutionHost{ExecutionHost::RemoteTmux{machine, link.tmux->socket,
                                                                     TmuxServer::sessionName(running.id)}}));
    const std::optional<std::string> attach = manager->attachCommand(running.id);
    ASSERT_TRUE(attach);
    EXPECT_TRUE(attach->starts_with("ssh -t nowhere.invalid /usr/bin/tmux -u -S \\~/rt/tmux.sock attach -t ks-"))
        << *attach;
    EXPECT_EQ(manager->runningSessions(machine), std::vector<SessionKey>{SessionKey::launch(running.id, machine)});

    // A stop while the machine is away says it did not reach it; the session lives on.
    manager->machineDisconnected(machine);
    EXPECT_EQ(manager->holdsSessionsInTmux(machine), std::nullopt);
    EXPECT_FALSE(manager->stopRemote(running.id, machine, StopMode::kill));
    EXPECT_TRUE(isRunning(pid));
    connect();
    EXPECT_TRUE(manager->stopRemote(running.id, machine, StopMode::kill));
    EXPECT_TRUE(testing::eventually([&] { return !isRunning(pid); }));
    EXPECT_TRUE(fs::exists(link.launchFolder(running.id)));
}

TEST_F(RemoteManagerFixture, ALaunchWhoseAnswerWasLostIsFoundRunningOrFailsSayingItMayHaveStarted) {
    connect();
    losing->losing = 1;
    const Execution found = launch("exec sleep 600");
    ASSERT_TRUE(found.process);
    EXPECT_TRUE(isRunning(found.process->pid()));
    EXPECT_EQ(manager->execution(found.id)->host.machine(), machine);

    // The look for it is lost too: the launch fails, and says the session may be there.
    losing->losing = 2;
    try {
        launch("exec sleep 600");
        FAIL() << "a launch without an answer succeeded";
    } catch (const KestrowError& error) {
        EXPECT_TRUE(error.text().starts_with("its computer stopped answering, and the session may have started there: "))
            << error.text();
    }
}

TEST_F(RemoteManagerFixture, ClearsLeftAloneOrNotSentAreDoneAtTheNextConnect) {
    connect();
    const Execution live = launch("exec sleep 600");
    const Execution other = launch("exec sleep 600");
    const std::int32_t pid = live.process->pid();

    // Its own pane still runs: the clear is kept, not dropped.
    manager->clearRemote({{TmuxServer::sessionName(live.id), true, live.id, pid}}, machine);
    EXPECT_TRUE(sessionExists(live));
    // A clear while disconnected waits too.
    manager->machineDisconnected(machine);
    manager->clearRemote({{TmuxServer::sessionName(other.id), true, other.id, std::nullopt}}, machine);
    EXPECT_TRUE(sessionExists(other));

    ::kill(pid, SIGKILL);
    ASSERT_TRUE(testing::eventually([&] { return !isRunning(pid); }));
    connect();
    EXPECT_FALSE(sessionExists(live));
    EXPECT_FALSE(sessionExists(other));
    EXPECT_FALSE(fs::exists(link.launchFolder(live.id)));
    EXPECT_FALSE(fs::exists(link.launchFolder(other.id)));
}

TEST_F(RemoteManagerFixture, AFailedLaunchLeavesNoLaunchFilesAndAConnectSweepsWhatNobodyKeeps) {
    connect();
    // The launch folder's parent is a file: the writer fails after nothing, and nothing stays.
    fs::create_directories(runtime / "launches");
    const ExecutionID blocked = ExecutionID::random();
    machineFolder.write(fs::path("rt/launches") / blocked.text(), "in the way");
    EXPECT_THROW(launch("exec sleep 600", blocked), KestrowError);
    EXPECT_FALSE(fs::exists(runtime / "launches" / blocked.text()));

    const Execution kept = launch("exec sleep 600");
    const ExecutionID leftover = ExecutionID::random();
    fs::create_directories(runtime / "launches" / leftover.text());
    manager->machineDisconnected(machine);
    connect();
    EXPECT_FALSE(fs::exists(runtime / "launches" / leftover.text()));
    EXPECT_TRUE(fs::exists(link.launchFolder(kept.id)));
}

TEST_F(RemoteManagerFixture, ARemovalEndsEveryExecutionThereAsConnectionLostAndStopsAgentsOnlyWhenAsked) {
    testing::EventRecorder events(*manager);
    const auto endedAsLost = [&](const ExecutionID& id) {
        return events.waitFor([&](const ProcessEvent& event) {
            return testing::isEnd(event, id) && testing::endStatus(event) == ExitStatus::connectionLost();
        });
    };
    connect();
    const Execution left = launch("exec sleep 600");
    manager->machineRemoved(machine, false, std::nullopt);
    EXPECT_TRUE(endedAsLost(left.id));
    EXPECT_EQ(manager->execution(left.id), std::nullopt);
    EXPECT_TRUE(isRunning(left.process->pid())) << "an agent was stopped although the sessions were to stay";
    EXPECT_EQ(manager->holdsSessionsInTmux(machine), std::nullopt);

    connect();
    const Execution stopped = launch("exec sleep 600");
    manager->machineRemoved(machine, true, std::nullopt);
    EXPECT_TRUE(endedAsLost(stopped.id));
    EXPECT_TRUE(testing::eventually([&] { return !isRunning(stopped.process->pid()) && !isRunning(left.process->pid()); }));

    // Never connected and no reach: nothing to stop, and no record is left behind.
    const MachineID stranger = MachineID::fromIdentity("linux:other:uid:0");
    manager->machineRemoved(stranger, true, std::nullopt);
    EXPECT_EQ(manager->holdsSessionsInTmux(stranger), std::nullopt);
}

}  // namespace
}  // namespace kestrow
