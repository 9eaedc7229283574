/*
 * Drives one or two window models built by a shared fixture and checks where tabs, list selection,
 * keyboard asks and pending saves end up after an action. A typical test prepares the fixture's
 * store, runner and open sessions, acts through one part of the model, then reads an observable
 * value back with get(). Windows made from one fixture share its open sessions, so a tab opened in
 * one changes what the other may do with that session. Answers that need the store arrive through
 * the event loop, which is why qWaitFor precedes the expectations on them. Several tests clear or
 * snapshot a value right before the action, so that the expectation cannot be met by an earlier
 * step.
 */
#include "KestrowUI/Windows/WindowRegistry.h"
#include "tests/KestrowUI/App/AppModelFixture.h"

namespace kestrow {
namespace {

using namespace testing::appmodel;

// The working directory differs from the project's path on purpose of telling them apart: "/front"
// gives the project "/front" and the directory "/front/sub", so an expected "/front" can come from
// the project alone. A larger `activity` means a newer session.
SessionSummary inFolder(const std::string& text, const std::string& folder, std::optional<MachineID> machine = {},
                        bool missing = false, std::int64_t activity = 0) {
    SessionSummary summary = summaryOf(text);
    ProjectRef project;
    project.path = folder;
    project.machine = std::move(machine);
    project.isMissing = missing;
    summary.project = project;
    summary.workingDirectory = folder + "/sub";
    summary.lastActivityAt = Date{std::chrono::seconds(activity)};
    return summary;
}

// enterSelection() returns whether it could act. Two selected rows or a key that resolves to no
// session give false, while one known session gives true and leaves an ask for its terminal.
TEST(AppModelNavigation, ReturnInTheListActsOnlyOnOneResolvableRow) {
    Fixture f;
    auto m = f.model();
    Fixture::restored(m);
    const auto running = summaryOf("claude:run");
    const auto front = summaryOf("claude:front");
    f.runner->record({running.key, execution(ExecutionHost::Tmux{"s", "r"})});
    m->windowSessions().open(running, false);
    m->windowSessions().open(front, false);
    // Opening a session leaves an ask for its terminal. It is cleared here, so the ask seen
    // further down must come from enterSelection().
    m->windowSessions().terminalToFocus.set(std::nullopt);

    // Both keys would resolve on their own; it is their number that makes the call refuse, and the
    // front tab stays as it was.
    m->windowSessions().listSelection.set({running.key, front.key});
    EXPECT_FALSE(m->sessionOpening().enterSelection());
    EXPECT_EQ(m->windowSessions().openSession()->key, front.key);

    m->windowSessions().listSelection.set({running.key});
    EXPECT_TRUE(m->sessionOpening().enterSelection());  // only the keyboard moves to its terminal
    EXPECT_TRUE(m->windowSessions().asksForTerminal(running.key));
    EXPECT_EQ(m->windowSessions().openSession()->key, front.key);

    // This key was neither opened as a tab nor put in the store, so a selection of exactly one row
    // can still fail.
    m->windowSessions().listSelection.set({key("claude:gone")});
    EXPECT_FALSE(m->sessionOpening().enterSelection());

    // The front session is found although no tab or row has its key any more.
    f.openSessions->remove({front.key});
    m->windowSessions().listSelection.set({front.key});
    EXPECT_TRUE(m->sessionOpening().enterSelection());
}

// An ask for a terminal carries the person's act it was made under, also where the terminal can
// only be asked for later: the window's keyboard owner orders it by that act, so a terminal that
// lands late (after a store read, once a launch key has its conversation's) gives way to what the
// person did since, and the finder opened after it keeps the keyboard.
TEST(AppModelNavigation, AnAskForATerminalCarriesTheActItWasMadeUnder) {
    Fixture f;
    auto m = f.model();
    Fixture::restored(m);
    const auto session = summaryOf("claude:opening");
    // Acts are ordered, so one taken just before a step and one taken just after it bracket the
    // act the step used.
    const KeyboardOwner::Act before = KeyboardOwner::act();
    m->windowSessions().open(session, false);
    ASSERT_TRUE(m->windowSessions().asksForTerminal(session.key));
    // Kept by value because the later steps compare against this very act, after the ask has been
    // moved to another key.
    const KeyboardOwner::Act opened = m->windowSessions().terminalToFocus.get()->act;
    EXPECT_GT(opened, before) << "the open is an act of its own";
    // The comparison covers key and act together: showing the finder must neither drop the ask nor
    // stamp it anew, since a newer act would put the terminal ahead of the finder.
    m->frontFiles().showOpenFile();
    EXPECT_EQ(m->windowSessions().terminalToFocus.get(), (KeyboardAsk<SessionKey>{session.key, opened}))
        << "left to the keyboard's owner, which orders it before the finder's opening";

    // The session's key moves on while the terminal is still awaited: the ask moves with its act.
    const auto bound = summaryOf("claude:bound");
    // Only the key changes from session to bound. With a fresh act the ask would count as newer
    // than things the person did in between.
    m->windowSessions().follow(session.key, bound);
    EXPECT_EQ(m->windowSessions().terminalToFocus.get(), (KeyboardAsk<SessionKey>{bound.key, opened}));

    // Opened by a key the window does not know: the ask comes once the store has answered, and
    // carries the act of the call, not one taken when the answer came.
    const auto stored = summaryOf("claude:stored");
    // The session goes into the store alone and not among the open ones, so openByKey has to read
    // before it can ask for a terminal.
    f.store->putSession(stored);
    m->sessionOpening().openByKey(stored.key);
    // Taken after the call but before qWaitFor lets the event loop deliver the answer. An ask
    // stamped on arrival would therefore not be less than `after`, and the last expectation would
    // fail.
    const KeyboardOwner::Act after = KeyboardOwner::act();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->windowSessions().asksForTerminal(stored.key); }, 10000));
    EXPECT_LT(m->windowSessions().terminalToFocus.get()->act, after);
}

