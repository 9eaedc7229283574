/*
 * Drives finished turns through the runner and checks which executions end up in its unread set.
 * Each test builds a fixture, records running sessions with the runner, lists them as open, then
 * picks what is in front through the windows' session calls. The first test changes the front of
 * one window; the second keeps two fronts and changes a window's visibility.
 */
#include "tests/KestrowUI/App/AppModelFixture.h"

#include <gtest/gtest.h>

// The unread mark of a session's finished turn: set only while no visible window shows the
// session in front, and taken away when the session comes to the front.
namespace kestrow::testing::appmodel {
namespace {

const ReportedActivity working{SessionState::working};
const ReportedActivity waiting{SessionState::waitingForInput};

struct ReadMarks : Fixture {
    // Tells only the runner about the session; no tab opens here. The returned record carries the
    // execution id that unread() looks up, so tests keep it.
    SessionRunner::Running live(const std::string& raw) {
        SessionRunner::Running record{key(raw), execution(ExecutionHost::Tmux{"s", raw})};
        runner->record(record);
        return record;
    }
    // The agent works and comes back to its prompt.
    void finishTurn(const SessionRunner::Running& record) {
        // Order matters: the turn ends on the step from working to waiting.
        runner->noteTurn(record, working);
        runner->noteTurn(record, waiting);
    }
    bool unread(const SessionRunner::Running& record) const {
        // Marks are kept by execution id, not by session key.
        return runner->unreadTurns.get().contains(record.execution.id);
    }
};

TEST(ReadMarks, ASessionThatComesToTheFrontIsRead) {
    ReadMarks f;
    auto window = f.model();
    const auto a = f.live("claude:a");
    const auto b = f.live("claude:b");
    f.openSessions->append({summaryOf("claude:a"), summaryOf("claude:b")});
    window->windowSessions().open(summaryOf("claude:a"), false);

    f.finishTurn(b);
    ASSERT_TRUE(f.unread(b)) << "b answered behind a";
    f.finishTurn(a);
    EXPECT_FALSE(f.unread(a)) << "a answered in front";

    window->windowSessions().open(summaryOf("claude:b"), false);
    EXPECT_FALSE(f.unread(b)) << "opening b reads its answer";

    f.finishTurn(a);
    // Opening b put a behind it. Asserting the mark first keeps the next check from passing on a
    // mark that was never set.
    ASSERT_TRUE(f.unread(a));
    window->windowSessions().reveal(summaryOf("claude:a"));
    EXPECT_FALSE(f.unread(a)) << "revealing a reads its answer too";

    f.finishTurn(b);
    ASSERT_TRUE(f.unread(b));
    // The reveal above already put a in front, so b's mark must survive this call.
    window->windowSessions().setOpenSession(summaryOf("claude:a"));
    EXPECT_TRUE(f.unread(b)) << "the same front again reads nothing else";
}

TEST(ReadMarks, InFrontOfAnyVisibleWindowCountsAsSeen) {
    ReadMarks f;
    auto windows = f.twoRestoredWindows();
    const auto a = f.live("claude:a");
    const auto b = f.live("claude:b");
    f.openSessions->append({summaryOf("claude:a"), summaryOf("claude:b")});
    windows.primary->windowSessions().open(summaryOf("claude:a"), false);
    windows.second->windowSessions().open(summaryOf("claude:b"), false);

    f.finishTurn(b);
    EXPECT_FALSE(f.unread(b)) << "b is in front of the second window, which the runner's hooks do not belong to";
    f.finishTurn(a);
    EXPECT_FALSE(f.unread(a));

    windows.second->rootViewHost()->windowVisibilityChanged(false);
    f.finishTurn(b);
    EXPECT_TRUE(f.unread(b)) << "a hidden window shows nothing";
    // No session is opened here; the visibility change alone must clear the mark.
    windows.second->rootViewHost()->windowVisibilityChanged(true);
    EXPECT_FALSE(f.unread(b)) << "showing the window again reads its front";
    // A further turn shows that the window counts as visible again, beyond the one-time clearing.
    f.finishTurn(b);
    EXPECT_FALSE(f.unread(b));
}

}  // namespace
}  // namespace kestrow::testing::appmodel
