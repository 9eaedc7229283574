/*
 * Checks how a window's sessions pick the tab, terminal and activity that belong to a running
 * program, and what the window is told, in which order, as tabs are opened, revealed, closed or
 * replaced. Some tests call static functions with made-up records; others drive a WindowSessions
 * over an OpenSessions list, where showing a session under another WindowID plays a second window.
 * ToldWindow gathers callbacks and observed changes in one list, so their order can be compared
 * across both kinds. Tests empty that list with takeTold() after their setup, or its notes would
 * mix with those of the step under test.
 */
#include "KestrowUI/WindowSessions/WindowSessions.h"

#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "tests/KestrowUI/Runner/SessionRunnerProbe.h"
#include "tests/KestrowUI/Terminal/RecordingExecutionIO.h"
#include "tests/support/SessionKeys.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

namespace kestrow::testing::windowsessions {
namespace {

// The conversation id is set apart from the key, so a tab can share a thread with a session whose
// key differs.
SessionSummary inConversation(const std::string& raw, std::optional<std::string> conversation) {
    auto summary = summaryOf(raw);
    summary.conversationID = std::move(conversation);
    return summary;
}

Execution executionOf(ExecutionHost::Form host, ProviderID provider = ProviderID::claude, Date startedAt = Date{}) {
    return Execution{ExecutionID::random(), provider, "/work/", startedAt, false, std::nullopt, std::nullopt,
                     ExecutionHost{std::move(host)}};
}

// An exit status is what marks a program as ended here; without the flag it stays unset.
SessionRunner::Running live(const std::string& raw, std::optional<std::string> conversation, bool ended = false) {
    SessionRunner::Running record{key(raw), executionOf(ExecutionHost::Tmux{"s", raw})};
    record.conversationID = std::move(conversation);
    if (ended) record.execution.exitStatus = ExitStatus::exited(0);
    return record;
}

WindowID otherWindow() { return WindowID{*Uuid::parse("6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f"), std::nullopt}; }

TEST(RunningInTheList, WhichTabStandsForALiveSession) {
    struct Case {
        const char* name;
        SessionRunner::Running running;
        SessionSummary tab;
        std::optional<std::string> resolvesTo;  // the runner's key for the tab
        bool stands;
    };
    // The cases fix an order of precedence. An equal key stands even after the end. Otherwise a
    // key from the runner decides: claude:old mapped to a live claude:new stands, while
    // claude:other refuses the tab although both share conversation c. With no key from the
    // runner, an equal conversation id is enough, provided both sides have one and the machine
    // after the @ agrees, so claude:new does not match claude:old@box.
    const std::vector<Case> cases{
        {"the same key", live("claude:a", std::nullopt, true), summaryOf("claude:a"), std::nullopt, true},
        {"an earlier segment the runner maps to it", live("claude:new", std::nullopt), summaryOf("claude:old"), "claude:new", true},
        {"mapped, but the program ended", live("claude:new", std::nullopt, true), summaryOf("claude:old"), "claude:new", false},
        {"the same conversation", live("claude:new", "c"), inConversation("claude:old", "c"), std::nullopt, true},
        {"the same conversation mapped elsewhere", live("claude:new", "c"), inConversation("claude:old", "c"), "claude:other", false},
        {"the same id on another machine", live("claude:new", "c"), inConversation("claude:old@box", "c"), std::nullopt, false},
        {"the same id on the same machine", live("claude:new@box", "c"), inConversation("claude:old@box", "c"), std::nullopt, true},
        {"no conversation id on the tab", live("claude:new", "c"), summaryOf("claude:old"), std::nullopt, false},
        {"no conversation id on the session", live("claude:new", std::nullopt), inConversation("claude:old", "c"), std::nullopt, false},
    };
    for (const auto& each : cases) {
        // Gives the case's answer whatever summary it is asked for, which is enough as the list
        // holds a single tab.
        auto resolving = [&](const SessionSummary&) -> std::optional<SessionKey> {
            if (!each.resolvesTo) return std::nullopt;
            return key(*each.resolvesTo);
        };
        EXPECT_EQ(WindowSessions::listedTab(each.running, {each.tab}, resolving).has_value(), each.stands) << each.name;
    }
}

TEST(RunningInTheList, RowsStandOnlyWhileRunningAndMappedByTheRunner) {
    auto none = [](const SessionSummary&) -> std::optional<SessionKey> { return std::nullopt; };
    auto toNew = [](const SessionSummary&) -> std::optional<SessionKey> { return key("claude:new"); };
    EXPECT_TRUE(WindowSessions::row(summaryOf("claude:new"), live("claude:new", std::nullopt, true), none))
        << "its own key even after the end";
    // listedTab accepts this same pair on the conversation alone; a row needs the runner's mapping
    // as well.
    EXPECT_FALSE(WindowSessions::row(inConversation("claude:old", "c"), live("claude:new", "c"), none))
        << "the same thread, but the runner does not map it";
    EXPECT_TRUE(WindowSessions::row(inConversation("claude:old", "c"), live("claude:new", "c"), toNew));
    EXPECT_FALSE(WindowSessions::row(inConversation("claude:old", "c"), live("claude:new", "c", true), toNew)) << "ended";
}

TEST(WindowSessions, ProvisionalSummariesNameTheAgentAndTheLaunch) {
    auto codex = executionOf(ExecutionHost::Direct{}, ProviderID::codex, Date{std::chrono::seconds(5)});
    auto launch = WindowSessions::summary({SessionKey::launch(codex.id, std::nullopt), codex});
    EXPECT_EQ(launch.displayName, "Codex \u00B7 starting");
    EXPECT_EQ(launch.displayNameSource, SessionSummary::DisplayNameSource::fallback);
    EXPECT_EQ(launch.lastActivityAt, codex.startedAt);
    auto claude = executionOf(ExecutionHost::Direct{});
    EXPECT_EQ(WindowSessions::summary({key("claude:x"), claude}).displayName, "New Claude Code session");
    // A name carried by the running record wins over the one made up from the provider.
    EXPECT_EQ(WindowSessions::summary({key("claude:x"), claude, "Named"}).displayName, "Named");
}

// The tab a window falls back to: the last used one it may show, never one another window has
// in front or one the caller avoids; and the window hears of every change of front with the
// session that was in front before.
TEST(WindowSessions, FallsBackToTheLastUsedTabItMayShowAndTellsTheWindowOfEachFront) {
    auto open = std::make_shared<OpenSessions>();
    for (const auto* raw : {"claude:a", "claude:b", "claude:c", "claude:d"}) open->add(summaryOf(raw));
    WindowSessions sessions(WindowID::primary(), open, nullptr);
    std::vector<std::optional<SessionKey>> toldOld;
    sessions.window.frontChanged = [&](const std::optional<SessionSummary>& old) {
        toldOld.push_back(old ? std::optional(old->key) : std::nullopt);
    };
    // c was used last but is about to be shown elsewhere, and gone was never added as a tab, so
    // the first answer is b. d is a tab missing from this order, which is why avoiding b and a
    // leaves nothing to fall back to.
    sessions.useOrder.set({key("claude:c"), key("claude:gone"), key("claude:b"), key("claude:a")});
    open->show(key("claude:c"), std::nullopt, otherWindow());

    EXPECT_EQ(sessions.mostRecentlyUsed({})->key, key("claude:b")) << "c is in front elsewhere, gone has no tab";
    EXPECT_EQ(sessions.mostRecentlyUsed({key("claude:b")})->key, key("claude:a"));
    EXPECT_FALSE(sessions.mostRecentlyUsed({key("claude:b"), key("claude:a")}));

    sessions.setOpenSession(summaryOf("claude:a"));
    sessions.setOpenSession(summaryOf("claude:b"));
    EXPECT_TRUE(sessions.holds(key("claude:b")));
    EXPECT_TRUE(sessions.isHeldElsewhere(key("claude:c")));
    EXPECT_FALSE(sessions.isHeldElsewhere(key("claude:b")));
    EXPECT_EQ(toldOld, (std::vector<std::optional<SessionKey>>{std::nullopt, key("claude:a")}));
    EXPECT_FALSE(sessions.runningKey(summaryOf("claude:b"))) << "nothing runs without a runner";
}

// The front's terminal and activity are those of the program that runs for it, which may run
// under another key (a later segment of the same conversation); an ended one has no activity but
// still holds its terminal.
TEST(WindowSessions, TheFrontsTerminalAndActivityAreThoseOfTheProgramRunningForIt) {
    auto runner = std::make_shared<SessionRunner>();
    WindowSessions sessions(WindowID::primary(), std::make_shared<OpenSessions>(), runner);
    sessions.focusFrontTerminal();
    EXPECT_FALSE(sessions.terminalToFocus.get()) << "no front, no ask";

    auto running = live("claude:new", "c");
    running.activity = ReportedActivity{SessionState::waitingForInput, ReportedActivity::Request::question};
    runner->record(running);
    // Its key differs from the running one and conversation c is the link between them, so the ask
    // below must land on claude:new.
    const auto front = inConversation("claude:old", "c");
    sessions.setOpenSession(front);
    sessions.focusFrontTerminal();
    EXPECT_TRUE(sessions.asksForTerminal(key("claude:new")));
    EXPECT_EQ(sessions.activity(front), running.activity);

    // The tab's key equals the ended program's, so the ask carries that key either way; the
    // missing activity is what shows that the program is over.
    runner->record(live("claude:ended", std::nullopt, true));
    sessions.setOpenSession(summaryOf("claude:ended"));
    sessions.focusFrontTerminal();
    EXPECT_TRUE(sessions.asksForTerminal(key("claude:ended")));
    EXPECT_EQ(sessions.activity(summaryOf("claude:ended")), std::nullopt);

    sessions.setOpenSession(summaryOf("claude:idle"));
    sessions.focusFrontTerminal();
    EXPECT_TRUE(sessions.asksForTerminal(key("claude:idle"))) << "nothing runs for it: its own key";
}

// Notes the name each time something `read` reads changes, for as long as the test runs.
void noteChanges(std::vector<std::string>& noted, const std::string& name, const std::function<void()>& read) {
    // The callback registers again each time it fires, so that further changes are noted as well.
    // name and read are copied into it, but noted is held by reference and must outlive the
    // tracking.
    withObservationTracking(read, [&noted, name, read] {
        noted.push_back(name);
        noteChanges(noted, name, read);
    });
}

// The sessions and what they told their window, in the order they told it; with a runner where
// a test gives one.
struct ToldWindow {
    std::shared_ptr<OpenSessions> open = std::make_shared<OpenSessions>();
    std::shared_ptr<SessionRunner> runner;
    WindowSessions sessions;
    std::vector<std::string> told;
    std::set<SessionKey> tabSelection;
    std::vector<SessionKey> relinquishedElsewhere;

