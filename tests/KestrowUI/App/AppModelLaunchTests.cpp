/*
 * Drives AppModel's session starts and its views of conversations running in tmux through a real
 * SessionRunner, with a fake session store behind the model. Each test gives the runner only the
 * collaborators its path needs, makes and restores a model over it, then calls
 * sessionStarts().start or sessionResumes().openHere. The outcome arrives later through observable
 * values, so the tests turn the event loop with qWaitFor before they look. What must hold at once,
 * such as the sheet closing, is checked before the first wait.
 */
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowUI/Usage/UsageCounters.h"
#include "tests/KestrowCore/Hosting/ProcessManagerTestSupport.h"
#include "tests/KestrowCore/Launching/LauncherWorld.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/support/TmuxHarness.h"

namespace kestrow {
namespace {

using namespace testing::appmodel;

// A new session through the real launcher: the tab opens on the provisional summary, the
// memberships are written in the given order a millisecond apart, and a failed one is shown.
TEST(AppModelLaunch, AStartedSessionOpensWritesItsMembershipsInOrderAndShowsAFailedOne) {
    testing::LauncherWorld world;
    // With a preset session id the second entry of world.uuids becomes the session's own id, which
    // is why its key can be written out below.
    world.claude->setUsable(ProviderCapabilities::presetSessionID);
    // The launcher takes the execution's id first, then the session's.
    world.uuids = {testing::uuid("11111111-2222-4333-8444-555555555555"), testing::uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee")};
    SessionRunner::Collaborators collaborators;
    collaborators.launcher = world.launcher;
    auto runner = std::make_shared<SessionRunner>(std::move(collaborators));
    Fixture f;
    // The middle of the three memberships fails, so the test sees both that C is still written
    // after it and that the failure is reported.
    f.store->failMembershipOf = {"B"};
    auto m = AppModel::make(AppModel::Services{f.store, runner, f.wallClock, f.timers, WindowID::primary(),
                                               f.openSessions, nullptr, f.machines});
    Fixture::restored(m);
    m->newSession().newSessionVisible.set(true);
    const UserProjectID a{"A"}, b{"B"}, c{"C"}, out{"K"};

    // The third argument names the projects to join and the fourth those to stay out of; they
    // reach the store as memberships marked true and false.
    m->sessionStarts().start(world.folder.path(), {std::nullopt, ProviderID::claude}, {a, b, c}, {out});
    EXPECT_FALSE(m->newSession().newSessionVisible.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->notices().launchFailure.get().has_value(); }, 10000));

    const auto started = SessionKey::session(ProviderID::claude, "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    ASSERT_TRUE(m->windowSessions().openSession());
    EXPECT_EQ(m->windowSessions().openSession()->key, started) << m->windowSessions().openSession()->key.rawValue();
    EXPECT_EQ(m->windowSessions().openSession()->displayName, "New Claude Code session");
    // The provisional summary lists all three projects, B included, although B's write to the
    // store fails.
    EXPECT_EQ(m->windowSessions().openSession()->userProjects, (std::vector<UserProjectID>{a, b, c}));
    EXPECT_TRUE(f.openSessions->contains(started));
    // Nothing in the test moves the wall clock, so this is still the moment of the start.
    const Date at = f.wallClock->now();
    using M = testing::FakeSessionStore::Membership;
    // Each joined project is stamped with its place in the list: A at +0 ms, B at +1 ms, C at +2
    // ms. B's failed write leaves its millisecond unused instead of moving C up, and the exclusion
    // of K starts again at +0 ms.
    EXPECT_EQ(f.store->memberships(), (std::vector<M>{{true, {started}, a, at},
                                                     {true, {started}, c, at + std::chrono::milliseconds(2)},
                                                     {false, {started}, out, at}}));
    EXPECT_EQ(m->notices().launchFailure.get()->kind(), KestrowError::Kind::store);
}

// A folder that went away after it was chosen: the launch fails with its alert, and once the
// alert is put away the New Session sheet comes back for another folder.
TEST(AppModelLaunch, AStartInAFolderThatIsGoneBringsTheSheetBackAfterItsAlert) {
    testing::LauncherWorld world;
    world.claude->setUsable(ProviderCapabilities::presetSessionID);
    SessionRunner::Collaborators collaborators;
    collaborators.launcher = world.launcher;
    auto runner = std::make_shared<SessionRunner>(std::move(collaborators));
    Fixture f;
    auto m = AppModel::make(AppModel::Services{f.store, runner, f.wallClock, f.timers, WindowID::primary(),
                                               f.openSessions, nullptr, f.machines});
    Fixture::restored(m);
    m->newSession().newSessionVisible.set(true);
    // A path inside the world's folder that is never created.
    const auto gone = world.folder.path() / "gone/";

    m->sessionStarts().start(gone, {std::nullopt, ProviderID::claude}, {}, {});
    EXPECT_FALSE(m->newSession().newSessionVisible.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return runner->launchFailure.get().has_value(); }, 10000));
    EXPECT_EQ(runner->launchFailure.get()->kind(), KestrowError::Kind::missingFolder);
    // Gives a sheet that returns too early the turns it needs to show itself; without them the
    // next check would pass merely because the loop had not run.
    for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    EXPECT_FALSE(m->newSession().newSessionVisible.get()) << "the sheet came back over the alert";

