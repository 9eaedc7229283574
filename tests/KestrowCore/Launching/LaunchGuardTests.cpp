/*
 * Checks how LaunchGuard finds sessions that are already live, both for one listed session (check)
 * and for every registered instance at once (survey). GuardWorld joins scripted providers, which
 * supply the live records, with table inspectors, which supply arguments, parents and whether a
 * machine answers. For a machine the guard first runs the link's refresh, then looks at whether
 * the inspector answers, reads the provider and looks at the inspector again; a failure at any of
 * these steps discards the reading. What remains is matched by session or conversation, sorted by
 * owner and folded per execution.
 */
#include "KestrowCore/Launching/LaunchGuard.h"

#include "KestrowModel/RemoteError.h"
#include "tests/KestrowCore/Launching/LaunchingTestSupport.h"
#include "tests/support/LocalProviders.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace kestrow::testing {
namespace {

using Coverage = LiveSessionSurvey::Coverage;

using testing::localClaude;
using testing::localCodex;

// A registry of scripted providers over table inspectors; machines are added as the test needs.
struct GuardWorld {
    std::shared_ptr<ScriptedProvider> claude = std::make_shared<ScriptedProvider>(ProviderID::claude);
    std::shared_ptr<ScriptedProvider> codex = std::make_shared<ScriptedProvider>(ProviderID::codex);
    std::shared_ptr<TableInspector> local = std::make_shared<TableInspector>();
    // The registry starts with both providers on this computer, sharing the `local` inspector and
    // having no link. Tests that need an unregistered instance remove it again.
    std::shared_ptr<ProviderRegistry> registry = std::make_shared<ProviderRegistry>(
        std::vector<std::shared_ptr<const SessionProvider>>{claude, codex},
        ProviderRegistry::MachinePorts{nullptr, nullptr, local, std::nullopt});
    std::shared_ptr<StillClock> clock = std::make_shared<StillClock>();
    std::map<SessionKey, std::string> threads;
    // Every key the lookup was asked for, found or not, so that a test can count the questions as
    // well as the answers.
    std::vector<SessionKey> looked;

    // With `withThreads` false the lookup stays an empty function, and records are then matched by
    // what they carry themselves. The lookup writes to this world through `this`, so the guard
    // must not outlive it.
    LaunchGuard guard(bool withThreads = true) {
        LaunchGuard::ThreadLookup lookup;
        if (withThreads) {
            lookup = [this](const SessionKey& key) -> std::optional<std::string> {
                looked.push_back(key);
                auto found = threads.find(key);
                return found == threads.end() ? std::nullopt : std::optional<std::string>(found->second);
            };
        }
        return LaunchGuard(registry, clock, LaunchGuard::standardStopGrace, lookup);
    }