    // sessions is built from this->runner, since the parameter of that name has already been moved
    // from; open and runner are declared before it so that they exist by then. The callbacks
    // capture this, so the object must not be moved or copied.
    explicit ToldWindow(std::shared_ptr<SessionRunner> runner = nullptr)
        : runner(std::move(runner)), sessions{WindowID::primary(), open, this->runner} {
        auto& window = sessions.window;
        window.frontChanged = [this](const std::optional<SessionSummary>&) { told.push_back("front"); };
        window.loadPreview = [this](const SessionSummary& summary) { told.push_back("preview " + summary.displayName); };
        window.showFrontPreview = [this] { told.push_back("front preview"); };
        window.tabSelection = [this] { return tabSelection; };
        window.clearTabSelection = [this] {
            tabSelection.clear();
            told.push_back("tab selection cleared");
        };
        window.hideSwitcher = [this] { told.push_back("switcher"); };
        window.save = [this] { told.push_back("save"); };
        window.raiseWindow = [this](const WindowID&) { told.push_back("raise"); };
        window.takeKeyboardElsewhere = [this](const SessionKey&) { told.push_back("keyboard elsewhere"); };
        window.relinquishElsewhere = [this](const SessionKey& key) { relinquishedElsewhere.push_back(key); };
        // Calling get() inside the function is what ties it to the observable; the value itself is
        // not wanted.
        noteChanges(told, "list selection", [this] { (void)sessions.listSelection.get(); });
        noteChanges(told, "terminal", [this] { (void)sessions.terminalToFocus.get(); });
        noteChanges(told, "tabs", [this] { (void)open->sessions.get(); });
        noteChanges(told, "use order", [this] { (void)sessions.useOrder.get(); });
    }

