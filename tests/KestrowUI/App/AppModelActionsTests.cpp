/*
 * Drives AppModel's actions (opening, stepping, closing, stopping, starting, resuming, folding)
 * and reads back the front session, the tabs, the notices and the runner's records. Tests set the
 * scene through a fixture's runner, store and open-tab list, then call an action as a menu or key
 * would. In the two-window tests both models share that runner and tab list, so what one window
 * has in front limits what the other may step to or close. Work that finishes later is awaited
 * with qWaitFor for up to ten seconds; anything checked straight after a call must already hold
 * when the call returns.
 */
#include "KestrowCore/Files/LocalProjectFileSystem.h"
#include "KestrowUI/Windows/WindowRegistry.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/support/TempDir.h"

#include <fstream>
#include <set>

namespace kestrow {
namespace {

using namespace testing::appmodel;

// A group made by hand, so a fold test can ask about it without listing rows in the store and
// waiting for the browser to group them.
ProjectGroup groupOf(const std::string& folder, std::vector<SessionSummary> sessions) {
    ProjectGroup group{ProjectKey(std::nullopt, folder)};
    group.sessions = std::move(sessions);
    return group;
}

// Two restored windows over one fixture. The order of the members matters: they are built as
// declared, so f must come before the two models it makes, and the registry must exist before the
// constructor's body adds their views to it.
struct Windows {
    Fixture f;
    std::shared_ptr<WindowRegistry> registry = std::make_shared<WindowRegistry>();
    std::shared_ptr<AppModel> primary = f.model();
    std::shared_ptr<AppModel> second = f.model(secondWindow());
    Windows() {
        registry->add(primary->registryView());
        registry->add(second->registryView());
        Fixture::restored(primary);
        Fixture::restored(second);
    }
    // Puts a running session into the runner only and opens no tab, so a test can have a live
    // session that no window shows. Without a state the record's activity is left untouched, which
    // is not the same as reporting it as working.
    void live(const std::string& text, std::optional<SessionState> state = std::nullopt) {
        SessionRunner::Running record{key(text), execution(ExecutionHost::Tmux{"s", text})};
        if (state) record.activity = ReportedActivity{*state};
        f.runner->record(record);
    }
};

TEST(AppModelOpening, SteppingWrapsAndSkipsTabsAnotherWindowShows) {
    // tabs gives the order of the tab list, front is what the primary window opens last, elsewhere
    // is what the second window has in front, and expected is the primary window's front after the
    // step.
    struct Case {
        const char* name;
        std::vector<std::string> tabs;
        std::optional<std::string> front;
        std::optional<std::string> elsewhere;
        int step;
        std::optional<std::string> expected;
    };
    // With a, b and c, a in front and b shown by the other window, a step of 1 passes over b and
    // lands on c. With only a left for this window the step comes round to a itself. A front that
    // is no tab has no position to count from: next takes the first tab and previous the last.
    const std::vector<Case> cases{
        {"next wraps", {"claude:a", "claude:b"}, "claude:b", {}, 1, "claude:a"},
        {"previous wraps", {"claude:a", "claude:b", "claude:c"}, "claude:a", {}, -1, "claude:c"},
        {"skips another window's", {"claude:a", "claude:b", "claude:c"}, "claude:a", "claude:b", 1, "claude:c"},
        {"one left for this window", {"claude:a", "claude:b"}, "claude:a", "claude:b", 1, "claude:a"},
        {"front not a tab, next", {"claude:a", "claude:b"}, "claude:x", {}, 1, "claude:a"},
        {"front not a tab, previous", {"claude:a", "claude:b"}, "claude:x", {}, -1, "claude:b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Windows w;
        for (const auto& tab : c.tabs) w.live(tab);
        // The second window opens its session before the primary opens anything, and the loop
        // below leaves that one out, so the primary never opens it itself.
        if (c.elsewhere) w.second->windowSessions().open(summaryOf(*c.elsewhere), false);
        for (const auto& tab : c.tabs) {
            if (tab != c.elsewhere) w.primary->windowSessions().open(summaryOf(tab), false);
        }
        // Opening a tab a second time only brings it to the front. That lets the loop open the
        // tabs in list order and leaves the choice of the front to this line.
        if (c.front) w.primary->windowSessions().open(summaryOf(*c.front), false);
        w.primary->sessionOpening().stepTab(c.step);
        EXPECT_EQ(w.primary->windowSessions().openSession()->key.rawValue(), *c.expected);
        // Stepping neither adds nor drops a tab. In the last two rows this also shows that x,
        // which has no running record, is not left among the tabs.
        EXPECT_EQ(w.f.tabs().size(), c.tabs.size());
    }
}

TEST(AppModelOpening, ANumberedItemWithAKeyOpensThatTabWhereverItMovedAndNothingWhenItIsGone) {
    Windows w;
    for (const auto& tab : {"claude:a", "claude:b", "claude:c"}) {
        w.live(tab);
        w.primary->windowSessions().open(summaryOf(tab), false);
    }
    w.f.openSessions->move(key("claude:c"), key("claude:a"));  // the menu was drawn before this
    // The index 2 is where c stood when the menu was drawn. The move has put it elsewhere, so
    // finding c in front proves that the key is followed and not the position.
    w.primary->sessionOpening().openRecent(2, key("claude:c"));
    EXPECT_EQ(w.primary->windowSessions().openSession()->key, key("claude:c"));
    w.primary->sessionOpening().openRecent(0, key("claude:gone"));
    EXPECT_EQ(w.primary->windowSessions().openSession()->key, key("claude:c"));
    // Without a key the position decides. Three tabs have no index 7, so the front stays; index 1
    // below is in range and opens whatever tab stands there now.
    w.primary->sessionOpening().openRecent(7, std::nullopt);
    EXPECT_EQ(w.primary->windowSessions().openSession()->key, key("claude:c"));
    w.primary->sessionOpening().openRecent(1, std::nullopt);
    EXPECT_EQ(w.primary->windowSessions().openSession()->key, key(w.f.tabs()[1]));
    // Each open from the menu is recorded on a worker of its own, so the records may reach the
    // store in either order: c's, then the numbered item's.
    const auto second = key(w.f.tabs()[1]);
    std::multiset<std::string> recorded;
    // The set is refilled on every poll, so a record is not counted again from an earlier one. Two
    // are expected because only two openRecent calls found a tab: the opens passed false above,
    // and the two calls that found nothing, must leave no record.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        recorded.clear();
        for (const auto& [opened, at] : w.f.store->opened()) recorded.insert(opened.rawValue());
        return recorded.size() == 2;
    }, 10000));
    EXPECT_EQ(recorded, (std::multiset<std::string>{"claude:c", second.rawValue()}));
}

