/*
 * Checks the registry that keeps shells beside sessions, in two layers. The bookkeeping tests feed
 * it made-up executions through record, ended, move and adopt with no process manager, while the
 * RealShells fixture runs real /bin/sh processes in tmux. In both layers a shell leaves the
 * registry when ended is called with its finished execution; the fixture forwards the manager's
 * ShellEnded events to it. The tests read the state back from the maps shells, front, hidden and
 * launches, and some write to those maps directly to stage a situation such as a launch under way.
 */
#include "KestrowUI/Shells/SessionShells.h"

#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowUI/Base/StreamBridge.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "tests/KestrowCore/Hosting/ProcessManagerTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SessionKeys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using testing::key;

// Each call draws a new random id, so two executions on the same default host still count as
// different shells. The start time matters only to the adoption test; the others leave it at the
// zero Date.
Execution shellExecution(ExecutionHost::Form host = ExecutionHost::Tmux{"s", "shell"}, Date startedAt = Date{}) {
    Execution made{ExecutionID::random(), ProviderID::claude, "/work/", startedAt, false, std::nullopt, std::nullopt,
                   ExecutionHost{std::move(host)}};
    made.role = ExecutionRole::shell;
    return made;
}

// Keeps the registry's own order, so ElementsAre on the result checks how the shells are filed and
// not only which ones are there.
std::vector<ExecutionID> idsOf(const std::vector<SessionShells::Shell>& shells) {
    std::vector<ExecutionID> ids;
    for (const auto& shell : shells) ids.push_back(shell.execution.id);
    return ids;
}

// -- The registry's bookkeeping, without a process manager.

TEST(SessionShellsBookkeeping, FrontFollowsUseAndFallsBackToTheLastShell) {
    SessionShells shells;
    const SessionKey a = key("claude:a");
    const Execution first = shellExecution();
    const Execution second = shellExecution();
    ASSERT_TRUE(shells.record(first, nullptr, a));
    ASSERT_TRUE(shells.record(second, nullptr, a));
    EXPECT_EQ(shells.frontShell(a)->execution.id, second.id) << "a recorded shell comes to the front";
    // Selecting counts as use: from here on first is more recently used than second, although
    // second comes later in the list.
    shells.select(first.id);
    EXPECT_EQ(shells.frontShell(a)->execution.id, first.id);

    // The list is now first, second, third, while the order of use, latest first, is third, first,
    // second. Ending third must therefore give first; falling back to the end of the list would
    // give second, so the two rules can be told apart.
    const Execution third = shellExecution();
    ASSERT_TRUE(shells.record(third, nullptr, a));
    // Ending the front shell brings the most recently used remaining one forward, not the last.
    shells.ended(third.ended(ExitStatus::exited(0)));
    EXPECT_EQ(shells.frontShell(a)->execution.id, first.id);

    // Writes a random id into the front map to stage a front that matches neither of the two
    // listed shells.
    shells.front.set({{a, ExecutionID::random()}});
    EXPECT_EQ(shells.frontShell(a)->execution.id, second.id) << "a front naming no listed shell gives the last";
    EXPECT_EQ(shells.terminalView(first.id), nullptr) << "a shell recorded without a stream has no view";
}

TEST(SessionShellsBookkeeping, TheLastEndEmptiesTheSessionOnceAndLogsOnlyFailures) {
    testing::LogCapture log;
    SessionShells shells;
    const SessionKey a = key("claude:a");
    std::vector<SessionKey> emptied;
    shells.onEmptied = [&](const SessionKey& k) { emptied.push_back(k); };
    const Execution clean = shellExecution();
    const Execution failing = shellExecution();
    const Execution killed = shellExecution();
    for (const auto& each : {clean, failing, killed}) ASSERT_TRUE(shells.record(each, nullptr, a));
    // Without a hidden entry here, the later check that hidden no longer contains the session
    // would hold even if the last end cleaned up nothing.
    shells.setHidden(true, a);

    shells.ended(clean.ended(ExitStatus::exited(0)));
    shells.ended(failing.ended(ExitStatus::exited(1)));
    // Two of the three shells are gone and one is left, so the callback must not have run yet.
    EXPECT_THAT(emptied, IsEmpty());
    shells.ended(killed.ended(ExitStatus::signalled(9)));

    EXPECT_THAT(emptied, ElementsAre(a));
    EXPECT_FALSE(shells.shells.get().contains(a));
    EXPECT_FALSE(shells.front.get().contains(a));
    EXPECT_FALSE(shells.hidden.get().contains(a));
    // The exact list also proves that the exit with status 0 was not logged, and that the session
    // appears only as a placeholder.
    EXPECT_THAT(log.messages(), ElementsAre("a shell beside <private> ended: " + ExitStatus::exited(1).description(),
                                            "a shell beside <private> ended: " + ExitStatus::signalled(9).description()));
}

