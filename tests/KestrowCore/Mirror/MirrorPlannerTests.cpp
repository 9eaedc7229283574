/*
 * Checks how the mirror decides what to fetch next: what a single file needs, how many bytes a
 * batch may take, whether it travels compressed, and which files go into it in what order. These
 * decisions are static functions fed with state, tuning and measured rates, so most tests just
 * compare numbers. Building a plan also reads local copies, because an append request carries the
 * end of the copy it extends. The Planning fixture therefore keeps real files in a temporary
 * mirror folder beside the state that describes them.
 */
#include "KestrowCore/Mirror/MirrorPath.h"
#include "KestrowCore/Mirror/MirrorPlanner.h"
#include "KestrowCore/System/SystemFileSystem.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using Need = MirrorNeed;
using Entry = MirrorState::Entry;
using Stat = MirrorState::Stat;

Entry entry(std::string kind, Stat listed, std::optional<MirrorState::Copy> copy = std::nullopt,
            std::optional<MirrorState::Incoming> incoming = std::nullopt) {
    Entry e{.kind = std::move(kind), .listed = listed, .copy = copy, .incoming = incoming};
    return e;
}

TEST(MirrorNeedTests, WhatEachFileNeeds) {
    // The cases below are read against this copy: 100 bytes of inode 7, with time 50.5.
    const MirrorState::Copy copy{100, 7, 50.5, 1, std::nullopt};
    // These 40 bytes can be continued only if the inode is still 7, the listed size is above 40
    // and, for a whole file, the listed time is still 60.0. At exactly 40 they are promoted. A
    // size of 30, another inode or an empty start means starting again.
    const MirrorState::Incoming incoming{"i.part", 7, 40, 60.0};
    Entry needsWhole = entry("appendOnly", {7, 200, 50}, copy);
    // By inode and size this entry would be an append from byte 100; the flag overrides that and
    // asks for a new fetch.
    needsWhole.needsWhole = true;
    // A listing reads inode, size, time. Growth from 100 to 200 appends from 100, the length
    // already held. At equal size only the time can differ: 50.9 is the same second as 50.5 and
    // needs nothing, 51.0 needs just a new time. A file that shrank or has another inode cannot
    // build on the old bytes, so it starts over.
    const std::vector<std::pair<std::string, std::pair<Entry, Need>>> cases{
        {"unlisted", {Entry{.kind = "appendOnly"}, {Need::Nothing{}}}},
        {"small", {entry("small", {7, 5, 1}), {Need::Nothing{}}}},
        {"grown", {entry("appendOnly", {7, 200, 50}, copy), {Need::Append{100}}}},
        {"same second", {entry("appendOnly", {7, 100, 50.9}, copy), {Need::Nothing{}}}},
        {"time moved", {entry("appendOnly", {7, 100, 51.0}, copy), {Need::Touch{51.0}}}},
        {"shrank", {entry("appendOnly", {7, 99, 50}, copy), {Need::StartIncoming{}}}},
        {"another inode", {entry("appendOnly", {8, 200, 50}, copy), {Need::StartIncoming{}}}},
        {"needs whole", {needsWhole, {Need::StartIncoming{}}}},
        {"empty", {entry("whole", {7, 0, 50}), {Need::CreateEmpty{}}}},
        {"whole caught up", {entry("whole", {7, 100, 50.2}, copy), {Need::Nothing{}}}},
        {"whole continues", {entry("whole", {7, 100, 60.0}, copy, incoming), {Need::ContinueIncoming{incoming}}}},
        {"whole, listing time changed", {entry("whole", {7, 100, 61.0}, copy, incoming), {Need::StartIncoming{}}}},
        {"append-only ignores the incoming time", {entry("appendOnly", {7, 100, 61.0}, std::nullopt, incoming), {Need::ContinueIncoming{incoming}}}},
        {"incoming complete", {entry("whole", {7, 40, 60.0}, std::nullopt, incoming), {Need::Promote{incoming}}}},
        {"incoming of another inode", {entry("whole", {9, 100, 60.0}, std::nullopt, incoming), {Need::StartIncoming{}}}},
        {"incoming longer than the file", {entry("whole", {7, 30, 60.0}, std::nullopt, incoming), {Need::StartIncoming{}}}},
        {"incoming empty", {entry("whole", {7, 30, 60.0}, std::nullopt, MirrorState::Incoming{"i", 7, 0, 60.0}), {Need::StartIncoming{}}}},
    };
    for (const auto& [what, c] : cases) EXPECT_EQ(Need::of(c.first), c.second) << what;
}

