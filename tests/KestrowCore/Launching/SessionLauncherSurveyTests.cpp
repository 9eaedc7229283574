/*
 * Checks how the launcher surveys live sessions, records their Remote Control names, tells the
 * application's processes from outside ones and looks up stored sessions. Each test builds a world
 * of scripted parts, fills its tables, then compares the launcher's answers or what the name store
 * received. Order matters in the name tests, because names are remembered from one survey to the
 * next. The ownership tests combine two tables: the hosted processes and the parent links that an
 * inspector reports.
 */
#include "KestrowCore/Launching/SessionLauncher.h"

#include "tests/KestrowCore/Launching/LauncherWorld.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

namespace kestrow::testing {
namespace {

using Recordings = NameStore::Recordings;

// Derives the session id from the pid, so named(10, ...) belongs to session s10 and records with
// different pids never share a session. Tests that need a shared session call record directly.
LiveSessionRecord named(std::int32_t pid, const std::string& bridge, const std::string& name) {
    auto result = record(pid, "s" + std::to_string(pid), bridge);
    result.name = name;
    result.nameFromUser = true;
    return result;
}

// The provider's callback captures this, so a copy of the world would still read the first one's
// records. Build it in place and keep it alive while a survey runs.
struct SurveyWorld : LauncherWorld {
    Locked<std::vector<LiveSessionRecord>> records;

    SurveyWorld() {
        // Copies the list under its lock and reports complete coverage, so a survey works on one
        // fixed snapshot even if show runs meanwhile on another thread.
        claude->onLiveSessions = [this] {
            return LiveSessionSurvey{records.withLock([](const std::vector<LiveSessionRecord>& all) { return all; }),
                                     LiveSessionSurvey::Coverage::complete()};
        };
    }
    void show(std::vector<LiveSessionRecord> now) {
        records.withLock([&](std::vector<LiveSessionRecord>& all) { all = std::move(now); });
    }
    // Forgets earlier recordings first, so the result holds this survey's recordings alone. The
    // launcher's own memory of names stays, which is why repeating an unchanged survey gives an
    // empty list.
    Recordings surveyRecording() {
        names->forget();
        launcher->survey();
        return names->recordings();
    }
};

// -- Remote Control names.

TEST(SessionLauncherNames, RecordsOnlyNewAndChangedNames) {
    SurveyWorld world;
    world.show({named(10, "bridge-a", "Parser"), named(11, "bridge-b", "Docs")});
    const auto first = world.surveyRecording();
    EXPECT_EQ(first.size(), 2u);
    EXPECT_EQ(world.names->remoteControlName("bridge-a", std::nullopt), "Parser") << "this computer: no machine";
    EXPECT_TRUE(world.surveyRecording().empty());

    world.show({named(10, "bridge-a", "Parser fix"), named(11, "bridge-b", "Docs")});
    EXPECT_EQ(world.surveyRecording(), (Recordings{{"bridge-a", "Parser fix"}}));
    EXPECT_EQ(world.names->remoteControlName("bridge-a", std::nullopt), "Parser fix");
}

TEST(SessionLauncherNames, AFailedRecordingIsTriedAgainAtTheNextSurvey) {
    SurveyWorld world;
    world.show({named(10, "bridge-a", "Parser")});
    world.surveyRecording();

    world.show({named(10, "bridge-a", "Parser fix"), named(11, "bridge-new", "Fresh")});
    world.names->failing = {"bridge-a", "bridge-new"};
    // A recording that fails must not be remembered as done; otherwise the next survey would see
    // no difference and the name would stay unrecorded.
    EXPECT_TRUE(world.surveyRecording().empty());
    world.names->failing.clear();
    const auto retried = world.surveyRecording();
    EXPECT_EQ(retried.size(), 2u) << "the changed name and the new entry are both recorded again";
    EXPECT_EQ(world.names->remoteControlName("bridge-a", std::nullopt), "Parser fix");
    EXPECT_EQ(world.names->remoteControlName("bridge-new", std::nullopt), "Fresh");
    EXPECT_TRUE(world.surveyRecording().empty());
}

TEST(SessionLauncherNames, EntriesOfAMachineThatDoesNotAnswerAreRemembered) {
    SurveyWorld world;
    const MachineID on = machine("m1");
    auto remote = std::make_shared<ScriptedProvider>(ProviderID::claude);
    auto inspector = std::make_shared<TableInspector>();
    remote->onLiveSessions = [] { return LiveSessionSurvey{{named(40, "bridge-m", "Remote")}, {}}; };
    world.registry->add({on, ProviderID::claude}, remote, {nullptr, nullptr, inspector, std::nullopt});
    EXPECT_EQ(world.surveyRecording(), (Recordings{{"bridge-m", "Remote"}}));
    EXPECT_EQ(world.names->remoteControlName("bridge-m", on), "Remote");

    // The provider still reports the same record; only its inspector falls silent. If the launcher
    // dropped the name during that survey, bridge-m would look new once the inspector answers
    // again and would be recorded twice.
    inspector->answering = false;
    EXPECT_TRUE(world.surveyRecording().empty());
    inspector->answering = true;
    EXPECT_TRUE(world.surveyRecording().empty()) << "the remembered name was carried while the machine was silent";
}

TEST(SessionLauncherNames, OnlyTheNewestOfOverlappingSurveysKeepsWhatItNoted) {
    SurveyWorld world;
    world.show({named(10, "bridge-a", "Old name")});
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = true;
    bool arrived = false;
    // Holds the older survey in the middle of recording. The wait releases the mutex, so the test
    // can see arrived and change holding; a later call finds holding false and returns at once.
    world.names->beforeRecording = [&](const std::string&) {
        std::unique_lock lock(mutex);
        if (!holding) return;
        arrived = true;
        changed.notify_all();
        changed.wait(lock, [&] { return !holding; });
    };
    auto older = std::async(std::launch::async, [&] { return world.launcher->survey(); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return arrived; }));
        holding = false;  // the newer survey records without waiting
    }
    // Shown after the older survey took its snapshot, so the two surveys disagree about bridge-a.
    world.show({named(10, "bridge-a", "New name")});
    world.launcher->survey();
    changed.notify_all();
    const LiveSurvey olderResult = older.get();
    EXPECT_EQ(olderResult.chosenNames.begin()->second, "Old name") << "the survey itself is returned unchanged";