    // Hands over the notes and leaves the list empty, so the next expectation sees what came
    // after.
    std::vector<std::string> takeTold() { return std::exchange(told, {}); }
    // Records the session as running, its program read and written through the io returned.
    std::shared_ptr<RecordingExecutionIO> run(const std::string& raw) {
        // The next step dereferences runner, so the ToldWindow must have been made with one.
        auto io = std::make_shared<RecordingExecutionIO>();
        SessionRunnerProbe::recordRunning(*runner, live(raw, std::nullopt), io);
        return io;
    }
};

// The preview, the runner and the tab list rely on the order an open tells the window of it.
TEST(WindowSessionsOperations, AnOpenTellsTheWindowInItsOrderAndAnotherWindowsSessionRaisesThatWindow) {
    ToldWindow w;
    w.open->add(summaryOf("claude:a"));
    // b is not in the selection {a}, so opening it clears the selection; further down the
    // selection holds both, and opening a leaves it alone.
    w.tabSelection = {key("claude:a")};
    w.takeTold();
    w.sessions.open(summaryOf("claude:b"), false);
    EXPECT_EQ(w.takeTold(), (std::vector<std::string>{"tab selection cleared", "front", "list selection", "terminal",
                                                      "preview claude:b", "tabs", "use order", "switcher", "save"}));
    EXPECT_EQ(w.sessions.openSession()->key, key("claude:b"));
    EXPECT_TRUE(w.sessions.asksForTerminal(key("claude:b")));
    EXPECT_EQ(w.sessions.useOrder.get(), (std::vector<SessionKey>{key("claude:b")}));

    w.tabSelection = {key("claude:a"), key("claude:b")};
    // With a in front of the other window, opening it here raises that window and changes neither
    // this window's front nor its use order.
    w.open->show(key("claude:a"), std::nullopt, otherWindow());
    w.takeTold();
    w.sessions.open(summaryOf("claude:a"), false);
    EXPECT_EQ(w.takeTold(), (std::vector<std::string>{"raise", "keyboard elsewhere"})) << "the selection holds it";
    EXPECT_EQ(w.sessions.openSession()->key, key("claude:b"));

    w.sessions.reveal(summaryOf("claude:a"));
    EXPECT_EQ(w.takeTold(), (std::vector<std::string>{"list selection"})) << "only selected";
    w.sessions.reveal(summaryOf("claude:c"));
    // Unlike an open, a reveal tells of no change in tabs or use order and hides no switcher; the
    // terminal note is the ask for b being withdrawn.
    EXPECT_EQ(w.takeTold(), (std::vector<std::string>{"front", "list selection", "terminal", "preview claude:c", "save"}));
    EXPECT_FALSE(w.sessions.terminalToFocus.get()) << "a reveal asks for no terminal";
}

// A closed tab that must stay is only put away; any other leaves every window, and the window
// that showed it elsewhere gives it up. Closing the front falls back to the last used tab.
TEST(WindowSessionsOperations, ClosingPutsAwayWhatMustStayDropsTheRestAndFallsBackToTheLastUsedTab) {
    ToldWindow w;
    auto pinned = summaryOf("claude:pinned");
    pinned.isPinned = true;
    for (const auto& tab : {pinned, summaryOf("claude:awaiting"), summaryOf("claude:plain"), summaryOf("claude:shown")}) {
        w.sessions.open(tab, false);
    }
    // Marks the tab as one that must stay, as the pin does for pinned.
    w.open->awaitingServer.set({key("claude:awaiting")});
    w.open->show(key("claude:shown"), std::nullopt, otherWindow());
    // Opening plain again brings it to the front, so the use order runs plain, shown, awaiting,
    // pinned. Closing it passes over shown, which is in front elsewhere, and lands on awaiting.
    w.sessions.open(summaryOf("claude:plain"), false);
    w.takeTold();

    w.sessions.close(summaryOf("claude:plain"));
    EXPECT_EQ(w.sessions.openSession()->key, key("claude:awaiting")) << "the last used tab this window may show";
    const auto told = w.takeTold();
    EXPECT_EQ(std::vector<std::string>(told.end() - 3, told.end()), (std::vector<std::string>{"front preview", "terminal", "save"}))
        << "the tab that comes to the front takes the keyboard";

    // pinned is put away behind the front. awaiting is the front, and once it goes the use order
    // has just shown left, which the other window has, so no tab comes forward.
    w.sessions.close(pinned);
    w.sessions.close(summaryOf("claude:awaiting"));
    w.sessions.close(summaryOf("claude:shown"));
    std::vector<SessionKey> listed;
    for (const auto& tab : w.sessions.openTabs()) listed.push_back(tab.key);
    EXPECT_EQ(listed, (std::vector<SessionKey>{key("claude:pinned"), key("claude:awaiting")}));
    EXPECT_TRUE(w.sessions.useOrder.get().empty()) << "put away tabs leave the use order";
    EXPECT_FALSE(w.sessions.openSession());
    // plain was closed too, but no other window showed it, so shown is the one key to give up.
    EXPECT_EQ(w.relinquishedElsewhere, (std::vector<SessionKey>{key("claude:shown")}));
}

// A tab that takes a new key (a thread's later segment, a restart, a bound launch) keeps its
// place: in front, in the use order, with the terminal ask and both selections; a tab this
// window does not hold is followed by the window that shows it.
TEST(WindowSessionsOperations, AReplacedTabKeepsTheFrontTheAskAndTheSelectionsUnderItsNewKey) {
    ToldWindow w;
    std::vector<std::pair<SessionKey, SessionKey>> followedElsewhere;
    std::vector<std::pair<SessionKey, SessionKey>> tabSelectionFollowed;
    w.sessions.window.followElsewhere = [&](const SessionKey& old, const SessionSummary& now) {
        followedElsewhere.emplace_back(old, now.key);
    };
    w.sessions.window.followTabSelection = [&](const SessionKey& old, const SessionKey& now) {
        tabSelectionFollowed.emplace_back(old, now);
    };
    w.sessions.open(summaryOf("claude:other"), false);
    w.sessions.open(summaryOf("claude:old"), false, KeyboardOwner::act());
    const auto act = w.sessions.terminalToFocus.get()->act;
    w.sessions.listSelection.set({key("claude:old"), key("claude:other")});

    // gone has no tab and is passed over; old is found and becomes new. The tabs go from other,
    // old to other, new and the use order from old, other to new, other.
    w.sessions.replaceTab({key("claude:gone"), key("claude:old")}, summaryOf("claude:new"));
    EXPECT_EQ(w.sessions.openSession()->key, key("claude:new"));
    EXPECT_EQ(w.sessions.useOrder.get(), (std::vector<SessionKey>{key("claude:new"), key("claude:other")}));
    ASSERT_TRUE(w.sessions.asksForTerminal(key("claude:new")));
    EXPECT_EQ(w.sessions.terminalToFocus.get()->act, act) << "the ask keeps the act it was made under";
    EXPECT_EQ(w.sessions.listSelection.get(), (std::set<SessionKey>{key("claude:new"), key("claude:other")}));
    EXPECT_EQ(tabSelectionFollowed, (std::vector<std::pair<SessionKey, SessionKey>>{{key("claude:old"), key("claude:new")}}));
    EXPECT_TRUE(followedElsewhere.empty());
    EXPECT_EQ(w.sessions.openTabs().front().key, key("claude:other"));
    EXPECT_EQ(w.sessions.openTabs().back().key, key("claude:new")) << "in the old tab's place";

    // other is a tab but not this window's front, so the window asks for it to be followed
    // elsewhere, and its key is dropped from the use order instead of being turned into
    // claude:later.
    w.sessions.replaceTab({key("claude:other")}, summaryOf("claude:later"));
    EXPECT_EQ(followedElsewhere, (std::vector<std::pair<SessionKey, SessionKey>>{{key("claude:other"), key("claude:later")}}));
    EXPECT_EQ(w.sessions.openSession()->key, key("claude:new")) << "the front stays";
    EXPECT_EQ(w.sessions.useOrder.get(), (std::vector<SessionKey>{key("claude:new")})) << "the old key leaves the use order";
    const auto size = w.sessions.openTabs().size();
    w.sessions.replaceTab({key("claude:none")}, summaryOf("claude:x"));
    EXPECT_EQ(w.sessions.openTabs().size(), size) << "no tab among the old keys: nothing changes";
}

// Going to the session already in front (its row, the switcher, Alt+N) shows no view anew, yet its
// program hears that it is shown, so that a viewer waiting for its computer's channel or out its
// pause tries at once. Going to another session leaves that to the tab shown: its open tells no
// program, the one in front before included.
TEST(WindowSessionsOperations, GoingToTheSessionInFrontTellsItsProgramItIsShownAgain) {
    ToldWindow w(std::make_shared<SessionRunner>());
    const auto a = w.run("claude:a");
    const auto b = w.run("claude:b");
    // Opens a, b, a, a: the first three change the front, and the fourth finds a there already,
    // which accounts for the one telling that a gets.
    w.sessions.open(summaryOf("claude:a"), false);
    w.sessions.open(summaryOf("claude:b"), false);
    w.sessions.open(summaryOf("claude:a"), false);
    w.sessions.open(summaryOf("claude:a"), false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return a->count("shown") == 1; }, 5000)) << a->count("shown");