TEST(AppModelOpening, NextWaitingCountsOneLiveConversationOnceAndReachesLiveSessionsThatAreNoTabs) {
    Windows w;
    w.live("claude:busy", SessionState::working);
    w.live("claude:done", SessionState::waitingForInput);
    w.primary->windowSessions().open(summaryOf("claude:busy"), false);
    w.primary->windowSessions().open(summaryOf("claude:done"), false);
    w.primary->sessionOpening().openNextWaiting();  // the only waiting one is in front: opened again
    EXPECT_EQ(w.primary->windowSessions().openSession()->key, key("claude:done"));

    w.live("claude:loose", SessionState::waitingForInput);  // live, not a tab
    // busy is at work and is passed over, so the calls go from done to loose and then back to
    // done. Being live is enough to be reached; a tab is not needed.
    w.primary->sessionOpening().openNextWaiting();
    EXPECT_EQ(w.primary->windowSessions().openSession()->key, key("claude:loose"));
    // No summary was handed over for loose, only a runner record, so the front session has to be
    // made from that record and carries this general name.
    EXPECT_EQ(w.primary->windowSessions().openSession()->displayName, "New Claude Code session");
    w.primary->sessionOpening().openNextWaiting();
    EXPECT_EQ(w.primary->windowSessions().openSession()->key, key("claude:done"));

    // The fixture's runner still holds waiting sessions here, so the empty front below comes from
    // this model having no runner, not from a lack of sessions to open.
    auto alone = w.f.model(WindowID{*Uuid::parse("33333333-3333-4333-8333-333333333333"), std::nullopt}, false);
    alone->sessionOpening().openNextWaiting();  // without a runner: nothing
    EXPECT_FALSE(alone->windowSessions().openSession());
}

