#include "KestrowCore/Remote/RemoteMachines.h"

#include "KestrowBase/Required.h"

#include "KestrowCore/Hosting/ProcessManagerMachineHosting.h"
#include "KestrowCore/Mirror/Mirror.h"
#include "KestrowCore/Remote/MachineServiceError.h"
#include "KestrowCore/Remote/RemoteChannelBudget.h"
#include "KestrowCore/Remote/RemoteGitServices.h"
#include "KestrowCore/Tmux/TmuxServer.h"
#include "KestrowModel/RemoteScript.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "tests/KestrowCore/Hosting/ProcessManagerTestSupport.h"
#include "tests/KestrowCore/Indexing/IndexerWorld.h"
#include "tests/KestrowCore/System/StreamCollector.h"
#include "tests/support/Eventually.h"
#include "tests/support/HostedSessions.h"
#include "tests/support/LeftProcesses.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NetworkFault.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMachine.h"

#include <gtest/gtest.h>

#include <pwd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iostream>
#include <map>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using testing::TestMachine;

// Notes what the service tells a mirror; `onConnected` runs inside connected() when set.
class RecordingMirror final : public MachineMirroring {
public:
    void connected(const MirrorSession& session) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex);
            events.push_back("connected");
            remotes.push_back(session.remote);
            sessions.push_back(session);
            // Held weakly, so a test can tell when the commit that passed it has ended.
            sessions.back().remote.reset();
            hook = std::exchange(onConnected, nullptr);
        }
        if (hook) hook();
    }
    void disconnected() override { note("disconnected"); }
    void refreshNow() override { note("refresh"); }
    void erase() override {
        note("erase");
        if (failsErase) throw std::runtime_error("the disk is read-only");
    }
    std::shared_ptr<const FileSystemReading> fileSystem() const override { return nullptr; }
    std::shared_ptr<FileSystemWatching> watcher() const override { return nullptr; }
    std::shared_ptr<const ProcessInspecting> processInspector() const override { return nullptr; }
    Stream<std::monostate> channelEnded() override {
        auto [stream, continuation] = Stream<std::monostate>::make();
        std::lock_guard lock(mutex);
        endings.push_back(continuation);
        return std::move(stream);
    }
    Stream<MirrorProgress> progress() override {
        auto [stream, continuation] = Stream<MirrorProgress>::make();
        std::lock_guard lock(mutex);
        progressed.push_back(continuation);
        return std::move(stream);
    }
    // The copy progressed, as the mirror tells it.
    void progress(const MirrorProgress& value) {
        std::lock_guard lock(mutex);
        for (auto& each : progressed) each.yield(value);
    }
    // The watch channel ended, as the mirror tells it.
    void endChannel() {
        std::lock_guard lock(mutex);
        for (auto& each : endings) each.yield(std::monostate{});
    }

    void note(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return events;
    }

    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<MirrorSession> sessions;
    std::vector<std::weak_ptr<RemoteRunning>> remotes;
    std::function<void()> onConnected;
    bool failsErase = false;
    std::vector<Stream<std::monostate>::Continuation> endings;
    std::vector<Stream<MirrorProgress>::Continuation> progressed;
};

class RecordingHosting final : public MachineHosting {
public:
    void machineConnected(const RemoteHostLink& link, const RemoteHostedListing& listing) override {
        {
            std::lock_guard lock(mutex);
            links.push_back(link);
            listings.push_back(listing);
        }
        note("connected");
        if (forward) forward->machineConnected(link, listing);
    }
    void machineDisconnected(const MachineID& machine) override {
        note("disconnected");
        if (forward) forward->machineDisconnected(machine);
    }
    void machineRemoved(const MachineID& machine, bool stopping, const std::optional<RemoteRemovalReach>& reach) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex);
            reaches.push_back(reach);
            hook = std::exchange(onRemoved, nullptr);
        }
        if (hook) hook();
        note(stopping ? "removed stopping" : "removed");
        if (forward) forward->machineRemoved(machine, stopping, reach);
    }
    std::vector<SessionKey> runningSessions(const MachineID& machine) const override {
        if (forward) return forward->runningSessions(machine);
        std::lock_guard lock(mutex);
        return running;
    }
    std::optional<RemoteHostLink> lastLink() const {
        std::lock_guard lock(mutex);
        return links.empty() ? std::nullopt : std::optional<RemoteHostLink>(links.back());
    }

    void note(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return events;
    }

    mutable std::mutex mutex;
    std::vector<std::string> events;
    std::vector<SessionKey> running;
    std::vector<RemoteHostLink> links;
    std::vector<RemoteHostedListing> listings;
    std::vector<std::optional<RemoteRemovalReach>> reaches;
    // The hosting it tells in turn, when set before the service starts.
    std::shared_ptr<MachineHosting> forward;
    // Runs once, inside the next machineRemoved.
    std::function<void()> onRemoved;
};

// The real store, whose removal can be made to fail once.
class MachineStoreOver final : public MachineStore {
public:
    explicit MachineStoreOver(std::shared_ptr<SQLiteSessionStore> real) : real_(std::move(real)) {}
    std::vector<Machine> machines() const override { return real_->machines(); }
    void saveMachine(const Machine& machine) override { real_->saveMachine(machine); }
    void removeMachine(const MachineID& id) override {
        if (std::exchange(failsRemoval, false)) throw std::runtime_error("the database is locked");
        real_->removeMachine(id);
    }
    std::int64_t listedSessionCount(const MachineID& id) const override { return real_->listedSessionCount(id); }
    void forgetDerivedRows(const MachineID& id) override { real_->forgetDerivedRows(id); }

    bool failsRemoval = false;

private:
    std::shared_ptr<SQLiteSessionStore> real_;
};

std::string identityOf(const TestMachine& machine, std::int64_t uid) {
    return "linux:" + machine.machineID() + ":uid:" + std::to_string(uid);
}

std::int64_t testUID() { return ::getpwnam(TestMachine::user)->pw_uid; }

// A provider whose transcripts the mirror copies: "projects/<folder>/<id>.jsonl" under its root.
class MirroredProvider final : public testing::FakeProvider {
public:
    using FakeProvider::FakeProvider;
    std::vector<StoragePattern> storageLayout() const override {
        return {{"projects", 2, "*.jsonl", StoragePattern::Kind::appendOnly}};
    }
};

struct RemoteMachinesFixture : ::testing::Test {
    void SetUp() override {
        if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
        testMachine.emplace(machineOptions);
    }
    void TearDown() override {
        service.reset();
        realMirror.reset();
    }

    testing::IndexerWorld world{false};
    TestMachine::Options machineOptions{};
    std::optional<TestMachine> testMachine;
    std::shared_ptr<MachineStoreOver> store = std::make_shared<MachineStoreOver>(world.database);
    std::shared_ptr<RecordingMirror> mirror = std::make_shared<RecordingMirror>();
    std::shared_ptr<RecordingHosting> hosting = std::make_shared<RecordingHosting>();
    std::vector<MachineProviderSetup> setups;
    std::mutex setupsMutex;
    std::function<std::optional<std::string>()> thisComputer = [] { return std::optional<std::string>("linux:0123"); };
    std::function<void(Duration)> sleep = [](Duration pause) { SystemContinuousClock().sleep(pause); };
    // Given: machines get the program's own mirror, and their providers keep their transcripts
    // in this folder there (in "projects/<folder>/<id>.jsonl").
    std::optional<std::filesystem::path> mirroredRoot;
    std::shared_ptr<Mirror> realMirror;
    Duration probeDeadline = 5s;
    std::optional<std::string> installID = "0123456789ab";
    bool asksCodexAppServer = false;
    std::shared_ptr<RemoteMachines> service;

    Machine stored(std::string identity, bool autoConnect = true) {
        Machine machine{MachineID::fromIdentity(identity), identity, "box", testMachine->destination(), "", autoConnect};
        store->saveMachine(machine);
        return machine;
    }

    void make() {
        RemoteMachines::Configuration configuration{MachineFiles(world.folder / "support"), testMachine->controlDirectory(),
                                                    testMachine->ssh(), world.folder / "ssh-config", asksCodexAppServer,
                                                    installID};
        RemoteMachines::Parameters parameters;
        parameters.configuration = configuration;
        parameters.store = store;
        parameters.registry = world.registry;
        parameters.indexer = world.indexer;
        parameters.resolvers = world.machineProjects;
        parameters.mirrors = [this](const MachineID& id, const std::filesystem::path& folder) -> std::shared_ptr<MachineMirroring> {
            if (!mirroredRoot) return mirror;
            realMirror = Mirror::make(id, folder, Mirror::Tuning::standard());
            return realMirror;
        };
        parameters.providers = [this](const MachineProviderSetup& setup) -> std::shared_ptr<const SessionProvider> {
            std::lock_guard lock(setupsMutex);
            setups.push_back(setup);
            if (mirroredRoot) return std::make_shared<MirroredProvider>(setup.provider, std::vector{*mirroredRoot});
            return std::make_shared<testing::FakeProvider>(
                setup.provider,
                std::vector<std::filesystem::path>{setup.home / ("." + std::string(toString(setup.provider)))});
        };
        parameters.environment = [] { return Command::Environment{{"API_KEY", "secret"}}; };
        parameters.local = std::make_shared<SystemCommandRunner>(500ms);
        parameters.clock = std::make_shared<SystemWallClock>();
        parameters.sleep = sleep;
        parameters.probeDeadline = probeDeadline;
        parameters.thisComputer = thisComputer;
        parameters.hosting = hosting;
        parameters.continuousClock = std::make_shared<SystemContinuousClock>();
        service = RemoteMachines::make(std::move(parameters));
    }

    MachineStatus statusOf(const MachineID& machine) {
        Stream<std::vector<MachineStatus>> statuses = service->statuses();
        const std::vector<MachineStatus> list = statuses.next().value();
        for (const MachineStatus& status : list) {
            if (status.id() == machine) return status;
        }
        throw std::runtime_error("no status for the machine");
    }

    // What a machine that did not reach a state is at instead, for the failure's message.
    std::string stateOf(const MachineID& machine) {
        const MachineState state = statusOf(machine).state;
        return "state " + std::to_string(static_cast<int>(state.kind)) + ": " + state.reason + " " + state.attention.reason;
    }

    bool reaches(const MachineID& machine, MachineState::Kind kind) {
        return testing::eventually([&] { return statusOf(machine).state.kind == kind; }, 60s);
    }
};

// Every collaborator the service works with is checked where it is made: one left out fails
// there, naming it, instead of as a null met by the first listing or reading of a machine's files.
TEST(RemoteMachinesMaking, AMissingCollaboratorFailsWhereTheServiceIsMadeAndSaysWhich) {
    testing::IndexerWorld world{false};
    RemoteMachines::Parameters parameters;
    parameters.store = world.database;
    parameters.registry = world.registry;
    parameters.indexer = world.indexer;
    parameters.resolvers = world.machineProjects;
    parameters.mirrors = [](const MachineID&, const std::filesystem::path&) { return std::make_shared<RecordingMirror>(); };
    parameters.providers = [](const MachineProviderSetup&) -> std::shared_ptr<const SessionProvider> { return nullptr; };
    parameters.local = std::make_shared<SystemCommandRunner>(500ms);
    parameters.clock = std::make_shared<SystemWallClock>();
    parameters.sleep = [](Duration) {};
    try {
        RemoteMachines::make(parameters);
        ADD_FAILURE() << "made without a continuous clock";
    } catch (const MissingCollaborator& error) {
        EXPECT_EQ(std::string(error.what()), "the machine service was made without its continuous clock");
    }
    parameters.continuousClock = std::make_shared<SystemContinuousClock>();
    EXPECT_TRUE(RemoteMachines::make(parameters));
}

