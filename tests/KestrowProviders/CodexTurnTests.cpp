/*
 * Checks how the state of a Codex turn is worked out from rollout lines, first in memory and then
 * through a cache that follows growing files. The first test applies parsed records straight to a
 * CodexTurn and compares the activity it reports. The others write real files in a CodexHome and
 * look at them through a CodexTurnCache, using the instrumented file system to count bytes and
 * switch failures. Order matters in them: a look before an append makes the cache follow the file,
 * and byte counts are reset after the setup so that they cover just the looks under test.
 */
#include "KestrowProviders/Codex/CodexTurnCache.h"
#include "tests/KestrowProviders/CodexTestSupport.h"
#include "tests/support/HeapInUse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

namespace kestrow {
namespace {

using namespace testing::codex;

constexpr const char* startedAt = "2025-01-15T10:00:10Z";
// This is 10:00:05, so a turn started at 10:00:10 belongs to the running process and one started
// at 10:00:00 to an earlier one.
const Date processStart = at(1'736'935'205);  // five seconds before the turn

// Both the parse and its result are taken for granted, so the text must be one valid JSON record.
CodexTurnRecord record(const std::string& text) {
    return CodexTurnRecord::fromJson(*json::parse(text));
}

std::string started(const char* timestamp = startedAt) { return event("task_started", timestamp); }
std::string turnContext(Json payload) { return line("turn_context", payload, "2025-01-15T10:00:11Z"); }
std::string call(const std::string& id) { return responseItem({{"type", "function_call"}, {"call_id", id}}); }
// An output answers the call that has the same call_id; the cases below pair them by passing the
// same id to both.
std::string output(const std::string& id) { return responseItem({{"type", "function_call_output"}, {"call_id", id}}); }

// Applies the lines in order to an empty turn, with no file or cache involved, so a failure in the
// table points at the turn's own rules.
CodexTurn replayed(const std::vector<std::string>& lines) {
    CodexTurn turn;
    for (const auto& text : lines) turn.apply(record(text));
    return turn;
}

TEST(CodexTurnTests, ActivityFollowsTheLatestTurn) {
    const auto working = std::optional(ReportedActivity{SessionState::working});
    // A finished turn carries its end, so a turn between two looks is still told.
    const auto waitingSince = [](const char* ended) {
        return std::optional(ReportedActivity{SessionState::waitingForInput, std::nullopt, CodexDates::date(ended)});
    };
    const auto waiting = waitingSince("2025-01-15T10:01:00Z");
    // An activity of nullopt means that the turn makes no claim, which is different from reporting
    // that it waits for input.
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::optional<ReportedActivity> activity;
    };
    // The order of lines within a case is what is tested. A policy of "never" set before
    // task_started no longer counts once the turn starts, so a pending call gives nullopt; the
    // same context sent again after the call turns the answer to working. The policy is thus
    // weighed when activity is asked for, not when the call arrives.
    const Case cases[] = {
        {"nothing seen", {sessionMeta("t")}, std::nullopt},
        {"open turn", {started()}, working},
        {"pending call may wait for approval", {started(), call("c1")}, std::nullopt},
        {"answered call", {started(), call("c1"), output("c1")}, working},
        {"never asks", {started(), turnContext({{"approval_policy", "never"}}), call("c1")}, working},
        {"reviewer approves", {started(), turnContext({{"approvals_reviewer", "auto_review"}}), call("c1")}, working},
        {"a new turn asks again", {turnContext({{"approval_policy", "never"}}), started(), call("c1")}, std::nullopt},
        {"context set again", {turnContext({{"approval_policy", "never"}}), started(), call("c1"),
                               turnContext({{"approval_policy", "never"}})},
         working},
        {"context without a policy asks", {started(), turnContext({{"approval_policy", "never"}}), turnContext({}), call("c")},
         std::nullopt},
        {"completed", {started(), call("c1"), event("task_complete", "2025-01-15T10:01:00Z")}, waiting},
        {"aborted", {started(), event("turn_aborted", "2025-01-15T10:01:00Z")}, waiting},
        {"left open by an earlier process", {started("2025-01-15T10:00:00Z")}, std::nullopt},
        {"open turn without a timestamp", {line("event_msg", {{"type", "task_started"}})}, std::nullopt},
        {"call without id changes nothing", {started(), responseItem({{"type", "function_call"}})}, working},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(replayed(c.lines).activity(processStart), c.activity);
    }
    // Without a known process start an open turn cannot be tied to the running process and is not
    // reported. A finished turn needs no such check, and it is still reported as waiting when its
    // event has no timestamp, just without an end date.
    EXPECT_EQ(replayed({started()}).activity(std::nullopt), std::nullopt);
    EXPECT_EQ(replayed({event("task_complete", startedAt)}).activity(std::nullopt), waitingSince(startedAt));
    EXPECT_EQ(replayed({line("event_msg", {{"type", "task_complete"}})}).activity(std::nullopt),
              ReportedActivity{SessionState::waitingForInput});
}

class CodexTurnCacheTests : public ::testing::Test {
protected:
    CodexHome home;
    CodexTurnCache cache;
    std::string id = threadID(1);

