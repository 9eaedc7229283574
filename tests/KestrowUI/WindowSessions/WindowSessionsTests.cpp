#include "KestrowUI/WindowSessions/WindowSessions.h"

#include "KestrowUI/Sessions/OpenSessions.h"
#include "tests/support/SessionKeys.h"

#include <gtest/gtest.h>

namespace kestrow::testing::windowsessions {
namespace {

SessionSummary tabOf(const std::string& raw) {
    SessionSummary summary{key(raw)};
    summary.displayName = raw;
    return summary;
}

SessionSummary inConversation(const std::string& raw, std::optional<std::string> conversation) {
    auto summary = tabOf(raw);
    summary.conversationID = std::move(conversation);
    return summary;
}

Execution executionOf(ExecutionHost::Form host, ProviderID provider = ProviderID::claude, Date startedAt = Date{}) {
    return Execution{ExecutionID::random(), provider, "/work/", startedAt, false, std::nullopt, std::nullopt,
                     ExecutionHost{std::move(host)}};
}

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
    const std::vector<Case> cases{
        {"the same key", live("claude:a", std::nullopt, true), tabOf("claude:a"), std::nullopt, true},
        {"an earlier segment the runner maps to it", live("claude:new", std::nullopt), tabOf("claude:old"), "claude:new", true},
        {"mapped, but the program ended", live("claude:new", std::nullopt, true), tabOf("claude:old"), "claude:new", false},
        {"the same conversation", live("claude:new", "c"), inConversation("claude:old", "c"), std::nullopt, true},
        {"the same conversation mapped elsewhere", live("claude:new", "c"), inConversation("claude:old", "c"), "claude:other", false},
        {"the same id on another machine", live("claude:new", "c"), inConversation("claude:old@box", "c"), std::nullopt, false},
        {"the same id on the same machine", live("claude:new@box", "c"), inConversation("claude:old@box", "c"), std::nullopt, true},
        {"no conversation id on the tab", live("claude:new", "c"), tabOf("claude:old"), std::nullopt, false},
        {"no conversation id on the session", live("claude:new", std::nullopt), inConversation("claude:old", "c"), std::nullopt, false},
    };
    for (const auto& each : cases) {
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
    EXPECT_TRUE(WindowSessions::row(tabOf("claude:new"), live("claude:new", std::nullopt, true), none))
        << "its own key even after the end";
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
    EXPECT_EQ(WindowSessions::summary({key("claude:x"), claude, "Named"}).displayName, "Named");
}

// The tab a window falls back to: the last used one it may show, never one another window has
// in front or one the caller avoids; and the window hears of every change of front with the
// session that was in front before.
TEST(WindowSessions, FallsBackToTheLastUsedTabItMayShowAndTellsTheWindowOfEachFront) {
    auto open = std::make_shared<OpenSessions>();
    for (const auto* raw : {"claude:a", "claude:b", "claude:c", "claude:d"}) open->add(tabOf(raw));
    WindowSessions sessions(WindowID::primary(), open, nullptr);
    std::vector<std::optional<SessionKey>> toldOld;
    sessions.window.frontChanged = [&](const std::optional<SessionSummary>& old) {
        toldOld.push_back(old ? std::optional(old->key) : std::nullopt);
    };
    sessions.useOrder.set({key("claude:c"), key("claude:gone"), key("claude:b"), key("claude:a")});
    open->show(key("claude:c"), std::nullopt, otherWindow());

    EXPECT_EQ(sessions.mostRecentlyUsed({})->key, key("claude:b")) << "c is in front elsewhere, gone has no tab";
    EXPECT_EQ(sessions.mostRecentlyUsed({key("claude:b")})->key, key("claude:a"));
    EXPECT_FALSE(sessions.mostRecentlyUsed({key("claude:b"), key("claude:a")}));

    sessions.setOpenSession(tabOf("claude:a"));
    sessions.setOpenSession(tabOf("claude:b"));
    EXPECT_TRUE(sessions.holds(key("claude:b")));
    EXPECT_TRUE(sessions.isHeldElsewhere(key("claude:c")));
    EXPECT_FALSE(sessions.isHeldElsewhere(key("claude:b")));
    EXPECT_EQ(toldOld, (std::vector<std::optional<SessionKey>>{std::nullopt, key("claude:a")}));
    EXPECT_FALSE(sessions.runningKey(tabOf("claude:b"))) << "nothing runs without a runner";
}

TEST(WindowSessions, NextWaitingPrefersBlockedSessionsAndWrapsAfterTheCurrentOne) {
    using W = WindowSessions::WaitingSession;
    struct Case {
        const char* name;
        std::vector<W> waiting;
        std::optional<int> after;
        std::optional<int> expected;
    };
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