    // A machine instance with its own inspector and, when given, a link whose refresh runs `refresh`.
    std::shared_ptr<TableInspector> addMachine(const ProviderInstance& instance, std::shared_ptr<ScriptedProvider> provider,
                                               std::function<void()> refresh = nullptr) {
        auto inspector = std::make_shared<TableInspector>();
        std::optional<ProviderRegistry::MachineLink> link;
        // Without a refresh the instance gets no link at all, so nothing is refreshed before the
        // read. The link has no shell runner, since these tests run no script on the machine. The
        // returned inspector lets the test silence the machine later, even in the middle of a
        // read.
        if (refresh) link = ProviderRegistry::MachineLink{std::move(refresh), nullptr};
        registry->add(instance, std::move(provider), {nullptr, nullptr, inspector, link});
        return inspector;
    }
};

LiveSessionSurvey surveyOf(std::vector<LiveSessionRecord> records, Coverage coverage = Coverage::complete()) {
    return LiveSessionSurvey{std::move(records), std::move(coverage)};
}

// -- The check of one session.

TEST(LaunchGuardCheck, AnInstanceThatIsNotRegisteredIsNotAvailable) {
    GuardWorld world;
    // An instance that is gone from the registry gives no sessions and a coverage that names the
    // provider. Only for a machine is there also an unanswered reason, because this computer does
    // not have to connect first.
    world.registry->remove(localClaude);
    const auto here = world.guard().check(summary(ProviderID::claude, "s1"), LaunchGuard::OwnTest{});
    EXPECT_TRUE(here.sessions.empty());
    EXPECT_EQ(here.coverage, Coverage::unavailable("Claude Code is not available"));
    EXPECT_EQ(here.unansweredReason, std::nullopt);
    EXPECT_EQ(here.checkedAt, world.clock->now());

    const auto there = world.guard().check(summary(ProviderID::codex, "t1", std::nullopt, machine("m1")),
                                           LaunchGuard::OwnTest{});
    EXPECT_EQ(there.coverage, Coverage::unavailable("Codex is not available"));
    EXPECT_EQ(there.unansweredReason, "it has not connected");
}

TEST(LaunchGuardCheck, AFailedRefreshOfTheMachineGivesItsReasonInBothPlaces) {
    // Each error is turned into text a person can read. An empty detail falls back to a general
    // phrase, a given detail passes unchanged, and a time is shown in whole seconds without being
    // cut off: 2500 ms becomes 3 s, not 2 s.
    const std::vector<std::pair<RemoteError, std::string>> cases{
        {RemoteError::notConnected(), "it is not connected"},
        {RemoteError::unreachable(""), "it did not answer"},
        {RemoteError::unreachable("ssh: connect to host h: Connection refused"), "ssh: connect to host h: Connection refused"},
        {RemoteError::timedOut(std::chrono::milliseconds(2500)), "no answer within 3 s"},
        {RemoteError::refused("every channel is in use"), "every channel is in use"},
        {RemoteError::unreadable("the script did not start (exit 2)"), "the script did not start (exit 2)"},
    };
    for (const auto& [error, text] : cases) {
        GuardWorld world;
        const ProviderInstance instance{machine("m1"), ProviderID::claude};
        world.addMachine(instance, world.claude, [error] { throw error; });
        // The provider would report the very session that is asked about. An empty result thus
        // shows that a failed refresh stops the check from using records that may be out of date.
        world.claude->onLiveSessions = [] { return surveyOf({record(7, "s1")}); };
        const auto result = world.guard().check(summary(ProviderID::claude, "s1", std::nullopt, machine("m1")),
                                                LaunchGuard::OwnTest{});
        EXPECT_TRUE(result.sessions.empty()) << text;
        EXPECT_EQ(result.coverage, Coverage::unavailable(text));
        EXPECT_EQ(result.unansweredReason, text);
    }
    // Errors of other types are given by their own what() text.
    EXPECT_EQ(LaunchGuard::reason(std::runtime_error("the mirror is gone")), "the mirror is gone");
}

TEST(LaunchGuardCheck, AMachineThatIsNotAnsweringIsNotRead) {
    GuardWorld world;
    const ProviderInstance instance{machine("m1"), ProviderID::claude};
    // The refresh succeeds here, so the refusal comes from the inspector's state alone. The
    // provider must not even be asked, as its records would rest on an old snapshot.
    auto inspector = world.addMachine(instance, world.claude, [] {});
    inspector->answering = false;
    bool asked = false;
    world.claude->onLiveSessions = [&] {
        asked = true;
        return surveyOf({record(7, "s1")});
    };
    const auto result = world.guard().check(summary(ProviderID::claude, "s1", std::nullopt, machine("m1")),
                                            LaunchGuard::OwnTest{});
    EXPECT_FALSE(asked);
    EXPECT_EQ(result.unansweredReason, "it has not answered completely for more than three ticks");
    EXPECT_EQ(result.coverage, Coverage::unavailable("it has not answered completely for more than three ticks"));
}

TEST(LaunchGuardCheck, AMachineThatStopsAnsweringWhileItIsReadYieldsNothing) {
    GuardWorld world;
    const ProviderInstance instance{machine("m1"), ProviderID::claude};
    auto inspector = world.addMachine(instance, world.claude);
    world.claude->onLiveSessions = [&] {
        // The machine answers when the check begins and falls silent during the provider's read.
        // The record of s1 would match, yet it is dropped, so the guard has to look at the
        // inspector again after the read.
        inspector->answering = false;
        return surveyOf({record(7, "s1")});
    };
    const auto result = world.guard().check(summary(ProviderID::claude, "s1", std::nullopt, machine("m1")),
                                            LaunchGuard::OwnTest{});
    EXPECT_TRUE(result.sessions.empty());
    EXPECT_EQ(result.unansweredReason, "it stopped answering while it was being read");
}

TEST(LaunchGuardCheck, LeavesOutOwnProcessesButAlwaysReportsCodexsService) {
    GuardWorld world;
    world.local->argv[20] = {"/usr/local/bin/codex", "app-server", "--listen"};
    world.local->argv[21] = {"codex", "resume", "t1"};
    // All three records belong to t1 and the own-process test claims each one it is shown. Pid 20
    // is Codex's service by its arguments, a program named codex followed by app-server, and is
    // kept; 21 is a plain codex run and 22 has no known arguments, so both go to the test and are
    // left out.
    world.codex->onLiveSessions = [] { return surveyOf({record(20, "t1"), record(21, "t1"), record(22, "t1")}); };
    std::vector<ProcessRef> asked;
    const auto result = world.guard().check(summary(ProviderID::codex, "t1"), [&](const ProcessRef& process) {
        asked.push_back(process);
        return true;
    });
    ASSERT_EQ(result.sessions.size(), 1u);
    EXPECT_EQ(result.sessions[0].record.pid, 20);
    EXPECT_TRUE(result.sessions[0].isCodexService);
    EXPECT_EQ(asked, (std::vector<ProcessRef>{ProcessRef::local(21), ProcessRef::local(22)}))
        << "the service is never offered to the own-process test";
}

TEST(LaunchGuardCheck, MatchesBySessionIDOrByTheStoredConversationOfTheRecordsSession) {
    GuardWorld world;
    world.threads[SessionKey::session(ProviderID::claude, "s2")] = "c1";
    world.claude->onLiveSessions = [] {
        // The listed session is s1 with conversation c1. Pid 10 matches by session id, 11 because
        // the lookup turns s2 into c1, and 12 by the conversation it carries itself. For 13 the
        // lookup finds nothing, and 14 has no id to match by.
        return surveyOf({record(10, "s1"), record(11, "s2"), record(12, std::nullopt, "c1"), record(13, "s3"),
                         record(14)},
                        Coverage::partial(1, 6));
    };
    const auto listed = summary(ProviderID::claude, "s1", "c1");
    const auto result = world.guard().check(listed, LaunchGuard::OwnTest{});
    ASSERT_EQ(result.sessions.size(), 3u);
    EXPECT_EQ(result.sessions[0].match, ExternalSession::Match::sessionID);
    EXPECT_EQ(result.sessions[1].record.pid, 11);
    EXPECT_EQ(result.sessions[1].match, ExternalSession::Match::conversationID);
    EXPECT_EQ(result.sessions[2].record.pid, 12);
    EXPECT_EQ(result.coverage, Coverage::partial(1, 6)) << "the provider's coverage passes unchanged";
    EXPECT_EQ(result.unansweredReason, std::nullopt);
    // The lookup is asked about s1, s2 and s3. Pid 12 already has its conversation and 14 has no
    // session id to ask with.
    EXPECT_EQ(world.looked.size(), 3u) << "looked up for the records with a session id and no conversation id";

    // Without the lookup s2 cannot be tied to c1, so pid 11 falls out while 10 and 12 stay.
    const auto withoutLookup = world.guard(false).check(listed, LaunchGuard::OwnTest{});
    ASSERT_EQ(withoutLookup.sessions.size(), 2u);
    EXPECT_EQ(withoutLookup.sessions[1].record.pid, 12);
}

TEST(LaunchGuardCheck, TheConversationLookupIsQualifiedByTheMachine) {
    GuardWorld world;
    const ProviderInstance instance{machine("m1"), ProviderID::claude};
    world.addMachine(instance, world.claude);
    world.claude->onLiveSessions = [] { return surveyOf({record(7, "s2")}); };
    // The conversation is stored solely under the key qualified with m1. A lookup with the plain
    // key would find nothing, and the session below would be missing.
    world.threads[SessionKey::session(ProviderID::claude, "s2").qualified(machine("m1"))] = "c1";
    const auto result = world.guard().check(summary(ProviderID::claude, "s1", "c1", machine("m1")),
                                            LaunchGuard::OwnTest{});
    ASSERT_EQ(result.sessions.size(), 1u);
    EXPECT_EQ(result.sessions[0].instance, instance);
}

TEST(LaunchGuardCheck, IgnoringProcessIDsCountsOnlyThisComputersProcessesAsOwn) {
    GuardWorld world;
    world.claude->onLiveSessions = [] { return surveyOf({record(7, "s1"), record(8, "s1")}); };
    // Of the pids 7 and 8 the given set takes out 7, which leaves one session.
    EXPECT_EQ(world.guard().check(summary(ProviderID::claude, "s1"), std::set<std::int32_t>{7}).sessions.size(), 1u);

    const ProviderInstance instance{machine("m1"), ProviderID::claude};
    auto remote = std::make_shared<ScriptedProvider>(ProviderID::claude);
    remote->onLiveSessions = world.claude->onLiveSessions;
    // The same two records now come from m1. Pid 7 there is a different process from pid 7 here,
    // so the set takes out neither and both sessions stay.
    world.addMachine(instance, remote);
    EXPECT_EQ(world.guard()
                  .check(summary(ProviderID::claude, "s1", std::nullopt, machine("m1")), std::set<std::int32_t>{7})
                  .sessions.size(),
              2u);
}

// -- The survey of every live conversation.

TEST(LaunchGuardSurvey, MachinesThatDoNotAnswerAreUnansweredAndThisComputerNeverIs) {
    GuardWorld world;
    // This computer's register fails as well, yet localClaude must not appear among the
    // unanswered; its failure shows in the coverage of its register instead.
    world.claude->onLiveSessions = [] { return LiveSessionSurvey::unavailable("the register could not be read"); };
    const ProviderInstance silent{machine("m1"), ProviderID::claude};
    const ProviderInstance unavailable{machine("m2"), ProviderID::claude};
    const ProviderInstance dropping{machine("m3"), ProviderID::claude};
    auto silentProvider = std::make_shared<ScriptedProvider>();
    bool silentAsked = false;
    silentProvider->onLiveSessions = [&] {
        silentAsked = true;
        return LiveSessionSurvey{};
    };
    // m1 is silent from the start and must not be asked. m2 answers, but its provider has no
    // register to read. m3 falls silent during the read, after its provider has already produced a
    // record.
    world.addMachine(silent, silentProvider)->answering = false;
    auto unavailableProvider = std::make_shared<ScriptedProvider>();
    unavailableProvider->onLiveSessions = [] { return LiveSessionSurvey::unavailable("no domain yet"); };
    world.addMachine(unavailable, unavailableProvider);
    auto droppingProvider = std::make_shared<ScriptedProvider>();
    auto droppingInspector = world.addMachine(dropping, droppingProvider);
    droppingProvider->onLiveSessions = [&] {
        droppingInspector->answering = false;
        return surveyOf({record(5, "gone", "bridge-gone")});
    };

    const auto result = world.guard().survey([](const ProcessRef&) { return std::nullopt; });
    EXPECT_FALSE(silentAsked);
    // All three machines count as unanswered, but m2 did answer and is therefore no silent
    // computer. It also keeps a register with its reason, whereas m1 and m3 have none.
    EXPECT_EQ(result.unanswered, (std::unordered_set<ProviderInstance>{silent, unavailable, dropping}));
    EXPECT_EQ(result.silentComputers(), (std::unordered_set<ProviderInstance>{silent, dropping}))
        << "a computer that answered is no silent one, whatever its register said";
    EXPECT_FALSE(result.registers.contains(silent));
    EXPECT_FALSE(result.registers.contains(dropping));
    EXPECT_TRUE(result.entries.empty()) << "nothing of a dropped read reaches the result";
    EXPECT_EQ(result.registers.at(unavailable).coverage, Coverage::unavailable("no domain yet"));
    EXPECT_EQ(result.registers.at(localClaude).coverage, Coverage::unavailable("the register could not be read"));
    EXPECT_TRUE(result.elsewhere.unknown.empty());
}

TEST(LaunchGuardSurvey, ARegistryWithoutInstancesYieldsTheEmptySurvey) {
    GuardWorld world;
    world.registry->remove(localClaude);
    world.registry->remove(localCodex);
    // With nothing registered the result equals a default one, so callers need no special case for
    // it.
    EXPECT_EQ(world.guard().survey([](const ProcessRef&) { return std::nullopt; }), LiveSurvey{});
}

TEST(LaunchGuardSurvey, TiesRecordsToExecutionsAndFoldsWhatTheirRecordsSay) {
    GuardWorld world;
    const ExecutionID first = ExecutionID::random();
    const ExecutionID second = ExecutionID::random();
    // Record 11 carries no conversation of its own, so "stored" can reach the result by way of
    // this lookup alone.
    world.threads[SessionKey::session(ProviderID::claude, "s2")] = "stored";

    // The four records differ on purpose. 10 states everything, 11 has a status the guard does not
    // know, 12 has neither session id nor status, and 13 belongs to no execution of ours.
    auto busy = record(10, "s1", "bridge-1");
    busy.status = LiveSessionRecord::Status::busy;
    busy.version = "2.0.1";
    busy.name = "Fix the parser";
    busy.nameFromUser = true;
    auto strange = record(11, "s2");
    strange.unrecognizedStatus = "thinking";
    strange.version = "2.0.2";
    auto silent = record(12, std::nullopt, "bridge-3");
    // Neither flag is set for this name, so it is not a chosen one and must not be reported.
    // Record 13 below has the opposite trouble: a hook chose its name, but the name is empty.
    silent.name = "picked by the agent";
    auto foreign = record(13, "s4", "bridge-4");
    foreign.name = "";
    foreign.nameFromHook = true;
    world.claude->onLiveSessions = [=] { return surveyOf({busy, strange, silent, foreign}); };

    std::vector<ProcessRef> asked;
    const auto result = world.guard().survey([&](const ProcessRef& process) -> std::optional<ExecutionID> {
        asked.push_back(process);
        // Two records share the first execution, which makes the survey fold them into one set of
        // conversations and one version.
        if (process.pid() == 10 || process.pid() == 11) return first;
        if (process.pid() == 12) return second;
        return std::nullopt;
    });

    EXPECT_EQ(asked.size(), 4u) << "the owner is asked once per record";
    EXPECT_EQ(result.own.at(first),
              (std::unordered_set<LiveConversation>{{localClaude, "s1", "bridge-1"}, {localClaude, "s2", "stored"}}));
    EXPECT_EQ(result.own.at(second), (std::unordered_set<LiveConversation>{{localClaude, std::nullopt, "bridge-3"}}));
    EXPECT_EQ(result.elsewhere.identities, (std::unordered_set<LiveConversation>{{localClaude, "s4", "bridge-4"}}));

    const RegisterReading& reading = result.registers.at(localClaude);
    EXPECT_EQ(reading.unrecognizedStatuses, (std::unordered_map<ExecutionID, std::string>{{first, "thinking"}}));
    EXPECT_EQ(reading.versions.at(first), "2.0.2") << "the later record's version is kept";
    // The second execution is in both sets because its one record, 12, has no session id and no
    // status. The first stays out of the second set although record 11's status is unknown: an
    // unrecognized status still counts as stated.
    EXPECT_EQ(reading.unidentified, (std::unordered_set<ExecutionID>{second}));
    EXPECT_EQ(reading.unstated, (std::unordered_set<ExecutionID>{second}));
    EXPECT_EQ(result.registerBridges.at(first), (std::unordered_set<std::string>{"bridge-1", "stored"}));

    // Entries cover all four records, also the foreign 13, while registerBridges above lists
    // conversations by the execution that owns them.
    EXPECT_EQ(result.entries, (std::unordered_set<RemoteControlEntry>{{std::nullopt, "bridge-1"},
                                                                       {std::nullopt, "stored"},
                                                                       {std::nullopt, "bridge-3"},
                                                                       {std::nullopt, "bridge-4"}}));
    EXPECT_EQ(result.chosenNames, (std::unordered_map<RemoteControlEntry, std::string>{
                                      {{std::nullopt, "bridge-1"}, "Fix the parser"}}))
        << "only names the user or a hook chose, and never an empty one";
    // The Codex provider was given no records. It was still read, so its register is present and
    // equal to a default one.
    EXPECT_EQ(result.registers.at(localCodex), RegisterReading{});
}

TEST(LaunchGuardSurvey, CodexsServiceRunsElsewhereWithoutAskingTheOwner) {
    GuardWorld world;
    // The service is also recognised when node runs it: here the program is node and the script
    // codex.js stands before app-server.
    world.local->argv[30] = {"node", "/opt/codex/bin/codex.js", "app-server"};
    world.codex->onLiveSessions = [] { return surveyOf({record(30, "t1"), record(31, "t2")}); };
    const ExecutionID execution = ExecutionID::random();
    std::vector<std::int32_t> asked;
    const auto result = world.guard().survey([&](const ProcessRef& process) {
        asked.push_back(process.pid());
        return std::optional<ExecutionID>(execution);
    });
    // The owner function would claim every process, so asking it about pid 30 would wrongly make
    // the service part of the execution. Its session t1 is listed elsewhere instead, and t2 alone
    // is owned.
    EXPECT_EQ(asked, (std::vector<std::int32_t>{31}));
    EXPECT_EQ(result.elsewhere.identities, (std::unordered_set<LiveConversation>{{localCodex, "t1", std::nullopt}}));
    EXPECT_EQ(result.own.at(execution), (std::unordered_set<LiveConversation>{{localCodex, "t2", std::nullopt}}));
}

TEST(LaunchGuardSurvey, AProcessRunByAnotherSessionOfItsExecutionIsNotCountedAsItsOwn) {
    GuardWorld world;
    const ExecutionID execution = ExecutionID::random();
    // Pid 41 was started by 40, and the owner function gives both the same execution. The child is
    // a session run inside the parent's, so counting it would give the execution a conversation
    // that is not its own.
    world.local->parents = {{41, 40}, {40, 1}};
    world.claude->onLiveSessions = [] { return surveyOf({record(40, "parent"), record(41, "child", "child-bridge")}); };
    const auto result = world.guard().survey([&](const ProcessRef&) { return std::optional<ExecutionID>(execution); });
    EXPECT_EQ(result.own.at(execution), (std::unordered_set<LiveConversation>{{localClaude, "parent", std::nullopt}}));
    // The child's bridge is still known as an entry, but it is not attributed to the execution.
    EXPECT_TRUE(result.entries.contains({std::nullopt, "child-bridge"}));
    EXPECT_FALSE(result.registerBridges.contains(execution));
}

TEST(LaunchGuardSurvey, RunBySessionsLooksAtNoMoreThanSixtyFourAncestors) {
    auto inspector = std::make_shared<TableInspector>();
    const ExecutionID execution = ExecutionID::random();
    auto chain = [&](std::int32_t depth) {
        // The inspector is shared by both calls, so the links of the first chain must go before a
        // chain of another depth is built.
        inspector->parents.clear();
        // Each pid has the next higher one as its parent. A depth of 64 gives 1000 to 1064, where
        // 1064 is the 64th ancestor of 1000.
        for (std::int32_t pid = 1000; pid < 1000 + depth; ++pid) inspector->parents[pid] = pid + 1;
        const std::int32_t top = 1000 + depth;
        inspector->parents[top] = 1;
        LaunchGuard::RegisterRows group{localClaude, Coverage::complete(), inspector, {}};
        // Only the two ends of the chain are sessions, both of one execution. The processes
        // between them have no rows, so the walk has to pass through them to reach the top.
        for (std::int32_t pid : {1000, top}) {
            group.rows.push_back({record(pid), LiveConversation{localClaude, std::to_string(pid), std::nullopt}, execution});
        }
        return LaunchGuard::ranBySessions({group});
    };
    // At depth 64 the last permitted step reaches pid 1064, so 1000 counts as run by another
    // session. At 65 the top is 1065, one step too far, and nothing is found. The limit also ends
    // the walk if parents ever form a loop.
    EXPECT_EQ(chain(64), (std::unordered_set<ProcessRef>{ProcessRef::local(1000)}));
    EXPECT_TRUE(chain(65).empty());
}

// Of two records of one execution: a report that asks the person outranks plain ones, the first
// such staying; among plain ones the working state outranks waiting, in either order.
TEST(LaunchGuardSurvey, AReportThatAsksThePersonOutranksTheWorkingStateWhichOutranksWaiting) {
    const ReportedActivity working{SessionState::working};
    const ReportedActivity waiting{SessionState::waitingForInput};
    const ReportedActivity permission{SessionState::working, ReportedActivity::Request::permission};
    const ReportedActivity question{SessionState::waitingForInput, ReportedActivity::Request::question};
    struct Case {
        ReportedActivity first;
        ReportedActivity second;
        ReportedActivity kept;
    };
    // Each row gives the first record's report, the second's and the one kept. Where both ask the
    // person, as in question then permission, the first stays; in the other rows the stronger
    // report wins from either place.
    const std::vector<Case> cases{
        {working, waiting, working},       {waiting, working, working},   {working, permission, permission},
        {permission, working, permission}, {waiting, question, question}, {question, permission, question},
    };
    for (const auto& c : cases) {
        GuardWorld world;
        auto first = record(50, "a");
        first.reportedActivity = c.first;
        auto second = record(51, "b");
        second.reportedActivity = c.second;
        world.codex->onLiveSessions = [=] { return surveyOf({first, second}); };
        const ExecutionID execution = ExecutionID::random();
        const auto result = world.guard().survey([&](const ProcessRef&) { return std::optional<ExecutionID>(execution); });
        // The message is the index of the case. It works only because `c` is a reference into
        // `cases`; a copy would have an unrelated address.
        EXPECT_EQ(result.activity.at(execution), c.kept) << &c - cases.data();
    }
}

}  // namespace
}  // namespace kestrow::testing