    // Reads through the home's file system, so the bytes are counted and switched failures apply.
    // GoogleTest makes a new fixture object for each test, so a cache never carries entries from
    // one test to the next.
    std::optional<CodexTurnCache::Reading> read(const fs::path& rollout) { return cache.turn(rollout, *home.fileSystem); }
    // An empty reading makes value() throw, which fails the test instead of passing for an unknown
    // phase.
    CodexTurn::Phase::Kind phase(const fs::path& rollout) { return read(rollout).value().turn.phase.kind; }
};

TEST_F(CodexTurnCacheTests, FollowsOnlyWhatIsAppendedAndWaitsForWholeLines) {
    const fs::path rollout = home.rollout(id, sessionMeta(id), at(1'736'935'200));
    auto first = read(rollout);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isPrimary);
    EXPECT_EQ(first->turn, CodexTurn{});

    home.fileSystem->resetCounts();
    // Nothing was appended, so the second look must give an equal reading without touching the
    // file's contents, as the zero byte count shows.
    EXPECT_EQ(read(rollout), first);
    EXPECT_EQ(home.fileSystem->bytesRead(rollout), 0u);

    const std::string start = started();
    // The first 20 characters stop inside the JSON record. The phase must stay unknown until the
    // rest comes with its line feed, and the start date checked below shows that the two pieces
    // were joined correctly.
    append(rollout, start.substr(0, 20));
    EXPECT_EQ(phase(rollout), CodexTurn::Phase::Kind::unknown);
    append(rollout, start.substr(20));
    EXPECT_EQ(phase(rollout), CodexTurn::Phase::Kind::open);
    EXPECT_EQ(read(rollout)->turn.phase.startedAt, CodexDates::date(startedAt));

    append(rollout, event("task_complete", "2025-01-15T10:02:00Z"));
    EXPECT_EQ(phase(rollout), CodexTurn::Phase::Kind::finished);
}

TEST_F(CodexTurnCacheTests, ReplacedOrShortenedFileIsReadAgain) {
    const fs::path rollout = home.rollout(id, sessionMeta(id) + started() + event("task_complete", startedAt), at(1'736'935'200));
    EXPECT_EQ(phase(rollout), CodexTurn::Phase::Kind::finished);

    // The replacement has no task_complete, so an open phase can only come from dropping the
    // finished state and reading the new file from its start. The rename puts a different file at
    // the same path.
    const fs::path replacement = home.temp.write("replacement.jsonl", sessionMeta(id) + started());
    fs::rename(replacement, rollout);
    EXPECT_EQ(phase(rollout), CodexTurn::Phase::Kind::open);

    // Cutting the file back to its first line removes the start of the turn as well, and the phase
    // must go back to unknown, not stay open.
    fs::resize_file(rollout, sessionMeta(id).size());
    EXPECT_EQ(phase(rollout), CodexTurn::Phase::Kind::unknown);
}

TEST_F(CodexTurnCacheTests, SubagentThreadsAreNotPrimary) {
    const std::string child = threadID(2);
    // Either sign is enough: a parent thread id makes the thread secondary even though its source
    // is "cli", and so does a source object with a "subagent" key. A source object with another
    // key, such as "mcp", leaves the thread primary.
    const fs::path withParent =
        home.rollout(child, sessionMeta(child, {{"parent_thread_id", id}, {"source", "cli"}}) + started(), at(1'736'935'200));
    const fs::path subagent =
        home.rollout(threadID(3), sessionMeta(threadID(3), {{"source", {{"subagent", "helper"}}}}), at(1'736'935'200));
    const fs::path other =
        home.rollout(threadID(4), sessionMeta(threadID(4), {{"source", {{"mcp", true}}}}), at(1'736'935'200));
    EXPECT_FALSE(read(withParent)->isPrimary);
    EXPECT_FALSE(read(subagent)->isPrimary);
    EXPECT_TRUE(read(other)->isPrimary);
}

TEST_F(CodexTurnCacheTests, FirstReadLooksNoFurtherThanSixteenMebibytesBack) {
    // A turn event 17 MiB before the end, then only long lines without markers.
    std::string contents = sessionMeta(id) + started();
    const std::string filler = line("response_item", {{"type", "reasoning"}, {"text", std::string(1 << 20, 'x')}});
    // Each filler line is slightly over 1 MiB, so the 17 of them put the start of the turn beyond
    // the 16 MiB that a first look covers.
    for (int i = 0; i < 17; ++i) contents += filler;
    const fs::path rollout = home.rollout(id, contents, at(1'736'935'200));

    home.fileSystem->resetCounts();
    EXPECT_EQ(phase(rollout), CodexTurn::Phase::Kind::unknown);
    // The limit comes to 21.25 MiB, more than the file's 17 MiB, which leaves room for stretches
    // near the end to be read more than once as the look widens. That the old turn was not reached
    // is shown by the unknown phase above.
    EXPECT_LE(home.fileSystem->bytesRead(rollout), 256u * 1024 + (1u + 4u + 16u) * 1024 * 1024);

    // The bound applies to the first look; from then on appended lines are followed, so a new
    // start is seen at once.
    append(rollout, started("2025-01-15T10:05:00Z"));
    EXPECT_EQ(phase(rollout), CodexTurn::Phase::Kind::open);
}

// A line longer than the bound, still being written over several looks, is passed over as it
// comes: the cache holds none of its bytes meanwhile, and the turn events after it are followed.
// So is one that the first look finds unfinished at the end of the file.
TEST_F(CodexTurnCacheTests, ALineLongerThanTheBoundIsPassedOverWithoutBeingHeld) {
    constexpr std::size_t bound = 1024 * 1024;
    CodexTurnCache bounded{bound};
    const auto phaseOf = [&](const fs::path& rollout) { return bounded.turn(rollout, *home.fileSystem).value().turn.phase.kind; };
    const std::string reasoning = line("response_item", {{"type", "reasoning"}, {"text", std::string(12 * bound, 'r')}});
    // The line of just over 12 MiB arrives in pieces of 3 MiB, 6 MiB and the rest. Each piece is
    // larger than the 1 MiB bound, and the line feed comes with the last.
    const std::size_t firstPiece = 3 * bound;

    // The two files reach the long line by different ways: this one is looked at while it holds
    // just its first line and grows later, while the other already ends in the unfinished line at
    // its first look.
    const fs::path followed = home.rollout(id, sessionMeta(id), at(1'736'935'200));
    const fs::path foundLong = home.rollout(threadID(2), sessionMeta(threadID(2)) + started() + reasoning.substr(0, firstPiece),
                                            at(1'736'935'200));
    EXPECT_EQ(phaseOf(followed), CodexTurn::Phase::Kind::unknown);
    // Taken after the long test string and the first entry exist, so that neither counts as memory
    // held by the later looks.
    const std::size_t before = testing::heapInUse();
    EXPECT_EQ(phaseOf(foundLong), CodexTurn::Phase::Kind::open);
    append(followed, started() + reasoning.substr(0, firstPiece));
    EXPECT_EQ(phaseOf(followed), CodexTurn::Phase::Kind::open);
    append(followed, reasoning.substr(firstPiece, 6 * bound));
    append(foundLong, reasoning.substr(firstPiece, 6 * bound));
    EXPECT_EQ(phaseOf(followed), CodexTurn::Phase::Kind::open);
    EXPECT_EQ(phaseOf(foundLong), CodexTurn::Phase::Kind::open);
    // The heap may have shrunk since the first measurement, and an unsigned subtraction would then
    // wrap round to a huge number. Taking the smaller value gives about zero instead.
    const std::size_t held = testing::heapInUse() - std::min(before, testing::heapInUse());
    EXPECT_LT(held, bound) << "the cache holds the unfinished line";

    for (const auto& rollout : {followed, foundLong}) {
        // The rest of the long line and the event after it come in one append, so the cache has to
        // stop skipping exactly at the line feed to see the turn finish.
        append(rollout, reasoning.substr(firstPiece + 6 * bound) + event("task_complete", "2025-01-15T10:02:00Z"));
        EXPECT_EQ(phaseOf(rollout), CodexTurn::Phase::Kind::finished) << rollout;
    }
}

// Several rollouts followed halfway through long lines (shorter than the bound, longer than a
// step) hold them together only within the readers' shared allowance: gathered on its leases,
// and not kept between looks. Each line, once finished, is still read whole.
TEST_F(CodexTurnCacheTests, SeveralUnfinishedLongLinesStayWithinTheSharedAllowance) {
    constexpr std::size_t mebibyte = 1024 * 1024;
    // Four rollouts with 6 MiB pieces need 24 MiB together, and even two need 12 MiB, more than
    // the 8 MiB allowed. The allowance is declared before the cache, so it is destroyed after it.
    LongLineBudget allowance(8 * mebibyte);
    CodexTurnCache shared{JSONLFileTunables::mostLineBytes, allowance};
    const std::string reasoning = line("response_item", {{"type", "reasoning"}, {"text", std::string(10 * mebibyte, 'r')}});
    const std::size_t firstPiece = 6 * mebibyte;
    std::vector<fs::path> rollouts;
    for (int index = 1; index <= 4; ++index) {
        const std::string thread = threadID(index);
        rollouts.push_back(home.rollout(thread, sessionMeta(thread), at(1'736'935'200)));
        // This look comes before the append so that the long line is met by following the file,
        // not by a first read.
        ASSERT_TRUE(shared.turn(rollouts.back(), *home.fileSystem));
        append(rollouts.back(), started() + reasoning.substr(0, firstPiece));
    }
    // The looks run at the same time to make them compete for the allowance. Each thread only adds
    // to an atomic count, and the checks wait until all have been joined.
    std::vector<std::thread> looks;
    std::atomic<int> open = 0;
    for (const auto& rollout : rollouts) {
        looks.emplace_back([&, rollout] {
            const auto reading = shared.turn(rollout, *home.fileSystem);
            if (reading && reading->turn.phase.kind == CodexTurn::Phase::Kind::open) ++open;
        });
    }
    for (auto& look : looks) look.join();
    EXPECT_EQ(open.load(), 4);
    // The peak must stay within the allowance but above zero, since a cache that never leased
    // would pass the upper limit too. Once the looks are over, all leases must have been given
    // back.
    EXPECT_LE(allowance.mostLeased(), allowance.bytes()) << "gathered beside the allowance";
    EXPECT_GT(allowance.mostLeased(), 0u) << "gathered outside the allowance";
    EXPECT_EQ(allowance.leased(), 0u);
    EXPECT_LE(shared.unfinishedLineBytes(), allowance.bytes()) << "the unfinished lines are kept between looks";

    // Here the files are looked at one after another. The finished phase shows that the turn event
    // behind each long line is found, although the line, at over 10 MiB, is larger than the whole
    // allowance.
    for (const auto& rollout : rollouts) {
        append(rollout, reasoning.substr(firstPiece) + event("task_complete", "2025-01-15T10:02:00Z"));
        EXPECT_EQ(shared.turn(rollout, *home.fileSystem).value().turn.phase.kind, CodexTurn::Phase::Kind::finished) << rollout;
    }
    EXPECT_EQ(shared.unfinishedLineBytes(), 0u);
}

// An unfinished line longer than an entry keeps (an agent's last message of many megabytes, still
// being written) is not read again from its start at every look: each look reads what came since
// the last, and the line, once its line feed has come, is read again once, whole, and counts.
TEST_F(CodexTurnCacheTests, AnUnfinishedLongLineIsReadOnFromWhereTheLastLookStopped) {
    constexpr std::size_t mebibyte = 1024 * 1024;
    constexpr std::size_t looks = 16;
    const fs::path rollout = home.rollout(id, sessionMeta(id) + started(), at(1'736'935'200));
    ASSERT_EQ(phase(rollout), CodexTurn::Phase::Kind::open);
    const std::string finished =
        event("task_complete", "2025-01-15T10:02:00Z", {{"last_agent_message", std::string(looks * mebibyte, 'm')}});
    // Rounding up makes sixteen pieces cover the whole line, including the JSON around the 16 MiB
    // of text. The last piece is a little shorter and carries the line feed.
    const std::size_t piece = finished.size() / looks + 1;

    home.fileSystem->resetCounts();
    for (std::size_t look = 0; look * piece < finished.size(); ++look) {
        append(rollout, finished.substr(look * piece, piece));
        // The event counts only when its line is whole, so the phase stays open for looks 0 to 14
        // and turns finished at look 15.
        const auto expected = (look + 1) * piece >= finished.size() ? CodexTurn::Phase::Kind::finished
                                                                    : CodexTurn::Phase::Kind::open;
        EXPECT_EQ(phase(rollout), expected) << "look " << look;
    }
    // Every byte once as it came and the line once more when it was whole; it had been read again
    // from its start at every look: eight times the line in all.
    EXPECT_LE(home.fileSystem->bytesRead(rollout), 2 * finished.size() + mebibyte);
    EXPECT_EQ(cache.unfinishedLineBytes(), 0u);
}

TEST_F(CodexTurnCacheTests, FailuresLoseNoBytesAndGoneFilesAreForgotten) {
    const fs::path rollout = home.rollout(id, sessionMeta(id), at(1'736'935'200));
    ASSERT_TRUE(read(rollout));
    append(rollout, started());

    // The start of the turn is already in the file but not yet seen. A look that fails on reading
    // or on metadata gives no result and must not count those bytes as read; otherwise the phase
    // after the failures would not be open. The first failure is switched off before the second,
    // so each is tested alone.
    home.fileSystem->failReading(rollout);
    EXPECT_EQ(read(rollout), std::nullopt);
    home.fileSystem->failReading(rollout, false);
    home.fileSystem->failMetadata(rollout);
    EXPECT_EQ(read(rollout), std::nullopt);
    home.fileSystem->failMetadata(rollout, false);
    EXPECT_EQ(phase(rollout), CodexTurn::Phase::Kind::open);

    EXPECT_EQ(cache.followed(), std::set<fs::path>{rollout});
    // Entries not in the given set are dropped, so an empty set clears the cache.
    cache.retain({});
    EXPECT_TRUE(cache.followed().empty());

    ASSERT_TRUE(read(rollout));
    // A removed file is dropped by the look itself, with no call to retain. The read just before
    // is needed so that there is an entry to forget.
    fs::remove(rollout);
    EXPECT_EQ(read(rollout), std::nullopt);
    EXPECT_TRUE(cache.followed().empty());
}

}  // namespace
}  // namespace kestrow