TEST_F(RemoteMachinesFixture, AStoredMachineConnectsAndEverythingLearntReachesItsParts) {
    const Machine machine = stored(identityOf(*testMachine, testUID()));
    make();
    Stream<std::vector<MachineStatus>> statuses = service->statuses();
    EXPECT_TRUE(statuses.next().value().empty()) << "nothing before start";
    service->start();
    ASSERT_TRUE(reaches(machine.id, MachineState::Kind::connected)) << statusOf(machine.id).state.reason;

    const MachineStatus status = statusOf(machine.id);
    ASSERT_TRUE(status.facts);
    EXPECT_EQ(status.facts->system, "linux");
    EXPECT_EQ(status.facts->user, TestMachine::user);
    EXPECT_FALSE(status.facts->home.empty());
    EXPECT_FALSE(status.facts->home.ends_with("/"));
    // Both ends run on this computer's clock: the skew is measured when the answer arrives.
    EXPECT_LT(std::abs(status.facts->clockSkew), 2.0);
    ASSERT_GE(status.checklist.size(), 2u);
    EXPECT_EQ(status.checklist[0].kind, MachineCheck::Kind::reachable);
    EXPECT_EQ(status.checklist[0].user, TestMachine::user);
    EXPECT_EQ(status.checklist[1].kind, MachineCheck::Kind::system);
    // The machine's own agents, found on its account's login search path and asked their versions.
    EXPECT_EQ(status.facts->tools.at(ProviderID::claude),
              (RemoteTool{status.facts->home + "/.local/bin/claude", "2.1.3", false, false}));
    EXPECT_EQ(status.facts->tools.at(ProviderID::codex).version, "0.177.3");

    const std::optional<ConnectRecord> record = MachineFiles(world.folder / "support").readConnectRecord(machine.id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->identity, machine.identity);
    EXPECT_EQ(record->home, status.facts->home);
    EXPECT_FALSE(record->rootEnvironment.contains("API_KEY"));

    std::vector<ProviderID> registered;
    for (const auto& entry : world.registry->all()) {
        if (entry.instance.machine == machine.id) registered.push_back(entry.instance.provider);
    }
    EXPECT_EQ(registered, (std::vector<ProviderID>{ProviderID::claude, ProviderID::codex}));
    {
        std::lock_guard lock(setupsMutex);
        ASSERT_FALSE(setups.empty());
        EXPECT_EQ(setups.back().home, status.facts->home);
        EXPECT_TRUE(setups.back().runner);
    }
    EXPECT_TRUE(world.machineProjects->resolver(machine.id));

    EXPECT_EQ(mirror->taken(), (std::vector<std::string>{"connected"}));
    {
        std::lock_guard lock(mirror->mutex);
        const MirrorSession& session = mirror->sessions.front();
        ASSERT_EQ(session.roots.size(), 2u);
        EXPECT_EQ(session.roots[0].path, status.facts->home + "/.claude");
        EXPECT_EQ(session.roots[1].provider, ProviderID::codex);
    }
    // The test machine's account has a runtime folder and a tmux that passed preparation: it holds
    // sessions there, over the connection's own runner and mirror.
    EXPECT_EQ(hosting->taken(), (std::vector<std::string>{"connected"}));
    {
        std::lock_guard lock(hosting->mutex);
        const RemoteHostLink& link = hosting->links.front();
        EXPECT_EQ(link.machine, machine.id);
        EXPECT_EQ(link.system, RemoteSystem::linux);
        EXPECT_EQ(link.home, status.facts->home);
        EXPECT_TRUE(link.runtimeFolder.starts_with("/")) << link.runtimeFolder;
        EXPECT_EQ(link.transport.destination, testMachine->destination());
        EXPECT_EQ(link.mirror, mirror);
        EXPECT_TRUE(link.tools.env && link.tools.sed && link.tools.rm);
        EXPECT_FALSE(link.loginShell.empty());
        ASSERT_TRUE(link.tmux);
        EXPECT_EQ(link.tmux->socket, link.runtimeFolder + "/tmux.sock");
        EXPECT_EQ(link.tmux->configuration, link.runtimeFolder + "/tmux.conf");
        EXPECT_EQ(link.tmux->executable, status.facts->tmux.path);
        const RemoteRunResult configured = link.runner->run(
            RemoteScript::make("head -n 1 '" + link.tmux->configuration + "'", RemoteToken::make("KESTROW_")), 10s, 4096);
        EXPECT_TRUE(stringOf(configured.output).starts_with("# kestrow-config ")) << stringOf(configured.output);
        EXPECT_TRUE(hosting->listings.front().isComplete);
        EXPECT_TRUE(hosting->listings.front().sessions.empty());
    }

    // The questions of the windows, asked of the connected machine as its account.
    EXPECT_EQ(service->folder("~", machine.id), RemoteFolderAnswer::exists(status.facts->home));
    EXPECT_EQ(service->folder("/no/such/folder", machine.id), RemoteFolderAnswer::missing());
    EXPECT_EQ(service->checkExecutable("/bin/sh", ProviderID::codex, machine.id).kind, RemoteExecutableCheck::Kind::found);
    EXPECT_EQ(service->checkExecutable("/etc/passwd", ProviderID::codex, machine.id), RemoteExecutableCheck::notThere());
    const MachineID nobody = MachineID::fromRawValue("nobody").value();
    EXPECT_EQ(service->folder("/", nobody), RemoteFolderAnswer::unknown("no such computer"));
    EXPECT_EQ(service->checkExecutable("/bin/sh", ProviderID::claude, nobody),
              RemoteExecutableCheck::unknown("no such computer"));

    // Made again, the service shows the stored facts before any connection.
    service->disconnect(machine.id);
    service.reset();
    Machine quiet = machine;
    quiet.autoConnect = false;
    store->saveMachine(quiet);
    make();
    service->start();
    const MachineStatus restored = statusOf(machine.id);
    EXPECT_EQ(restored.state.kind, MachineState::Kind::off);
    ASSERT_TRUE(restored.facts);
    EXPECT_EQ(restored.facts->home, status.facts->home);
    EXPECT_EQ(service->folder("/", machine.id), RemoteFolderAnswer::unknown("box is not connected"));
}

// Told to ask, a connect learns from the Codex chosen for the machine whether it runs its
// sessions in its background service there; Claude Code never does.
TEST_F(RemoteMachinesFixture, TheChosenCodexSaysWhetherItsBackgroundServiceRuns) {
    const std::filesystem::path chosen = testMachine->folder() / "chosen-codex";
    {
        std::ofstream(chosen) << "#!/bin/sh\ncase \"$*\" in\n--version) echo 'codex-cli 0.177.3' ;;\n"
                                 "'app-server daemon version') echo '{\"running\":true}' ;;\n*) exit 2 ;;\nesac\n";
    }
    std::filesystem::permissions(chosen, std::filesystem::perms(0755));
    Machine machine = stored(identityOf(*testMachine, testUID()));
    machine.executables[ProviderID::codex] = chosen.string();
    store->saveMachine(machine);
    asksCodexAppServer = true;
    make();
    service->start();
    ASSERT_TRUE(reaches(machine.id, MachineState::Kind::connected)) << statusOf(machine.id).state.reason;
    const MachineStatus status = statusOf(machine.id);
    ASSERT_TRUE(status.facts);
    EXPECT_EQ(status.facts->tools.at(ProviderID::codex), (RemoteTool{chosen.string(), "0.177.3", true, true}));
    EXPECT_FALSE(status.facts->tools.at(ProviderID::claude).runsInBackgroundService);
}

TEST_F(RemoteMachinesFixture, AMachineThatIsNotTheOneAddedNeedsThePerson) {
    struct Case {
        std::string name;
        std::string identity;
    };
    const std::vector<Case> cases{
        {"another account on the same computer", identityOf(*testMachine, testUID() + 1)},
        {"another computer", "linux:00000000000000000000000000000000:uid:" + std::to_string(testUID())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Machine machine = stored(c.identity);
        make();
        service->start();
        ASSERT_TRUE(reaches(machine.id, MachineState::Kind::needsYou));
        const MachineStatus status = statusOf(machine.id);
        EXPECT_EQ(status.state.attention.kind, MachineAttention::Kind::differentMachine);
        EXPECT_EQ(status.state.attention.reason, "box now reaches a different computer or account");
        EXPECT_FALSE(status.facts);
        EXPECT_FALSE(MachineFiles(world.folder / "support").readConnectRecord(machine.id));
        EXPECT_TRUE(mirror->taken().empty() || mirror->taken().back() == "disconnected");
        service->remove(machine.id, false);
        service.reset();
    }
}

// Without a kept id each run would make the machine a runtime folder of its own, orphaning the
// sessions it holds: connecting waits for the person instead of trying again on its own.
TEST_F(RemoteMachinesFixture, AnInstallIDThatCannotBeKeptStopsConnectingUntilItCanBe) {
    const Machine machine = stored(identityOf(*testMachine, testUID()));
    std::ofstream(world.folder / "support") << "a file where the support folder should be";
    installID.reset();
    make();
    service->start();
    ASSERT_TRUE(reaches(machine.id, MachineState::Kind::needsYou)) << statusOf(machine.id).state.reason;
    const MachineAttention attention = statusOf(machine.id).state.attention;
    EXPECT_EQ(attention.kind, MachineAttention::Kind::unsupported);
    EXPECT_EQ(attention.reason.rfind("the install's id could not be kept: ", 0), 0u) << attention.reason;
    const std::vector<std::string> told = mirror->taken();
    EXPECT_EQ(std::count(told.begin(), told.end(), "connected"), 0) << "the mirror was never told of a connection";

    std::filesystem::remove(world.folder / "support");
    service->connect(machine.id);
    ASSERT_TRUE(reaches(machine.id, MachineState::Kind::connected)) << statusOf(machine.id).state.reason;
    EXPECT_TRUE(MachineFiles::isInstallID(MachineFiles(world.folder / "support").installID()));
}

// A connection that ends while its commit tells the mirror: the commit takes back what it told.
TEST_F(RemoteMachinesFixture, ACommitWhoseAttemptEndedMeanwhileUndoesWhatItTold) {
    const Machine machine = stored(identityOf(*testMachine, testUID()));
    make();
    mirror->onConnected = [this, id = machine.id] { std::thread([&] { service->disconnect(id); }).join(); };
    service->start();
    ASSERT_TRUE(testing::eventually([&] { return mirror->taken().size() >= 3; }, 60s));
    // connected, the loss of the disconnect, then the commit's own undo.
    EXPECT_EQ(mirror->taken(), (std::vector<std::string>{"connected", "disconnected", "disconnected"}));
    EXPECT_EQ(hosting->taken(), (std::vector<std::string>{"disconnected", "disconnected"}));
    EXPECT_EQ(statusOf(machine.id).state.kind, MachineState::Kind::off);
}

// An older commit that ends after a newer one began leaves the newer one's work alone.
TEST_F(RemoteMachinesFixture, AnOlderCommitFinishingLateDoesNothing) {
    const Machine machine = stored(identityOf(*testMachine, testUID()));
    make();
    std::mutex gate;
    std::condition_variable opened;
    bool isOpen = false, isHeld = false;
    mirror->onConnected = [&] {
        std::unique_lock lock(gate);
        isHeld = true;
        opened.notify_all();
        opened.wait(lock, [&] { return isOpen; });
    };
    service->start();
    {
        std::unique_lock lock(gate);
        ASSERT_TRUE(opened.wait_for(lock, 60s, [&] { return isHeld; }));
    }
    service->disconnect(machine.id);
    service->connect(machine.id);
    ASSERT_TRUE(reaches(machine.id, MachineState::Kind::connected));
    std::weak_ptr<RemoteRunning> older;
    {
        std::lock_guard lock(mirror->mutex);
        older = mirror->remotes.front();
    }
    {
        std::lock_guard lock(gate);
        isOpen = true;
    }
    opened.notify_all();
    // The older commit has ended once nothing holds its runner any more.
    ASSERT_TRUE(testing::eventually([&] { return older.expired(); }));
    EXPECT_EQ(mirror->taken(), (std::vector<std::string>{"connected", "disconnected", "connected"}));
    EXPECT_EQ(hosting->taken(), (std::vector<std::string>{"disconnected", "connected"}));
    EXPECT_EQ(statusOf(machine.id).state.kind, MachineState::Kind::connected);
}

TEST_F(RemoteMachinesFixture, RemovalRefusesWhileSessionsRunAndOtherwiseTakesEverythingDown) {
    const Machine machine = stored(identityOf(*testMachine, testUID()));
    make();
    service->start();
    ASSERT_TRUE(reaches(machine.id, MachineState::Kind::connected));

    EXPECT_THROW(service->remove(MachineID::fromRawValue("nobody").value(), false), MachineServiceError);
    EXPECT_EQ(service->removal(MachineID::fromRawValue("nobody").value()), MachineRemoval{});

    hosting->running = {SessionKey::session(ProviderID::claude, "s1")};
    const MachineRemoval asked = service->removal(machine.id);
    EXPECT_EQ(asked.running, hosting->running);
    EXPECT_TRUE(asked.isReachable);
    try {
        service->remove(machine.id, false);
        ADD_FAILURE() << "removed with a session running";
    } catch (const MachineServiceError& error) {
        EXPECT_EQ(error.kind(), MachineServiceError::Kind::sessionsRunning);
        EXPECT_EQ(std::string(error.what()), "1 sessions are running there");
    }
    EXPECT_EQ(statusOf(machine.id).state.kind, MachineState::Kind::connected) << "the refusal leaves the machine be";

    // A store that fails undoes the removal whole: the computer stays listed with its parts, and
    // its connection connects again, and again after a disconnect; a later removal takes it down.
    testing::LogCapture log;
    store->failsRemoval = true;
    EXPECT_THROW(service->remove(machine.id, true), std::runtime_error);
    EXPECT_EQ(service->statuses().next().value().size(), 1u);
    EXPECT_EQ(store->machines().size(), 1u);
    ASSERT_TRUE(reaches(machine.id, MachineState::Kind::connected)) << statusOf(machine.id).state.reason;
    EXPECT_TRUE(world.machineProjects->resolver(machine.id));
    const auto registered = world.registry->all();
    EXPECT_EQ(std::count_if(registered.begin(), registered.end(),
                            [&](const auto& entry) { return entry.instance.machine == machine.id; }),
              2);
    service->disconnect(machine.id);
    ASSERT_TRUE(reaches(machine.id, MachineState::Kind::off));
    service->connect(machine.id);
    ASSERT_TRUE(reaches(machine.id, MachineState::Kind::connected)) << statusOf(machine.id).state.reason;
    ASSERT_NO_THROW(service->remove(machine.id, true));

    EXPECT_TRUE(service->statuses().next().value().empty());
    EXPECT_TRUE(store->machines().empty());
    for (const auto& entry : world.registry->all()) EXPECT_NE(entry.instance.machine, machine.id);
    EXPECT_FALSE(world.machineProjects->resolver(machine.id));
    EXPECT_FALSE(std::filesystem::exists(MachineFiles(world.folder / "support").folder(machine.id)));
    const std::vector<std::string> events = hosting->taken();
    EXPECT_EQ(std::count(events.begin(), events.end(), "removed stopping"), 2);
    {
        // Hosting reached the machine over the master; the runtime folder, whose tmux had ended,
        // went with the machine.
        std::lock_guard lock(hosting->mutex);
        const std::optional<RemoteRemovalReach>& reach = hosting->reaches.front();
        ASSERT_TRUE(reach);
        EXPECT_EQ(reach->identity, machine.identity);
        EXPECT_EQ(reach->installID, *installID);
        EXPECT_TRUE(reach->tmux);
        ASSERT_FALSE(hosting->links.empty());
        EXPECT_FALSE(std::filesystem::exists(hosting->links.front().runtimeFolder));
    }
    const std::vector<std::string> mirrored = mirror->taken();
    EXPECT_EQ(mirrored.back(), "erase");
    const auto messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), machine.id.rawValue() + " removed"), messages.end());
}

