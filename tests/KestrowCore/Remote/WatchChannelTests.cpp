/*
 * Checks the decisions WatchChannel takes around the script: how often a full listing comes, which
 * parameters a mirror session yields, and how fast the channel should tick. The parameters are
 * derived from the session's report and roots, and a session that cannot be watched ends in a
 * Refusal. The pace rests on two parts tested together here: agentsAreLive judges the tables of
 * agents and open files, and Pace counts calm ticks in a row.
 */
#include "KestrowCore/Remote/WatchChannel.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

TEST(WatchChannelTests, FullListingsComeAboutEveryThirtySecondsWithinFiveAndFifteenTicks) {
    // From one second up this is 30 s divided by the interval, held between 5 and 15: 1 s gives
    // 30, cut to 15; 3 s gives 10; 10 s gives 3, raised to 5. The cases below one second expect 5,
    // not the upper bound.
    const std::vector<std::pair<Duration, int>> cases{{0s, 5},   {500ms, 5}, {1s, 15}, {2s, 15},
                                                      {3s, 10}, {6s, 5},    {10s, 5}, {1h, 5}};
    for (const auto& [interval, every] : cases) {
        EXPECT_EQ(WatchChannel::fullListingEvery(interval), every) << secondsOf(interval) << " s";
    }
}

TEST(WatchChannelTests, ParametersNameEveryRootCanonicallyAndRefuseOtherSystems) {
    MirrorSession session;
    session.report.system.kind = RemoteConnectReport::System::Kind::linux;
    session.report.userland = RemoteConnectReport::Userland::busybox;
    session.report.awkPath = "/usr/bin/mawk";
    session.report.toolPaths = {{"tmux", "/usr/bin/tmux"}};
    // The doubled slash, the dot and the trailing slash must vanish from the root, since paths
    // derived from it are compared as text.
    session.roots = {{ProviderID::claude, "/h//.claude/./", {{"projects", 2, "*.jsonl", StoragePattern::Kind::appendOnly}}},
                     {ProviderID::codex, "/h/.codex/", {{".", 1, "x", StoragePattern::Kind::small}}}};
    // An interval of zero is raised to 0.05 s, as a tick must be positive; 77 must arrive
    // unchanged in listsSince.
    const auto parameters = WatchChannel::parameters(session, 0s, 77);
    EXPECT_EQ(parameters.processes, WatchChannelScript::ProcessDialect::linux);
    EXPECT_FALSE(parameters.findIsGNU);
    EXPECT_EQ(parameters.awk, "/usr/bin/mawk");
    EXPECT_EQ(parameters.tmux, "/usr/bin/tmux");
    EXPECT_EQ(parameters.runtimeFolder, "");
    ASSERT_EQ(parameters.patterns.size(), 2u);
    EXPECT_EQ(parameters.patterns[0].root, "/h/.claude");
    // A pattern folder of "." adds nothing to the root's path.
    EXPECT_EQ(parameters.patterns[1].directory(), "/h/.codex");
    EXPECT_EQ(parameters.patterns[1].kind, RemoteWatchPattern::Kind::small);
    EXPECT_EQ(parameters.transcripts, "/h/.claude/projects");
    // Both Codex folders follow from the root alone; the only pattern given for that root names
    // neither.
    EXPECT_EQ(parameters.codexSessions, "/h/.codex/sessions");
    EXPECT_EQ(parameters.codexLocks, "/h/.codex/thread-writer-locks");
    EXPECT_EQ(WatchChannel::codexLockFolders(session), std::set<std::string>{"/h/.codex/thread-writer-locks"});
    EXPECT_TRUE(WatchChannel::codexLockFolders(std::nullopt).empty());
    EXPECT_DOUBLE_EQ(parameters.interval, 0.05);
    EXPECT_EQ(parameters.fullListingEvery, 5);
    EXPECT_EQ(parameters.listsSince, 77u);

    // A root of no agent the channel knows is refused, not watched as Claude Code's.
    MirrorSession unknown = session;
    // The root is added to a copy, so session keeps only known roots and the refusal further down
    // can come from the system alone.
    unknown.roots.push_back({static_cast<ProviderID>(7), "/h/.other", {}});
    try {
        WatchChannel::parameters(unknown, 2s, 0);
        FAIL() << "a root of no known agent got parameters";
    } catch (const WatchChannel::Refusal& refusal) {
        EXPECT_STREQ(refusal.what(), "/h/.other is the root of no agent the watch channel reads");
    }

    session.report.system = {RemoteConnectReport::System::Kind::unsupported, "Plan 9"};
    try {
        WatchChannel::parameters(session, 2s, 0);
        FAIL() << "an unsupported system got parameters";
    } catch (const WatchChannel::Refusal& refusal) {
        EXPECT_STREQ(refusal.what(), "Plan 9 is not a system the watch channel reads");
    }
}

TEST(WatchChannelTests, OnlyAnIdleCodexServerLetsTheTickSlowDownAfterThreeCalmTicks) {
    const std::set<std::string> locks{"/h/.codex/thread-writer-locks"};
    // Builds tables with a single agent under pid 9. An empty set of open files leaves out the
    // entry altogether, so those cases also cover an agent without one.
    const auto tablesWith = [](std::optional<std::string> arguments, std::set<std::string> open) {
        RemoteWatchTables tables;
        RemoteAgent agent;
        agent.pid = 9;
        agent.arguments = std::move(arguments);
        tables.agents.emplace(9, agent);
        if (!open.empty()) tables.openFiles.emplace(9, std::move(open));
        return tables;
    };
    const std::string server = "/usr/bin/codex app-server";
    EXPECT_FALSE(WatchChannel::agentsAreLive(RemoteWatchTables{}, locks));
    // Neither an open session file nor a lock outside the given folders makes the server live. In
    // the next case a lock one folder deeper inside a given folder does.
    EXPECT_FALSE(WatchChannel::agentsAreLive(tablesWith(server, {"/h/.codex/sessions/a.jsonl", "/elsewhere/t.lock"}), locks));
    EXPECT_TRUE(WatchChannel::agentsAreLive(tablesWith(server, {"/h/.codex/thread-writer-locks/a/b.lock"}), locks));
    EXPECT_TRUE(WatchChannel::agentsAreLive(tablesWith("/h/.local/bin/claude", {}), locks));
    EXPECT_TRUE(WatchChannel::agentsAreLive(tablesWith(std::nullopt, {}), locks)) << "unknown arguments";

    // Two calm ticks keep the tick at 2 s, the third moves it to 10 s, and a single tick noted as
    // true brings back 2 s at once.
    WatchChannel::Pace pace;
    EXPECT_EQ(pace.wanted(), 2s) << "agents count as live until seen calm";
    pace.noteTick(false);
    pace.noteTick(false);
    EXPECT_EQ(pace.wanted(), 2s);
    pace.noteTick(false);
    EXPECT_EQ(pace.wanted(), 10s);
    pace.noteTick(true);
    EXPECT_EQ(pace.wanted(), 2s);
    pace.agentsLive = false;
    pace.watchesFiles = true;
    EXPECT_EQ(pace.wanted(), 2s);
}

}  // namespace
}  // namespace kestrow