// A session that asks for a permission or an answer goes before one whose turn merely finished,
// wherever it stands.
TEST(AppModelOpening, NextWaitingGoesFirstToASessionThatAsksThePerson) {
    Windows w;
    w.live("claude:done", SessionState::waitingForInput);
    SessionRunner::Running asking{key("claude:asking"), execution(ExecutionHost::Tmux{"s", "asking"})};
    // The state says working, which alone would count as busy. The pending request is what makes
    // the session wait for the person, and what puts it ahead of done.
    asking.activity = ReportedActivity{SessionState::working, ReportedActivity::Request::question};
    w.f.runner->record(asking);
    w.primary->windowSessions().open(summaryOf("claude:done"), false);
    w.primary->windowSessions().open(summaryOf("claude:asking"), false);
    w.primary->windowSessions().open(summaryOf("claude:done"), false);
    w.primary->sessionOpening().openNextWaiting();
    EXPECT_EQ(w.primary->windowSessions().openSession()->key, key("claude:asking"));
    // This second call is the one that shows the priority: plain stepping from asking would go
    // round to done, as it does between two finished turns.
    w.primary->sessionOpening().openNextWaiting();
    EXPECT_EQ(w.primary->windowSessions().openSession()->key, key("claude:asking")) << "it stays first while it asks";
}

