#include "KestrowCore/Hosting/ProcessManager.h"

#include "KestrowCore/Tmux/TmuxServer.h"
#include "KestrowCore/Remote/HostingTickCast.h"
#include "KestrowCore/Remote/ConnectScript.h"
#include "KestrowCore/Remote/RemoteHostingScripts.h"
#include "KestrowModel/RemoteError.h"
#include "KestrowModel/KestrowError.h"
#include "tests/KestrowCore/Hosting/ProcessManagerTestSupport.h"
#include "tests/KestrowCore/Launching/LaunchingTestSupport.h"
#include "tests/KestrowCore/System/ChildProcessProbes.h"
#include "tests/support/Eventually.h"
#include "tests/support/IdleMirror.h"
#include "tests/support/MachineFileSystem.h"
#include "tests/support/TestMachine.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace scripts = RemoteHostingScripts;

using testing::isRunning;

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

// A mirror whose hosting ticks the test sends; it counts the manager's subscriptions, so a test
// sends only once the manager listens.
class TickingMirror final : public testing::IdleMirror {
public:
    Stream<HostingTick> hostingTicks() override {
        // Counted only once subscribed: a test that sends on seeing the count must be heard.
        Stream<HostingTick> ticks = cast.stream();
        ++subscriptions;
        return ticks;
    }

    // What the hosting told it, in order: "hosts 1", "viewer 0", ….
    void setHostsSessions(bool hosts) override { hint("hosts ", hosts); }
    void setViewerAttached(bool attached) override { hint("viewer ", attached); }
    std::vector<std::string> hints(std::string_view kind = "") const {
        std::vector<std::string> told;
        hints_.withLock([&](const std::vector<std::string>& all) {
            for (const std::string& each : all) {
                if (each.starts_with(kind)) told.push_back(each);
            }
        });
        return told;
    }

    HostingTickCast cast;
    std::atomic<int> subscriptions{0};

private:
    void hint(std::string_view kind, bool value) {
        hints_.withLock([&](std::vector<std::string>& all) { all.push_back(std::string(kind) + (value ? "1" : "0")); });
    }
    Locked<std::vector<std::string>> hints_;
};