TEST(SessionShellsBookkeeping, AnEarlyEndIsKeptOnlyWhileALaunchCouldStillRecordIt) {
    SessionShells shells;
    const SessionKey a = key("claude:a");
    const Execution early = shellExecution();
    // An entry in launches is all the registry needs to count a launch as under way, so an end
    // with an unknown id is now parked.
    shells.launches.set({{Uuid::random(), a}});
    shells.ended(early.ended(ExitStatus::exited(0)));
    // A shell can die before its launch gets round to recording it. Recording then returns false
    // and lists nothing, so a dead shell does not turn up as a live one.
    EXPECT_FALSE(shells.record(early, nullptr, a)) << "the launch's recording finds its end";
    EXPECT_FALSE(shells.hasShells(a));

    shells.launches.set({});
    const Execution stray = shellExecution();
    shells.ended(stray.ended(ExitStatus::exited(0)));
    EXPECT_TRUE(shells.record(stray, nullptr, a)) << "with no launch under way the end was not parked";
}

TEST(SessionShellsBookkeeping, HidingNeedsARecordedShell) {
    SessionShells shells;
    const SessionKey a = key("claude:a");
    // A launch alone makes the session held and showing, but there is no recorded shell yet for
    // setHidden to act on, so the pane stays in view.
    shells.launches.set({{Uuid::random(), a}});
    shells.setHidden(true, a);
    EXPECT_TRUE(shells.holds(a));
    EXPECT_TRUE(shells.isShowing(a));
    EXPECT_FALSE(shells.hasShells(a));
    EXPECT_FALSE(shells.frontShell(a));
}

// toHidden is read only when toHasShells is set, since a destination without shells has no pane to
// hide. toHiddenAfter tells whether the destination is in the hidden map once the move is done.
struct MoveCase {
    const char* name;
    bool fromHidden;
    bool toHasShells;
    bool toHidden;
    bool toHiddenAfter;
};

class SessionShellsMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(SessionShellsMove, ThePaneIsShownWhenEitherSideWasShown) {
    const auto& c = GetParam();
    SessionShells shells;
    const SessionKey a = key("claude:a");
    const SessionKey b = key("claude:b");
    const Execution moving = shellExecution();
    ASSERT_TRUE(shells.record(moving, nullptr, a));
    if (c.fromHidden) shells.setHidden(true, a);
    std::optional<Execution> staying;
    if (c.toHasShells) {
        staying = shellExecution();
        ASSERT_TRUE(shells.record(*staying, nullptr, b));
        if (c.toHidden) shells.setHidden(true, b);
    }
    // Hidden survives the move only when nobody was looking at either pane: hidden onto hidden
    // stays hidden, and hidden onto an empty destination carries the source's state over. As soon
    // as one side was shown, the joined pane is shown.
    shells.move(a, b);
    EXPECT_EQ(shells.hidden.get().contains(b), c.toHiddenAfter);
    EXPECT_FALSE(shells.hidden.get().contains(a));
    EXPECT_FALSE(shells.shells.get().contains(a));
    if (staying) {
        // The moved shell is filed behind the one already there, and arriving does not count as
        // use, so it does not take the front.
        EXPECT_THAT(idsOf(shells.shellsOf(b)), ElementsAre(staying->id, moving.id));
        EXPECT_EQ(shells.frontShell(b)->execution.id, staying->id) << "the destination keeps its front";
    } else {
        EXPECT_EQ(shells.frontShell(b)->execution.id, moving.id);
    }
}