// Closing the front tab's view (Close Session View, its tab's ✕) hands the keyboard to the tab
// that comes to the front, whose terminal the person types in next; closing a tab behind leaves
// the keyboard where it is.
TEST(AppModelNavigation, ClosingTheFrontTabGivesTheKeyboardToTheTabThatComesToTheFront) {
    Fixture f;
    auto m = f.model();
    Fixture::restored(m);
    const auto first = summaryOf("claude:first");
    const auto behind = summaryOf("claude:behind");
    const auto front = summaryOf("claude:front");
    // Each session gets its own tmux host, named after its key, so that no two tabs share a
    // terminal.
    for (const auto& each : {first, behind, front}) {
        f.runner->record({each.key, execution(ExecutionHost::Tmux{each.key.rawValue(), "r"})});
    }
    // The order of opening matters: `front` is opened last and is the front tab, and once `behind`
    // is closed `first` is the one tab left to take its place.
    m->windowSessions().open(behind, false);
    m->windowSessions().open(first, false);
    m->windowSessions().open(front, false);
    // Without this the ask left by opening `front` would still stand, and the check after closing
    // `behind` could not tell it from a new one.
    m->windowSessions().terminalToFocus.set(std::nullopt);

    m->windowSessions().close(behind);
    EXPECT_FALSE(m->windowSessions().terminalToFocus.get().has_value()) << "a tab behind the front";

    // A strictly greater act afterwards shows that the close took a new one and did not reuse the
    // act of an earlier open.
    const KeyboardOwner::Act before = KeyboardOwner::act();
    m->windowSessions().close(front);
    ASSERT_EQ(m->windowSessions().openSession()->key, first.key);
    EXPECT_TRUE(m->windowSessions().asksForTerminal(first.key));
    EXPECT_GT(m->windowSessions().terminalToFocus.get()->act, before) << "the close is an act of its own";
}