// The menu's Next Waiting Session is enabled exactly when choosing it goes somewhere.
TEST(AppModelOpening, TheMenuAndNextWaitingSessionAgreeOnWhatWaitsForThePerson) {
    using R = ReportedActivity::Request;
    struct Case {
        const char* name;
        ReportedActivity activity;
        bool ended;
        bool waiting;
    };
    // The last two rows repeat activities from above with an exit status added. A record keeps its
    // last reported activity after the process ends, so the activity alone cannot decide; an ended
    // process waits for nobody.
    const Case cases[] = {
        {"a reported failure", {SessionState::working, R::failure}, false, true},
        {"a question", {SessionState::working, R::question}, false, true},
        {"a finished turn", {SessionState::waitingForInput}, false, true},
        {"at work", {SessionState::working}, false, false},
        {"a finished turn of an ended process", {SessionState::waitingForInput}, true, false},
        {"a failure of an ended process", {SessionState::working, R::failure}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Windows w;
        SessionRunner::Running record{key("claude:it"), execution(ExecutionHost::Tmux{"s", "it"})};
        record.activity = c.activity;
        if (c.ended) record.execution.exitStatus = ExitStatus::exited(0);
        w.f.runner->record(record);
        EXPECT_EQ(w.primary->menus().makeMenuState().hasSessionWaitingForPerson, c.waiting);
        // No session was opened before this call, so there is a front afterwards exactly when
        // there was somewhere to go. One expected value can therefore stand for both the menu's
        // flag and the action.
        w.primary->sessionOpening().openNextWaiting();
        EXPECT_EQ(w.primary->windowSessions().openSession().has_value(), c.waiting);
    }
}

// A session whose program ended (here with code 1) has no process to restart: Session › Restart
// Process is disabled and does nothing, while its row offers Resume. A disabled Restart Process
// still says why the conversation cannot come back.
TEST(AppModelClosing, AnEndedSessionIsResumedNotRestarted) {
    Windows w;
    SessionRunner::Running ended{key("claude:ended"), execution(ExecutionHost::Tmux{"s", "e"})};
    ended.execution.exitStatus = ExitStatus::exited(1);
    w.f.runner->record(ended);
    const auto session = summaryOf("claude:ended");
    // The runner knows that this session ended, but no provider availability has been set yet, so
    // whether it can be resumed is still open. Once the provider is set as usable with the resume
    // capability, the refusal goes away while canRestart stays false.
    EXPECT_EQ(w.primary->sessionRestarts().restartRefusal(session), "Still checking for Claude Code") << "the refusal says why";
    EXPECT_EQ(w.primary->sessionRestarts().restartRefusal(summaryOf("claude:elsewhere")), std::nullopt) << "nothing of it ended here";
    w.f.runner->availability.set({{ProviderInstance{std::nullopt, ProviderID::claude},
                                   ProviderAvailability::usable("/usr/bin/claude", "2.1.3", ProviderCapabilities::resume)}});
    EXPECT_FALSE(w.primary->sessionRestarts().canRestart(session)) << "resumable, but nothing runs to restart";
    EXPECT_EQ(w.primary->sessionRestarts().restartRefusal(session), std::nullopt);
    // Only the summary changes here; the runner's record and the provider stay as they were. The
    // refusal must therefore also look at the availability of the session it is given.
    auto deleted = session;
    deleted.availability = SessionAvailability::transcriptDeleted;
    EXPECT_EQ(w.primary->sessionRestarts().restartRefusal(deleted), "Transcript deleted · can't resume");

    w.primary->windowSessions().open(session, false);
    EXPECT_FALSE(w.primary->menus().makeMenuState().canRestartOpenSession) << "Session › Restart Process";
    // Cleared first, so that a failure found after the restart could only have come from the
    // restart.
    w.f.runner->launchFailure.set(std::nullopt);
    w.primary->sessionRestarts().restart(session);
    EXPECT_FALSE(w.primary->windowSessions().starting->isStarting(session.key)) << "nothing is started";
    EXPECT_FALSE(w.f.runner->launchFailure.get().has_value());
}

// Each tab that stays has its own reason: pinned, running, marked as awaiting, in front in the
// other window, or the chosen one. Only ended and plain have none, so they are the two that close.
TEST(AppModelClosing, CloseOtherTabsKeepsWhatMustStayAndFrontsTheChosenTab) {
    Windows w;
    auto pinned = summaryOf("claude:pinned");
    pinned.isPinned = true;
    w.live("claude:running");
    w.live("claude:other");
    w.primary->windowSessions().open(pinned, false);
    w.primary->windowSessions().open(summaryOf("claude:running"), false);
    w.f.openSessions->add(summaryOf("claude:awaiting"));
    w.f.openSessions->markAwaiting({key("claude:awaiting")});
    w.f.openSessions->add(summaryOf("claude:ended"));
    // Recorded as running and then ended, so that closing its tab has an execution to forget.
    // plain never had a record and covers the tab with nothing behind it.
    w.f.runner->record({key("claude:ended"), execution(ExecutionHost::Tmux{"s", "e"})});
    w.f.runner->recordEnd(key("claude:ended"), ExitStatus::exited(0));
    w.second->windowSessions().open(summaryOf("claude:other"), false);
    w.f.runner->recordEnd(key("claude:other"), ExitStatus::exited(0));  // ended, but in front elsewhere
    w.f.openSessions->add(summaryOf("claude:plain"));
    w.f.openSessions->add(summaryOf("claude:chosen"));

    w.primary->windowSessions().closeOtherSessions(summaryOf("claude:chosen"));
    const auto left = w.f.tabs();
    // Compared as sets, since only which tabs remain matters here and not their order.
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()),
              (std::set<std::string>{"claude:pinned", "claude:running", "claude:awaiting", "claude:other", "claude:chosen"}));
    EXPECT_EQ(w.primary->windowSessions().openSession()->key, key("claude:chosen"));
    // The ended tab's execution is forgotten.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.f.runner->runningRecord(key("claude:ended")); }, 10000));
    // other has ended too, but its tab stayed open, so its record must stay with it. Records are
    // forgotten for the tabs that close, not for every ended session.
    EXPECT_TRUE(w.f.runner->runningRecord(key("claude:other")));
}