    // Had the older survey, finishing last, replaced the memory with its old name, this survey
    // would see the new name as a change and record it.
    EXPECT_TRUE(world.surveyRecording().empty()) << "the newer survey's names are the remembered ones";
}

TEST(SessionLauncherSurvey, ReturnsTheGuardsSurvey) {
    SurveyWorld world;
    const ExecutionID own = ExecutionID::random();
    // Process 10 is hosted by the application and 11 is not, so the two records split into one own
    // execution and one identity elsewhere.
    world.hosting->agents.insert_or_assign(ProcessRef::local(10), own);
    world.show({named(10, "bridge-a", "Mine"), named(11, "bridge-b", "Theirs")});
    const LiveSurvey survey = world.launcher->survey();
    EXPECT_EQ(survey, world.launcher->launchGuard().survey(world.launcher->ownership()));
    EXPECT_TRUE(survey.own.contains(own));
    EXPECT_EQ(survey.elsewhere.identities.size(), 1u);
}

// -- Conversations running elsewhere.

TEST(SessionLauncherExternal, TheApplicationsOwnProcessesNeverCountAsOutside) {
    SurveyWorld world;
    world.hosting->agents.insert_or_assign(ProcessRef::local(10), ExecutionID::random());
    // Makes 12 a child of the hosted process 10, so it is excluded by descent while 10 is excluded
    // directly. All three records name session s1, which leaves 11 as the single outside one.
    world.inspector->parents[12] = 10;
    world.show({record(10, "s1"), record(11, "s1"), record(12, "s1")});
    const auto found = world.launcher->externalSessions(summary(ProviderID::claude, "s1"));
    ASSERT_EQ(found.sessions.size(), 1u);
    EXPECT_EQ(found.sessions[0].record.pid, 11);
    EXPECT_FALSE(world.launcher->stopExternal(ProcessRef::local(11), Date{}, std::nullopt));
}

// -- Process ownership.

TEST(SessionLauncherOwnership, OwnsAnExecutionsProcessAndItsDescendantsWithinTheLookLimit) {
    SurveyWorld world;
    const ExecutionID agent = ExecutionID::random();
    const ExecutionID console = ExecutionID::random();
    // Process 100 is entered as both an agent's and a console's; the first case below expects the
    // agent to win.
    world.hosting->agents.insert_or_assign(ProcessRef::local(100), agent);
    world.hosting->consoles.insert_or_assign(ProcessRef::local(100), console);
    world.hosting->consoles.insert_or_assign(ProcessRef::local(200), console);
    // 1000 is 63 generations below 100, 1001 is 64.
    for (std::int32_t pid = 1001; pid > 938; --pid) world.inspector->parents[pid] = pid - 1;
    // Joins the chain to the hosted process: 1000 needs 62 steps to reach 938 and one more to
    // reach 100, 63 in all. 1001 needs 64, which is past the limit, so it has no owner.
    world.inspector->parents[938] = 100;
    world.inspector->parents[300] = 1;
    const auto owner = world.launcher->ownership();
    const std::vector<std::pair<ProcessRef, std::optional<ExecutionID>>> cases{
        {ProcessRef::local(100), agent},          {ProcessRef::local(200), console},
        {ProcessRef::local(1000), agent},         {ProcessRef::local(1001), std::nullopt},
        {ProcessRef::local(300), std::nullopt},   {ProcessRef::local(1), std::nullopt},
        {ProcessRef::local(0), std::nullopt},     {ProcessRef::local(777), std::nullopt},
        {ProcessRef::remote(machine("m1"), 100), std::nullopt},
    };
    for (const auto& [process, expected] : cases) EXPECT_EQ(owner(process), expected) << process.description();
}