// The window that was clicked in does not open the session. It selects the row and publishes which
// window to raise, and that request stands until raised() is called with the same window.
TEST(AppModelNavigation, AClickOnASessionAnotherWindowShowsRaisesThatWindowAndLeavesTabsAlone) {
    Fixture f;
    auto windows = f.twoRestoredWindows();
    // The registry's variable is declared before the two models, and locals are destroyed in
    // reverse order, so it outlasts both of theirs.
    auto registry = std::move(windows.registry);
    auto primary = std::move(windows.primary);
    auto second = std::move(windows.second);
    const auto a = summaryOf("claude:a");
    const auto b = summaryOf("claude:b");
    f.runner->record({a.key, execution(ExecutionHost::Tmux{"s", "a"})});
    primary->windowSessions().open(a, false);
    second->windowSessions().open(b, false);
    // A snapshot of the tabs from before the click; comparing it whole also catches a tab that was
    // added, moved or closed in either window.
    const auto tabs = f.tabs();

    second->sessionOpening().revealByClick(a);
    EXPECT_EQ(second->windowFrame().windowToRaise.get(), WindowID::primary());
    EXPECT_EQ(second->windowSessions().listSelection.get(), std::set<SessionKey>{a.key});
    EXPECT_EQ(second->windowSessions().openSession()->key, b.key);
    EXPECT_EQ(f.tabs(), tabs);
    // The answer depends on who asks: `a` is open in the primary window, so it is held elsewhere
    // for the second window but not for the primary one.
    EXPECT_TRUE(second->windowSessions().isHeldElsewhere(a.key));
    EXPECT_FALSE(primary->windowSessions().isHeldElsewhere(a.key));

    second->windowFrame().raised(secondWindow());  // another window: the request stands
    EXPECT_TRUE(second->windowFrame().windowToRaise.get());
    // Only now does the raised window match the requested one, and the request is withdrawn; left
    // standing, it would still ask for a window that is already in front.
    second->windowFrame().raised(WindowID::primary());
    EXPECT_FALSE(second->windowFrame().windowToRaise.get());
}

// The return target is worked out against what other windows show at the time of asking, so it can
// vanish while the overview is up, without any call on the window that shows it.
TEST(AppModelNavigation, TheOverviewReturnsToItsSessionUnlessAnotherWindowNowShowsIt) {
    Fixture f;
    auto windows = f.twoRestoredWindows();
    auto registry = std::move(windows.registry);
    auto primary = std::move(windows.primary);
    auto second = std::move(windows.second);

    primary->overview().showOverview();  // no open sessions: nothing
    EXPECT_FALSE(primary->overview().isAsked.get());

    const auto a = summaryOf("claude:a");
    f.runner->record({a.key, execution(ExecutionHost::Tmux{"s", "a"})});
    // Showing the overview takes the session out of the front and empties the selection, yet keeps
    // it as the target that leaveOverview() puts back.
    primary->windowSessions().open(a, false);
    primary->overview().showOverview();
    EXPECT_TRUE(primary->overview().isAsked.get());
    EXPECT_FALSE(primary->windowSessions().openSession());
    EXPECT_TRUE(primary->windowSessions().listSelection.get().empty());
    EXPECT_EQ(primary->overview().overviewReturnTarget()->key, a.key);
    EXPECT_TRUE(primary->overview().canLeaveOverview());

    primary->overview().leaveOverview();
    EXPECT_EQ(primary->windowSessions().openSession()->key, a.key);
    EXPECT_FALSE(primary->overview().isAsked.get());

    primary->overview().showOverview();
    // From here `a` belongs to the second window. Returning to it from the primary one would show
    // the same session in two windows.
    second->windowSessions().open(a, false);  // the other window takes it meanwhile
    EXPECT_FALSE(primary->overview().overviewReturnTarget());
    EXPECT_FALSE(primary->overview().canLeaveOverview());
    primary->overview().leaveOverview();  // without a target only the request is withdrawn
    EXPECT_FALSE(primary->windowSessions().openSession());
    EXPECT_FALSE(primary->overview().isAsked.get());
}

// The first choice changes the size and leaves a save pending; the second finds the same value and
// leaves none. The size counts as touched from the first choice on.
TEST(AppModelNavigation, TheSameCardSizeTwiceSavesOnceAndMarksTheSizeTouched) {
    Fixture f;
    auto m = f.model();
    Fixture::restored(m);
    m->overview().setOverviewCardSize(AppModel::OverviewCardSize::large);
    EXPECT_TRUE(m->overview().overviewCardSizeTouched.get());
    EXPECT_TRUE(m->recordSaving().pendingState.get());
    // Advancing the timers by the delay starts the save, but the write ends later on the event
    // loop, hence the wait for the pending state to clear before writes are counted.
    f.timers->advance(WindowRecordSaving::saveDelay);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m->recordSaving().pendingState.get(); }, 10000));
    const int writes = f.store->writes();
    m->overview().setOverviewCardSize(AppModel::OverviewCardSize::large);
    // No wait is needed: the first call showed that a pending save is visible as soon as the
    // setter returns.
    EXPECT_FALSE(m->recordSaving().pendingState.get());
    EXPECT_EQ(f.store->writes(), writes);
}