// The steps share one window, so what an earlier one leaves behind counts for the later ones: the
// beep counter runs through the whole test, and the question about stopping must be cleared before
// the next close is judged.
TEST(AppModelClosing, CloseOrStopBeepsAsksOrClosesByWhatTheSessionIsDoing) {
    Windows w;
    int beeps = 0;
    w.primary->files.beep = [&] { ++beeps; };
    auto pinned = summaryOf("claude:pinned");
    pinned.isPinned = true;
    w.primary->windowSessions().open(pinned, false);
    w.primary->windowSessions().closeOrStop(pinned);  // pinned and not running: nothing, not even a sound
    EXPECT_EQ(beeps, 0);
    EXPECT_TRUE(w.f.openSessions->contains(pinned.key));

    w.f.openSessions->add(summaryOf("claude:awaiting"));
    w.f.openSessions->markAwaiting({key("claude:awaiting")});
    w.primary->windowSessions().closeOrStop(summaryOf("claude:awaiting"));
    EXPECT_EQ(beeps, 1);

    w.live("claude:working", SessionState::working);
    w.primary->windowSessions().open(summaryOf("claude:working"), false);
    w.primary->windowSessions().closeOrStop(summaryOf("claude:working"));  // the first stop is not explained yet: asks
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.primary->sessionStops().stoppingSession().has_value(); }, 10000));
    EXPECT_EQ(w.primary->sessionStops().stoppingSession()->key, key("claude:working"));
    // The question by itself stops nothing: the record must still be there while the person has
    // not answered.
    EXPECT_TRUE(w.f.runner->runningRecord(key("claude:working")));

    // Takes the question away, so that one seen after the next close could only have been raised
    // by that close.
    w.primary->sessionStops().setStoppingSession(std::nullopt);
    w.live("claude:ended");
    w.primary->windowSessions().open(summaryOf("claude:ended"), false);
    w.f.runner->recordEnd(key("claude:ended"), ExitStatus::exited(0));
    w.primary->windowSessions().closeOrStop(summaryOf("claude:ended"));  // no longer running: only closed
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.f.openSessions->contains(key("claude:ended")); }, 10000));
    EXPECT_FALSE(w.primary->sessionStops().stoppingSession());

    // Once the first stop was explained, an idle session with no busy shells is stopped at once:
    // its stop is under way (or has ended in the alert) without a question.
    w.primary->sessionStops().firstStop->explained();
    w.live("claude:idle", SessionState::waitingForInput);
    w.primary->windowSessions().open(summaryOf("claude:idle"), false);
    w.primary->windowSessions().closeOrStop(summaryOf("claude:idle"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !w.f.openSessions->contains(key("claude:idle")) || w.f.runner->launchFailure.get().has_value(); }, 10000));
    EXPECT_FALSE(w.primary->sessionStops().stoppingSession());
    // Still the single beep from the awaiting tab: asking, closing an ended session and stopping
    // an idle one make no sound.
    EXPECT_EQ(beeps, 1);
}

TEST(AppModelArtifacts, TheListFollowsTheFrontAndALateReadNeverLandsOnAnotherSession) {
    Fixture f;
    auto m = f.model();
    Fixture::restored(m);
    auto codex = summaryOf("codex:c");
    codex.provider = ProviderID::codex;
    f.store->putArtifacts(key("claude:a"), {{"https://claude.ai/public/artifacts/a", "A"}});
    f.store->putArtifacts(key("claude:b"), {{"https://claude.ai/public/artifacts/b", "B"}});
    m->windowSessions().open(summaryOf("claude:a"), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->frontArtifacts().artifacts.get().size() == 1; }, 10000));

    f.store->holdsArtifacts = true;
    // Keeps back the answer to the read that opening b starts, until release() lets it through
    // after the front has moved on.
    f.store->hold();
    m->windowSessions().open(summaryOf("claude:b"), false);  // another front: the list empties at once
    EXPECT_TRUE(m->frontArtifacts().artifacts.get().empty());
    // The read for b must be under way before the front changes again. Otherwise codex could come
    // to the front before b was ever asked for, and there would be no late answer to drop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.store->waitingReads() >= 1; }, 10000));
    m->windowSessions().open(codex, false);  // a Codex session has no artifacts
    EXPECT_FALSE(m->frontArtifacts().frontArtifactsKey);
    f.store->release();
    // Nothing signals that an answer was dropped, so events are processed for a fixed 50 ms to
    // give it time to arrive before the list is checked.
    QTest::qWait(50);
    EXPECT_TRUE(m->frontArtifacts().artifacts.get().empty());  // b's late answer is dropped

    int opened = 0;
    m->openLink = [&](const QUrl&) { ++opened; };
    m->frontArtifacts().openArtifact({"https://claude.ai/public/artifacts/1", "page"});
    // Of the two links only the first may reach openLink; this one, on another host, must not be
    // opened.
    m->frontArtifacts().openArtifact({"https://example.com/page", "elsewhere"});
    EXPECT_EQ(opened, 1);
}