TEST(SessionLauncherOwnership, WithoutLiveExecutionsNoParentIsAskedFor) {
    SurveyWorld world;
    // The link exists, so missing data cannot explain the empty answer; the question counter shows
    // that the walk up the parents was not even begun.
    world.inspector->parents[12] = 10;
    EXPECT_EQ(world.launcher->ownership()(ProcessRef::local(12)), std::nullopt);
    EXPECT_EQ(world.inspector->parentQuestions, 0);
}

TEST(SessionLauncherOwnership, AMachinesProcessesAreTracedWithItsOwnInspectorOnly) {
    SurveyWorld world;
    const MachineID traced = machine("m1");
    const MachineID blind = machine("m2");
    auto inspector = std::make_shared<TableInspector>();
    inspector->parents[501] = 500;
    world.registry->add({traced, ProviderID::claude}, world.claude, {nullptr, nullptr, inspector, std::nullopt});
    world.registry->add({blind, ProviderID::claude}, world.claude, {nullptr, nullptr, nullptr, std::nullopt});
    const ExecutionID there = ExecutionID::random();
    const ExecutionID unseen = ExecutionID::random();
    world.hosting->agents.insert_or_assign(ProcessRef::remote(traced, 500), there);
    world.hosting->agents.insert_or_assign(ProcessRef::remote(blind, 600), unseen);
    // The local inspector gets the same link, so pid numbers alone would mislead: local 500 must
    // have no owner, as the hosted 500 is on the machine.
    world.inspector->parents[501] = 500;
    const auto owner = world.launcher->ownership();
    EXPECT_EQ(owner(ProcessRef::remote(traced, 501)), there);
    EXPECT_EQ(owner(ProcessRef::local(500)), std::nullopt);
    EXPECT_EQ(owner(ProcessRef::remote(blind, 600)), unseen);
    // Entered in the other machine's inspector, where a lookup for the blind machine must not find
    // it.
    inspector->parents[601] = 600;
    EXPECT_EQ(owner(ProcessRef::remote(blind, 601)), std::nullopt) << "no inspector: only the exact process";
    EXPECT_EQ(owner(ProcessRef::remote(blind, 500)), std::nullopt);
}

// -- Lookups.

TEST(SessionLauncherLookups, AnswerWhatTheStoreHoldsAndNothingWhenItFails) {
    SurveyWorld world;
    world.add(ProviderID::claude, "s1", [](DiscoveredSession& session) { session.conversationID = "thread-1"; });
    world.add(ProviderID::claude, "s2");
    const auto s1 = SessionKey::session(ProviderID::claude, "s1");
    const auto s2 = SessionKey::session(ProviderID::claude, "s2");
    EXPECT_EQ(world.launcher->thread(s1), "thread-1");
    EXPECT_EQ(world.launcher->thread(s2), std::nullopt);
    EXPECT_EQ(world.launcher->session(s1), world.store->session(s1));
    const auto unknown = SessionKey::session(ProviderID::claude, "unknown");
    EXPECT_EQ(world.launcher->thread(unknown), std::nullopt);
    // Many at once, in the keys' order, a key without a row answering none in its place.
    const std::vector<std::optional<SessionSummary>> together = world.launcher->sessions({s2, unknown, s1});
    ASSERT_EQ(together.size(), 3u);
    EXPECT_EQ(together[0], world.store->session(s2));
    EXPECT_EQ(together[0]->lastActivityAt, dateFromSecondsSince1970(1'700'000'000));
    EXPECT_EQ(together[1], std::nullopt);
    EXPECT_EQ(together[2]->conversationID, "thread-1");

    // From here the store fails. The lookups must turn that into empty answers rather than
    // exceptions, and sessions must still return one slot for each key.
    world.breakSessions();
    EXPECT_EQ(world.launcher->thread(s1), std::nullopt);
    EXPECT_EQ(world.launcher->session(s1), std::nullopt);
    EXPECT_EQ(world.launcher->newestSegment(s1), std::nullopt);
    EXPECT_EQ(world.launcher->sessions({s1, s2}), (std::vector<std::optional<SessionSummary>>(2)));
}

}  // namespace
}  // namespace kestrow::testing