    runner->launchFailure.set(std::nullopt);  // the alert's OK
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->newSession().newSessionVisible.get(); }, 5000)) << "the sheet stayed away";
    EXPECT_EQ(m->newSession().newSessionDirectory.get(), std::nullopt) << "the folder that is gone is not offered again";
}

// The person's own tmux server, with one program in its session "main".
struct PersonsTmux {
    explicit PersonsTmux(const std::string& program)
        : harness(80, 24, program),
          navigator(std::make_shared<SystemCommandRunner>(std::chrono::milliseconds(500)), testing::tmuxOnPath(),
                    harness.socketPath()) {}
    // tmux fills in the ids, so the text looks like main:@0.%0.
    std::string target() const { return harness.format("#{session_name}:#{window_id}.#{pane_id}"); }
    // The process tmux started in the pane. std::stoi throws when tmux answers with nothing
    // numeric.
    std::int32_t pid() const { return std::stoi(harness.format("#{pane_pid}")); }
    // Has to stay declared above navigator, whose initializer asks the harness for its socket
    // path.
    testing::TmuxHarness harness;
    TmuxNavigator navigator;
};

// Viewing a conversation that runs in the person's tmux: the surveyed target reaches tmux as one
// argument, so a target carrying shell words runs nothing and opens nothing.
TEST(AppModelLaunch, ViewingAProcessElsewhereOpensItsPaneAndATargetWithShellWordsRunsNothing) {
    testing::ManagerFixture fixture({.withTmux = false});
    auto manager = fixture.makeManager();
    // The script blocks in read after its greeting, so the pane and its pid last as long as the
    // test needs them.
    PersonsTmux person(fixture.script("person.sh", "echo person-ready; read -r _; exit 0").string());
    SessionRunner::Collaborators collaborators;
    collaborators.processes = manager;
    collaborators.tmux = person.navigator;
    auto runner = std::make_shared<SessionRunner>(std::move(collaborators));
    Fixture f;
    auto m = AppModel::make(AppModel::Services{f.store, runner, f.wallClock, f.timers, WindowID::primary(),
                                               f.openSessions, nullptr, f.machines});
    Fixture::restored(m);
    SessionSummary session = summaryOf("claude:elsewhere");
    session.workingDirectory = fixture.folder().path();
    ExternalSessionPrompt prompt{session};
    const auto process = ProcessRef::local(person.pid());

    // This file can only come into being if a shell runs the touch inside one of the targets
    // below.
    const auto planted = fixture.folder().path() / "planted";
    // Three ways to smuggle in a command: a separator after a target that does exist, a $( )
    // substitution, and backticks after a session name.
    for (const std::string& hostile : {person.target() + "; touch " + planted.string(),
                                       "$(touch " + planted.string() + ")", "main:`touch " + planted.string() + "`"}) {
        SCOPED_TRACE(hostile);
        // The question is put up anew in each round, so that its closing can be seen each time.
        m->sessionResumes().copyQuestion.set(prompt);
        // Cleared before the call, or the wait below would end at once on the failure of the round
        // before.
        runner->launchFailure.set(std::nullopt);
        m->sessionResumes().openHere(prompt, hostile, process);
        EXPECT_FALSE(m->sessionResumes().copyQuestion.get());
        ASSERT_TRUE(QTest::qWaitFor([&] { return runner->launchFailure.get().has_value(); }, 10000));
        EXPECT_FALSE(std::filesystem::exists(planted));
        EXPECT_FALSE(m->windowSessions().openSession());
    }

    auto counters = std::make_shared<UsageCounters>(std::make_shared<InMemoryUserDefaults>(), true);
    counters->setSharingFromSettings(true);
    // Attached only after the failing rounds, so the counts checked below come from the one view
    // that succeeds.
    runner->usage = counters;
    m->sessionResumes().openHere(prompt, person.target(), process);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->windowSessions().openSession().has_value(); }, 10000));
    EXPECT_EQ(m->windowSessions().openSession()->key, session.key);
    EXPECT_FALSE(counters->week.get()->counts.contains("feature.machine")) << "this computer's session is no machine's";
    // The same view has to show in three places: the runner's execution, the model's foreign
    // views, and the window's record, which holds the session key as text.
    const auto record = runner->runningRecord(session.key);
    ASSERT_TRUE(record);
    EXPECT_TRUE(SessionRunner::isForeignView(record->execution));
    EXPECT_TRUE(m->foreignViews().isForeignView(session));
    EXPECT_EQ(m->windowRecord().current().foreignViews, std::vector<std::string>{"claude:elsewhere"});

    // The model was given the runner and the runner the manager, so they go in that order before
    // the fixture releases the manager.
    m.reset();
    runner.reset();
    fixture.release(manager);
}