TEST(AppModelStarting, WithoutARunnerTheSheetStaysOpenAndAFailedLaunchOpensNothing) {
    Fixture f;
    auto alone = f.model(WindowID::primary(), false);
    alone->newSession().newSessionVisible.set(true);
    alone->sessionStarts().start("/src/web", {std::nullopt, ProviderID::claude}, {}, {});
    EXPECT_TRUE(alone->newSession().newSessionVisible.get());

    auto m = f.model(secondWindow());
    m->newSession().newSessionVisible.set(true);
    m->sessionStarts().start("/src/web", {std::nullopt, ProviderID::claude}, {UserProjectID{"p"}}, {});
    // With a runner the sheet closes as soon as the start is made, before the launch has succeeded
    // or failed. That is why the failure is looked for in the runner's launchFailure and not in
    // the sheet.
    EXPECT_FALSE(m->newSession().newSessionVisible.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.runner->launchFailure.get().has_value(); }, 10000));
    EXPECT_FALSE(m->windowSessions().openSession());
    // The start named the project p, but a launch that failed must leave no membership in the
    // store for a session that never ran.
    EXPECT_TRUE(f.store->memberships().empty());
}

// Without a file system to make it in, the switcher's line still reads as a sentence that names the folder.
TEST(AppModelStarting, AFolderWithNothingToMakeItInIsRefusedInASentence) {
    Fixture f;
    // The FileServices handed over are empty, so there is no localFiles to make the folder with.
    // The next test fills that in.
    auto m = AppModel::make(AppModel::Services{f.store, f.runner, f.wallClock, f.timers, WindowID::primary(),
                                               f.openSessions, std::make_shared<FileServices>(), f.machines});
    m->switcher().showSwitcher();
    m->sessionStarts().startInNewFolder("/src/fresh");
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->switcher().switcher().notice.get().has_value(); }, 10000));
    EXPECT_EQ(*m->switcher().switcher().notice.get(),
              "\u201Cfresh\u201D could not be made: no file system is open on this computer.");
}

TEST(AppModelStarting, AFolderIsMadeOrFoundAndAFailureIsShownInTheSwitcherOrElseTheWindow) {
    testing::TempDir home;
    Fixture f;
    auto services = std::make_shared<FileServices>();
    services->localFiles = std::make_shared<LocalProjectFileSystem>(
        [](const std::filesystem::path&, bool) { return ProjectFileListing{}; }, nullptr,
        std::vector<std::filesystem::path>{}, home.path());
    auto m = AppModel::make(AppModel::Services{f.store, f.runner, f.wallClock, f.timers, WindowID::primary(),
                                               f.openSessions, services, f.machines});
    const auto fresh = home.path() / "fresh";
    m->switcher().showSwitcher();
    m->sessionStarts().startInNewFolder(fresh);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->newSession().newSessionVisible.get(); }, 10000));
    EXPECT_TRUE(std::filesystem::is_directory(fresh));
    EXPECT_EQ(m->newSession().newSessionDirectory.get(), fresh);
    EXPECT_FALSE(m->switcher().switcherVisible.get());

    // Hidden again, so that the wait below sees the sheet opened by the second call and not the
    // one left from the first.
    m->newSession().newSessionVisible.set(false);
    m->sessionStarts().startInNewFolder(fresh);  // already there: used
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->newSession().newSessionVisible.get(); }, 10000));

    const auto file = home.path() / "taken";
    // A plain file takes the name, so the folder can neither be made nor used as one already
    // there.
    std::ofstream(file) << "x";
    m->newSession().newSessionVisible.set(false);
    m->switcher().showSwitcher();
    m->sessionStarts().startInNewFolder(file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->switcher().switcher().notice.get().has_value(); }, 10000));
    EXPECT_NE(m->switcher().switcher().notice.get()->find("something is already there with that name"), std::string::npos);
    EXPECT_FALSE(m->newSession().newSessionVisible.get());
    // The failure is told in one place: while the switcher is showing it has the notice, and the
    // window's own notice stays empty.
    EXPECT_FALSE(m->notices().launchFailure.get());

    m->sessionStarts().startInNewFolder(file);
    m->switcher().hideSwitcher();  // closed before the answer: the window says it
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->notices().launchFailure.get().has_value(); }, 10000));
    EXPECT_NE(m->notices().launchFailure.get()->message().find("something is already there"), std::string::npos)
        << m->notices().launchFailure.get()->message();
}