// GoogleTest builds each test's name from the returned string, so the case names have to stay
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, SessionShellsMove,
                         ::testing::Values(MoveCase{"hiddenToEmpty", true, false, false, true},
                                           MoveCase{"hiddenToShown", true, true, false, false},
                                           MoveCase{"hiddenToHidden", true, true, true, true},
                                           MoveCase{"shownToHidden", false, true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SessionShellsBookkeeping, AMoveRetargetsALaunchUnderWayEvenWithoutShells) {
    SessionShells shells;
    const SessionKey a = key("claude:a");
    const SessionKey b = key("claude:b");
    const Uuid launch = Uuid::random();
    shells.launches.set({{launch, a}});
    // Moving a session onto itself must leave the entry alone; inserting under the new key and
    // then erasing the old one would lose it.
    shells.move(a, a);
    EXPECT_EQ(shells.launches.get().at(launch), a);
    shells.move(a, b);
    EXPECT_EQ(shells.launches.get().at(launch), b);
    // Only the launch changes its target. An empty list filed under the destination would make it
    // look as if it had shells.
    EXPECT_FALSE(shells.shells.get().contains(b));
}

TEST(SessionShellsBookkeeping, AdoptionFilesShellsInStartOrderAndHangsUpThoseWithoutASession) {
    testing::LogCapture log;
    SessionShells shells;
    const SessionKey a = key("claude:a");
    const Date nine = Date{std::chrono::hours(9)};
    const Execution at10 = shellExecution(ExecutionHost::Tmux{"s", "1"}, nine + 1h);
    const Execution at9 = shellExecution(ExecutionHost::Tmux{"s", "2"}, nine);
    const Execution at930 = shellExecution(ExecutionHost::Tmux{"s", "3"}, nine + 30min);
    const Execution orphan = shellExecution(ExecutionHost::Tmux{"s", "4"}, nine);
    // Passed in as 10:00, 9:00, none, 9:30, so the expected 9:00, 9:30, 10:00 can come only from
    // sorting by start time.
    auto adopting = shells.adopt({{at10, a}, {at9, a}, {orphan, std::nullopt}, {at930, a}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return adopting.isReady(); }, 5000));
    EXPECT_THAT(idsOf(shells.shellsOf(a)), ElementsAre(at9.id, at930.id, at10.id));
    EXPECT_THAT(log.messages(), ElementsAre("a shell with no session to be beside was found in tmux; hanging it up"));
    log.clear();
    // An end by signal is logged for a listed shell, as the killed one above shows. The orphan was
    // never listed, so the same kind of end must leave no message.
    shells.ended(orphan.ended(ExitStatus::signalled(1)));
    EXPECT_THAT(log.messages(), IsEmpty()) << "the hung-up orphan's end is quiet";
    EXPECT_TRUE(shells.record(orphan, nullptr, a)) << "and its end was not parked for a launch";
}

TEST(SessionShellsBookkeeping, OnlyShellsEndingWithTheAppCountForTheQuitPrompt) {
    SessionShells shells;
    // One shell of each host kind: local tmux, direct on a machine, and tmux on a machine. All
    // three are live, but tmux keeps its shells running after the app quits, so only the direct
    // one is named for the prompt.
    ASSERT_TRUE(shells.record(shellExecution(ExecutionHost::Tmux{"s", "1"}), nullptr, key("claude:a")));
    ASSERT_TRUE(shells.record(shellExecution(ExecutionHost::RemoteDirect{*MachineID::fromRawValue("m1")}), nullptr,
                              key("claude:b")));
    ASSERT_TRUE(shells.record(shellExecution(ExecutionHost::RemoteTmux{*MachineID::fromRawValue("m1"), "s", "x"}),
                              nullptr, key("claude:c")));
    EXPECT_EQ(shells.liveCount(), 3);
    // A direct shell on a machine ends at quit and its foreground cannot be read from here.
    EXPECT_THAT(shells.busyProgramsEndingWithTheApp(), ElementsAre("a program"));
    EXPECT_EQ(shells.shellName(key("claude:a")), shells.shellName());
}

// -- Real shells in the private tmux server.

class RealShells : public ::testing::Test {
protected:
    // A plain shell: the account's login profile may run anything, and waits on other shells.
    testing::ManagerFixture fixture{testing::ManagerFixture::Settings{.shellCommand = std::vector<std::string>{"/bin/sh"}}};
    std::shared_ptr<ProcessManager> manager = fixture.makeManager();
    TimerAwaitableClock clock;
    std::unique_ptr<TerminalViewRegistry> registry =
        std::make_unique<TerminalViewRegistry>(QGuiApplication::clipboard(), clock);
    // The view registry is handed over as a raw pointer, so it has to outlive the shells; TearDown
    // resets the two in that order.
    std::unique_ptr<SessionShells> shells = std::make_unique<SessionShells>(manager, registry.get());
    QObject eventsOwner;
    const SessionKey session = key("claude:beside");
    std::vector<SessionKey> emptied;