std::vector<MachineCheckEvent> allOf(Stream<MachineCheckEvent> stream) {
    std::vector<MachineCheckEvent> events;
    while (std::optional<MachineCheckEvent> event = stream.next()) events.push_back(std::move(*event));
    return events;
}

// The kinds of the events after the ten pending lines, a line's check kind standing for it.
std::vector<std::string> decided(const std::vector<MachineCheckEvent>& events) {
    std::vector<std::string> kinds;
    for (std::size_t index = 0; index < events.size(); ++index) {
        const MachineCheckEvent& event = events[index];
        if (index < MachineCheck::allItems.size()) {
            EXPECT_EQ(event.check.kind, MachineCheck::Kind::pending);
            EXPECT_EQ(event.check.pendingItem, MachineCheck::allItems[index]);
            continue;
        }
        switch (event.kind) {
        case MachineCheckEvent::Kind::line:
            kinds.push_back(std::to_string(static_cast<int>(event.check.kind)));
            break;
        case MachineCheckEvent::Kind::needsSignIn:
            kinds.push_back("sign in");
            break;
        case MachineCheckEvent::Kind::finished:
            kinds.push_back(event.canAdd ? "can add" : "cannot add");
            break;
        }
    }
    return kinds;
}

std::string kindOf(MachineCheck::Kind kind) { return std::to_string(static_cast<int>(kind)); }

TEST_F(RemoteMachinesFixture, ADestinationSshCannotBeGivenIsRefusedBeforeAnythingRuns) {
    make();
    for (const std::string destination : {"", "-oProxyCommand=touch /tmp/x", "box example", "box\nexample"}) {
        SCOPED_TRACE(destination);
        const std::vector<MachineCheckEvent> events = allOf(service->check(destination));
        EXPECT_EQ(decided(events), (std::vector<std::string>{kindOf(MachineCheck::Kind::unreachable), "cannot add"}));
        ASSERT_EQ(events.size(), 12u);
        EXPECT_EQ(events[10].check.lastLine, "\u201c" + destination + "\u201d is not a destination ssh can be given");
        EXPECT_FALSE(events[10].check.needsSignIn);
        EXPECT_FALSE(events[11].identity);
        EXPECT_EQ(events[11].suggestedName, SSHTransport::suggestedName(destination));
    }
}

TEST_F(RemoteMachinesFixture, AVettedComputerIsAddedOnceAndConnects) {
    const std::string identity = identityOf(*testMachine, testUID());
    make();
    const std::vector<std::string> lines{kindOf(MachineCheck::Kind::reachable),  kindOf(MachineCheck::Kind::system),
                                         kindOf(MachineCheck::Kind::notThisComputer), kindOf(MachineCheck::Kind::notAddedYet),
                                         kindOf(MachineCheck::Kind::tmux),       kindOf(MachineCheck::Kind::files),
                                         kindOf(MachineCheck::Kind::tool),       kindOf(MachineCheck::Kind::tool),
                                         kindOf(MachineCheck::Kind::clock),      kindOf(MachineCheck::Kind::runtimeFolder)};
    std::vector<MachineCheckEvent> events = allOf(service->check(testMachine->destination()));
    std::vector<std::string> expected = lines;
    expected.push_back("can add");
    EXPECT_EQ(decided(events), expected);
    EXPECT_EQ(events.back().identity, identity);
    EXPECT_EQ(events[10].check.user, TestMachine::user);

    const MachineID id = service->add(testMachine->destination(), "Box", "server");
    EXPECT_EQ(id, MachineID::fromIdentity(identity));
    ASSERT_TRUE(reaches(id, MachineState::Kind::connected));
    EXPECT_EQ(statusOf(id).machine.name, "Box");
    ASSERT_EQ(store->machines().size(), 1u);
    EXPECT_EQ(store->machines().front().identity, identity);
    try {
        service->add(testMachine->destination(), "Box", "server");
        ADD_FAILURE() << "added twice";
    } catch (const MachineServiceError& error) {
        EXPECT_EQ(error.kind(), MachineServiceError::Kind::notChecked);
    }

    // Vetted again: it is already added.
    events = allOf(service->check(testMachine->destination()));
    ASSERT_GT(events.size(), 13u);
    EXPECT_EQ(events[13].check.kind, MachineCheck::Kind::alreadyAdded);
    EXPECT_EQ(events[13].check.machine, id);
    EXPECT_FALSE(events.back().canAdd);
}

TEST_F(RemoteMachinesFixture, ThisComputerThroughAnyAccountCannotBeAdded) {
    thisComputer = [this] {
        std::string own = "LINUX:" + testMachine->machineID();
        for (char& c : own) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return std::optional<std::string>(own);
    };
    make();
    const std::vector<MachineCheckEvent> events = allOf(service->check(testMachine->destination()));
    ASSERT_GT(events.size(), 12u);
    EXPECT_EQ(events[12].check.kind, MachineCheck::Kind::isThisComputer);
    EXPECT_FALSE(events.back().canAdd);
    EXPECT_TRUE(events.back().identity) << "the identity is still told";
    EXPECT_THROW(service->add(testMachine->destination(), "Me", ""), MachineServiceError);
}

// The person's terminal, with ssh's passphrase question answered by an askpass program.
void signInAnswering(const SignInCommand& command, const std::filesystem::path& folder, const std::string& passphrase) {
    const std::filesystem::path askpass = folder / "askpass";
    {
        std::ofstream file(askpass);
        file << "#!/bin/sh\necho '" << passphrase << "'\n";
    }
    std::filesystem::permissions(askpass, std::filesystem::perms::owner_all);
    Command run;
    run.executable = "/bin/sh";
    run.arguments = {"-c", "\"$@\" </dev/null >/dev/null 2>&1 &", "sh", command.executable.string()};
    run.arguments.insert(run.arguments.end(), command.arguments.begin(), command.arguments.end());
    run.environment = command.environment;
    run.environment["SSH_ASKPASS"] = askpass.string();
    run.environment["SSH_ASKPASS_REQUIRE"] = "force";
    run.timeout = 30s;
    SystemCommandRunner(500ms).run(run);
}

TEST_F(RemoteMachinesFixture, ASignInBringsUpTheMasterThatVettingAndWaitingMachinesUse) {
    testMachine.reset();
    testMachine.emplace(TestMachine::Options{.passphrase = "secret"});
    const Machine machine = stored(identityOf(*testMachine, testUID()));
    make();
    service->start();
    ASSERT_TRUE(reaches(machine.id, MachineState::Kind::needsYou));
    EXPECT_EQ(statusOf(machine.id).state.attention.kind, MachineAttention::Kind::signIn);

    EXPECT_THROW(service->signIn("-oProxyCommand=x"), MachineServiceError);
    Stream<MachineCheckEvent> vetting = service->check(testMachine->destination());
    std::vector<MachineCheckEvent> events;
    while (events.empty() || events.back().kind != MachineCheckEvent::Kind::needsSignIn) {
        std::optional<MachineCheckEvent> event = vetting.next();
        ASSERT_TRUE(event);
        events.push_back(std::move(*event));
    }
    EXPECT_TRUE(events[events.size() - 2].check.needsSignIn);
    EXPECT_NE(events.back().lastLine.find("Permission denied"), std::string::npos) << events.back().lastLine;

    const SignInCommand command = service->signIn(testMachine->destination());
    EXPECT_FALSE(command.masterIsUp());
    signInAnswering(command, world.folder.path(), "secret");
    ASSERT_TRUE(testing::eventually([&] { return command.masterIsUp(); }, 60s));

    while (std::optional<MachineCheckEvent> event = vetting.next()) events.push_back(std::move(*event));
    EXPECT_EQ(events[events.size() - 11].check.kind, MachineCheck::Kind::reachable) << "the vetting went on";
    EXPECT_EQ(events.back().kind, MachineCheckEvent::Kind::finished);
    EXPECT_EQ(events.back().identity, machine.identity);
    EXPECT_FALSE(events.back().canAdd) << "it is already added";
    EXPECT_TRUE(reaches(machine.id, MachineState::Kind::connected));
}

// Without a connection: a machine that does not connect by itself.
TEST_F(RemoteMachinesFixture, EditsAndMirrorProgressReachTheStatusAndTheIndexSettlesOncePerFirstCopy) {
    const Machine machine = stored(identityOf(*testMachine, testUID()), false);
    make();
    service->start();
    Stream<std::vector<MachineStatus>> statuses = service->statuses();
    EXPECT_EQ(statuses.next().value().at(0).state.kind, MachineState::Kind::off);

    service->update(machine.id, MachineChange::name("Build box"));
    EXPECT_EQ(statuses.next().value().at(0).machine.name, "Build box");
    EXPECT_EQ(store->machines().at(0).name, "Build box");
    try {
        service->update(machine.id, MachineChange::destination("-oProxyCommand=x"));
        ADD_FAILURE() << "an option was taken as a destination";
    } catch (const MachineServiceError& error) {
        EXPECT_EQ(error.kind(), MachineServiceError::Kind::unusableDestination);
    }
    EXPECT_EQ(store->machines().at(0).destination, machine.destination);
    EXPECT_THROW(service->update(MachineID::fromRawValue("nobody").value(), MachineChange::name("x")), MachineServiceError);

    // The service follows what the mirror says of its copy.
    MirrorProgress copying{10, 3, 100, true, false};
    mirror->progress(copying);
    MachineStatus status = statuses.next().value().at(0);
    EXPECT_EQ(status.mirror, copying);
    EXPECT_FALSE(status.hasIndexSettled);
    MirrorProgress done{10, 10, 400, true, true};
    mirror->progress(done);
    ASSERT_TRUE(testing::eventually([&] { return statusOf(machine.id).hasIndexSettled; }));
    EXPECT_EQ(statusOf(machine.id).mirror, done);
    // A new first copy (the mirror started over) is not settled until it is done.
    mirror->progress(copying);
    EXPECT_TRUE(testing::eventually([&] { return !statusOf(machine.id).hasIndexSettled; }));
    EXPECT_EQ(statusOf(machine.id).mirror, copying);
}

TEST_F(RemoteMachinesFixture, AWakeProbesConnectedMastersAndRetriesUnreachableOnesAtOnce) {
    testing::NetworkFault network;
    testMachine.reset();
    testMachine.emplace(TestMachine::Options{.network = network.network()});
    const Machine machine = stored(identityOf(*testMachine, testUID()));
    probeDeadline = 1s;
    // Retries would wait an hour: only the wake makes the machine try again.
    sleep = [](Duration) { SystemContinuousClock().sleep(3600s); };
    make();
    service->start();
    ASSERT_TRUE(reaches(machine.id, MachineState::Kind::connected));

    network.partition();
    service->systemDidWake();
    ASSERT_TRUE(reaches(machine.id, MachineState::Kind::unreachable));

    network.heal();
    service->systemDidWake();
    EXPECT_TRUE(reaches(machine.id, MachineState::Kind::connected));
}