// Another computer's session viewed here counts as a use of the machines, once per view.
TEST(AppModelLaunch, ViewingAMachinesSessionHereCountsTheMachinesUsed) {
    testing::ManagerFixture fixture({.withTmux = false});
    auto manager = fixture.makeManager();
    PersonsTmux person(fixture.script("person.sh", "echo person-ready; read -r _; exit 0").string());
    SessionRunner::Collaborators collaborators;
    collaborators.processes = manager;
    collaborators.tmux = person.navigator;
    auto runner = std::make_shared<SessionRunner>(std::move(collaborators));
    auto counters = std::make_shared<UsageCounters>(std::make_shared<InMemoryUserDefaults>(), true);
    counters->setSharingFromSettings(true);
    runner->usage = counters;
    Fixture f;
    auto m = AppModel::make(AppModel::Services{f.store, runner, f.wallClock, f.timers, WindowID::primary(),
                                               f.openSessions, nullptr, f.machines});
    Fixture::restored(m);
    // The part after the @ puts the session on another machine, and the assertion below makes sure
    // of that premise before anything is counted.
    SessionSummary session = summaryOf("claude:elsewhere@mini");
    ASSERT_TRUE(session.machine());
    session.workingDirectory = fixture.folder().path();

    // The pane's process is local even though the session belongs to a machine; the count follows
    // the session, since the same call for a key without a machine counted nothing in the test
    // above.
    m->sessionResumes().openHere(ExternalSessionPrompt{session}, person.target(), ProcessRef::local(person.pid()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->windowSessions().openSession().has_value(); }, 10000));
    EXPECT_EQ(m->windowSessions().openSession()->key, session.key);
    EXPECT_EQ(counters->week.get()->counts.at("feature.machine"), 1);

    m.reset();
    runner.reset();
    fixture.release(manager);
}

}  // namespace
}  // namespace kestrow
