/*
 * Checks, against a test machine reached over SSH, how sessions started there outside the
 * application are surveyed. The fixture builds a store, a registry and an indexer on this computer
 * and hands them to the machine service, which registers the machine's Claude Code provider in
 * that registry. Each test waits for that entry, starts agents through its remote runner, then
 * refreshes the link and surveys again until the result settles. The launch guard is built on the
 * same registry, so it must reach the same answer by itself. Nothing can run on the machine until
 * the entry is there.
 */
#include "KestrowCore/Indexing/Indexer.h"
#include "KestrowCore/Launching/LaunchGuard.h"
#include "KestrowCore/Mirror/Mirror.h"
#include "KestrowCore/Remote/MachineHosting.h"
#include "KestrowCore/Remote/RemoteMachines.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowProviders/MachineProviders.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMachine.h"

#include <gtest/gtest.h>

#include <functional>

#include <pwd.h>

namespace kestrow::testing {
namespace {

using namespace std::chrono_literals;

// Sessions are not held there in this test: the agent runs outside the application.
class NoHosting final : public MachineHosting {
public:
    void machineConnected(const RemoteHostLink&, const RemoteHostedListing&) override {}
    void machineDisconnected(const MachineID&) override {}
    // Empty for every machine, so no session there is reported as held by the application.
    std::vector<SessionKey> runningSessions(const MachineID&) const override { return {}; }
    void machineRemoved(const MachineID&, bool, const std::optional<RemoteRemovalReach>&) override {}
};

// The machine service as the program makes it (a mirror per machine, the machine's own agent
// providers over it), connected to the test machine.
struct MachineLiveSessions : ::testing::Test {
    // A skip returns from here with the machine and the service still unset. GoogleTest runs
    // TearDown even then, so that must work on a fixture only half made.
    void SetUp() override {
        if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
        testMachine.emplace();
        // The user id is looked up in this computer's user database: 1000, say, ends the identity
        // with ":uid:1000".
        const std::string identity =
            "linux:" + testMachine->machineID() + ":uid:" + std::to_string(::getpwnam(TestMachine::user)->pw_uid);
        machine.emplace(Machine{MachineID::fromIdentity(identity), identity, "box", testMachine->destination(), "", true});
        store->saveMachine(*machine);
        indexer->start();

        // Clocks and pauses are the real ones here, so the tests wait for a state with a deadline
        // instead of moving time forward.
        RemoteMachines::Parameters parameters;
        parameters.configuration = {MachineFiles(dir / "support"), testMachine->controlDirectory(), testMachine->ssh(),
                                    dir / "ssh-config", false, std::string("0123456789ab")};
        parameters.store = store;
        parameters.registry = registry;
        parameters.indexer = indexer;
        parameters.resolvers = std::make_shared<MachineProjectResolvers>();
        parameters.mirrors = Mirror::factory(Mirror::Tuning::standard());
        parameters.providers = MachineProviders::factory();
        parameters.environment = [] { return Command::Environment{}; };
        parameters.local = std::make_shared<SystemCommandRunner>(500ms);
        parameters.clock = std::make_shared<SystemWallClock>();
        parameters.sleep = [](Duration pause) { SystemContinuousClock().sleep(pause); };
        // Differs from the test machine's identity, which also carries a user id part.
        parameters.thisComputer = [] { return std::optional<std::string>("linux:0123"); };
        parameters.hosting = std::make_shared<NoHosting>();
        parameters.continuousClock = std::make_shared<SystemContinuousClock>();
        // The parameters are moved away here, so each must be set before this line.
        service = RemoteMachines::make(std::move(parameters));
        service->start();
    }

    void TearDown() override {
        // The agents are killed while the service still stands, because onMachine finds its runner
        // through the registered entry. The closing "true" lets the script succeed for an agent
        // that has already ended. After a skip the list is empty and nothing is run.
        for (int agent : agents) onMachine("kill " + std::to_string(agent) + " 2>/dev/null; true");
        service.reset();
        if (indexer) indexer->stopAndSettle();
    }