// A cut link is noticed when the machine's watch channel ends: the connection probes its master
// and, unanswered, the machine becomes unreachable, with no wake or network change to ask. An
// ending while the link holds changes nothing.
TEST_F(RemoteMachinesFixture, AWatchChannelEndingOverACutLinkMakesTheMachineUnreachable) {
    testing::NetworkFault network;
    testMachine.reset();
    testMachine.emplace(TestMachine::Options{.network = network.network()});
    const Machine machine = stored(identityOf(*testMachine, testUID()));
    probeDeadline = 1s;
    sleep = [](Duration) { SystemContinuousClock().sleep(3600s); };
    make();
    service->start();
    ASSERT_TRUE(reaches(machine.id, MachineState::Kind::connected));

    mirror->endChannel();
    const auto before = mirror->taken().size();
    EXPECT_FALSE(testing::eventually([&] { return statusOf(machine.id).state.kind != MachineState::Kind::connected; }, 3s));
    EXPECT_EQ(mirror->taken().size(), before) << "an answered probe dropped the mirror";

    network.partition();
    mirror->endChannel();
    EXPECT_TRUE(reaches(machine.id, MachineState::Kind::unreachable));
    EXPECT_EQ(statusOf(machine.id).state.reason, "the connection dropped");
}

// A quit while a cut machine is being connected again: the service's shut-down cancels the
// attempt under way and waits for it, so its ssh is gone when it returns and no retry follows.
TEST_F(RemoteMachinesFixture, AShutDownWhileACutMachineReconnectsEndsTheAttemptAndItsRetries) {
    testing::NetworkFault network;
    testMachine.reset();
    testMachine.emplace(TestMachine::Options{.network = network.network()});
    const Machine machine = stored(identityOf(*testMachine, testUID()));
    probeDeadline = 1s;
    // Every retry at once: an attempt is always under way while the link is cut.
    std::atomic<int> retries = 0;
    sleep = [&retries](Duration) { ++retries; };
    make();
    service->start();
    ASSERT_TRUE(reaches(machine.id, MachineState::Kind::connected));

    network.partition();
    mirror->endChannel();
    ASSERT_TRUE(reaches(machine.id, MachineState::Kind::unreachable));
    // The attempt's ssh, stuck on the cut link, names the control folder.
    ASSERT_TRUE(testing::eventually([&] { return !testing::processesNaming(testMachine->controlDirectory()).empty(); }, 10s));

    service->shutDown();
    const auto left = testing::processesNaming(testMachine->controlDirectory());
    EXPECT_TRUE(left.empty()) << testing::describe(left);
    const int retried = retries;
    const auto events = hosting->taken();
    network.heal();
    EXPECT_FALSE(testing::eventually([&] { return retries != retried || hosting->taken() != events; }, 2s))
        << "the shut-down machine went on connecting";
    testing::endProcesses(left);
}

// Every sshd of the machine ends in the middle of the first copy and comes back a while later:
// the machine connects again and its mirror goes on from where it stopped, copying what was left
// and then what is written there afterwards.
TEST_F(RemoteMachinesFixture, AMirrorWhoseLinkDropsMidCopyGoesOnOnceTheMachineIsBack) {
    constexpr int files = 60;
    const std::filesystem::path root = testMachine->cacheHome() / "agent";
    const std::filesystem::path folder = root / "projects" / "p";
    std::filesystem::create_directories(folder);
    for (int index = 0; index < files; ++index) {
        std::ofstream out(folder / ("s" + std::to_string(index) + ".jsonl"));
        // Lines of random digits: gzip gains little, so the copy takes a while even here.
        std::mt19937_64 random(static_cast<std::uint64_t>(index));
        for (int line = 0; line < 12000; ++line) out << "{\"n\":\"" << random() << random() << random() << random() << "\"}\n";
    }
    mirroredRoot = root;
    const Machine machine = stored(identityOf(*testMachine, testUID()));
    probeDeadline = 1s;
    // The back-off's waits, shortened: the outage's length is the test's, not the table's.
    sleep = [](Duration pause) { SystemContinuousClock().sleep(std::min(pause, Duration(1s))); };
    make();
    service->start();
    ASSERT_TRUE(reaches(machine.id, MachineState::Kind::connected));
    ASSERT_TRUE(testing::eventually([&] { return statusOf(machine.id).mirror.filesDone >= 2; }, 120s));
    testMachine->stop();
    const MirrorProgress cut = statusOf(machine.id).mirror;
    ASSERT_FALSE(cut.isFirstSyncDone) << "the first copy ended before the cut";
    ASSERT_TRUE(reaches(machine.id, MachineState::Kind::unreachable));
    testMachine->start();
    ASSERT_TRUE(reaches(machine.id, MachineState::Kind::connected));

    const auto copied = [&](std::int64_t total) {
        const MirrorProgress progress = statusOf(machine.id).mirror;
        return progress.isFirstSyncDone && progress.filesTotal == total && progress.filesDone == total;
    };
    EXPECT_TRUE(testing::eventually([&] { return copied(files); }, 120s)) << statusOf(machine.id).mirror.filesDone;
    { std::ofstream(folder / "later.jsonl") << "{\"n\":\"later\"}\n"; }
    EXPECT_TRUE(testing::eventually([&] { return copied(files + 1); }, 60s)) << statusOf(machine.id).mirror.filesTotal;
    ASSERT_TRUE(realMirror);
    EXPECT_EQ(stringOf(realMirror->fileSystem()->read((folder / "later.jsonl").string())), "{\"n\":\"later\"}\n");
}

// git on this computer, for laying out a repository the machine's account then owns.
void runGit(const std::filesystem::path& folder, std::vector<std::string> arguments) {
    Command command;
    command.executable = "/usr/bin/git";
    command.arguments = {"-C", folder.string(), "-c", "user.name=t", "-c", "user.email=t@example.org"};
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    command.inheritsEnvironment = true;
    command.timeout = 30s;
    command.outputLimit = 1 << 20;
    ASSERT_EQ(SystemCommandRunner(500ms).run(command).exitStatus, 0) << arguments.front();
}

TEST_F(RemoteMachinesFixture, AMachinesGitServiceReadsTheBranchAndChangesOfARepositoryThere) {
    testing::TempDir temp{"remote-git"};
    // A folder and a branch whose names a shell would take apart.
    const std::filesystem::path repository = temp.makeFolder("it's repo");
    runGit(repository, {"init", "-q", "-b", "o'k;$(x)"});
    temp.write("it's repo/a b.txt", "one\n");
    // A filter driver whose name git would cut at its "=" in a "-c" setting.
    temp.write("it's repo/.gitattributes", "*.txt filter=a=b\n");
    runGit(repository, {"add", "."});
    runGit(repository, {"commit", "-q", "-m", "first"});
    const std::filesystem::path marker = temp.path() / "ran";
    runGit(repository, {"config", "filter.a=b.clean", "sh -c 'echo clean >> " + marker.string() + "; cat'"});
    runGit(repository, {"config", "filter.a=b.required", "true"});
    temp.write("it's repo/a b.txt", "two\n");
    const passwd* user = ::getpwnam(TestMachine::user);
    ASSERT_TRUE(user);
    ASSERT_TRUE(testing::giveTreeTo(temp.path(), user->pw_uid, user->pw_gid));

    const Machine machine = stored(identityOf(*testMachine, testUID()));
    make();
    EXPECT_EQ(service->git(machine.id), nullptr) << "nothing is known of its git yet";
    service->start();
    ASSERT_TRUE(reaches(machine.id, MachineState::Kind::connected)) << statusOf(machine.id).state.reason;
    const std::shared_ptr<GitService> git = service->git(machine.id);
    ASSERT_TRUE(git);
    EXPECT_EQ(service->git(machine.id), git) << "one service per machine and git";
    EXPECT_EQ(service->displayName(machine.id), "box");
    EXPECT_FALSE(service->isUnreachable(machine.id));

    testing::StreamCollector<GitObservation> observations(git->observe(repository));
    const auto counted = [](const std::vector<GitObservation>& seen) {
        return !seen.empty() && seen.back().status && seen.back().status->changes.kind == ChangeState::Kind::counted;
    };
    ASSERT_TRUE(observations.waitUntil(counted, 60s))
        << (observations.elements().empty() ? "nothing" : observations.elements().back().text);
    const GitStatus status = *observations.elements().back().status;
    EXPECT_EQ(status.head, GitHead::branch("o'k;$(x)"));
    EXPECT_EQ(status.repositoryName, "it's repo");
    EXPECT_EQ(status.changes.counts.notStaged, 1);
    EXPECT_EQ(status.changes.counts.untracked, 0);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "a program of the repository's configuration ran there";
}

TEST_F(RemoteMachinesFixture, AMachineWhoseLastConnectFoundNoGitSaysSoAndRunsNothing) {
    // Stored as another computer than the one its destination reaches now: it is not off, and it
    // never connects to learn anything newer than its record.
    const Machine machine = stored("linux:00000000000000000000000000000000:uid:1");
    MachineFacts facts;
    facts.system = "linux";
    MachineFiles(world.folder / "support").writeConnectRecord(ConnectRecord(facts, machine.identity, {}), machine.id);
    make();
    service->start();
    ASSERT_TRUE(reaches(machine.id, MachineState::Kind::needsYou));
    const std::shared_ptr<GitService> git = service->git(machine.id);
    ASSERT_TRUE(git);
    testing::StreamCollector<GitObservation> observations(git->observe("/srv/app"));
    EXPECT_TRUE(observations.waitUntil([](const std::vector<GitObservation>& seen) {
        return !seen.empty() && seen.back().kind == GitObservation::Kind::gitNotFound;
    }));
}

// A machine's git service asks the registry for the machine's name and state from its own runs.
// Those asks never hold the registry: one that did could be its last holder as the program lets
// it go, end it (and the git service with it) on the git run's thread, and leave that run inside
// a service already destroyed. So letting the registry go ends it at once, whatever the asks
// are doing, and the asks after it answer as for a computer nobody knows.
TEST_F(RemoteMachinesFixture, AMachinesGitAsksNeverKeepTheRegistryPastItsLastHolder) {
    const Machine machine = stored(identityOf(*testMachine, testUID()), false);
    for (int round = 0; round < 20; ++round) {
        make();
        service->start();
        const GitService::Machine described = RemoteGitServices::machine(machine.id, nullptr, *service);
        ASSERT_EQ(described.name(), "box");
        std::atomic<bool> stop{false};
        std::atomic<int> asks{0};
        std::thread asking([&] {
            while (!stop) {
                described.isUnreachable();
                described.name();
                described.writes();
                ++asks;
            }
        });
        ASSERT_TRUE(testing::eventually([&] { return asks.load() > 50; }));
        // The registry's own background work (its launch settle among them) may hold it for a
        // moment as it starts: only the asks are under test, so that work is let finish first.
        ASSERT_TRUE(testing::eventually([&] { return service.use_count() == 1; }));
        std::weak_ptr<RemoteMachines> registry = service;
        service.reset();
        const bool endedAtOnce = registry.expired();
        stop = true;
        asking.join();
        ASSERT_TRUE(endedAtOnce) << "round " << round << ": an ask held the registry past its last holder";
        EXPECT_EQ(described.name(), "the computer");
        EXPECT_FALSE(described.isUnreachable());
        EXPECT_FALSE(described.writes().has_value());
    }
}

// A machine's files are given only while it can be used: not before its first connect, not
// while it is off, not while it is being removed; its git service not while it is off. A program
// path chosen for it is kept without the blanks around it, and one of blanks alone forgets it.
TEST_F(RemoteMachinesFixture, FilesAndGitAreGivenOnlyForAMachineInUseAndProgramPathsAreTrimmed) {
    const Machine machine = stored(identityOf(*testMachine, testUID()), false);
    make();
    service->start();
    ASSERT_EQ(statusOf(machine.id).state.kind, MachineState::Kind::off);
    EXPECT_EQ(service->files(machine.id), nullptr) << "never connected";

    service->update(machine.id, MachineChange::executablePath(ProviderID::codex, " \t/opt/codex/bin/codex \n"));
    EXPECT_EQ(store->machines().at(0).executables.at(ProviderID::codex), "/opt/codex/bin/codex");
    EXPECT_EQ(statusOf(machine.id).machine.executables.at(ProviderID::codex), "/opt/codex/bin/codex");
    service->update(machine.id, MachineChange::executablePath(ProviderID::codex, " \n "));
    EXPECT_FALSE(store->machines().at(0).executables.contains(ProviderID::codex));
    EXPECT_FALSE(statusOf(machine.id).machine.executables.contains(ProviderID::codex));

    service->connect(machine.id);
    ASSERT_TRUE(reaches(machine.id, MachineState::Kind::connected)) << statusOf(machine.id).state.reason;
    EXPECT_TRUE(service->files(machine.id));
    EXPECT_TRUE(service->git(machine.id));
    service->disconnect(machine.id);
    ASSERT_TRUE(reaches(machine.id, MachineState::Kind::off));
    EXPECT_EQ(service->files(machine.id), nullptr) << "off";
    EXPECT_EQ(service->git(machine.id), nullptr) << "off";

    service->connect(machine.id);
    ASSERT_TRUE(reaches(machine.id, MachineState::Kind::connected)) << statusOf(machine.id).state.reason;
    std::optional<std::shared_ptr<const ProjectFileSystem>> duringRemoval;
    hosting->onRemoved = [&] { duringRemoval = service->files(machine.id); };
    service->remove(machine.id, true);
    ASSERT_TRUE(duringRemoval);
    EXPECT_EQ(*duringRemoval, nullptr) << "being removed";
}

