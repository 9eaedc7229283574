/*
 * Checks two things a window derives from its open sessions: how far an idle session fades, and
 * which tabs a click selects. The fade is worked out on request from the session's dates, the
 * runner's state and what the windows have in front, with the time passed in by the caller. Tab
 * selection builds on three pieces of state: the selected tabs, the anchor and the front session.
 * The order of the clicks in a test therefore matters, since each click starts from what the last
 * one left.
 */
#include "KestrowUI/Sessions/SessionDate.h"
#include "KestrowUI/Settings/AppSettings.h"
#include "tests/KestrowUI/App/AppModelFixture.h"

#include <gtest/gtest.h>

namespace kestrow::testing::appmodel {
namespace {

// A fixed day, so the results do not depend on when the tests run. It is handed to each query and
// is not read from the fixture's clock.
const Date now = Date{} + std::chrono::days(20000);

// The windows made from one fixture share a single settings object, so switching fading off there
// reaches models that already exist.
struct FadeFixture : Fixture {
    std::shared_ptr<AppSettings> settings = std::make_shared<AppSettings>(std::make_shared<InMemoryUserDefaults>());
    std::shared_ptr<AppModel> fading(WindowID window = WindowID::primary(), bool withSettings = true) {
        AppModel::Services services{store, runner, wallClock, timers, std::move(window), openSessions, nullptr, machines};
        services.settings = withSettings ? settings : nullptr;
        // Switches fading on with each call, even for a model that is given no settings.
        settings->setFadesIdleOpenSessions(true);
        return AppModel::make(std::move(services));
    }
};

// A negative idle time puts the last activity after now, which the first case of the table uses.
SessionSummary idleFor(const std::string& raw, std::chrono::seconds idle) {
    auto summary = summaryOf(raw);
    summary.lastActivityAt = now - idle;
    return summary;
}

TEST(IdleFade, StepsByTheHourFourHoursAndDay) {
    FadeFixture f;
    auto model = f.fading();
    struct Case {
        std::chrono::seconds idle;
        IdleFade expected;
    };
    // Each step begins exactly at its limit: 3599 s is still none and 3600 s is an hour, and the
    // same goes for 14400 s (4 h) and 86400 s (24 h). Activity in the future, at -60 s, does not
    // fade.
    const std::vector<Case> cases{
        {-60s, IdleFade::none},       {3599s, IdleFade::none},      {3600s, IdleFade::hour},
        {14399s, IdleFade::hour},     {14400s, IdleFade::fourHours}, {86399s, IdleFade::fourHours},
        {86400s, IdleFade::day},
    };
    for (const auto& each : cases) {
        const auto session = idleFor("claude:s", each.idle);
        EXPECT_EQ(model->idleFading().idleFade(session, now), each.expected) << each.idle.count();
        // The note and the fade must agree: there is a text exactly when the session fades.
        EXPECT_EQ(model->idleFading().idleNote(session, now).has_value(), each.expected != IdleFade::none) << each.idle.count();
    }
    EXPECT_EQ(model->idleFading().idleNote(idleFor("claude:s", 2h), now), "Last activity " + RelativeTime::ago(now - 2h, now));

    f.settings->setFadesIdleOpenSessions(false);
    EXPECT_EQ(model->idleFading().idleFade(idleFor("claude:s", 72h), now), IdleFade::none);
    EXPECT_EQ(model->idleFading().idleNote(idleFor("claude:s", 72h), now), std::nullopt);
    // Making this window turned the shared setting back on, so the missing settings object alone
    // is the reason that nothing fades.
    EXPECT_EQ(f.fading(WindowID::primary(), false)->idleFading().idleFade(idleFor("claude:s", 72h), now), IdleFade::none)
        << "without settings nothing fades";
}

TEST(IdleFade, WorkAnswersAndFreshProgramsKeepASessionFromFading) {
    FadeFixture f;
    auto model = f.fading();
    const auto old = idleFor("claude:old", 72h);
    // Started 90 h ago, before the session's last activity 72 h ago, so the start does not move
    // the last use forward.
    auto record = SessionRunner::Running{old.key, execution(ExecutionHost::Tmux{"s", "k"}, ProviderID::claude, now - 90h)};
    f.runner->record(record);
    EXPECT_EQ(model->idleFading().idleFade(old, now), IdleFade::day) << "an old program counts as nothing new";

    f.runner->turnsUnderWay.insert(record.execution.id);
    EXPECT_EQ(model->idleFading().idleFade(old, now), IdleFade::none) << "mid-turn";
    // Each reason is taken away again before the next one is set, so that every check rests on one
    // reason only.
    f.runner->turnsUnderWay.clear();
    f.runner->unreadTurns.set({record.execution.id});
    EXPECT_EQ(model->idleFading().idleFade(old, now), IdleFade::none) << "an answer not yet seen";
    f.runner->unreadTurns.set({});

    // The latest of the known times counts as the last use: 30 min beats 72 h, and as it is less
    // than an hour the session does not fade.
    f.runner->answeredAt.set({{record.execution.id, now - 30min}});
    EXPECT_EQ(model->idleFading().lastUse(old), now - 30min);
    EXPECT_EQ(model->idleFading().idleFade(old, now), IdleFade::none);
    f.runner->answeredAt.set({});

    auto restarted = record;
    // Same session, new execution: its start 2 h ago is now the latest use, and 2 h lies between
    // the 1 h and 4 h limits.
    restarted.execution = execution(ExecutionHost::Tmux{"s", "k2"}, ProviderID::claude, now - 2h);
    f.runner->record(restarted);
    EXPECT_EQ(model->idleFading().idleFade(old, now), IdleFade::hour) << "a freshly started program counts as use";
}

TEST(IdleFade, OnlyAVisibleFrontOfTheConversationKeepsItBright) {
    FadeFixture f;
    auto model = f.fading();
    auto second = f.fading(secondWindow());
    auto tab = idleFor("claude:tab", 72h);
    tab.conversationID = "conv";
    auto segment = idleFor("claude:segment", 72h);
    // Two session keys with one conversation ID are segments of the same conversation, so having
    // one in front keeps the other bright.
    segment.conversationID = "conv";
    auto otherMachine = segment;
    otherMachine.key = key("claude:segment@box");
    f.openSessions->append({tab, segment, otherMachine});

    // Shown in the second window while the checks ask the first window's model: being in front
    // counts across windows.
    f.openSessions->show(tab.key, std::nullopt, secondWindow());
    EXPECT_EQ(model->idleFading().idleFade(tab, now), IdleFade::none);
    EXPECT_EQ(model->idleFading().idleFade(segment, now), IdleFade::none) << "another segment of it is in front";
    EXPECT_EQ(model->idleFading().idleFade(otherMachine, now), IdleFade::day) << "the same id on another machine is another conversation";

    f.openSessions->setVisible(false, secondWindow());
    EXPECT_EQ(model->idleFading().idleFade(tab, now), IdleFade::day) << "in front of a hidden window only";
}

// MARK: Tab selection

struct TabFixture : Fixture {
    std::shared_ptr<AppModel> window = model();
    std::vector<SessionSummary> tabs{summaryOf("claude:a"), summaryOf("claude:b"), summaryOf("claude:c"),
                                     summaryOf("claude:d")};
    TabFixture() { openSessions->append(tabs); }
    // Takes 'a' to 'd' only; the letter's distance from 'a' is the index, so 'c' gives tabs[2].
    const SessionSummary& tab(char name) { return tabs[static_cast<std::size_t>(name - 'a')]; }
    // Joins the identifiers in the order the model returns them, so that "bc" checks both which
    // tabs are selected and their order.
    std::string selection() {
        std::string names;
        for (const auto& selected : window->tabs().selectedTabs()) names += selected.key.identifier();
        return names;
    }
    // Puts a session in front without a tab click, which also allows one that has no tab.
    void front(const SessionSummary& session) { window->windowSessions().setOpenSession(session); }
};

TEST(TabSelection, CommandClicksToggleAndTakeTheFrontTabAlong) {
    TabFixture f;
    f.front(f.tab('b'));
    f.window->tabs().clickTab(f.tab('c'), TabClick::toggle);
    // With no selection yet, the front tab b joins the clicked c, as if it had been selected
    // already.
    EXPECT_EQ(f.selection(), "bc");
    f.window->tabs().clickTab(f.tab('c'), TabClick::toggle);
    EXPECT_EQ(f.selection(), "b");
    EXPECT_EQ(f.window->tabs().tabSelectionAnchor, f.tab('c').key) << "a click that removes still moves the anchor";
    // The anchor is c, from the click that removed it, so the range is c to d and b is dropped.
    f.window->tabs().clickTab(f.tab('d'), TabClick::extend);
    EXPECT_EQ(f.selection(), "cd") << "the range replaces the selection, from the anchor";

    f.window->tabs().clearTabSelection();
    f.window->tabs().clickTab(f.tab('b'), TabClick::toggle);
    // The front tab must not first join and then be toggled off again by the same click, which
    // would leave nothing selected.
    EXPECT_EQ(f.selection(), "b") << "a Command-click on the front tab selects only it";

    f.window->tabs().clearTabSelection();
    f.front(summaryOf("claude:untabbed"));
    f.window->tabs().clickTab(f.tab('c'), TabClick::toggle);
    EXPECT_EQ(f.selection(), "c") << "a front session without a tab does not join";
}

TEST(TabSelection, ShiftClicksRangeFromTheAnchorOrTheFront) {
    TabFixture f;
    f.window->tabs().clickTab(f.tab('a'), TabClick::extend);
    EXPECT_EQ(f.selection(), "a") << "neither anchor nor front: the clicked tab alone";
    EXPECT_EQ(f.window->tabs().tabSelectionAnchor, f.tab('a').key);
    f.window->tabs().clickTab(f.tab('d'), TabClick::extend);
    EXPECT_EQ(f.selection(), "abcd");
    // Ranges are taken anew from the anchor a, so a nearer click shrinks a to d down to a to b.
    f.window->tabs().clickTab(f.tab('b'), TabClick::extend);
    EXPECT_EQ(f.selection(), "ab");
    EXPECT_EQ(f.window->tabs().tabSelectionAnchor, f.tab('a').key) << "the anchor stays";

    // The anchor still names a, which is no longer open, so the range has to start at the front
    // session c.
    f.openSessions->remove({f.tab('a').key});
    f.front(f.tab('c'));
    f.window->tabs().clickTab(f.tab('d'), TabClick::extend);
    EXPECT_EQ(f.selection(), "cd") << "a closed anchor gives way to the front session";

    f.window->tabs().clearTabSelection();
    f.front(summaryOf("claude:untabbed"));
    f.window->tabs().clickTab(f.tab('b'), TabClick::extend);
    EXPECT_EQ(f.selection(), "b") << "a front session without a tab cannot range";
}

TEST(TabSelection, APlainClickOpensAndDropsTheSelection) {
    TabFixture f;
    f.window->tabs().clickTab(f.tab('a'), TabClick::toggle);
    f.window->tabs().clickTab(f.tab('c'), TabClick::toggle);
    f.window->tabs().clickTab(f.tab('b'), TabClick::open);
    EXPECT_EQ(f.selection(), "");
    ASSERT_TRUE(f.window->windowSessions().openSession());
    EXPECT_EQ(f.window->windowSessions().openSession()->key, f.tab('b').key);
    // A plain click leaves no selection but does set the anchor, so a later Shift-click can range
    // from here.
    EXPECT_EQ(f.window->tabs().tabSelectionAnchor, f.tab('b').key);
}

TEST(TabSelection, GridTargets) {
    TabFixture f;
    EXPECT_TRUE(f.window->tabs().gridTargetsForMenu().empty()) << "no selection and no front session";
    f.front(f.tab('a'));
    EXPECT_EQ(f.window->tabs().gridTargetsForMenu(), std::vector<SessionSummary>{f.tab('a')});
    // The front tab a joins here as well, which is why a is in the selection below although it was
    // never clicked.
    f.window->tabs().clickTab(f.tab('d'), TabClick::toggle);
    f.window->tabs().clickTab(f.tab('b'), TabClick::toggle);
    EXPECT_EQ(f.selection(), "abd") << "list order, not click order";
    f.window->tabs().clickTab(f.tab('a'), TabClick::toggle);
    // Tab a is still in front but was toggled out, so it is no target. The extra parentheses keep
    // the preprocessor from splitting the macro's arguments at the comma in the braces.
    EXPECT_EQ(f.window->tabs().gridTargetsForMenu(), (std::vector<SessionSummary>{f.tab('b'), f.tab('d')}))
        << "the selection, not the front session";
    // A menu on a selected tab acts on the whole selection; on a tab outside it, it acts on that
    // tab alone.
    EXPECT_EQ(f.window->tabs().gridTargets(f.tab('d')), (std::vector<SessionSummary>{f.tab('b'), f.tab('d')}));
    EXPECT_EQ(f.window->tabs().gridTargets(f.tab('c')), std::vector<SessionSummary>{f.tab('c')}) << "outside the selection";

    f.openSessions->remove({f.tab('b').key});
    EXPECT_EQ(f.window->tabs().gridTargetsForMenu(), std::vector<SessionSummary>{f.tab('d')}) << "closed tabs drop out";
}

}  // namespace
}  // namespace kestrow::testing::appmodel