    void SetUp() override {
        // The registry does not listen to the manager here by itself: without this bridge a
        // finished shell would stay listed, and TearDown would wait until its limit.
        bridgeStream<ProcessEvent>(&eventsOwner, manager->events(), [this](ProcessEvent event) {
            if (const auto* ended = event.as<ProcessEvent::ShellEnded>()) shells->ended(ended->execution);
        });
        shells->onEmptied = [this](const SessionKey& k) { emptied.push_back(k); };
    }
    void TearDown() override {
        // Shells a test left running are killed first. The wait that follows needs the event loop,
        // because their ends come back through the bridge, and only then are the shells, the views
        // and the manager let go.
        for (const auto& each : shells->shellsOf(session)) manager->stop(each.execution.id, StopMode::kill);
        EXPECT_TRUE(QTest::qWaitFor([&] { return shells->isIdle() && !shells->hasShells(session); }, 15000));
        shells.reset();
        registry.reset();
        QCoreApplication::processEvents();
        fixture.release(manager);
    }
    std::optional<ExecutionID> open(const std::filesystem::path& folder) {
        // The outer optional is filled once the callback has run, and the inner one is empty when
        // the launch failed. The wait can thus end on a failure too instead of running into its
        // limit.
        std::optional<std::optional<ExecutionID>> value;
        shells->open(session, ProviderID::claude, folder, [&](std::optional<ExecutionID> id) { value = id; });
        EXPECT_TRUE(shells->isShowing(session)) << "a starting shell shows its pane";
        EXPECT_TRUE(QTest::qWaitFor([&] { return value.has_value(); }, 20000));
        return value.value_or(std::nullopt);
    }
};

TEST_F(RealShells, AShellOpensInTheFolderAndReportsWhatRunsInFront) {
    const auto folder = asFolderPath(fixture.folder().path());
    auto id = open(folder);
    ASSERT_TRUE(id);
    EXPECT_EQ(shells->owner(*id), session);
    EXPECT_EQ(shells->frontShell(session)->execution.id, *id);
    EXPECT_EQ(shells->shellName(session), manager->shellProgram().filename().string());
    EXPECT_NE(shells->terminalView(*id), nullptr);
    EXPECT_EQ(shells->busyPrograms(session), std::vector<std::string>{}) << "at its prompt";
    EXPECT_TRUE(QTest::qWaitFor([&] { return shells->workingDirectory(*id) == folder; }, 10000));

    // The carriage return stands for the Enter key. Sleeping 300 seconds outlasts the waits below,
    // so the foreground program cannot change while it is being read.
    ASSERT_TRUE(manager->typeLiterally("sleep 300\r", *id));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shells->busyPrograms(session) == std::vector<std::string>{"sleep"}; },
                                20000));
    EXPECT_EQ(shells->busyProgram(*id), "sleep");
    EXPECT_EQ(shells->busyProgram(ExecutionID::random()), std::nullopt);

    auto hangingUp = shells->closeAll(session);
    // The future and the empty list are awaited apart, since the list is emptied by the ShellEnded
    // event and not by closeAll finishing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hangingUp.isReady(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shells->hasShells(session); }, 20000)) << "the end arrives later";
    EXPECT_THAT(emptied, ElementsAre(session));
}

TEST_F(RealShells, AFailedLaunchIsShownLoggedPrivatelyAndKeptThroughALaterSuccess) {
    testing::LogCapture log;
    // This folder is never created, which is what makes the launch fail.
    const auto gone = fixture.folder().path() / "gone";
    EXPECT_EQ(open(asFolderPath(gone)), std::nullopt);
    ASSERT_TRUE(shells->launchFailure.get());
    EXPECT_EQ(shells->launchFailure.get()->text(), gone.string() + " is not a folder any more.");
    EXPECT_THAT(log.messages(), ::testing::Contains("a shell did not start: <private>"));
    // The callback runs even though no shell was ever recorded, so a pane opened for the launch
    // can go again.
    EXPECT_THAT(emptied, ElementsAre(session)) << "a failed first shell leaves the session without shells";

    ASSERT_TRUE(open(asFolderPath(fixture.folder().path())));
    EXPECT_TRUE(shells->launchFailure.get()) << "a success does not clear the failure";
    EXPECT_EQ(emptied.size(), 1u);
}

}  // namespace
}  // namespace kestrow