TEST(RemoteMachinesWording, RefusalsAndReasons) {
    EXPECT_EQ(MachineServiceError::notChecked("box").description(), "box has not passed its checks");
    EXPECT_EQ(MachineServiceError::sessionsRunning({SessionKey::session(ProviderID::codex, "a")}).description(),
              "1 sessions are running there");
    EXPECT_EQ(MachineServiceError::unusableDestination("-oProxyCommand=x").description(),
              "-oProxyCommand=x is not a destination ssh can be given");
    EXPECT_EQ(RemoteMachines::describe(MachineCheck::unsupportedSystem("FreeBSD", false)), "it runs FreeBSD");
    EXPECT_EQ(RemoteMachines::describe(MachineCheck::unsupportedSystem("", false)), "it runs a system that did not say");
    EXPECT_EQ(RemoteMachines::describe(MachineCheck::unsupportedSystem("Linux", true)), "its tools are BusyBox's (Linux)");
    EXPECT_EQ(RemoteMachines::reasonOf(std::make_exception_ptr(RemoteError::timedOut(30s))), "no answer within 30 s");
    EXPECT_EQ(RemoteMachines::reasonOf(std::make_exception_ptr(RemoteError::notConnected())), "not connected");
    EXPECT_EQ(RemoteMachines::reasonOf(std::make_exception_ptr(RemoteError::unreachable("gone"))), "gone");
}

// The machine service over the test machine's sshd, telling a real process manager.
struct HostingOverSSHFixture : RemoteMachinesFixture {
    explicit HostingOverSSHFixture(testing::ManagerFixture::Settings settings = {.withTmux = false})
        : managers(std::move(settings)) {}

    testing::ManagerFixture managers;
    std::shared_ptr<ProcessManager> manager = managers.makeManager();
    std::optional<Machine> machine;

    void SetUp() override {
        RemoteMachinesFixture::SetUp();
        if (IsSkipped()) return;
        hosting->forward = std::make_shared<ProcessManagerMachineHosting>(manager);
        if (!behindItsOwnNetwork) start();
    }

    // A test that cuts the link puts the machine behind a network of its own first.
    bool behindItsOwnNetwork = false;
    std::optional<testing::NetworkFault> network;

    void start() {
        if (behindItsOwnNetwork) {
            network.emplace();
            testMachine.reset();
            testMachine.emplace(TestMachine::Options{.network = network->network()});
            probeDeadline = 1s;
            // Only a wake makes the machine try again, so the test decides when it reconnects.
            sleep = [](Duration) { SystemContinuousClock().sleep(3600s); };
        }
        machine = stored(identityOf(*testMachine, testUID()));
        make();
        service->start();
        ASSERT_TRUE(reaches(machine->id, MachineState::Kind::connected)) << stateOf(machine->id);
        ASSERT_TRUE(testing::eventually([&] { return manager->holdsSessionsInTmux(machine->id).has_value(); }));
    }
    void TearDown() override {
        RemoteMachinesFixture::TearDown();
        managers.release(manager);
    }

    RemoteHostLink link() const { return hosting->lastLink().value(); }

    Execution launch(const std::string& body) {
        const ExecutionID id = ExecutionID::random();
        LaunchSpec spec = managers.launchOf("/bin/sh", {"-c", body});
        spec.workingDirectory = link().home;
        return manager->launch(spec, ProviderID::claude, id, SessionKey::launch(id, machine->id));
    }

    bool existsThere(const std::string& path) {
        const RemoteRunResult result = link().runner->run(
            RemoteScript::make("[ -e '" + path + "' ] && echo yes", RemoteToken::make("KESTROW_")), 10s, 4096);
        return stringOf(result.output) == "yes\n";
    }
};

TEST_F(HostingOverSSHFixture, AHeldSessionThereIsShownOverTheMasterAndTakesInput) {
    ASSERT_EQ(manager->holdsSessionsInTmux(machine->id), true);
    const Execution running = launch("echo ready; read line; echo \"got $line\"; exec sleep 600");
    testing::OutputReader output(manager->io(running.id));
    EXPECT_TRUE(output.waitFor("ready", 20s)) << output.text();
    manager->io(running.id)->send(bytesOf("over the master\r"));
    EXPECT_TRUE(output.waitFor("got over the master", 20s)) << output.text();
    EXPECT_EQ(manager->runningSessions(machine->id), std::vector<SessionKey>{SessionKey::launch(running.id, machine->id)});

    // The master's channel budget counts each viewer's terminal, and lets it go with the viewer.
    const std::shared_ptr<RemoteChannelBudget> budget = link().runner->channelBudget();
    ASSERT_TRUE(budget);
    const auto terminals = [&] { return budget->usage().terminals; };
    EXPECT_TRUE(testing::eventually([&] { return terminals() == 1; })) << terminals();
    const Execution second = launch("echo second; exec sleep 600");
    testing::OutputReader secondOutput(manager->io(second.id));
    EXPECT_TRUE(secondOutput.waitFor("second", 20s)) << secondOutput.text();
    EXPECT_TRUE(testing::eventually([&] { return terminals() == 2; })) << terminals();
    EXPECT_TRUE(manager->stopRemote(running.id, machine->id, StopMode::kill));
    EXPECT_TRUE(manager->stopRemote(second.id, machine->id, StopMode::kill));
    // An ended session's viewer stays to show its end, and is let go with its entry.
    for (const Execution& each : {running, second}) {
        const std::string session = TmuxServer::sessionName(each.id);
        ProcessManagerProbe::receive(*manager, HostingTick{{{session, {RemotePane{session, each.process->pid(), true}}}}},
                                     machine->id);
        ASSERT_TRUE(testing::eventually([&] { return !manager->execution(each.id)->isLive(); }));
        manager->discard(each.id);
    }
    EXPECT_TRUE(testing::eventually([&] { return terminals() == 0; })) << terminals();
}

// A view shown again asks for its screen at the size it already has: tmux there draws it again,
// though the unchanged size ssh passes on reaches no client on the machine.
TEST_F(HostingOverSSHFixture, AHeldSessionThereIsDrawnAgainAtTheSizeItHas) {
    const Execution running = launch("echo ready; exec sleep 600");
    const std::shared_ptr<ExecutionIO> io = manager->io(running.id);
    testing::OutputReader output(io);
    ASSERT_TRUE(output.waitFor("ready", 20s)) << output.text();
    const auto drawnTimes = [&] {
        const std::string text = output.text();
        std::size_t count = 0;
        for (auto at = text.find("ready"); at != std::string::npos; at = text.find("ready", at + 1)) ++count;
        return count;
    };
    for (int again = 0; again < 2; ++again) {
        const std::size_t before = drawnTimes();
        io->redraw();
        EXPECT_TRUE(testing::eventually([&] { return drawnTimes() > before; }, 20s)) << "drawn " << before << " times";
    }
}

TEST_F(HostingOverSSHFixture, ASessionHeldByItsOwnConnectionEndsWithItsProgramOrAsTheMachineSays) {
    // The same machine, as one whose tmux failed preparation: its sessions get connections of their own.
    RemoteHostLink direct = link();
    direct.tmux.reset();
    manager->machineConnected(direct, RemoteHostedListing{true, std::nullopt, {}, false});
    ASSERT_EQ(manager->holdsSessionsInTmux(machine->id), false);
    testing::EventRecorder events(*manager);
    const auto endOf = [&](const ExecutionID& id) -> std::optional<ExitStatus> {
        std::optional<ExitStatus> status;
        events.waitFor(
            [&](const ProcessEvent& event) {
                if (!testing::isEnd(event, id)) return false;
                status = testing::endStatus(event);
                return true;
            },
            20s);
        return status;
    };

    const Execution exiting = launch("echo \"ready in $PWD\"; read line; exit 4");
    EXPECT_EQ(exiting.host, (ExecutionHost{ExecutionHost::RemoteDirect{machine->id}}));
    testing::OutputReader output(manager->io(exiting.id));
    EXPECT_TRUE(output.waitFor("ready in " + direct.home, 20s)) << output.text();
    EXPECT_TRUE(existsThere(direct.launchFolder(exiting.id) + "/pid"));
    EXPECT_FALSE(existsThere(direct.launchFolder(exiting.id) + "/environment")) << "the run file deletes it";
    manager->io(exiting.id)->send(bytesOf("done\r"));
    EXPECT_EQ(endOf(exiting.id), ExitStatus::exited(4));
    EXPECT_TRUE(testing::eventually([&] { return !existsThere(direct.launchFolder(exiting.id)); }));

    // A hang-up here ends ssh by a signal: the machine is asked, and says the program went with it.
    const Execution hungUp = launch("echo ready; exec sleep 600");
    testing::OutputReader second(manager->io(hungUp.id));
    EXPECT_TRUE(second.waitFor("ready", 20s)) << second.text();
    manager->stop(hungUp.id, StopMode::hangUp);
    EXPECT_EQ(endOf(hungUp.id), ExitStatus::unknown());
    EXPECT_TRUE(testing::eventually([&] { return !existsThere(direct.launchFolder(hungUp.id)); }));
}

TEST_F(HostingOverSSHFixture, ANewManagerAdoptsTheSessionsAnEarlierOneLeftThere) {
    const Execution running = launch("echo first; read line; echo \"then $line\"; exec sleep 600");
    {
        testing::OutputReader output(manager->io(running.id));
        EXPECT_TRUE(output.waitFor("first", 20s)) << output.text();
    }
    service->disconnect(machine->id);
    managers.release(manager);

    manager = managers.makeManager();
    hosting->forward = std::make_shared<ProcessManagerMachineHosting>(manager);
    service->connect(machine->id);
    ASSERT_TRUE(testing::eventually([&] { return manager->execution(running.id).has_value(); }, 30s));
    const Execution adopted = *manager->execution(running.id);
    EXPECT_TRUE(adopted.isLive());
    EXPECT_EQ(adopted.process, running.process);
    EXPECT_EQ(adopted.host, running.host);
    EXPECT_EQ(manager->runningSessions(machine->id), std::vector<SessionKey>{SessionKey::launch(running.id, machine->id)});
    testing::OutputReader output(manager->io(running.id));
    manager->io(running.id)->send(bytesOf("adopted\r"));
    EXPECT_TRUE(output.waitFor("then adopted", 20s)) << output.text();
    EXPECT_TRUE(manager->stopRemote(running.id, machine->id, StopMode::kill));
}

// The removal asks the machine what its tmux holds: an agent there that the hosting here does
// not know of is listed, and a removal that would not stop sessions is refused for it.
TEST_F(HostingOverSSHFixture, TheRemovalsSurveyFindsAnAgentThereThatTheHostingHereDoesNotKnow) {
    const Execution running = launch("exec sleep 600");
    const std::vector<SessionKey> there{SessionKey::launch(running.id, machine->id)};
    const MachineRemoval known = service->removal(machine->id);
    EXPECT_TRUE(known.isReachable);
    EXPECT_EQ(known.running, there) << "listed once";

    const std::shared_ptr<MachineHosting> forwarded = std::exchange(hosting->forward, nullptr);
    const MachineRemoval asked = service->removal(machine->id);
    EXPECT_TRUE(asked.isReachable);
    EXPECT_EQ(asked.running, there);
    try {
        service->remove(machine->id, false);
        ADD_FAILURE() << "removed with an agent running there";
    } catch (const MachineServiceError& error) {
        EXPECT_EQ(error.kind(), MachineServiceError::Kind::sessionsRunning);
    }
    EXPECT_EQ(statusOf(machine->id).state.kind, MachineState::Kind::connected);
    hosting->forward = forwarded;
    EXPECT_TRUE(manager->stopRemote(running.id, machine->id, StopMode::kill));
}

