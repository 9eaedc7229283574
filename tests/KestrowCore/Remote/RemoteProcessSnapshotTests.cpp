/*
 * Checks how a remote process snapshot answers questions about agents from recorded watch tables,
 * and when it refuses to. Each test builds a snapshot over a manual clock, so its age moves by
 * explicit steps and never by real waiting. Helpers turn short agent descriptions into tables, the
 * tests pass those to `record` with a time and an interval, and the queries then read them. Start
 * times also depend on a connect report given through `setStartClock`, and the last test runs
 * saved fuzz inputs through the real report reader, record parser and watch state.
 */
#include "KestrowCore/Remote/RemoteProcessSnapshot.h"

#include "KestrowBase/Text.h"
#include "KestrowCore/Remote/RemoteConnectReport.h"
#include "KestrowCore/Remote/RemoteWatchRecordParser.h"
#include "KestrowCore/Remote/RemoteWatchState.h"
#include "KestrowModel/RemoteError.h"
#include "tests/support/FuzzFindings.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

constexpr Duration tick = std::chrono::seconds(2);

// Ancestors run from the nearest parent upwards, so {30, 20, 10} means parent 30, whose parent is
// 20. An empty list leaves the parent unset.
RemoteAgent agent(std::int32_t pid, std::vector<std::int32_t> ancestors, std::optional<std::string> executable = std::nullopt,
                  std::optional<std::string> arguments = std::nullopt) {
    RemoteAgent made;
    made.pid = pid;
    // The front element has to be read before the next line moves the vector away.
    made.parent = ancestors.empty() ? std::nullopt : std::optional(ancestors.front());
    made.ancestors = std::move(ancestors);
    made.executable = std::move(executable);
    made.arguments = std::move(arguments);
    return made;
}

// The tables are keyed by pid, so each agent in a test needs its own; `emplace` would keep the
// first of two with the same pid.
RemoteWatchTables tablesOf(std::vector<RemoteAgent> agents) {
    RemoteWatchTables tables;
    for (RemoteAgent& each : agents) tables.agents.emplace(each.pid, std::move(each));
    return tables;
}

// Multiplying by a double gives a floating-point duration, which is cast back to the clock's own
// unit: 3.9 intervals of 2 s are 7.8 s.
Duration intervals(double count) { return std::chrono::duration_cast<Duration>(tick * count); }

TEST(RemoteProcessSnapshotTests, ItAnswersOnlyWhileItsViewIsAtMostThreeTicksOld) {
    const auto clock = std::make_shared<ManualContinuousClock>();
    RemoteProcessSnapshot snapshot(clock);
    EXPECT_FALSE(snapshot.isAnswering());
    // An empty set of roots gives an empty list even before the first reading, whereas `processes`
    // below throws in the same state.
    EXPECT_TRUE(snapshot.descendantsOfAny({}).empty());
    EXPECT_FALSE(snapshot.startTime(40));
    // Caught by hand because the error's value is compared too, which `EXPECT_THROW` cannot do.
    try {
        snapshot.processes({"claude"});
        FAIL() << "a snapshot without a reading answered";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error, RemoteError::unreachable("the computer has not answered completely for more than three ticks"));
    }

    snapshot.record(tablesOf({agent(40, {1}, "/bin/claude")}), clock->now(), tick);
    // The boundary lies at four full intervals: 7.8 s after the reading it still answers, and at
    // 8.0 s it stops.
    clock->advance(intervals(3.9));
    EXPECT_TRUE(snapshot.isAnswering());
    clock->advance(intervals(0.1));
    EXPECT_FALSE(snapshot.isAnswering());
    EXPECT_THROW(snapshot.descendants(40), RemoteError);
    // On a stale view the list queries throw, but `parent` returns none, so a caller cannot tell
    // staleness from a missing parent by this result alone.
    EXPECT_FALSE(snapshot.parent(40));

    // Four incomplete ticks in a row end the answers however punctual they were.
    snapshot.record(tablesOf({agent(40, {1})}), clock->now(), tick);
    for (int incomplete = 1; incomplete <= 4; ++incomplete) {
        // The clock stands still in this loop, so the count of incomplete ticks alone ends the
        // answers: after three it still answers, after the fourth it does not.
        snapshot.noteIncompleteTick();
        EXPECT_EQ(snapshot.isAnswering(), incomplete < 4) << incomplete;
    }
    // A complete reading resets the count, and `clear` then ends the answers although that reading
    // is fresh.
    snapshot.record(tablesOf({agent(40, {1})}), clock->now(), tick);
    EXPECT_TRUE(snapshot.isAnswering());
    snapshot.clear();
    EXPECT_FALSE(snapshot.isAnswering());
}