// The stop question's answer: the store read, what it says, and when a late answer is dropped.
TEST(AppModelQuestions, TheStopAnswerDescribesTheStoredConversation) {
    // An empty `stored` leaves the base session unchanged, an empty `folds` means the fixture gets
    // no settings from the case, and `blocked` makes the provider missing.
    struct Case {
        const char* name;
        std::function<void(SessionSummary&)> stored;
        std::optional<bool> folds;
        bool blocked;
        bool inProjectList;
        const char* list;
        bool resumable;
    };
    const auto base = inFolder("claude:s", "/src/web");
    // Each row changes one thing. Folding picks the list's name, with no settings naming the same
    // list as folding on. Archived, automated or unavailable sessions leave the project list but
    // stay resumable, while a missing provider takes away resuming and nothing else.
    const std::vector<Case> cases{
        {"listed", {}, true, false, true, "Recent Folders", true},
        {"folds off", {}, false, false, true, "All Folders", true},
        {"no settings", {}, std::nullopt, false, true, "Recent Folders", true},
        {"archived", [](SessionSummary& s) { s.isArchived = true; }, true, false, false, "Recent Folders", true},
        {"programmatic", [](SessionSummary& s) { s.origin = SessionOrigin::automated; }, true, false, false,
         "Recent Folders", true},
        {"not available", [](SessionSummary& s) { s.availability = SessionAvailability::folderMissing; }, true, false,
         false, "Recent Folders", true},
        {"cannot resume", {}, true, true, true, "Recent Folders", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The question is asked with `base` while the store holds this changed copy. In the
        // "archived" case the expected absence from the list can therefore come only from the
        // store's version.
        auto stored = base;
        if (c.stored) c.stored(stored);
        f.store->putSession(stored);
        // The settings are in place before f.model() runs, so the model is made with them.
        if (c.folds) {
            f.settings = std::make_shared<AppSettings>(std::make_shared<InMemoryUserDefaults>());
            f.settings->setFoldsEarlierSessions(*c.folds);
        }
        auto m = f.model();
        f.runner->setAvailability({std::nullopt, ProviderID::claude},
                                  c.blocked ? ProviderAvailability::missing()
                                            : ProviderAvailability::usable("/bin/true", std::nullopt, ProviderCapabilities::resume));
        m->sessionStops().setStoppingSession(base);
        ASSERT_TRUE(QTest::qWaitFor([&] { return m->sessionStops().stoppingConversation.get().has_value(); }, 10000));
        // "web" is the last part of the project's path "/src/web". When resuming is possible the
        // answer carries the stored summary, not the one the question was asked with.
        const SessionStops::Conversation expected{true, c.inProjectList, "web", c.list,
                                                     c.resumable ? std::optional(stored) : std::nullopt};
        EXPECT_EQ(*m->sessionStops().stoppingConversation.get(), expected);
    }
}

TEST(AppModelQuestions, ALateAnswerNeverLandsOnAnotherQuestionAndTheSameSessionReadsOnce) {
    Fixture f;
    const auto first = inFolder("claude:first", "/a");
    const auto second = inFolder("claude:second", "/b");
    f.store->putSession(first);
    f.store->putSession(second);
    auto m = f.model();
    // With a provider that can resume, the answer names a resumable session, and its key tells
    // below which of the two questions was answered.
    f.runner->setAvailability({std::nullopt, ProviderID::claude},
                              ProviderAvailability::usable("/bin/true", std::nullopt, ProviderCapabilities::resume));

    // Held reads stay unanswered until release(), which makes it certain that the second question
    // is asked while the first read is still out.
    f.store->hold();
    m->sessionStops().setStoppingSession(first);
    // Waiting until the read has reached the store matters: otherwise the first question could be
    // replaced before it ever read, and no late answer would exist.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.store->waitingReads() == 1; }, 10000));
    EXPECT_TRUE(m->sessionStops().stoppingExplains.get());
    // The key is what identifies a question. A renamed summary of the same session updates the
    // shown name, and the read already under way goes on serving it.
    auto newer = first.renamed("renamed");
    m->sessionStops().setStoppingSession(newer);  // same session: no second read, nothing reset
    EXPECT_EQ(m->sessionStops().stoppingSession()->displayName, "renamed");
    m->sessionStops().setStoppingSession(second);
    EXPECT_FALSE(m->sessionStops().stoppingConversation.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.store->waitingReads() == 2; }, 10000));
    // Two reads for three calls: one for `first`, none for its renamed copy, one for `second`.
    EXPECT_EQ(f.store->sessionReads(), 2);
    f.store->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->sessionStops().stoppingConversation.get().has_value(); }, 10000));
    // Both reads were released together, so the answer for `first` may still be on its way when
    // the wait ends. The pause gives it time to land wrongly before the key is checked.
    QTest::qWait(50);
    EXPECT_EQ(m->sessionStops().stoppingConversation.get()->resumable->key, second.key);

    m->sessionStops().setStoppingSession(std::nullopt);  // cleared: no read, the shells' programs emptied
    EXPECT_TRUE(m->shells().stoppingShellPrograms.get().empty());
    EXPECT_EQ(f.store->sessionReads(), 2);

    // A launch that never reached its conversation is not looked for in the store.
    m->sessionStops().setStoppingSession(SessionSummary{SessionKey::launch(ExecutionID::random(), std::nullopt)});
    // An answer still comes, so whoever waits for one is not left hanging, but it is the default
    // conversation, and the count stays at 2.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->sessionStops().stoppingConversation.get().has_value(); }, 10000));
    EXPECT_EQ(*m->sessionStops().stoppingConversation.get(), SessionStops::Conversation{});
    EXPECT_EQ(f.store->sessionReads(), 2);
}