// A program the person runs in a tmux server of their own there is shown in a view: typing
// reaches it; closing the view ends only the view (its session in the person's tmux goes, the
// program runs on); a view whose program ended is ended at the next tick that misses it.
TEST_F(HostingOverSSHFixture, AProgramInThePersonsTmuxThereIsViewedTypedIntoAndLeftRunningWhenTheViewCloses) {
    ASSERT_TRUE(link().personsTmux);
    const auto persons = [&](const std::string& arguments) {
        return stringOf(link().runner->run(RemoteScript::make("tmux " + arguments, RemoteToken::make("KESTROW_")), 10s, 4096)
                            .output);
    };
    persons("new-session -d -s person 'echo person-ready; exec cat'");
    // The person's server is this test's own, not the account's default one beside other runs.
    const std::string socket = persons("display-message -p -t '=person:' '#{socket_path}'");
    EXPECT_TRUE(socket.starts_with(testMachine->tmuxFolder().string() + "/")) << socket;
    const std::string listed = persons("list-panes -t '=person:' -F '#{pane_pid}'");
    ASSERT_FALSE(listed.empty());
    const ProcessRef program = ProcessRef::remote(machine->id, std::stoi(listed));
    EXPECT_EQ(manager->remotePaneAddress(ProcessRef::local(program.pid()), std::nullopt), std::nullopt);
    const std::optional<std::string> address = manager->remotePaneAddress(program, std::nullopt);
    ASSERT_TRUE(address);
    EXPECT_TRUE(address->starts_with("person:@")) << *address;
    EXPECT_EQ(manager->remotePaneAddress(program, address), address) << "the recorded address, while tmux shows it";

    testing::EventRecorder events(*manager);
    const Execution view = manager->openRemoteView(*address, program, ProviderID::claude, link().home);
    EXPECT_TRUE(view.isView);
    EXPECT_EQ(view.host, (ExecutionHost{ExecutionHost::RemoteForeignTmux{machine->id, *address}}));
    testing::OutputReader output(manager->io(view.id));
    EXPECT_TRUE(output.waitFor("person-ready", 20s)) << output.text();
    manager->io(view.id)->send(bytesOf("typed here\r"));
    EXPECT_TRUE(output.waitFor("typed here", 20s)) << output.text();
    EXPECT_NE(persons("list-sessions -F '#{session_name}'").find("kestrow-view-"), std::string::npos);

    manager->closeView(view.id);
    EXPECT_FALSE(manager->execution(view.id)->isLive());
    EXPECT_TRUE(testing::eventually([&] { return persons("list-sessions -F '#{session_name}'") == "person\n"; }));
    EXPECT_TRUE(events.waitFor([&](const ProcessEvent& event) { return testing::isEnd(event, view.id); }, 20s));

    // Another view: a tick whose agents miss its program has the machine asked, which learns the
    // program's start; a later tick listing its pid with another start ends the view alone.
    const Execution again = manager->openRemoteView(*address, program, ProviderID::claude, link().home);
    HostingTick missing;
    missing.agents = std::map<std::int32_t, std::string>{};
    ProcessManagerProbe::receive(*manager, missing, machine->id);
    EXPECT_TRUE(manager->execution(again.id)->isLive()) << "the machine says it runs";
    HostingTick reused;
    reused.agents = std::map<std::int32_t, std::string>{{program.pid(), "1"}};
    ProcessManagerProbe::receive(*manager, reused, machine->id);
    EXPECT_FALSE(manager->execution(again.id)->isLive());
    EXPECT_TRUE(testing::eventually([&] { return persons("list-sessions -F '#{session_name}'") == "person\n"; }));
    persons("kill-server");
}


// A view's terminal answers what tmux there asks it as it attaches (the secondary device
// attributes): an answer that comes after the viewer that asked has gone is the person's typing
// to the next viewer's client, whose tmux passes it to the pane. Each answer goes to the viewer
// that asked, or nowhere.
TEST_F(HostingOverSSHFixture, ATerminalsLateAnswerToAViewerThatWentNeverReachesThePersonsProgram) {
    ASSERT_TRUE(link().personsTmux);
    const auto persons = [&](const std::string& arguments) {
        return stringOf(link().runner->run(RemoteScript::make("tmux " + arguments, RemoteToken::make("KESTROW_")), 10s, 4096)
                            .output);
    };
    // The person's program records every byte it is given.
    const std::filesystem::path recorded = testMachine->cacheHome() / "recorded";
    persons("new-session -d -s person \"stty raw -echo; echo person-ready; exec cat > '" + recorded.string() + "'\"");
    const std::string listed = persons("list-panes -t '=person:' -F '#{pane_pid}'");
    ASSERT_FALSE(listed.empty());
    const ProcessRef program = ProcessRef::remote(machine->id, std::stoi(listed));
    const std::optional<std::string> address = manager->remotePaneAddress(program, std::nullopt);
    ASSERT_TRUE(address);
    const Execution view = manager->openRemoteView(*address, program, ProviderID::claude, link().home);
    const std::shared_ptr<ExecutionIO> io = manager->io(view.id);
    // The viewer whose output asked, noted as the window's terminal notes it: of the chunk read.
    struct Asked {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::uint64_t> viewers;
    };
    auto asked = std::make_shared<Asked>();
    Task reader(
        [io, asked] {
            std::string carried;
            while (auto chunk = io->output().next()) {
                const std::uint64_t viewer = io->outputViewer();
                const std::string text = carried + stringOf(*chunk);
                carried = text.substr(text.size() > 4 ? text.size() - 4 : 0);
                if (text.find("\x1b[>c") == std::string::npos && text.find("\x1b[>0c") == std::string::npos) continue;
                std::lock_guard lock(asked->mutex);
                asked->viewers.push_back(viewer);
                asked->changed.notify_all();
            }
        },
        "view reader");
    const auto question = [&](std::size_t index) -> std::optional<std::uint64_t> {
        std::unique_lock lock(asked->mutex);
        if (!asked->changed.wait_for(lock, 20s, [&] { return asked->viewers.size() > index; })) return std::nullopt;
        return asked->viewers[index];
    };
    const Bytes deviceAttributes = bytesOf("\x1b[>0;100;0c");
    for (std::size_t end = 0; end < 3; ++end) {
        const std::optional<std::uint64_t> asker = question(end);
        ASSERT_TRUE(asker) << "the viewer's tmux never asked, end " << end;
        const std::shared_ptr<PseudoTerminal> viewer = ProcessManagerProbe::terminal(*manager, view.id);
        ASSERT_TRUE(viewer);
        viewer->signal(SIGKILL);
        ASSERT_TRUE(testing::eventually([&] { return ProcessManagerProbe::terminal(*manager, view.id) != viewer; }, 20s));
        // The answer comes late, once its viewer has gone, before or after the next one is there.
        io->answer(deviceAttributes, *asker);
    }
    const std::optional<std::uint64_t> last = question(3);
    ASSERT_TRUE(last) << "the last viewer's tmux never asked";
    io->answer(deviceAttributes, *last);
    io->send(bytesOf("typed"));
    const auto received = [&] {
        std::ifstream in(recorded, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_TRUE(testing::eventually([&] { return received().ends_with("typed"); }, 20s)) << received();
    EXPECT_EQ(received(), "typed");
    manager->closeView(view.id);
    reader.cancel();
    reader.wait();
    persons("kill-server");
}
struct PartitionedHostingFixture : HostingOverSSHFixture {
    PartitionedHostingFixture() { behindItsOwnNetwork = true; }
};

TEST_F(PartitionedHostingFixture, ACutLinkEndsNoHeldSessionWhichIsAdoptedAgainWhileASessionOfItsOwnConnectionIsLost) {
    start();
    const Execution printing = launch("while :; do echo tick $(date +%s%N); sleep 0.2; done");
    testing::OutputReader output(manager->io(printing.id));
    ASSERT_TRUE(output.waitFor("tick", 20s)) << output.text();

    // The same connection told again without its tmux, for a session of its own connection; a
    // listing that is not complete leaves the held session be.
    RemoteHostLink direct = link();
    direct.tmux.reset();
    manager->machineConnected(direct, RemoteHostedListing{false, "not asked", {}, false});
    ASSERT_TRUE(manager->execution(printing.id)->isLive());
    const Execution own = launch("echo own; exec sleep 600");
    testing::OutputReader ownOutput(manager->io(own.id));
    ASSERT_TRUE(ownOutput.waitFor("own", 20s)) << ownOutput.text();
    testing::EventRecorder events(*manager);

    network->partition();
    service->systemDidWake();
    ASSERT_TRUE(reaches(machine->id, MachineState::Kind::unreachable));
    EXPECT_EQ(manager->holdsSessionsInTmux(machine->id), std::nullopt);
    EXPECT_EQ(manager->unreachableExecutions(), std::vector<Execution>{*manager->execution(printing.id)});
    // The own connection gives up after its keep-alives; with the machine away nobody can say
    // what became of its program.
    EXPECT_TRUE(events.waitFor(
        [&](const ProcessEvent& event) {
            return testing::isEnd(event, own.id) && testing::endStatus(event) == ExitStatus::connectionLost();
        },
        90s));
    EXPECT_TRUE(manager->execution(printing.id)->isLive());

    network->heal();
    service->systemDidWake();
    ASSERT_TRUE(reaches(machine->id, MachineState::Kind::connected));
    ASSERT_TRUE(testing::eventually([&] { return manager->holdsSessionsInTmux(machine->id) == true; }, 30s));
    EXPECT_TRUE(manager->execution(printing.id)->isLive());
    const std::size_t seen = output.text().size();
    EXPECT_TRUE(testing::eventually([&] { return output.text().size() > seen + 40; }, 30s))
        << "no output after the link came back";
    EXPECT_TRUE(manager->stopRemote(printing.id, machine->id, StopMode::kill));
}

// A view's output with the lines of its notes joined again, as a person reads them.
std::string flowed(std::string text) {
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 1)) text.replace(at, 2, " ");
    return text;
}

namespace crowded {

// Shown after all other output: the time each step of the crowded machine took.
void report(const std::string& step, std::chrono::steady_clock::time_point since) {
    const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
    std::cout << "[ crowded  ] " << step << ": " << taken.count() << " ms\n";
}

}  // namespace crowded

// The same, with the manager's pauses timed by the test's clock.
struct PausedHostingOverSSHFixture : HostingOverSSHFixture {
    PausedHostingOverSSHFixture() : HostingOverSSHFixture({.withTmux = false, .manualClock = true}) {}
};

// A shown view whose viewer ends again and again rests: it says why it waits (no channel is
// missing), is attached when shown again and, left as it is, tries again once its pause is over.
TEST_F(PausedHostingOverSSHFixture, AViewPastItsReattachLimitSaysWhyItWaitsAndTriesAgainAfterItsPause) {
    testing::LogCapture log;
    const Execution running = launch("echo ready; exec sleep 600");
    const ExecutionID id = running.id;
    testing::OutputReader output(manager->io(id));
    ASSERT_TRUE(output.waitFor("ready", 20s)) << output.text();
    ProcessManagerProbe::show(*manager, id);
    const auto hosted = [&] { return ProcessManagerProbe::hosted(*manager, id).value(); };
    const auto endViewer = [&] {
        const std::shared_ptr<PseudoTerminal> viewer = ProcessManagerProbe::terminal(*manager, id);
        ASSERT_TRUE(viewer);
        ::kill(viewer->pid(), SIGKILL);
        ASSERT_TRUE(testing::eventually([&] { return ProcessManagerProbe::terminal(*manager, id) != viewer; }));
    };
    const std::string rests = "in a short while, so it waits 10 s before it tries again";
    for (std::int64_t end = 1; end <= ProcessManager::reattachLimit; ++end) {
        ASSERT_NO_FATAL_FAILURE(endViewer());
        ASSERT_TRUE(managers.pumpUntil([&] { return hosted().generation == end + 1; }, 50ms, 20000ms)) << end;
    }
    ASSERT_NO_FATAL_FAILURE(endViewer());
    ASSERT_TRUE(testing::eventually([&] { return flowed(output.text()).find("ended 6 times " + rests) != std::string::npos; }, 20s))
        << output.text();
    EXPECT_EQ(output.text().find("MaxSessions"), std::string::npos) << output.text();

    // Shown again, it is attached at once.
    ProcessManagerProbe::show(*manager, id);
    EXPECT_EQ(hosted().generation, ProcessManager::reattachLimit + 2);
    EXPECT_TRUE(ProcessManagerProbe::terminal(*manager, id));

    // Ended once more, it rests again, and comes back by itself after its pause, not before.
    ASSERT_NO_FATAL_FAILURE(endViewer());
    ASSERT_TRUE(testing::eventually([&] { return hosted().waitingForChannel; }));
    const auto restBegan = managers.manualClock().now();
    ASSERT_TRUE(managers.pumpUntil([&] { return ProcessManagerProbe::terminal(*manager, id) != nullptr; }, 100ms, 30000ms))
        << output.text();
    EXPECT_GE(managers.manualClock().now() - restBegan, ProcessManager::reattachResetWindow);
    EXPECT_EQ(hosted().generation, ProcessManager::reattachLimit + 3);
    EXPECT_TRUE(testing::eventually([&] {
        const std::string text = flowed(output.text());
        return text.find("ready", text.rfind(rests)) != std::string::npos;
    })) << output.text();

    for (const std::string& message : log.messages()) {
        EXPECT_FALSE(message.starts_with(":")) << message;
        EXPECT_EQ(message.find(" to , "), std::string::npos) << message;
        EXPECT_EQ(message.find("waits for a channel"), std::string::npos) << message;
    }
    EXPECT_TRUE(manager->stopRemote(id, machine->id, StopMode::kill));
}