// Where no choice was made, a group is folded unless a session in it is running or in front. A
// fold the person makes wins over both: busy folds although b1 runs, and quiet folds although q1
// is in front.
TEST(AppModelSidebar, FoldsFollowExplicitChoicesNavigationRunningSessionsAndTheFront) {
    Windows w;
    auto& m = w.primary;
    auto quiet = groupOf("/quiet", {summaryOf("claude:q1"), summaryOf("claude:q2")});
    auto busy = groupOf("/busy", {summaryOf("claude:b1")});
    w.live("claude:b1");
    EXPECT_TRUE(m->sessionList().isCollapsed(quiet));
    EXPECT_FALSE(m->sessionList().isCollapsed(busy));  // a running session keeps its group open
    m->sessionList().setExpanded(false, busy);
    EXPECT_TRUE(m->sessionList().isCollapsed(busy));  // until the person folds it
    EXPECT_TRUE(m->sessionList().foldsTouched.get());

    // Reset by hand, so that the check after the next setExpanded shows whether a call that
    // changes nothing still counts as a touch.
    m->sessionList().foldsTouched.set(false);
    m->windowSessions().open(summaryOf("claude:q1"), false);
    EXPECT_FALSE(m->sessionList().isCollapsed(quiet));  // the front's group draws open
    m->sessionList().setExpanded(true, quiet);          // already open: not touched, not saved
    EXPECT_FALSE(m->sessionList().foldsTouched.get());
    m->sessionList().toggleCollapsed(quiet);
    EXPECT_TRUE(m->sessionList().isCollapsed(quiet));
}

TEST(AppModelSidebar, TheListIsFullWithoutTabsAndAChoiceHoldsOnlyForTheSituationItWasMadeIn) {
    Fixture f;
    auto m = f.model();
    Fixture::restored(m);
    EXPECT_TRUE(m->sessionList().isSessionListExpanded());
    m->sessionList().setSessionListExpanded(false);  // compact with no tab open
    EXPECT_FALSE(m->sessionList().isSessionListExpanded());
    f.openSessions->add(summaryOf("claude:a"));
    EXPECT_FALSE(m->sessionList().isSessionListExpanded());  // the default with tabs
    f.openSessions->remove({key("claude:a")});
    EXPECT_FALSE(m->sessionList().isSessionListExpanded());  // the compact choice comes back

    f.openSessions->add(summaryOf("claude:a"));
    m->sessionList().setSessionListExpanded(true);  // a choice with tabs open
    EXPECT_TRUE(m->sessionList().isSessionListExpanded());
    // The compact choice made earlier without tabs does not come back this time. The choice made
    // with tabs has replaced it, so one choice is remembered together with its situation, not one
    // for each situation.
    f.openSessions->remove({key("claude:a")});
    EXPECT_TRUE(m->sessionList().isSessionListExpanded());  // without tabs the default again: full rows
}