TEST(RemoteProcessSnapshotTests, ChainsGiveDescendantsAndParentsThroughTheGivenRootsOnly) {
    const auto clock = std::make_shared<ManualContinuousClock>();
    RemoteProcessSnapshot snapshot(clock);
    RemoteWatchTables tables = tablesOf({agent(40, {30, 20, 10}), agent(50, {40, 30, 20, 10}), agent(60, {40, 30})});
    tables.openFiles = {{40, {"/b", "/a"}}, {50, {"/a", "/c"}}};
    tables.agents.at(60).openFilesUnreadable = true;
    snapshot.record(tables, clock->now(), tick);

    // Pid 30 has no agent entry and is known just from the chains. Agent 40 contributes itself and
    // then 30 on the way up to 20; agent 50 adds itself, its other links being present already.
    // Agent 60 is left out because its chain stops at 30 and never names 20.
    EXPECT_EQ(snapshot.descendants(20), (std::vector<std::int32_t>{40, 30, 50}));
    EXPECT_EQ(snapshot.descendants(40), (std::vector<std::int32_t>{50, 60}));
    // A root is not listed even when it sits below another root, so 40 is absent although it
    // descends from 10.
    EXPECT_EQ(snapshot.descendantsOfAny({10, 40}), (std::vector<std::int32_t>{20, 30, 50, 60}));
    EXPECT_EQ(snapshot.parent(30), 20);
    EXPECT_EQ(snapshot.parent(50), 40);
    EXPECT_FALSE(snapshot.parent(10));
    EXPECT_EQ(snapshot.openFiles(40, false), (std::vector<std::filesystem::path>{"/a", "/b"}));
    // The flag adds the files of descendants: 40 and 50 both hold /a, which appears once in the
    // sorted result.
    EXPECT_EQ(snapshot.openFiles(20, true), (std::vector<std::filesystem::path>{"/a", "/b", "/c"}));
    EXPECT_TRUE(snapshot.openFiles(30, false).empty());
    EXPECT_THROW(snapshot.openFiles(60, false), RemoteError);
    EXPECT_NO_THROW(snapshot.openFiles(40, true)) << "only the asked process is checked";
}

TEST(RemoteProcessSnapshotTests, NamesStartsAndArgumentWordsOfAgents) {
    const auto clock = std::make_shared<ManualContinuousClock>();
    RemoteProcessSnapshot snapshot(clock);
    // The agents vary in where their name can be found: in the executable path, in the first
    // argument word, or in both.
    RemoteWatchTables tables = tablesOf({
        agent(5, {1}, "/usr/bin/node (deleted)", "/h/.local/bin/claude --resume"),
        agent(6, {1}, std::nullopt, "claude --resume"),
        agent(7, {1}, std::nullopt, "/opt/tools/codex app-server"),
        agent(8, {1}, "/opt/claude-code/bin/node"),
        agent(9, {1}, "/Applications/My Codex/codex", "/Applications/My Codex/codex app-server"),
    });
    tables.agents.at(5).startTicks = 500;
    tables.agents.at(6).startedAt = Date{} + std::chrono::seconds(1000);
    snapshot.record(tables, clock->now(), tick);

    const auto pidsNamed = [&](std::set<std::string> names) {
        std::vector<std::int32_t> pids;
        for (const RunningProcess& process : snapshot.processes(names)) pids.push_back(process.pid);
        return pids;
    };
    EXPECT_EQ(pidsNamed({"node"}), (std::vector<std::int32_t>{5, 8}));
    // Agent 5 matches here by its first argument word and under "node" by its executable. Agent 8
    // has the name just inside a directory, and the last path component is what counts.
    EXPECT_EQ(pidsNamed({"claude"}), (std::vector<std::int32_t>{5, 6})) << "not /opt/claude-code";
    EXPECT_EQ(pidsNamed({"codex"}), (std::vector<std::int32_t>{7, 9}));
    EXPECT_TRUE(pidsNamed({}).empty());
    const RunningProcess node = snapshot.processes({"node"}).front();
    EXPECT_EQ(node.executable, std::filesystem::path("/usr/bin/node"));
    // Without an executable the first argument word stands in, but a bare "claude" is no absolute
    // path and gives none, unlike agent 7's word.
    EXPECT_EQ(RemoteProcessSnapshot::executablePath(tables.agents.at(6)), std::nullopt);
    EXPECT_EQ(RemoteProcessSnapshot::executablePath(tables.agents.at(7)), "/opt/tools/codex");

    // Start ticks need the machine's boot time; a printed start needs nothing.
    EXPECT_FALSE(snapshot.startTime(5));
    RemoteConnectReport linux;
    linux.system.kind = RemoteConnectReport::System::Kind::linux;
    linux.bootTime = 1000;
    linux.clockTicks = 100;
    snapshot.setStartClock(linux);
    // 500 ticks at 100 per second are 5 s, added to the boot time of 1000.
    EXPECT_EQ(snapshot.startTime(5), Date{} + std::chrono::seconds(1005));
    EXPECT_EQ(snapshot.startTime(6), Date{} + std::chrono::seconds(1000));
    EXPECT_EQ(snapshot.startTicks(5), 500u);

    // Splitting at spaces would cut this path after "/Applications/My"; the known executable keeps
    // it as one word.
    EXPECT_EQ(snapshot.arguments(9), (std::vector<std::string>{"/Applications/My Codex/codex", "app-server"}));
    EXPECT_TRUE(snapshot.isCodexAppServer(9));
    EXPECT_TRUE(snapshot.isCodexAppServer(7));
    EXPECT_FALSE(snapshot.isCodexAppServer(6));
    EXPECT_FALSE(snapshot.arguments(8)) << "no argument text";
}