// A machine whose sshd admits fewer channels at once (its MaxSessions) than it holds sessions.
struct CrowdedHostingFixture : HostingOverSSHFixture {
    static constexpr int maxSessions = 10;
    static constexpr std::size_t sessionCount = 16;

    CrowdedHostingFixture() { machineOptions.maxSessions = maxSessions; }

    // Sessions as an earlier run leaves them in the application's tmux there, each printing its
    // own name.
    std::vector<ExecutionID> leaveSessionsThere(std::size_t count) {
        const std::vector<ExecutionID> ids = testing::randomExecutions(count);
        const RemoteHeldTmux tmux = link().tmux.value();
        const std::string program = "echo \"ready in $(tmux display-message -p '#{session_name}')\"; exec sleep 600";
        for (const std::vector<std::string>& words : testing::hostedSessionCommands(ids, link().home, program)) {
            std::string line = RemoteQuoting::singleQuoted(tmux.executable) + " -S " +
                               RemoteQuoting::singleQuoted(tmux.socket) + " -f " +
                               RemoteQuoting::singleQuoted(tmux.configuration);
            for (const std::string& word : words) line += " " + (word == ";" ? std::string("\\;") : RemoteQuoting::singleQuoted(word));
            const RemoteRunResult made = link().runner->run(RemoteScript::make(line, RemoteToken::make("KESTROW_")), 60s, 1 << 16);
            EXPECT_EQ(made.exitStatus, 0) << stringOf(made.output);
        }
        return ids;
    }

    // A new manager, as after a restart, adopting what the machine holds; true once every one
    // of `ids` is held again.
    // `front`: the session the window will show in front, as its record tells before the connect.
    bool restartAndAdopt(const std::vector<ExecutionID>& ids, const std::optional<ExecutionID>& front = std::nullopt) {
        service->disconnect(machine->id);
        managers.release(manager);
        manager = managers.makeManager();
        if (front) manager->expectInFront(*front);
        hosting->forward = std::make_shared<ProcessManagerMachineHosting>(manager);
        service->connect(machine->id);
        return testing::eventually(
            [&] {
                return std::ranges::all_of(ids, [&](const ExecutionID& id) {
                    const auto execution = manager->execution(id);
                    return execution && execution->isLive();
                });
            },
            120s);
    }

    // Sessions adopted again, more than there is room for viewers: those with one have drawn,
    // the others wait, and each one's output is read.
    struct Crowd {
        std::shared_ptr<RemoteChannelBudget> budget;
        std::int64_t room = 0;
        std::vector<ExecutionID> viewed;
        std::vector<ExecutionID> waiting;
        std::map<ExecutionID, std::unique_ptr<testing::OutputReader>> outputs;
    };
    void gather(Crowd& crowd, std::size_t count) {
        const std::vector<ExecutionID> ids = leaveSessionsThere(count);
        ASSERT_TRUE(restartAndAdopt(ids));
        ASSERT_TRUE(reaches(machine->id, MachineState::Kind::connected));
        crowd.budget = link().runner->channelBudget();
        ASSERT_TRUE(crowd.budget);
        crowd.room = crowd.budget->terminalRoom();
        ASSERT_TRUE(testing::eventually([&] { return crowd.budget->usage().terminals == crowd.room; }))
            << crowd.budget->usage().terminals;
        for (const ExecutionID& id : ids) {
            crowd.outputs[id] = std::make_unique<testing::OutputReader>(manager->io(id));
            (hasViewer(id) ? crowd.viewed : crowd.waiting).push_back(id);
        }
        ASSERT_EQ(static_cast<std::int64_t>(crowd.viewed.size()), crowd.room);
        for (const ExecutionID& id : crowd.viewed) {
            ASSERT_TRUE(crowd.outputs[id]->waitFor(readyLine(id), 30s)) << crowd.outputs[id]->text();
        }
    }

    // Shows the views with a viewer but the first, one after another from the second: the first
    // is then the one shown longest ago, and the second the next.
    void showAllButTheFirstViewed(const Crowd& crowd) {
        for (std::size_t index = 1; index < crowd.viewed.size(); ++index) ProcessManagerProbe::show(*manager, crowd.viewed[index]);
    }
    // Eight gathered and shown so; the channel of the first viewed, shown longest ago, is set
    // aside for the first that waits, whose viewer is not started, and its own viewer has ended.
    void setAsideTheChannelOfTheFirstViewed(Crowd& crowd) {
        ASSERT_NO_FATAL_FAILURE(gather(crowd, 8));
        showAllButTheFirstViewed(crowd);
        ASSERT_TRUE(ProcessManagerProbe::setAsideChannelForShown(*manager, crowd.waiting[0]));
        ASSERT_TRUE(testing::eventually([&] { return !hasViewer(crowd.viewed.front()); }));
    }
    // The viewers there come back to the room left for them.
    static bool returnToTheRoom(const Crowd& crowd) {
        return testing::eventually([&] { return crowd.budget->usage().terminals == crowd.room; });
    }

    bool hasViewer(const ExecutionID& id) { return ProcessManagerProbe::terminal(*manager, id) != nullptr; }
    static std::string readyLine(const ExecutionID& id) { return "ready in " + TmuxServer::sessionName(id); }
    // Both numbers: the computer's limit and the room the budget leaves of it for terminals.
    static constexpr const char* waitingNote =
        "the computer allows 10 at once (MaxSessions in its sshd_config), of which terminals get 6 and the rest are kept "
        "for commands and files";
    // The view said that it waits for a channel, and a viewer drew its session after that.
    static bool drawsAfterItsNote(const Crowd& crowd, const ExecutionID& id) {
        return testing::eventually([&] {
            const std::string text = flowed(crowd.outputs.at(id)->text());
            const std::size_t note = text.find(waitingNote);
            return note != std::string::npos && text.find(readyLine(id), note) != std::string::npos;
        });
    }
    // A viewer drew the session since the view last said that it waits for a channel, if it ever
    // did.
    static bool drawnSinceItsLastNote(const std::string& output, const ExecutionID& id) {
        const std::string text = flowed(output);
        const std::size_t note = text.rfind(waitingNote);
        return text.find(readyLine(id), note == std::string::npos ? 0 : note) != std::string::npos;
    }
};

