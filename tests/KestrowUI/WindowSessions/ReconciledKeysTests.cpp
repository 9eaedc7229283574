/*
 * Feeds successive row lists to one ReconciledKeys and checks two things: what each take reports
 * about its keys, and which row a key leads to afterwards. The object carries its keys from one
 * take to the next, so every expectation depends on the lists taken before it. Rows are built from
 * key text alone, which leaves the keys as the only difference between most lists.
 */
#include "KestrowUI/WindowSessions/ReconciledKeys.h"

#include "tests/support/SessionKeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrow::testing::reconciledkeys {
namespace {

std::vector<SessionSummary> rowsOf(const std::vector<std::string>& keys) {
    std::vector<SessionSummary> rows;
    for (const auto& text : keys) rows.push_back(summaryOf(text));
    return rows;
}

TEST(ReconciledKeys, EachTakeSaysWhichKeysCameWentOrStandTwiceAgainstTheListBefore) {
    struct Step {
        std::vector<std::string> keys;
        bool anyNew, anyGone, anyTwice;
        std::size_t size;
    };
    // Order matters, as each entry is judged against the one above it. Going from b, a to a, a
    // loses b and repeats a, with size 1 because distinct keys are counted, not rows.
    const std::vector<Step> steps{
        {{"claude:a", "claude:b"}, true, false, false, 2},
        {{"claude:b", "claude:a"}, false, false, false, 2},  // the same keys in another order
        {{"claude:a", "claude:a"}, false, true, true, 1},    // a kept key twice does not hide one gone
        {{"claude:a", "claude:c", "claude:c"}, true, false, true, 2},
        {{"claude:d"}, true, true, false, 1},
        {{}, false, true, false, 0},
        {{}, false, false, false, 0},
    };
    ReconciledKeys keys;
    for (std::size_t at = 0; at < steps.size(); ++at) {
        const auto& step = steps[at];
        const auto rows = rowsOf(step.keys);
        const auto change = keys.take(rows);
        EXPECT_EQ(change.anyNew, step.anyNew) << "step " << at;
        EXPECT_EQ(change.anyGone, step.anyGone) << "step " << at;
        EXPECT_EQ(change.anyTwice, step.anyTwice) << "step " << at;
        EXPECT_EQ(change.keysChanged(), step.anyNew || step.anyGone) << "step " << at;
        EXPECT_EQ(keys.size(), step.size) << "step " << at;
    }
}

TEST(ReconciledKeys, AKeyStandsForItsLaterRowAndAGoneKeyForNone) {
    ReconciledKeys keys;
    const auto first = rowsOf({"claude:a", "claude:b"});
    keys.take(first);
    std::vector<SessionSummary> second{summaryOf("claude:a"), summaryOf("claude:a").renamed("later")};
    keys.take(second);
    // Compares addresses, not contents: the lookup points into the caller's own vector, so that
    // vector has to outlive it.
    EXPECT_EQ(keys.row(key("claude:a")), &second[1]);
    EXPECT_EQ(keys.row(key("claude:b")), nullptr);
    EXPECT_EQ(keys.row(key("claude:never")), nullptr);
}

}  // namespace
}  // namespace kestrow::testing::reconciledkeys