// Collects the manager's hosting events on a task of its own.
class HostingEventRecorder {
public:
    explicit HostingEventRecorder(ProcessManager& manager)
        : reader_([events = events_, stream = std::make_shared<Stream<RemoteHostingEvent>>(manager.remoteEvents())] {
              while (auto event = stream->next()) {
                  events->withLock([&](std::vector<RemoteHostingEvent>& all) { all.push_back(*event); });
              }
          }) {}
    std::vector<RemoteHostingEvent> events() const {
        return events_->withLock([](const std::vector<RemoteHostingEvent>& all) { return all; });
    }
    std::vector<RemoteHostingEvent> answers() const {
        std::vector<RemoteHostingEvent> answered;
        for (const RemoteHostingEvent& event : events()) {
            if (event.as<RemoteHostingEvent::Answered>()) answered.push_back(event);
        }
        return answered;
    }

private:
    std::shared_ptr<Locked<std::vector<RemoteHostingEvent>>> events_ =
        std::make_shared<Locked<std::vector<RemoteHostingEvent>>>();
    Task reader_;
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
    std::shared_ptr<TickingMirror> mirror = std::make_shared<TickingMirror>();
    MachineID machine = MachineID::fromIdentity("linux:test:uid:0");
    ProcessManager::RemoteHostLink link{
        .machine = machine,
        .transport = SSHTransport{"/usr/bin/ssh", "nowhere.invalid", (machineFolder / "control").string(), {}},
        .runner = losing,
        .home = machineFolder.path().string(),
        .runtimeFolder = runtime.string(),
        .tmux = RemoteHeldTmux{"/usr/bin/tmux", (runtime / "tmux.sock").string(), (runtime / "tmux.conf").string(),
                               "3.3a", false},
        .mirror = mirror,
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

    // What the connect report lists of the machine's tmux: every pane, with its session's metadata.
    RemoteHostedListing listing(bool complete = true) {
        RemoteHostedListing listed{complete, std::nullopt, {}, false};
        const auto panes = scripts::paneListing(shell->run(scripts::panes(*link.tmux), 10s, 1 << 20).output);
        for (const auto& [name, list] : panes.value_or(std::map<std::string, std::vector<RemotePane>>{})) {
            std::map<std::string, std::string> metadata;
            std::istringstream lines(tmux("show-environment -t '=" + name + "'"));
            for (std::string line; std::getline(lines, line);) {
                const auto equals = line.find('=');
                if (line.starts_with("KESTROW_") && equals != std::string::npos) {
                    metadata[line.substr(0, equals)] = line.substr(equals + 1);
                }
            }
            for (const RemotePane& pane : list) {
                listed.sessions.push_back(
                    RemoteHostedSession{name, pane.pid, pane.isDead, pane.deadStatus, pane.deadSignal, {}, metadata});
            }
        }
        return listed;
    }

    void connect(bool complete = true) { manager->machineConnected(link, listing(complete)); }

    std::string tmux(const std::string& arguments) {
        return stringOf(
            shell->run(RemoteScript::make(scripts::tmux(*link.tmux, false) + " " + arguments, RemoteToken::make("KESTROW_")),
                       10s, 1 << 20)
                .output);
    }

    static HostingTick showing(const std::string& session, std::int32_t pid, bool isDead) {
        return HostingTick{{{session, {RemotePane{session, pid, isDead}}}}};
    }

    Execution launch(const std::string& body, const ExecutionID& id = ExecutionID::random()) {
        LaunchSpec spec = fixture.launchOf("/bin/sh", {"-c", body});
        spec.workingDirectory = machineFolder.path();
        return manager->launch(spec, ProviderID::claude, id, SessionKey::launch(id, machine));
    }

    bool sessionExists(const Execution& execution) {
        return tmux("has-session -t '=" + TmuxServer::sessionName(execution.id) + "' 2>/dev/null && echo yes") == "yes\n";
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
    EXPECT_EQ(manager->unreachableExecutions(), std::vector<Execution>{running});
    EXPECT_FALSE(manager->stopRemote(running.id, machine, StopMode::kill));
    EXPECT_TRUE(isRunning(pid));
    connect();
    EXPECT_TRUE(manager->unreachableExecutions().empty());
    EXPECT_TRUE(manager->stopRemote(running.id, machine, StopMode::kill));
    EXPECT_TRUE(testing::eventually([&] { return !isRunning(pid); }));
    EXPECT_TRUE(fs::exists(link.launchFolder(running.id)));
}

// Stop All answers each held execution whose stop the machine did not take (here its answer was
// lost), beside those of a machine that is not connected: none is left running unsaid.
TEST_F(RemoteManagerFixture, StopAllAnswersTheHeldExecutionsAMachineDidNotTakeTheStopFor) {
    connect();
    const Execution first = launch("exec sleep 600");
    const Execution second = launch("exec sleep 600");
    losing->losing = 1;
    const std::vector<Execution> unstopped = manager->stopAll(true);
    ASSERT_EQ(unstopped.size(), 1u);
    EXPECT_TRUE(unstopped.front().id == first.id || unstopped.front().id == second.id) << unstopped.front().id.text();
    EXPECT_EQ(losing->losing, 0);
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

TEST_F(RemoteManagerFixture, TicksEndAHeldSessionOnlyWhenAReadingOfItsPanesConfirmsIt) {
    testing::EventRecorder events(*manager);
    connect();
    const fs::path flag = machineFolder.path() / "flag";
    const Execution running = launch("while [ ! -e '" + flag.string() + "' ]; do sleep 0.1; done; exit 3");
    const Execution other = launch("exec sleep 600");
    const std::string session = TmuxServer::sessionName(running.id);
    const std::int32_t pid = running.process->pid();

    // No panes at all makes every held session a suspect; the reading finds both running.
    ProcessManagerProbe::receive(*manager, HostingTick{}, machine);
    EXPECT_TRUE(manager->execution(running.id)->isLive());
    EXPECT_TRUE(manager->execution(other.id)->isLive());
    // Panes shown alive ask the machine nothing.
    const int runs = shell->runs;
    HostingTick alive = showing(session, pid, false);
    alive.panes[TmuxServer::sessionName(other.id)] = {RemotePane{TmuxServer::sessionName(other.id),
                                                                 other.process->pid(), false}};
    ProcessManagerProbe::receive(*manager, alive, machine);
    EXPECT_EQ(shell->runs, runs);

    machineFolder.write("flag", "");
    ASSERT_TRUE(testing::eventually([&] { return !isRunning(pid); }));
    ProcessManagerProbe::receive(*manager, showing(session, pid, true), machine);
    ASSERT_TRUE(manager->execution(running.id));
    const std::optional<ExitStatus> status = manager->execution(running.id)->exitStatus;
    // tmux 3.3a now and then marks a pane dead without ever learning its status: the codeless end.
    EXPECT_TRUE(status == ExitStatus::exited(3) || status == ExitStatus::unknown()) << status->description();
    // A viewer still attached keeps the pane until it has read the end itself, then it goes.
    EXPECT_TRUE(testing::eventually([&] { return !sessionExists(running); }));
    EXPECT_TRUE(testing::eventually([&] { return !fs::exists(link.launchFolder(running.id)); }));
    // The other session, missing from that tick, was read again and runs on.
    EXPECT_TRUE(manager->execution(other.id)->isLive());
    // A second report of the same end changes nothing.
    ProcessManagerProbe::receive(*manager, HostingTick{}, machine);

    // A tick while the machine is away changes nothing.
    ::kill(other.process->pid(), SIGKILL);
    ASSERT_TRUE(testing::eventually([&] { return !isRunning(other.process->pid()); }));
    manager->machineDisconnected(machine);
    ProcessManagerProbe::receive(*manager, HostingTick{}, machine);
    EXPECT_TRUE(manager->execution(other.id)->isLive());
    const auto milestones = events.milestones();
    EXPECT_EQ(std::count_if(milestones.begin(), milestones.end(),
                            [&](const ProcessEvent& event) { return testing::isEnd(event, running.id); }),
              1);
}

TEST_F(RemoteManagerFixture, TheFirstTickOfAConnectionIsTheMachinesAnswerUntilOneListedCompletely) {
    HostingEventRecorder events(*manager);
    // The ticks come from the link's mirror, read by a task of the connection.
    connect(false);
    EXPECT_FALSE(manager->hasAnswered(machine));
    ASSERT_TRUE(testing::eventually([&] { return mirror->subscriptions == 1; }));
    mirror->cast.send(HostingTick{});
    ASSERT_TRUE(testing::eventually([&] { return events.answers().size() == 1; }));
    EXPECT_TRUE(manager->hasAnswered(machine));
    ProcessManagerProbe::receive(*manager, HostingTick{}, machine);
    connect(true);
    ASSERT_TRUE(testing::eventually([&] { return mirror->subscriptions == 2; }));
    ProcessManagerProbe::receive(*manager, HostingTick{}, machine);
    ProcessManagerProbe::receive(*manager, HostingTick{}, machine);
    connect(false);
    ProcessManagerProbe::receive(*manager, HostingTick{}, machine);

    // Another machine's answer marks the end of what this one posted.
    const MachineID second = MachineID::fromIdentity("linux:second:uid:0");
    ProcessManager::RemoteHostLink secondLink = link;
    secondLink.machine = second;
    manager->machineConnected(secondLink, RemoteHostedListing{false, std::nullopt, {}, false});
    ProcessManagerProbe::receive(*manager, HostingTick{}, second);
    ASSERT_TRUE(testing::eventually([&] { return events.answers().size() == 3; }));
    EXPECT_EQ(events.answers(), (std::vector<RemoteHostingEvent>{
                                   {RemoteHostingEvent::Answered{machine, false}},
                                   {RemoteHostingEvent::Answered{machine, true}},
                                   {RemoteHostingEvent::Answered{second, false}},
                               }));
}

TEST_F(RemoteManagerFixture, ANewManagerAdoptsWhatAnEarlierOneLeftThereAndClearsWhatEndedMeanwhile) {
    connect();
    const fs::path flag = machineFolder.path() / "flag";
    const Execution running = launch("exec sleep 600");
    const Execution ending = launch("while [ ! -e '" + flag.string() + "' ]; do sleep 0.1; done; exit 3");
    const ExecutionID unnamed = ExecutionID::random();
    LaunchSpec spec = fixture.launchOf("/bin/sh", {"-c", "exec sleep 600"});
    spec.workingDirectory = machineFolder.path();
    manager->launch(spec, ProviderID::codex, unnamed, SessionKey::launch(unnamed, machine));
    // Someone's session whose provider is no agent's: left running and kept from the sweep.
    tmux("set-environment -t '=" + TmuxServer::sessionName(unnamed) + "' KESTROW_PROVIDER Claude");
    // One whose working folder was lost: it is not given "/" or an empty one, and left as the first.
    const ExecutionID folderless = ExecutionID::random();
    manager->launch(spec, ProviderID::codex, folderless, SessionKey::launch(folderless, machine));
    tmux("set-environment -t '=" + TmuxServer::sessionName(folderless) + "' KESTROW_WORKING_DIRECTORY ''");
    fixture.release(manager);

    machineFolder.write("flag", "");
    ASSERT_TRUE(testing::eventually([&] { return !isRunning(ending.process->pid()); }));
    manager = fixture.makeManager();
    HostingEventRecorder hosting(*manager);
    testing::EventRecorder events(*manager);
    connect();

    ASSERT_TRUE(testing::eventually([&] { return hosting.events().size() == 1; }));
    const std::vector<RemoteHostingEvent> posted = hosting.events();
    const auto* adopted = posted.front().as<RemoteHostingEvent::Adopted>();
    ASSERT_TRUE(adopted);
    EXPECT_EQ(adopted->machine, machine);
    ASSERT_EQ(adopted->survey.adopted.size(), 1u);
    const HostedSurvey::Adoption& again = adopted->survey.adopted.front();
    EXPECT_EQ(again.execution.id, running.id);
    EXPECT_EQ(again.execution.process, running.process);
    EXPECT_EQ(again.execution.host, running.host);
    EXPECT_EQ(again.session, SessionKey::launch(running.id, machine));
    EXPECT_TRUE(events.waitFor([&](const ProcessEvent& event) { return testing::isStarted(event, running.id); }));
    EXPECT_EQ(manager->runningSessions(machine), std::vector<SessionKey>{SessionKey::launch(running.id, machine)});

    ASSERT_EQ(adopted->survey.endedWhileAway.size(), 1u);
    const Execution& ended = adopted->survey.endedWhileAway.front();
    EXPECT_EQ(ended.id, ending.id);
    EXPECT_TRUE(ended.exitStatus == ExitStatus::exited(3) || ended.exitStatus == ExitStatus::unknown());
    EXPECT_FALSE(sessionExists(ending));
    EXPECT_FALSE(fs::exists(link.launchFolder(ending.id)));
    EXPECT_EQ(manager->execution(ending.id), std::nullopt);

    EXPECT_EQ(manager->execution(unnamed), std::nullopt);
    EXPECT_TRUE(fs::exists(link.launchFolder(unnamed)));
    EXPECT_EQ(manager->execution(folderless), std::nullopt);
    EXPECT_TRUE(fs::exists(link.launchFolder(folderless)));
    EXPECT_TRUE(fs::exists(link.launchFolder(running.id)));

    // Gone while the machine was away, in a complete listing: it ended with nothing known.
    ::kill(running.process->pid(), SIGKILL);
    ASSERT_TRUE(testing::eventually([&] { return !isRunning(running.process->pid()); }));
    tmux("kill-session -t '=" + TmuxServer::sessionName(running.id) + "'");
    manager->machineDisconnected(machine);
    connect();
    EXPECT_EQ(manager->execution(running.id)->exitStatus, ExitStatus::unknown());
}

// A shell there is the machine's login shell under the minimal wrapper; what holds its terminal
// is asked of the machine, and moving it to another session re-labels its tmux session, at once
// while connected and at the next connect for the moves made while away (the last one wins).
TEST_F(RemoteManagerFixture, AShellThereNamesItsForegroundProgramAndItsMovesWaitForTheNextConnect) {
    EXPECT_EQ(manager->shellProgram(machine), std::nullopt);
    connect();
    const SessionKey beside = *SessionKey::fromRawValue("claude:first@" + machine.rawValue());
    const Execution shell = manager->launchShell(machineFolder.path(), beside, ProviderID::claude, ExecutionID::random());
    ASSERT_TRUE(shell.process);
    const std::string session = TmuxServer::sessionName(shell.id);
    const auto label = [&] { return tmux("show-environment -t '=" + session + "' KESTROW_SESSION_KEY"); };
    EXPECT_EQ(label(), "KESTROW_SESSION_KEY=claude:first\n");
    EXPECT_TRUE(testing::eventually([&] { return tmux("capture-pane -p -t '=" + session + ":'").find_first_of("$#") != std::string::npos; }));
    EXPECT_EQ(manager->remoteForegroundProgram(shell), std::nullopt) << "at its prompt";
    tmux("send-keys -t '=" + session + ":' 'sleep 600' Enter");
    EXPECT_TRUE(testing::eventually([&] { return manager->remoteForegroundProgram(shell) == "sleep"; }));

    manager->moveShell(shell.id, *SessionKey::fromRawValue("codex:second@" + machine.rawValue()));
    EXPECT_EQ(label(), "KESTROW_SESSION_KEY=codex:second\n");

    manager->machineDisconnected(machine);
    EXPECT_EQ(manager->shellProgram(machine), "/bin/sh") << "the last link still names it";
    EXPECT_EQ(manager->remoteForegroundProgram(shell), std::nullopt) << "nothing is asked while away";
    manager->moveShell(shell.id, *SessionKey::fromRawValue("claude:third@" + machine.rawValue()));
    manager->moveShell(shell.id, *SessionKey::fromRawValue("claude:fourth@" + machine.rawValue()));
    EXPECT_EQ(label(), "KESTROW_SESSION_KEY=codex:second\n");
    connect();
    EXPECT_EQ(label(), "KESTROW_SESSION_KEY=claude:fourth\n");
}

// The mirror hears whether the machine hosts sessions only when that changes, and both facts
// afresh after every connect, hosting first.
TEST_F(RemoteManagerFixture, TheMirrorIsToldWhatTheMachineHostsOnlyWhenItChangesAndAfreshAtEachConnect) {
    connect();
    EXPECT_EQ(mirror->hints(), (std::vector<std::string>{"hosts 0", "viewer 0"}));
    const Execution running = launch("exec sleep 600");
    const Execution other = launch("exec sleep 600");
    EXPECT_EQ(mirror->hints("hosts"), (std::vector<std::string>{"hosts 0", "hosts 1"}));

    for (const Execution& each : {running, other}) {
        ::kill(each.process->pid(), SIGKILL);
        ASSERT_TRUE(testing::eventually([&] { return !isRunning(each.process->pid()); }));
        ProcessManagerProbe::receive(*manager, showing(TmuxServer::sessionName(each.id), each.process->pid(), true), machine);
        ASSERT_TRUE(testing::eventually([&] { return !manager->execution(each.id)->isLive(); }));
    }
    EXPECT_EQ(mirror->hints("hosts"), (std::vector<std::string>{"hosts 0", "hosts 1", "hosts 0"}));

    const std::size_t before = mirror->hints().size();
    connect();
    // A viewer of the ended sessions may still be letting go meanwhile; what the connect told
    // is the one "hosts" hint, and a viewer hint after it.
    const std::vector<std::string> all = mirror->hints();
    const std::vector<std::string> told(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    const auto hosts = std::find(told.begin(), told.end(), "hosts 0");
    ASSERT_NE(hosts, told.end());
    EXPECT_EQ(std::count_if(told.begin(), told.end(), [](const std::string& each) { return each.starts_with("hosts"); }), 1);
    EXPECT_TRUE(std::any_of(hosts, told.end(), [](const std::string& each) { return each.starts_with("viewer "); }));
}

// A held pane's history lives in the machine's tmux: the tab's scrolling and clearing reach it
// through whatever connection the machine has at that moment, and do nothing while it has none.
TEST_F(RemoteManagerFixture, AHeldPanesHistoryScrollsThereThroughTheConnectionOfTheMoment) {
    connect();
    const Execution running = launch("seq 1 200; exec sleep 600");
    const std::string session = TmuxServer::sessionName(running.id);
    const std::shared_ptr<ExecutionIO> io = manager->io(running.id);
    ASSERT_TRUE(io && io->historyIsHosted());
    ASSERT_TRUE(testing::eventually([&] { return tmux("capture-pane -p -t '=" + session + ":'").find("200") != std::string::npos; }));
    const auto inCopyMode = [&] { return tmux("display-message -p -t '=" + session + ":' '#{pane_in_mode}'") == "1\n"; };

    manager->machineDisconnected(machine);
    EXPECT_EQ(io->scrollHistory(10), std::nullopt);
    EXPECT_EQ(io->programTracksMouse(), std::nullopt);
    EXPECT_FALSE(inCopyMode());

    connect();
    const std::optional<HistoryPlace> place = io->scrollHistory(10);
    ASSERT_TRUE(place);
    EXPECT_EQ(place->linesBack, 10u);
    EXPECT_GT(place->lines, 150u);
    EXPECT_TRUE(inCopyMode());
    EXPECT_EQ(io->programTracksMouse(), false);
    io->leaveHistory();
    EXPECT_FALSE(inCopyMode());

    io->scrollHistory(10);
    EXPECT_TRUE(io->clearHistory());
    EXPECT_EQ(tmux("display-message -p -t '=" + session + ":' '#{history_size} #{pane_in_mode}'"), "0 0\n");
    manager->machineDisconnected(machine);
    EXPECT_FALSE(io->clearHistory());
}

// Sessions an older release left in the held tmux of a computer of the test machine's kind, read
// by the connect script over its sshd and adopted: one whose folder was written raw with a line
// feed and a key of ours after it, which is bound to nothing rather than to that key, and one whose
// folder is named in Latin-1, which comes back as its bytes. The same whether awk encodes every
// environment at once or, with an awk that counts characters (gawk under a UTF-8 locale), each
// session is asked on its own.
struct RemoteAdoptionOverSsh : ::testing::TestWithParam<bool> {};

TEST_P(RemoteAdoptionOverSsh, AnOlderReleasesRawValuesAreAdoptedAsTheirBytesAndADoubledNameBindsToNothing) {
    if (auto why = testing::TestMachine::unavailable()) GTEST_SKIP() << *why;
    const bool characterAwk = GetParam();
    const passwd& account = *::getpwnam(testing::TestMachine::user);
    // The stand-ins' folder, bound over the account's ~/.local/bin, goes first.
    const std::string bin = std::string(account.pw_dir) + "/.local/bin";
    testing::TestMachine computer({.searchPath = bin + ":/usr/local/bin:/usr/bin:/bin"});
    if (characterAwk) {
        const fs::path wide = computer.folder() / "agents" / "awk";
        std::ofstream(wide) << "#!/bin/sh\nLC_ALL=C.UTF-8 exec " << testing::programPath("gawk").string() << " \"$@\"\n";
        fs::permissions(wide, fs::perms(0755));
    }
    const testing::TestMachineLink connected = testing::connectedLink(computer);
    const auto run = [&](const std::string& body) {
        return connected.runner->run(RemoteScript::make(body, RemoteToken::make("KESTROW_")), 30s, 1 << 20);
    };
    const RemoteConnectReport& first = connected.report;
    ASSERT_TRUE(first.runtimeFolder && first.home && first.identity && first.toolPaths.count("tmux"));
    ASSERT_EQ(first.awkPath, characterAwk ? bin + "/awk" : "/usr/bin/awk");
    const std::string runtime = *first.runtimeFolder;
    const RemoteHeldTmux held{first.toolPaths.at("tmux"), runtime + "/tmux.sock", runtime + "/tmux.conf", "3.3a", false};
    const std::string configuration = TmuxServer::configurationText(std::nullopt);
    ASSERT_TRUE(scripts::preparation(
        connected.runner->run(scripts::prepare(held, scripts::marker(configuration) + "\n" + configuration), 30s, 1 << 20).output));
    struct Ending {
        std::function<void()> end;
        ~Ending() { end(); }
    } server{[&] {
        try {
            run(scripts::tmux(held, false) + " kill-server");
        } catch (const RemoteError& error) {
            ADD_FAILURE() << "the server there was not ended: " << error.description();
        }
    }};

    const ExecutionID doubled = ExecutionID::random();
    const ExecutionID latin = ExecutionID::random();
    const std::string other = "claude:0b000000-0000-4000-8000-00000000000b";
    const std::string own = "claude:0c000000-0000-4000-8000-00000000000c";
    // Written as a release before values were encoded wrote them: raw.
    const auto rawSession = [&](const ExecutionID& id, const std::string& folder) {
        return run(scripts::tmux(held, false) + " new-session -d -s " + TmuxServer::sessionName(id) +
                   " -e KESTROW_PROVIDER=claude -e KESTROW_SESSION_KEY=" + own +
                   " -e \"$(printf '%s' 'KESTROW_WORKING_DIRECTORY=" + folder + "')\" 'exec sleep 600'")
            .exitStatus;
    };
    // In the run's own folder there: the account's home is every run's.
    ASSERT_EQ(run("mkdir \"$(printf '" + runtime + "/caf\\351')\"").exitStatus, 0);
    ASSERT_EQ(rawSession(doubled, runtime + "/odd\nKESTROW_SESSION_KEY=" + other), 0);
    ASSERT_EQ(rawSession(latin, runtime + "/caf\xE9"), 0);

    const ConnectScript script = ConnectScript::make("0123456789ab", std::nullopt, false,
                                                     ConnectScript::Reach::connect(first.identity->description()), {},
                                                     "/etc/ssh/sshd_config");
    Bytes printed = bytesOf(script.script.startMark + "\n");
    const Bytes output = connected.runner->run(script.script, 30s, 8 << 20).output;
    printed.insert(printed.end(), output.begin(), output.end());
    const RemoteConnectReport report = script.report(printed);

    testing::ManagerFixture fixture{{.withTmux = false}};
    const MachineID machine = MachineID::fromIdentity(first.identity->description());
    const ProcessManager::RemoteHostLink link{
        .machine = machine,
        .transport = SSHTransport{"/usr/bin/ssh", "nowhere.invalid", (computer.folder() / "no-control").string(), {}},
        .runner = connected.runner,
        .home = *first.home,
        .runtimeFolder = runtime,
        .tmux = held,
        .mirror = std::make_shared<TickingMirror>(),
    };
    std::shared_ptr<ProcessManager> manager = fixture.makeManager();
    HostingEventRecorder hosting(*manager);
    manager->machineConnected(link, RemoteHostedListing::of(report));
    ASSERT_TRUE(testing::eventually([&] { return !hosting.events().empty(); }));
    const std::vector<RemoteHostingEvent> posted = hosting.events();
    const auto* adopted = posted.front().as<RemoteHostingEvent::Adopted>();
    ASSERT_TRUE(adopted);
    std::map<ExecutionID, HostedSurvey::Adoption> byID;
    for (const HostedSurvey::Adoption& each : adopted->survey.adopted) byID.emplace(each.execution.id, each);
    ASSERT_TRUE(byID.contains(doubled) && byID.contains(latin));
    EXPECT_EQ(byID.at(doubled).session, std::nullopt);
    EXPECT_EQ(byID.at(latin).session, SessionKey::fromRawValue(own)->qualified(machine));
    EXPECT_EQ(byID.at(latin).execution.workingDirectory, fs::path(runtime + "/caf\xE9/"));
    fixture.release(manager);
}

INSTANTIATE_TEST_SUITE_P(Awks, RemoteAdoptionOverSsh, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "countingCharacters" : "countingBytes"; });

}  // namespace
}  // namespace kestrow