TEST_F(CrowdedHostingFixture, EverySessionIsShownWhenOpenedWhileFilesAndCommandsGoOnAndAQuitIsPrompt) {
    testing::LogCapture log;
    const std::vector<ExecutionID> ids = leaveSessionsThere(sessionCount);
    ASSERT_TRUE(existsThere(link().home));
    ASSERT_TRUE(link().runner->run(RemoteScript::make("printf 'kept there' > \"$HOME/crowded.txt\"", RemoteToken::make("KESTROW_")), 20s, 4096).exitStatus == 0);

    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(restartAndAdopt(ids));
    ASSERT_TRUE(reaches(machine->id, MachineState::Kind::connected));
    crowded::report("connect and adoption of " + std::to_string(ids.size()) + " sessions", started);

    // The viewers take the channels the budget leaves for terminals, and no more.
    const std::shared_ptr<RemoteChannelBudget> budget = link().runner->channelBudget();
    ASSERT_TRUE(budget);
    EXPECT_EQ(budget->usage().limit, maxSessions);
    const std::int64_t room = budget->terminalRoom();
    EXPECT_LT(room, maxSessions);
    EXPECT_TRUE(testing::eventually([&] { return budget->usage().terminals == room; })) << budget->usage().terminals;

    // What a person waits on meanwhile: a file and a command.
    started = std::chrono::steady_clock::now();
    const auto read = service->files(machine->id)->read(link().home + "/crowded.txt", 1 << 20);
    ASSERT_TRUE(read);
    EXPECT_EQ(stringOf(read->data), "kept there");
    crowded::report("a file read", started);
    EXPECT_TRUE(existsThere(link().home + "/crowded.txt"));

    std::vector<std::unique_ptr<testing::OutputReader>> outputs;
    for (const ExecutionID& id : ids) outputs.push_back(std::make_unique<testing::OutputReader>(manager->io(id)));
    const auto waiting = [&] {
        return std::ranges::count_if(outputs, [](const auto& output) { return flowed(output->text()).find(waitingNote) != std::string::npos; });
    };
    EXPECT_TRUE(testing::eventually([&] { return waiting() == static_cast<std::ptrdiff_t>(ids.size()) - room; }))
        << waiting() << " of those without a channel say why";

    // Each session is reached by showing it, the last first: it has a viewer, which drew it since
    // the view last said that it waits, whether it waited before or its viewer let its channel go
    // to one shown earlier.
    started = std::chrono::steady_clock::now();
    auto slowest = std::chrono::steady_clock::duration::zero();
    for (std::size_t index = ids.size(); index-- > 0;) {
        const auto showing = std::chrono::steady_clock::now();
        manager->io(ids[index])->shown();
        const bool drawn = testing::eventually(
            [&] { return hasViewer(ids[index]) && drawnSinceItsLastNote(outputs[index]->text(), ids[index]); }, 30s);
        EXPECT_TRUE(drawn) << "session " << index << ": " << outputs[index]->text() << [&] {
            std::string last;
            const auto messages = log.messages();
            for (std::size_t at = messages.size() > 8 ? messages.size() - 8 : 0; at < messages.size(); ++at) last += messages[at] + "\n";
            return last;
        }();
        // The view that let its channel go may still be counted a moment.
        EXPECT_TRUE(testing::eventually([&] { return budget->usage().terminals <= room; })) << budget->usage().terminals;
        slowest = std::max(slowest, std::chrono::steady_clock::now() - showing);
    }
    crowded::report("showing every session, one after another", started);
    crowded::report("showing the slowest of them", std::chrono::steady_clock::now() - slowest);
    // A program in the person's tmux there, opened while every channel for terminals is taken,
    // is shown all the same.
    const auto persons = [&](const std::string& arguments) {
        return stringOf(link().runner->run(RemoteScript::make("tmux " + arguments, RemoteToken::make("KESTROW_")), 10s, 4096)
                            .output);
    };
    persons("new-session -d -s person 'echo person-ready; exec cat'");
    const ProcessRef program = ProcessRef::remote(machine->id, std::stoi(persons("list-panes -t '=person:' -F '#{pane_pid}'")));
    const std::optional<std::string> address = manager->remotePaneAddress(program, std::nullopt);
    ASSERT_TRUE(address);
    const Execution view = manager->openRemoteView(*address, program, ProviderID::claude, link().home);
    testing::OutputReader viewed(manager->io(view.id));
    EXPECT_TRUE(viewed.waitFor("person-ready", 30s)) << viewed.text();
    EXPECT_LE(budget->usage().terminals, room);
    manager->closeView(view.id);
    persons("kill-server");

    for (const std::string& message : log.messages()) {
        EXPECT_EQ(message.find("gave up"), std::string::npos) << message;
        EXPECT_EQ(message.find("were not swept"), std::string::npos) << message;
    }

    // A quit soon after a connect waits for nothing the machine still does.
    ASSERT_TRUE(restartAndAdopt(ids));
    started = std::chrono::steady_clock::now();
    outputs.clear();
    service.reset();
    managers.release(manager);
    crowded::report("a quit after the connect", started);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// After a restart the session the window shows in front has a terminal before the hidden ones
// take them all, and never says that it waits; the hidden ones wait instead. It is the one
// tmux lists last, which would otherwise come after every channel for terminals was taken.
TEST_F(CrowdedHostingFixture, AfterARestartTheSessionInFrontHasATerminalBeforeTheHiddenOnes) {
    const std::vector<ExecutionID> ids = leaveSessionsThere(8);
    const ExecutionID front = *std::ranges::max_element(ids, {}, [](const ExecutionID& id) { return TmuxServer::sessionName(id); });
    ASSERT_TRUE(restartAndAdopt(ids, front));
    const std::shared_ptr<RemoteChannelBudget> budget = link().runner->channelBudget();
    ASSERT_TRUE(budget);
    testing::OutputReader output(manager->io(front));
    EXPECT_TRUE(output.waitFor(readyLine(front), 30s)) << output.text();
    EXPECT_EQ(flowed(output.text()).find(waitingNote), std::string::npos) << output.text();
    EXPECT_TRUE(testing::eventually([&] { return budget->usage().terminals == budget->terminalRoom(); }));
    EXPECT_EQ(std::ranges::count_if(ids, [&](const ExecutionID& id) { return hasViewer(id); }), budget->terminalRoom());
}

// A view shown again at once after its viewer let its channel go, while that viewer is still
// ending: it gets a channel once that one has ended.
TEST_F(CrowdedHostingFixture, AViewShownWhileItsViewerThatLetItsChannelGoStillEndsGetsOneOnceThatHasEnded) {
    Crowd crowd;
    ASSERT_NO_FATAL_FAILURE(gather(crowd, 8));
    const ExecutionID yielding = crowd.viewed.front();
    showAllButTheFirstViewed(crowd);
    const ExecutionID shown = crowd.waiting.front();
    {
        testing::TerminalQueueHold hold;
        ProcessManagerProbe::show(*manager, shown);
        ASSERT_TRUE(ProcessManagerProbe::hosted(*manager, yielding)->waitingForChannel);
        ASSERT_TRUE(hasViewer(yielding)) << "its viewer ended while the terminals' queue was held";
        ProcessManagerProbe::show(*manager, yielding);
    }
    EXPECT_TRUE(drawsAfterItsNote(crowd, shown)) << crowd.outputs[shown]->text();
    EXPECT_TRUE(drawsAfterItsNote(crowd, yielding)) << crowd.outputs[yielding]->text();
    EXPECT_TRUE(returnToTheRoom(crowd)) << crowd.budget->usage().terminals;
}

// Views shown one after another while the viewers whose channels they take are still ending,
// the first of those shown again meanwhile: each shown view gets a viewer, and the viewers come
// back within the room.
TEST_F(CrowdedHostingFixture, ViewsShownQuicklyWhileTheViewersTheyDisplaceStillEndEachGetAViewer) {
    Crowd crowd;
    ASSERT_NO_FATAL_FAILURE(gather(crowd, 8));
    ASSERT_EQ(crowd.waiting.size(), 2u);
    showAllButTheFirstViewed(crowd);
    {
        testing::TerminalQueueHold hold;
        ProcessManagerProbe::show(*manager, crowd.waiting[0]);
        ProcessManagerProbe::show(*manager, crowd.waiting[1]);
        ASSERT_TRUE(ProcessManagerProbe::hosted(*manager, crowd.viewed[1])->waitingForChannel);
        ProcessManagerProbe::show(*manager, crowd.viewed[0]);
    }
    for (const ExecutionID& id : {crowd.waiting[0], crowd.waiting[1], crowd.viewed[0]}) {
        EXPECT_TRUE(drawsAfterItsNote(crowd, id)) << crowd.outputs[id]->text();
    }
    EXPECT_TRUE(returnToTheRoom(crowd)) << crowd.budget->usage().terminals;
}

// The channel set aside for a shown view counts before its viewer starts: a viewer that waits
// does not take it when the view that let it go has ended, and the machine is not asked for more
// terminals than the room.
TEST_F(CrowdedHostingFixture, AChannelSetAsideForAShownViewIsNotTakenByAWaitingViewerBeforeItsOwnStarts) {
    Crowd crowd;
    ASSERT_NO_FATAL_FAILURE(setAsideTheChannelOfTheFirstViewed(crowd));
    const ExecutionID yielding = crowd.viewed.front();
    const ExecutionID shown = crowd.waiting[0];
    const ExecutionID other = crowd.waiting[1];
    const auto takesAChannel = [&](const ExecutionID& id) {
        const auto hosted = ProcessManagerProbe::hosted(*manager, id);
        return hasViewer(id) || hosted->attaching || hosted->channelGranted;
    };
    // Another pass over those waiting, beside the one the end started.
    ProcessManagerProbe::attachWaitingViewers(*manager, machine->id);
    EXPECT_FALSE(takesAChannel(other));
    EXPECT_FALSE(takesAChannel(yielding));
    ASSERT_TRUE(ProcessManagerProbe::attach(*manager, shown));
    EXPECT_TRUE(drawsAfterItsNote(crowd, shown)) << crowd.outputs[shown]->text();
    EXPECT_EQ(crowd.budget->usage().terminals, crowd.room);
}

// A viewer that cannot start on the channel set aside for it leaves that channel to a view that
// waits, once every viewer's end there has passed.
TEST_F(CrowdedHostingFixture, AChannelLeftByAViewerThatCouldNotStartGoesToAViewThatWaits) {
    Crowd crowd;
    ASSERT_NO_FATAL_FAILURE(setAsideTheChannelOfTheFirstViewed(crowd));
    const ExecutionID yielding = crowd.viewed.front();
    const ExecutionID shown = crowd.waiting[0];
    ASSERT_FALSE(ProcessManagerProbe::attachFailingToStart(*manager, shown));
    const auto viewers = [&] {
        return std::ranges::count_if(crowd.outputs, [&](const auto& each) { return hasViewer(each.first); });
    };
    EXPECT_TRUE(testing::eventually([&] { return viewers() == crowd.room; })) << viewers();
    for (const ExecutionID& id : {yielding, crowd.waiting[1]}) {
        if (hasViewer(id)) {
            EXPECT_TRUE(drawsAfterItsNote(crowd, id)) << crowd.outputs[id]->text();
        }
    }
    EXPECT_TRUE(returnToTheRoom(crowd)) << crowd.budget->usage().terminals;
}

// A viewer that ends past its re-attach limit lets its view rest and its channel go: a view that
// waits there gets it, not the one past its limit, shown last, which is attached when shown again.
TEST_F(CrowdedHostingFixture, AChannelLeftByAViewerPastItsReattachLimitGoesToAnotherViewThatWaits) {
    Crowd crowd;
    ASSERT_NO_FATAL_FAILURE(gather(crowd, 8));
    const ExecutionID ending = crowd.viewed.front();
    showAllButTheFirstViewed(crowd);
    ProcessManagerProbe::show(*manager, ending);
    ProcessManagerProbe::withEntry(*manager, ending, [](ProcessManager::Entry* entry) {
        entry->hosted->failedAttaches = ProcessManager::reattachLimit;
        return 0;
    });
    const std::shared_ptr<PseudoTerminal> viewer = ProcessManagerProbe::terminal(*manager, ending);
    ASSERT_TRUE(viewer);
    ::kill(viewer->pid(), SIGKILL);
    ASSERT_TRUE(testing::eventually([&] { return ProcessManagerProbe::hosted(*manager, ending)->waitingForChannel; }));

    const auto drawnSinceWaiting = [&] {
        return std::ranges::count_if(crowd.waiting, [&](const ExecutionID& id) {
            return hasViewer(id) && drawnSinceItsLastNote(crowd.outputs.at(id)->text(), id);
        });
    };
    EXPECT_TRUE(testing::eventually([&] { return drawnSinceWaiting() == 1; })) << drawnSinceWaiting();
    EXPECT_TRUE(returnToTheRoom(crowd)) << crowd.budget->usage().terminals;
    EXPECT_FALSE(hasViewer(ending));

    // It said why it waits: its ends, not a channel.
    ProcessManagerProbe::show(*manager, ending);
    EXPECT_TRUE(testing::eventually([&] {
        const std::string text = flowed(crowd.outputs.at(ending)->text());
        const std::size_t note = text.find("in a short while, so it waits 10 s");
        return note != std::string::npos && text.find(readyLine(ending), note) != std::string::npos;
    })) << crowd.outputs[ending]->text();
    EXPECT_EQ(flowed(crowd.outputs[ending]->text()).find(waitingNote), std::string::npos) << crowd.outputs[ending]->text();
    EXPECT_TRUE(returnToTheRoom(crowd)) << crowd.budget->usage().terminals;
}

// A view that waits lays its note out at its own width, broken at spaces, and again when its
// width changes: no word is cut across lines, and the closing bracket stays with the last word.
TEST_F(CrowdedHostingFixture, AWaitingViewsNoteIsLaidOutAtTheViewsWidthBrokenAtSpaces) {
    Crowd crowd;
    ASSERT_NO_FATAL_FAILURE(gather(crowd, 8));
    const ExecutionID waiting = crowd.waiting.front();
    const std::shared_ptr<ExecutionIO> io = manager->io(waiting);
    // The lines of the note shown last, after the screen was last cleared.
    const auto noteLines = [&] {
        const std::string text = crowd.outputs.at(waiting)->text();
        const std::size_t cleared = text.rfind(std::string(ProcessManager::viewReset.begin(), ProcessManager::viewReset.end()));
        std::vector<std::string> lines;
        if (cleared == std::string::npos) return lines;
        std::string rest = text.substr(cleared + ProcessManager::viewReset.size());
        for (std::size_t end = rest.find("\r\n"); end != std::string::npos; end = rest.find("\r\n")) {
            lines.push_back(rest.substr(0, end));
            rest.erase(0, end + 2);
        }
        return lines;
    };
    for (const int columns : {200, 46}) {
        io->resize(columns, 40);
        std::vector<std::string> lines;
        ASSERT_TRUE(testing::eventually([&] {
            lines = noteLines();
            return !lines.empty() && static_cast<int>(lines.front().size()) > columns - 20 &&
                   std::ranges::all_of(lines, [&](const std::string& line) { return static_cast<int>(line.size()) <= columns; });
        })) << columns << " columns: " << crowd.outputs.at(waiting)->text();
        std::string joined;
        for (std::size_t at = 0; at < lines.size(); ++at) {
            const std::string& line = lines[at];
            EXPECT_FALSE(line.empty() || line.front() == ' ' || line.back() == ' ' || line == "]") << line;
            // The next line's first word would not have fit on this one: no line breaks early.
            if (at + 1 < lines.size()) {
                EXPECT_GT(line.size() + 1 + lines[at + 1].substr(0, lines[at + 1].find(' ')).size(),
                          static_cast<std::size_t>(columns)) << line;
            }
            joined += (joined.empty() ? "" : "\n") + line;
        }
        std::string words = joined;
        std::ranges::replace(words, '\n', ' ');
        EXPECT_NE(words.find(waitingNote), std::string::npos) << joined;
        EXPECT_TRUE(words.ends_with("raise MaxSessions there.]")) << joined;
    }
    EXPECT_TRUE(returnToTheRoom(crowd)) << crowd.budget->usage().terminals;
}

// The view in front whose viewer ended past its re-attach limit, its channel taken meanwhile by
// a hidden view that waited: once its pause is over it comes back by itself, taking the channel
// of the view not shown for longest, and clears its screen of the note it showed.
TEST_F(CrowdedHostingFixture, TheViewInFrontComesBackAfterItsPauseTakingTheChannelOfTheViewNotShownForLongest) {
    Crowd crowd;
    ASSERT_NO_FATAL_FAILURE(gather(crowd, 8));
    const ExecutionID front = crowd.viewed.back();
    showAllButTheFirstViewed(crowd);
    ASSERT_TRUE(ProcessManagerProbe::hosted(*manager, front)->shownAt > 0);
    ProcessManagerProbe::withEntry(*manager, front, [](ProcessManager::Entry* entry) {
        entry->hosted->failedAttaches = ProcessManager::reattachLimit;
        return 0;
    });
    const std::shared_ptr<PseudoTerminal> viewer = ProcessManagerProbe::terminal(*manager, front);
    ASSERT_TRUE(viewer);
    ::kill(viewer->pid(), SIGKILL);
    ASSERT_TRUE(testing::eventually([&] { return ProcessManagerProbe::hosted(*manager, front)->resting; }));
    // A hidden view that waited took the channel it left.
    ASSERT_TRUE(testing::eventually([&] {
        return std::ranges::any_of(crowd.waiting, [&](const ExecutionID& id) { return hasViewer(id); });
    }));
    ASSERT_TRUE(returnToTheRoom(crowd));

    const auto pause = std::chrono::steady_clock::now();
    EXPECT_TRUE(testing::eventually(
        [&] {
            const std::string text = flowed(crowd.outputs.at(front)->text());
            const std::size_t note = text.rfind("so it waits 10 s before it tries again");
            return hasViewer(front) && note != std::string::npos && text.find(readyLine(front), note) != std::string::npos;
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(ProcessManager::reattachResetWindow + 20s)))
        << crowd.outputs.at(front)->text();
    EXPECT_GE(std::chrono::steady_clock::now() - pause, ProcessManager::reattachResetWindow - 1s);
    // The view that gave its channel up is one never shown: every view shown keeps its own.
    for (std::size_t index = 1; index < crowd.viewed.size(); ++index) EXPECT_TRUE(hasViewer(crowd.viewed[index])) << index;
    EXPECT_TRUE(returnToTheRoom(crowd)) << crowd.budget->usage().terminals;
}

}  // namespace
}  // namespace kestrow