TEST(MirrorPlannerTests, BudgetsFollowTheMeasuredRateWithinTheLimits) {
    const MirrorTuning tuning = MirrorTuning::standard();
    // The two samples of 2 seconds give 4,194,304 bytes in 4 seconds, or 1,048,576 a second. The
    // huge sample of 0.001 seconds and the empty one leave no trace in that result.
    const std::vector<MirrorRateSample> measured{{999'999'999, 0.001}, {1'048'576, 2}, {3'145'728, 2}, {0, 0}};
    EXPECT_EQ(MirrorPlanner::measuredRate(measured), 1'048'576.0);
    EXPECT_EQ(MirrorPlanner::measuredRate({}), std::nullopt);
    // A sample without bytes gives no rate at all rather than a rate of zero.
    EXPECT_EQ(MirrorPlanner::measuredRate({{0, 3}}), std::nullopt);
    // The budget is five seconds of the measured rate, 5 times 1,048,576, and twice that with the
    // fourth argument set.
    EXPECT_EQ(MirrorPlanner::batchBudget(tuning, measured, std::nullopt, false), 5'242'880);
    EXPECT_EQ(MirrorPlanner::batchBudget(tuning, measured, std::nullopt, true), 10'485'760);
    // The limits take over at both ends: 100 bytes a second is lifted to 1,048,576, and
    // 104,857,600 a second, which would give 524,288,000, is cut to 67,108,864. Without a
    // measurement the budget is 4,194,304.
    EXPECT_EQ(MirrorPlanner::batchBudget(tuning, {{100, 1}}, std::nullopt, false), 1'048'576);
    EXPECT_EQ(MirrorPlanner::batchBudget(tuning, {{100 * 1'048'576, 1}}, std::nullopt, false), 67'108'864);
    EXPECT_EQ(MirrorPlanner::batchBudget(tuning, {}, std::nullopt, false), 4'194'304);
    // A budget given as the third argument is used as it is, even below the lower limit.
    EXPECT_EQ(MirrorPlanner::batchBudget(tuning, measured, 65'536, false), 65'536);
    // The batch that measures compression takes no more than its four compressors need.
    EXPECT_EQ(MirrorPlanner::batchBudget(tuning, {{100 * 1'048'576, 1}}, std::nullopt, false, true), 33'554'432);
    // The last argument only caps: 5,242,880 is already under 33,554,432 and stays, and a given
    // budget still goes first.
    EXPECT_EQ(MirrorPlanner::batchBudget(tuning, measured, std::nullopt, false, true), 5'242'880);
    EXPECT_EQ(MirrorPlanner::batchBudget(tuning, measured, 65'536, false, true), 65'536);

    // Together 8,388,608 bytes in 4 seconds, so 2,097,152 a second, of which the share is half.
    const std::vector<MirrorRateSample> link{{4'194'304, 2}, {4'194'304, 2}};
    EXPECT_EQ(MirrorPlanner::linkShare(tuning, link, std::nullopt), 1'048'576.0);
    // A current sample of 100,000 bytes is too little to count, so the earlier result stands; the
    // 2,097,152 bytes in the next line do join the sum.
    EXPECT_EQ(MirrorPlanner::linkShare(tuning, link, MirrorRateSample{100'000, 0.001}), 1'048'576.0);
    EXPECT_EQ(MirrorPlanner::linkShare(tuning, link, MirrorRateSample{262'144 * 8, 1}), (8'388'608.0 + 2'097'152) / 5 * 0.5);
    // With no earlier samples the current one stands alone: 100,000 bytes give no share, while
    // 262,144 in one second are enough and give half of that.
    EXPECT_EQ(MirrorPlanner::linkShare(tuning, {}, MirrorRateSample{100'000, 1}), std::nullopt);
    EXPECT_EQ(MirrorPlanner::linkShare(tuning, {}, MirrorRateSample{262'144, 1}), 131'072.0);
}

// A fast link goes uncompressed only once compression was measured past the first batch; after
// one uncompressed batch compression is kept only while it brings clearly more.
TEST(MirrorPlannerTests, BatchesGoUncompressedOnlyOnAFastLinkAndWhileThatIsFaster) {
    using Encoding = RemoteFetchStream::Encoding;
    using Samples = std::vector<MirrorRateSample>;
    const MirrorTuning tuning = MirrorTuning::standard();
    const Samples fast{{40'000'000, 1}};
    const Samples slow{{4'000'000, 1}};
    // Two samples are needed here because the first compressed batch does not count as a
    // measurement by itself; the later one ran at 100 million bytes a second.
    const Samples gzipTwice{{4'000'000, 0.1}, {60'000'000, 0.6}};
    // Until an uncompressed batch is measured, the link decides. After that the two encodings are
    // compared and the link no longer matters: 200 million a second uncompressed wins on the slow
    // link, and 50 million loses on the fast one. At 80 million against 100, compression is ahead
    // by too little, so the batch still goes uncompressed.
    const struct {
        const char* what;
        Samples link, gzip, plain;
        Encoding expected;
    } cases[] = {
        {"nothing measured", {}, {}, {}, Encoding::gzip},
        {"only the first batch measured", fast, {{4'000'000, 0.1}}, {}, Encoding::gzip},
        {"a slow link", slow, gzipTwice, {}, Encoding::gzip},
        {"a fast link", fast, gzipTwice, {}, Encoding::plain},
        {"a busy machine's compressors held the link back", {{12'000'000, 1}}, gzipTwice, {}, Encoding::plain},
        {"uncompressed was faster", slow, gzipTwice, {{60'000'000, 0.3}}, Encoding::plain},
        {"compressed was faster", fast, gzipTwice, {{60'000'000, 1.2}}, Encoding::gzip},
        {"compressed was a little faster", fast, gzipTwice, {{64'000'000, 0.8}}, Encoding::plain},
    };
    for (const auto& c : cases) EXPECT_EQ(MirrorPlanner::encoding(tuning, c.link, c.gzip, c.plain), c.expected) << c.what;

    // The batch after the first one measures compression; the first and later ones do not.
    EXPECT_FALSE(MirrorPlanner::samplesCompression(Encoding::gzip, {}, {}));
    EXPECT_TRUE(MirrorPlanner::samplesCompression(Encoding::gzip, {{4'000'000, 0.1}}, {}));
    EXPECT_FALSE(MirrorPlanner::samplesCompression(Encoding::gzip, gzipTwice, {}));
    // An uncompressed batch cannot measure compression, even when exactly one compressed sample
    // exists.
    EXPECT_FALSE(MirrorPlanner::samplesCompression(Encoding::plain, {{4'000'000, 0.1}}, {}));
}

// Keeps a state and the copies it describes in step. The member dir must stay declared before
// mirror, whose initial value is built from it. Planning leaves the state unchanged, so a test may
// plan several times from the same one.
struct Planning {
    testing::TempDir dir{"mirror-plan"};
    std::filesystem::path mirror = dir / "mirror";
    MirrorState state;
    SystemFileSystem files;

    Planning() {
        state.roots = {{"claude", "/r", {{".", 1, "*.json", "whole"}, {"projects", 2, "*.jsonl", "appendOnly"}, {"todos", 1, "*", "whole"}}}};
    }
    // The copy takes its length from the text and its inode from the listing, so a larger listed
    // size makes the file an append. The local inode is a made-up 1, which does not keep the
    // planner from using the copy.
    void copied(const std::string& path, const std::string& text, Stat listed) {
        dir.write(std::filesystem::path("mirror") / MirrorPath::copyName(path), text);
        state.files[path] = entry("appendOnly", listed, MirrorState::Copy{static_cast<std::int64_t>(text.size()), listed.inode, 0, 1, std::nullopt});
    }
    // The layout is built anew from the roots on each call, so a change to the state shows in the
    // next plan.
    MirrorPlanner::Plan plan(std::int64_t budget, const std::map<std::string, Stat>& awaiting = {}) const {
        return MirrorPlanner::plan(state, MirrorLayout{state.roots}, budget, awaiting, mirror, files);
    }
    static std::vector<std::string> paths(const MirrorPlanner::Plan& plan) {
        std::vector<std::string> paths;
        for (const auto& planned : plan.planned) paths.push_back(planned.request.path);
        return paths;
    }
};

TEST(MirrorPlannerTests, AppendsCarryTheCopysTailAndTheBudgetStopsTheWalk) {
    Planning planning;
    const std::string copy(1000, 'c');
    // The file still lacks 4,999,000 bytes, more than the whole budget of 4,194,304, so nothing is
    // left for b.jsonl, which is older and comes second.
    planning.copied("/r/projects/p/a.jsonl", copy, {7, 5'000'000, 10});
    planning.state.files["/r/projects/p/b.jsonl"] = entry("appendOnly", {8, 50, 9});
    const auto plan = planning.plan(4'194'304);
    ASSERT_EQ(plan.planned.size(), 1u);
    const auto& request = plan.planned[0].request;
    // The request starts 64 bytes before the end of the copy, 1000 - 64 = 936, and carries those
    // bytes as overlap. They come on top of the budget, 4,194,304 + 64, so they do not eat into
    // the new data. The target still names the full 1000 bytes held.
    EXPECT_EQ(request.offset, 936);
    EXPECT_EQ(request.length, 4'194'368);
    EXPECT_EQ(request.overlap, Bytes(64, 'c'));
    EXPECT_EQ(plan.planned[0].target, (MirrorPlanned::Target{MirrorPlanned::Copy{1000, 7}}));

    // At budget 0 the first file still gets one new byte; nothing else.
    const auto starved = planning.plan(0);
    ASSERT_EQ(starved.planned.size(), 1u);
    // That is the 64 bytes of overlap plus the single new one.
    EXPECT_EQ(starved.planned[0].request.length, 65);

    Planning small;
    small.copied("/r/projects/p/a.jsonl", std::string(30, 'x'), {7, 100, 10});
    small.copied("/r/projects/p/e.jsonl", "", {7, 100, 9});
    const auto plan2 = small.plan(1000);
    ASSERT_EQ(plan2.planned.size(), 2u);
    // A copy shorter than 64 bytes is carried entirely, so the offset stops at 0 instead of going
    // negative.
    EXPECT_EQ(plan2.planned[0].request.offset, 0);
    EXPECT_EQ(plan2.planned[0].request.overlap->size(), 30u);
    // For an empty copy the overlap is present but has no bytes, which is not the same as having
    // none.
    EXPECT_EQ(plan2.planned[1].request.overlap, Bytes{});
}

TEST(MirrorPlannerTests, FilesComeInRankThenNewestThenPathOrder) {
    Planning planning;
    // The first two files are the oldest, yet lead before the first sync, so rank goes before
    // time. Within projects the files at time 9 precede the one at 5, and b.jsonl comes before
    // new.jsonl by path alone.
    planning.state.files["/r/settings.json"] = entry("whole", {1, 10, 1});
    planning.state.files["/r/todos/t"] = entry("whole", {2, 10, 1});
    planning.state.files["/r/projects/p/old.jsonl"] = entry("appendOnly", {3, 10, 5});
    planning.state.files["/r/projects/p/new.jsonl"] = entry("appendOnly", {4, 10, 9});
    planning.state.files["/r/projects/p/b.jsonl"] = entry("appendOnly", {5, 10, 9});
    EXPECT_EQ(Planning::paths(planning.plan(1'000'000)),
              (std::vector<std::string>{"/r/settings.json", "/r/todos/t", "/r/projects/p/b.jsonl",
                                        "/r/projects/p/new.jsonl", "/r/projects/p/old.jsonl"}));
    // Once the first sync is done the ranks turn round: projects come first and settings.json
    // last, while the order within projects stays the same.
    planning.state.isFirstSyncDone = true;
    EXPECT_EQ(Planning::paths(planning.plan(1'000'000)),
              (std::vector<std::string>{"/r/projects/p/b.jsonl", "/r/projects/p/new.jsonl", "/r/projects/p/old.jsonl",
                                        "/r/todos/t", "/r/settings.json"}));
}

TEST(MirrorPlannerTests, FilesThatMayNotBeAskedForAreLeftOut) {
    Planning planning;
    planning.state.files["/r/projects/p/given up.jsonl"] = entry("appendOnly", {1, 10, 1});
    // Three failures are enough for a file to be left out of the plan.
    planning.state.files["/r/projects/p/given up.jsonl"].failures = 3;
    planning.state.files["/r/projects/p/tab\t.jsonl"] = entry("appendOnly", {1, 10, 1});
    planning.state.files["/r/projects/locked/x.jsonl"] = entry("appendOnly", {1, 10, 1});
    planning.state.deniedFolders = {"/r/projects/locked"};
    planning.state.files["/old/x.jsonl"] = entry("appendOnly", {1, 10, 1});
    planning.state.retiredRoots = {{"codex", "/old", {}}};
    planning.state.files["/r/projects/p/awaited.jsonl"] = entry("appendOnly", {1, 10, 1});
    // A copy whose file went missing is forgotten, to be fetched whole later.
    planning.state.files["/r/projects/p/lost.jsonl"] = entry("appendOnly", {1, 10, 1}, MirrorState::Copy{5, 1, 0, 1, std::nullopt});
    // No gone.part was ever written to the mirror folder, so the 5 bytes recorded for it cannot be
    // continued.
    planning.state.files["/r/projects/p/lost-incoming.jsonl"] = entry("appendOnly", {1, 10, 1}, std::nullopt, MirrorState::Incoming{"gone.part", 1, 5, 1});
    planning.state.files["/r/projects/p/ok.jsonl"] = entry("appendOnly", {1, 10, 1});
    // An awaited file is left out only while its listing is the one already asked for. For
    // ok.jsonl the awaited size is 9 and the listed one 10, so it is asked for again.
    const auto plan = planning.plan(1000, {{"/r/projects/p/awaited.jsonl", {1, 10, 1}}, {"/r/projects/p/ok.jsonl", {1, 9, 1}}});
    EXPECT_EQ(Planning::paths(plan), std::vector<std::string>{"/r/projects/p/ok.jsonl"});
    // Set although the 10 bytes planned are far below the budget of 1000, so a used-up budget is
    // not the only reason for it.
    EXPECT_TRUE(plan.leftWork);
    // The planner gets the state as const and can only report these paths; forgetting the lost
    // data is left to its caller.
    EXPECT_EQ(plan.unreadableCopies, std::vector<std::string>{"/r/projects/p/lost.jsonl"});
    EXPECT_EQ(plan.unreadableIncoming, std::vector<std::string>{"/r/projects/p/lost-incoming.jsonl"});
    const auto* target = std::get_if<MirrorPlanned::NewIncoming>(&plan.planned[0].target);
    // Stops the test here if the target is of another type, since the lines below dereference the
    // pointer.
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(target->name.ends_with(".part"));
    EXPECT_EQ(target->name.size(), 41u);
}

}  // namespace
}  // namespace kestrow