TEST(AppModelSidebar, ArrowsStepIntoACollapsedNeighbourFromTheEdgeOfAGroupOnly) {
    Fixture f;
    auto at = [](const std::string& text, const std::string& folder, int created) {
        SessionSummary s = summaryOf(text);
        ProjectRef project;
        project.path = folder;
        s.project = project;
        s.createdAt = Date{std::chrono::seconds(created)};
        return s;
    };
    // The creation times fall from 30 to 10, which gives the order the test relies on: groups /a,
    // /b, /c, newest first, with a1 above a2 and b1 above b2.
    f.store->listRows({at("claude:a1", "/a", 30), at("claude:a2", "/a", 29), at("claude:b1", "/b", 20),
                       at("claude:b2", "/b", 19), at("claude:c1", "/c", 10)});
    auto m = f.model();
    Fixture::restored(m);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->browser.groups().size() == 3; }, 10000));
    std::vector<std::string> order;
    for (const auto& g : m->browser.groups()) order.push_back(g.id.path());
    ASSERT_EQ(order, (std::vector<std::string>{"/a", "/b", "/c"}));

    m->windowSessions().listSelection.set({key("claude:a1")});
    EXPECT_FALSE(m->sessionList().stepAcrossGroups(1));  // not the group's last row
    EXPECT_FALSE(m->sessionList().stepAcrossGroups(-1));  // no group above
    m->windowSessions().listSelection.set({key("claude:a2")});
    // a2 is the last row of /a and /b is still folded, so the step opens /b and enters it at its
    // first row. The same key goes into revealTarget, and /a stays open behind it.
    EXPECT_EQ(m->sessionList().stepAcrossGroups(1), key("claude:b1"));
    EXPECT_EQ(m->windowSessions().revealTarget.get(), key("claude:b1"));
    EXPECT_FALSE(m->sessionList().isCollapsed(m->browser.groups()[0]));
    EXPECT_FALSE(m->sessionList().isCollapsed(m->browser.groups()[1]));
    m->windowSessions().listSelection.set({key("claude:c1")});
    EXPECT_EQ(m->sessionList().stepAcrossGroups(-1), std::nullopt);  // navigation opened the group above: the list steps itself
    m->sessionList().setExpanded(false, m->browser.groups()[1]);
    // Folded by hand, /b is a collapsed neighbour again. Going up enters it at its last row, b2,
    // where going down entered it at its first, b1.
    EXPECT_EQ(m->sessionList().stepAcrossGroups(-1), key("claude:b2"));
    m->windowSessions().listSelection.set({key("claude:c1"), key("claude:b2")});
    // With two rows selected there is no single row to step from, so nothing happens.
    EXPECT_FALSE(m->sessionList().stepAcrossGroups(1));
}

TEST(AppModelResuming, AResumeWhoseLaunchFailsLeavesNoStartingMarkAndOpensNothing) {
    Fixture f;
    auto m = f.model();
    Fixture::restored(m);
    // A usable provider that can resume takes the request as far as the launch, so the failure
    // below is the launch's own and not an earlier refusal.
    f.runner->setAvailability({std::nullopt, ProviderID::claude},
                              ProviderAvailability::usable("/bin/true", std::nullopt, ProviderCapabilities::resume));
    m->sessionResumes().resume(summaryOf("claude:s"), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m->windowSessions().starting->isStarting(key("claude:s")); }, 10000));
    EXPECT_TRUE(f.runner->launchFailure.get());  // the runner has no launcher here
    EXPECT_FALSE(m->windowSessions().openSession());
}

TEST(AppModelResuming, AKnownProjectMatchesItsComputerAndTheFirstGroupWins) {
    Fixture f;
    const MachineID far = *MachineID::fromRawValue("a1b2c3d4e5f60718");
    auto on = [](const std::string& text, const std::string& folder, std::optional<MachineID> machine, int created) {
        SessionSummary s = summaryOf(text);
        ProjectRef project;
        project.path = folder;
        project.machine = machine;
        project.repositoryRoot = folder;
        s.project = project;
        s.createdAt = Date{std::chrono::seconds(created)};
        return s;
    };
    // Both rows have the same folder on different computers, and the one here is written with a
    // trailing slash, which the lookup of /src/web must see past. The far row is the newer, 30
    // against 20, so a match by path alone could pick it for this computer too.
    f.store->listRows({on("claude:far@a1b2c3d4e5f60718", "/src/web", far, 30), on("claude:here", "/src/web/", {}, 20)});
    auto m = f.model();
    Fixture::restored(m);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->browser.groups().size() == 2; }, 10000));
    ASSERT_TRUE(m->sessionLookup().knownProject("/src/web", std::nullopt));
    EXPECT_FALSE(m->sessionLookup().knownProject("/src/web", std::nullopt)->machine);
    EXPECT_EQ(m->sessionLookup().knownProject("/src/web", far)->machine, far);
    EXPECT_FALSE(m->sessionLookup().knownProject("/src/api", std::nullopt));
}

}  // namespace
}  // namespace kestrow