    // Runs a script on the machine and returns what it printed. The exit status is not looked at,
    // so a script must print whatever its caller needs to know. Throws when the registry has no
    // entry with a link and a runner, so call claudeThere first.
    std::string onMachine(const std::string& script) {
        const auto entry = registry->entry(ProviderInstance{machine->id, ProviderID::claude});
        const auto runner = entry && entry->ports.link ? entry->ports.link->remote : nullptr;
        if (!runner) throw std::runtime_error("the machine is not connected");
        return stringOf(runner->run(RemoteScript::make(script, RemoteToken::make("KESTROW_")), 20s, 1 << 20).output);
    }

    // A Claude Code session started there outside the application, as a person starts one; its
    // register entry is written whole when this returns.
    int startAgent(const std::string& session) {
        // The shell puts the agent in the background and prints its process id. A background child
        // of a script leads no process group, so setsid becomes the agent instead of forking, and
        // the printed id is the agent's own. All three streams are redirected so that the agent
        // does not keep the remote command's output open.
        const int pid = std::stoi(onMachine(
            "cd \"$XDG_CACHE_HOME\" && { setsid \"$HOME/.local/bin/claude\" --session-id " + session +
            " </dev/null >/dev/null 2>&1 & echo $!; }"));
        // Noted before the wait below, which can throw, so that TearDown still ends the agent.
        agents.push_back(pid);
        // Looks up to 200 times, 0.05 seconds apart, so for about 10 seconds.
        onMachine("for i in $(seq 200); do grep -q pidDomain \"$CLAUDE_CONFIG_DIR/sessions/" + std::to_string(pid) +
                  ".json\" 2>/dev/null && break; sleep 0.05; done");
        return pid;
    }

    // The machine's Claude Code instance, once the connect registered it over the mirror.
    std::optional<ProviderRegistry::Entry> claudeThere() {
        std::optional<ProviderRegistry::Entry> found;
        // Being registered is not enough: the tests also refresh through the link and ask the
        // process inspector about agents, so both must be present and the inspector answering. The
        // order of the checks keeps a missing one from being called.
        eventually(
            [&] {
                found = registry->entry(ProviderInstance{machine->id, ProviderID::claude});
                return found && found->ports.link && found->ports.processInspector &&
                       found->ports.processInspector->isAnswering();
            },
            90s);
        return found;
    }