    // The last told comes after every earlier open's, had any of them told its program.
    w.sessions.open(summaryOf("claude:b"), false);
    // The front is b by now, so this second open is the one that tells it.
    w.sessions.open(summaryOf("claude:b"), false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return b->count("shown") == 1; }, 5000)) << b->count("shown");
    // Gives a telling still queued a turn before the counts are read, so that one too many would
    // show.
    QCoreApplication::processEvents();
    EXPECT_EQ(a->count("shown"), 1u) << "once, as it was in front";
    EXPECT_EQ(b->count("shown"), 1u);
}

TEST(WindowSessions, NextWaitingPrefersBlockedSessionsAndWrapsAfterTheCurrentOne) {
    using W = WindowSessions::WaitingSession;
    struct Case {
        const char* name;
        std::vector<W> waiting;
        std::optional<int> after;
        std::optional<int> expected;
    };
    // Blocked entries (true) go first: after 2, with 0 blocked and 3 finished, the pick is 0
    // although 3 comes next. Within a kind the next higher index wins, else the lowest: after 2,
    // {0, 2, 4} gives 4 and {0, 2} gives 0. The current one comes last in that round, so it is
    // picked when it is alone. The list need not be sorted, as {4, 1} with no current gives 1.
    const std::vector<Case> cases{
        {"blocked first though later", {{0, false}, {3, true}, {5, false}}, 1, 3},
        {"blocked wraps", {{0, true}, {3, false}}, 2, 0},
        {"finished after current", {{0, false}, {2, false}, {4, false}}, 2, 4},
        {"finished wraps", {{0, false}, {2, false}}, 2, 0},
        {"only the current", {{2, false}}, 2, 2},
        {"no current", {{4, false}, {1, false}}, std::nullopt, 1},
        {"none", {}, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowSessions::nextWaiting(c.waiting, c.after), c.expected);
    }
}

}  // namespace
}  // namespace kestrow::testing::windowsessions