// Start ticks far from boot, or a boot time far off, date a start past 2262: none, not a date
// wrapped back to 1677 (the conversion overflowed).
TEST(RemoteProcessSnapshotTests, AStartNoDateHoldsIsNone) {
    const auto clock = std::make_shared<ManualContinuousClock>();
    // A fresh snapshot per call keeps one boot time from leaking into the next case. The start
    // clock is set before the reading here and after it in the previous test; both orders work.
    const auto startOf = [&](std::int64_t bootTime, std::uint64_t ticks) {
        RemoteProcessSnapshot snapshot(clock);
        RemoteConnectReport linux;
        linux.system.kind = RemoteConnectReport::System::Kind::linux;
        linux.bootTime = bootTime;
        linux.clockTicks = 100;
        snapshot.setStartClock(linux);
        RemoteWatchTables tables = tablesOf({agent(5, {1})});
        tables.agents.at(5).startTicks = ticks;
        snapshot.record(tables, clock->now(), tick);
        return snapshot.startTime(5);
    };
    // A signed 64-bit count of nanoseconds reaches about 9.22 billion seconds from the epoch. Here
    // 7.5 billion seconds of ticks plus 1.8 billion of boot time make 9.3 billion, while the last
    // case, at 8.8 billion, still fits.
    EXPECT_EQ(startOf(1'800'000'000, 750'000'000'000), std::nullopt);
    EXPECT_EQ(startOf(1'800'000'000, ~std::uint64_t{0}), std::nullopt);
    EXPECT_EQ(startOf(9'300'000'000, 0), std::nullopt);
    EXPECT_EQ(startOf(-9'300'000'000, 0), std::nullopt);
    EXPECT_EQ(startOf(1'800'000'000, 700'000'000'000), Date{} + std::chrono::seconds(8'800'000'000));

    // The saved inputs: a connect report with such a boot time, and a watch tick with such ticks.
    const std::string mark = "KESTROW_00000000000000000000000000000000";
    const RemoteConnectReport report = RemoteConnectReport::read(
        bytesOf(testing::fuzzFinding("fuzz_remote", "boot-time-past-2262").substr(2)), mark, "KS_ENV_OPEN", "KS_ENV_CLOSE");
    // Proves the reader kept the extreme boot time, so the missing start below comes from the
    // conversion and not from an absent boot time.
    ASSERT_EQ(report.bootTime, 9'300'000'000);
    RemoteProcessSnapshot snapshot(clock);
    snapshot.setStartClock(report);
    RemoteWatchTables tables = tablesOf({agent(5, {1})});
    tables.agents.at(5).startTicks = 0;
    snapshot.record(tables, clock->now(), tick);
    EXPECT_EQ(snapshot.startTime(5), std::nullopt);

    RemoteWatchRecordParser parser("KESTROW_WATCH_0");
    RemoteWatchState state;
    state.startChannel();
    for (const RemoteWatchTick& watchTick :
         parser.feed(bytesOf("KESTROW_WATCH_0\n" + testing::fuzzFinding("fuzz_remote", "agent-start-ticks-past-2262").substr(2)))) {
        (void)state.apply(watchTick, clock->now());
    }
    // Replaces the out-of-range boot time set above; otherwise that alone would yield none and the
    // tick values would go untested.
    RemoteConnectReport linux;
    linux.system.kind = RemoteConnectReport::System::Kind::linux;
    linux.bootTime = 1'800'000'000;
    linux.clockTicks = 100;
    snapshot.setStartClock(linux);
    snapshot.record(state.tables(), clock->now(), tick);
    // Stops the test unless both agents came through the parser and the state, since a pid without
    // an entry would have no start time either.
    ASSERT_EQ(state.tables().agents.size(), 2u);
    EXPECT_EQ(snapshot.startTime(77), std::nullopt);
    EXPECT_EQ(snapshot.startTime(78), std::nullopt);
}

}  // namespace
}  // namespace kestrow