    // Members are made in this order and destroyed in reverse. The folder comes first because the
    // store opens its database inside it, and the store and registry come before the indexer that
    // is built from them.
    TempDir dir{"machine-live"};
    std::optional<TestMachine> testMachine;
    std::optional<Machine> machine;
    std::shared_ptr<SQLiteSessionStore> store = std::make_shared<SQLiteSessionStore>(
        KestrowDatabase::open(dir / "kestrow.sqlite"), std::make_shared<SystemWallClock>());
    // Starts with no providers, so no session of this computer can turn up in a survey.
    std::shared_ptr<ProviderRegistry> registry = std::make_shared<ProviderRegistry>(
        std::vector<std::shared_ptr<const SessionProvider>>{},
        ProviderRegistry::MachinePorts{std::make_shared<SystemFileSystem>(), std::make_shared<SystemFileWatcher>(50ms),
                                       std::make_shared<SystemProcessInspector>()});
    std::shared_ptr<Indexer> indexer = Indexer::make(
        store, registry,
        std::make_shared<ProjectResolver>(std::make_shared<SystemCommandRunner>(500ms), std::make_shared<SystemFileSystem>(),
                                          GitCommands(std::nullopt, {}, {})),
        nullptr, std::make_shared<SystemContinuousClock>());
    std::shared_ptr<RemoteMachines> service;
    // Process ids on the machine, not on this computer.
    std::vector<int> agents;
};

// A Claude Code session started on the computer outside the application registers itself as the
// real agent does, in the machine's own process-id domain: the machine's register is read whole,
// the session is proven running there, and resuming it meets the running one, as on this computer.
TEST_F(MachineLiveSessions, AClaudeSessionRunningThereIsProvenFromItsRegisterAndMetByAResume) {
    const auto entry = claudeThere();
    ASSERT_TRUE(entry) << "the machine's Claude Code never answered";
    const std::string session = "4f7d2a10-0000-4000-8000-00000000e2e1";
    const int agent = startAgent(session);

    // Kept outside the polling so that the last survey serves the checks and the failure message.
    LiveSessionSurvey live;
    const bool proven = eventually(
        [&] {
            // The provider reads the machine's files through its mirror, so each try asks for a
            // refresh before it surveys.
            entry->ports.link->refresh();
            live = entry->provider->liveSessions();
            return !live.records.empty();
        },
        90s);
    // The streamed parts are evaluated only when the assertion fails, so the register is fetched
    // from the machine only then.
    ASSERT_TRUE(proven) << "the session was never proven running there: "
                        << live.coverage.shortfall().value_or("the register was read whole") << "; its register there: "
                        << onMachine("cat \"$CLAUDE_CONFIG_DIR\"/sessions/*.json") << "; roots here: "
                        << (entry->provider->storageRoots().empty() ? std::string("none") : entry->provider->storageRoots().front().string())
                        << "; its ticks as the machine reports them: "
                        << entry->ports.processInspector->startTicks(agent).value_or(0);
    EXPECT_EQ(live.coverage, LiveSessionSurvey::Coverage::complete()) << live.coverage.shortfall().value_or("");
    ASSERT_EQ(live.records.size(), 1u);
    EXPECT_EQ(live.records[0].pid, agent);
    EXPECT_EQ(live.records[0].sessionID, session);

    const LaunchGuard guard(registry, std::make_shared<SystemWallClock>(), LaunchGuard::standardStopGrace,
                            [](const SessionKey&) { return std::optional<std::string>(); });
    // The key has to carry the machine's id; without it, it would name a session of this computer.
    SessionSummary summary{SessionKey::session(ProviderID::claude, session).qualified(machine->id)};
    summary.provider = ProviderID::claude;
    const ExternalSessionSurvey met = guard.check(summary, [](const ProcessRef&) { return false; });
    // The reason is dereferenced only on failure, which is when it holds a value.
    EXPECT_FALSE(met.unansweredReason) << *met.unansweredReason;
    EXPECT_EQ(met.coverage, LiveSessionSurvey::Coverage::complete()) << met.coverage.shortfall().value_or("");
    ASSERT_EQ(met.sessions.size(), 1u) << "a resume there would start a second agent on the same conversation";
    EXPECT_EQ(met.sessions[0].record.pid, agent);

    // The callback ties no process to an execution, so the session is expected under "elsewhere".
    const LiveSurvey running = guard.survey([](const ProcessRef&) { return std::optional<ExecutionID>(); });
    const auto reading = running.registers.find(ProviderInstance{machine->id, ProviderID::claude});
    ASSERT_NE(reading, running.registers.end());
    EXPECT_EQ(reading->second.coverage, LiveSessionSurvey::Coverage::complete());
    EXPECT_EQ(running.elsewhere.identities.size(), 1u) << "the session is shown running outside the application";
}

// Entries torn there (an agent killed while writing its entry, a full disk) are judged by the
// machine's own process table, as this computer's are by its own: one named after a process that
// does not run there is passed over and counted nowhere, so a resume there is not held up by it;
// one named after an agent running there leaves the survey partial, counted among the entries
// that could be running.
TEST_F(MachineLiveSessions, ATornEntryThereIsPassedOverWhenTheMachineRunsNoSuchProcess) {
    const auto entry = claudeThere();
    ASSERT_TRUE(entry) << "the machine's Claude Code never answered";
    const std::string session = "4f7d2a10-0000-4000-8000-00000000e2e2";
    const int whole = startAgent(session);
    // 4999999 is above the largest process id a Linux kernel gives.
    onMachine("printf '{\"pid\":4999999,\"sessionId\":\"0000' > \"$CLAUDE_CONFIG_DIR/sessions/4999999.json\"");

    // Refreshes and surveys until the given condition holds or 90 seconds pass. It returns the
    // last survey either way, so callers check the condition again.
    const auto surveyedWhen = [&](const std::function<bool(const LiveSessionSurvey&)>& settled) {
        LiveSessionSurvey live;
        eventually(
            [&] {
                entry->ports.link->refresh();
                live = entry->provider->liveSessions();
                return settled(live);
            },
            90s);
        return live;
    };
    // Leaves the coverage out on purpose: the same condition is used while the survey is complete
    // and later while it is partial.
    const auto provenWhole = [&](const LiveSessionSurvey& live) {
        return live.records.size() == 1 && live.records[0].pid == whole;
    };
    const LaunchGuard guard(registry, std::make_shared<SystemWallClock>(), LaunchGuard::standardStopGrace,
                            [](const SessionKey&) { return std::optional<std::string>(); });
    SessionSummary summary{SessionKey::session(ProviderID::claude, session).qualified(machine->id)};
    summary.provider = ProviderID::claude;

    const LiveSessionSurvey passedOver = surveyedWhen(provenWhole);
    ASSERT_TRUE(provenWhole(passedOver)) << passedOver.coverage.shortfall().value_or("the register was read whole");
    EXPECT_EQ(passedOver.coverage, LiveSessionSurvey::Coverage::complete()) << passedOver.coverage.shortfall().value_or("");
    const ExternalSessionSurvey met = guard.check(summary, [](const ProcessRef&) { return false; });
    EXPECT_FALSE(met.unansweredReason) << *met.unansweredReason;
    EXPECT_EQ(met.coverage, LiveSessionSurvey::Coverage::complete()) << met.coverage.shortfall().value_or("");
    ASSERT_EQ(met.sessions.size(), 1u);
    EXPECT_EQ(met.sessions[0].record.pid, whole);

    const int torn = startAgent("4f7d2a10-0000-4000-8000-00000000e2e3");
    // The process must be visible to the inspector before its entry is torn. Otherwise the entry
    // would be judged like the first torn one, as naming a process that does not run, and be
    // passed over.
    ASSERT_TRUE(eventually([&] { return entry->ports.processInspector->startTicks(torn).has_value(); }, 90s))
        << "the machine never reported the second agent";
    // Overwrites the agent's whole entry. What is left has no process id in it, so only the file
    // name still tells which process it belongs to.
    onMachine("printf '{\"pid\":' > \"$CLAUDE_CONFIG_DIR/sessions/" + std::to_string(torn) + ".json\"");
    // The coverage is part of the condition because one proven record with complete coverage is
    // also what a survey shows before the second agent's entry has reached the mirror.
    const LiveSessionSurvey partial = surveyedWhen([&](const LiveSessionSurvey& live) {
        return provenWhole(live) && live.coverage != LiveSessionSurvey::Coverage::complete();
    });
    const auto* counted = std::get_if<LiveSessionSurvey::Coverage::Partial>(&partial.coverage.value);
    ASSERT_TRUE(counted) << partial.coverage.shortfall().value_or("the register was read whole");
    // Two entries count: the first agent's, which is proven, and the second agent's torn one,
    // which is the one missing. Had 4999999 been counted as well, this would read 2 of 3.
    EXPECT_EQ(counted->missing, 1);
    EXPECT_EQ(counted->of, 2) << "the entry passed over is not among the running sessions";
    ASSERT_EQ(counted->unreadEntries.size(), 1u);
    // The leading slash makes the whole file name match, so 123 is not mistaken for the end of
    // 9123.
    EXPECT_TRUE(counted->unreadEntries[0].ends_with("/" + std::to_string(torn) + ".json")) << counted->unreadEntries[0];
    EXPECT_TRUE(guard.check(summary, [](const ProcessRef&) { return false; })
                    .coverage.shortfall()
                    .value_or("")
                    .starts_with("1 of the 2 running sessions the agent registers could not be checked"));
}

}  // namespace
}  // namespace kestrow::testing