// `below` is what the restored window already has, so choosing it changes nothing and nothing
// becomes pending; `beside` differs and does.
TEST(AppModelQuestions, ChoosingTheShellPlacementItHasDoesNotSave) {
    Fixture f;
    auto m = f.model();
    Fixture::restored(m);
    m->shells().setShellPlacement(WorkspaceFiles::Placement::below);
    EXPECT_FALSE(m->recordSaving().pendingState.get());
    m->shells().setShellPlacement(WorkspaceFiles::Placement::beside);
    EXPECT_TRUE(m->recordSaving().pendingState.get());
}

// One selected row that resolves wins; none, several or an unknown key fall back to the front
// session. The chosen session then gives its project's path, or its working directory when it has
// no project.
TEST(AppModelSuggested, TheSuggestedFolderComesFromOneSelectedRowElseTheFront) {
    const MachineID far = *MachineID::fromRawValue("a1b2c3d4e5f60718");
    struct Case {
        const char* name;
        std::optional<SessionSummary> front;
        std::set<SessionKey> selected;
        std::optional<std::filesystem::path> expected;
    };
    auto noProject = summaryOf("claude:np");
    noProject.workingDirectory = "/loose";
    // A project on another machine or a missing one yields no folder at all. The "missing project"
    // row has the working directory "/front/sub", and that is not used as a substitute either.
    const std::vector<Case> cases{
        {"front's project", inFolder("claude:f", "/front"), {}, "/front"},
        {"one selected row", inFolder("claude:f", "/front"), {key("claude:row")}, "/row"},
        {"two selected rows", inFolder("claude:f", "/front"), {key("claude:row"), key("claude:f")}, "/front"},
        {"unresolved selection", inFolder("claude:f", "/front"), {key("claude:gone")}, "/front"},
        {"on a machine", inFolder("claude:m@a1b2c3d4e5f60718", "/remote", far), {}, std::nullopt},
        {"missing project", inFolder("claude:f", "/front", {}, true), {}, std::nullopt},
        {"no project", noProject, {}, "/loose"},
        {"nothing", std::nullopt, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // This session makes "claude:row" resolvable in each case, whereas "claude:gone" is never
        // added.
        f.openSessions->add(inFolder("claude:row", "/row"));
        auto m = f.model();
        if (c.front) m->windowSessions().setOpenSession(c.front);
        m->windowSessions().listSelection.set(c.selected);
        EXPECT_EQ(m->newSession().suggestedProjectDirectory(), c.expected);
    }
}

// Sessions are grouped by project and ordered by their newest activity, within the one computer
// asked for.
TEST(AppModelSuggested, RecentFoldersAreOnePerProjectOfTheAskedComputerNewestFirst) {
    Fixture f;
    const MachineID far = *MachineID::fromRawValue("a1b2c3d4e5f60718");
    // The ten sessions of "/src/web" have activity 0 to 9 and give one entry, placed after
    // "/src/api/" with 20. "/src/gone" is newer with 30 but missing, so it is left out, and the
    // far "/src/web" with 40 appears only when that machine is asked.
    for (int i = 0; i < 10; ++i) f.store->putSession(inFolder("claude:web" + std::to_string(i), "/src/web", {}, false, i));
    f.store->putSession(inFolder("claude:api", "/src/api/", {}, false, 20));
    f.store->putSession(inFolder("claude:gone", "/src/gone", {}, true, 30));
    f.store->putSession(inFolder("claude:far@a1b2c3d4e5f60718", "/src/web", far, false, 40));
    auto m = f.model();
    // Runs the coroutine to its end and returns plain strings. On a timeout the paths are empty as
    // well, which is what a failed read gives too; the expectation inside is what tells the two
    // apart.
    auto ask = [&](std::optional<MachineID> machine) {
        std::optional<std::vector<ProjectRef>> answer;
        // A coroutine lambda reaches its captures through the closure object, so that object has
        // to live while the coroutine is suspended. As a named local declared before `task` it is
        // destroyed after it.
        auto asking = [&, machine](std::stop_token) -> QCoro::Task<> {
            auto reading = m->newSession().recentProjects(8, machine);
            answer = co_await std::move(reading);
        };
        UITask task(asking);
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 10000));
        std::vector<std::string> paths;
        for (const auto& project : answer.value_or(std::vector<ProjectRef>{})) paths.push_back(project.path.string());
        return paths;
    };
    EXPECT_EQ(ask(std::nullopt), (std::vector<std::string>{"/src/api/", "/src/web"}));
    EXPECT_EQ(ask(far), (std::vector<std::string>{"/src/web"}));
    // A failing store read ends in an empty list rather than in an error or in no answer.
    f.store->failListReads = true;
    EXPECT_EQ(ask(std::nullopt), std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrow

namespace kestrow {
namespace {

using namespace testing::appmodel;

// The window hands its views the tabs' key changes and its computers' answers.
TEST(AppModelForeignViews, TheWindowsViewsFollowTheirTabsKeyAndTheirComputersAnswer) {
    Fixture f;
    // The same value stands after the @ in both keys below, which ties these sessions to this
    // machine.
    const MachineID far = *MachineID::fromRawValue("a1b2c3d4e5f60718");
    const auto old = key("claude:v@a1b2c3d4e5f60718");
    const auto replacement = key("claude:w@a1b2c3d4e5f60718");
    auto m = f.model();
    Fixture::restored(m);
    f.openSessions->add(summaryOf(old.rawValue()));
    // The view is marked as waiting for its machine before it is reattached, so both the wait and
    // the attached view have to move when the key changes.
    f.openSessions->markAwaiting({old});
    m->foreignViews().reattach({old.rawValue()});

    // The new key must replace the old one in two places: the set still waiting and the window's
    // record. A record left with the old key would name a view that no longer exists.
    f.openSessions->replace(old, summaryOf(replacement.rawValue()));
    EXPECT_EQ(m->foreignViews().awaitingMachine(), std::set<SessionKey>{replacement});
    EXPECT_EQ(m->windowRecord().current().foreignViews, std::vector<std::string>{replacement.rawValue()});

    // Neither the store nor the runner was given the replacement here. Once its machine has
    // answered, the wait ends and the session leaves the open ones.
    m->sessionMachines().machineAnswered(far);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->foreignViews().awaitingMachine().empty(); }, 10000));
    EXPECT_FALSE(f.openSessions->contains(replacement));
}

}  // namespace
}  // namespace kestrow
