/*
 * Checks the bookkeeping that decides whether a stream is paced and how much of it passed before
 * pacing began. The owner may set or clear the rate at any time, while the notes of unpaced bytes
 * add up until the first paced note closes the head. Times are handed in by the caller, so the
 * tests need no clock.
 */
#include "KestrowModel/OutputPace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrow {
namespace {

using Instant = OutputPace::Instant;

// Zero, negative and NaN rates all mean no pacing. NaN fails every ordered comparison, so a check
// for "zero or less" would let it through.
TEST(OutputPaceTests, OnlyARateAboveZeroPaces) {
    struct Case {
        std::optional<double> rate;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {0.0, std::nullopt},
        {-5.0, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {1000.0, 1000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate ? std::to_string(*c.rate) : "none");
        OutputPace pace(c.rate, 0);
        EXPECT_EQ(pace.pacingRate(), c.expected);
    }
}

TEST(OutputPaceTests, TheOwnerChangesTheRateWhileTheStreamRuns) {
    OutputPace pace(std::nullopt, 4096);
    EXPECT_EQ(pace.allowance(), 4096);
    pace.setRate(250000.0);
    EXPECT_EQ(pace.rate(), 250000.0);
    EXPECT_EQ(pace.pacingRate(), 250000.0);
    pace.setRate(std::nullopt);
    EXPECT_EQ(pace.pacingRate(), std::nullopt);
}

TEST(OutputPaceTests, UnpacedHeadSpansTheUnpacedNotesUntilTheStreamIsFirstHeld) {
    OutputPace pace(std::nullopt, 0);
    EXPECT_EQ(pace.unpacedHead(), std::nullopt);
    EXPECT_FALSE(pace.hasPaced());

    Instant start = Instant{} + std::chrono::seconds(100);
    pace.noteUnpaced(65536, start);
    // One note alone spans no time, so the head has bytes but 0.0 seconds.
    EXPECT_EQ(pace.unpacedHead(), (OutputPace::UnpacedHead{65536, 0.0}));
    pace.noteUnpaced(65536, start + std::chrono::milliseconds(500));
    pace.noteUnpaced(1000, start + std::chrono::seconds(2));
    // 65536 + 65536 + 1000 = 132072 bytes, over the 2 seconds from the first note to the last.
    EXPECT_EQ(pace.unpacedHead(), (OutputPace::UnpacedHead{132072, 2.0}));

    pace.notePaced();
    // Bytes that pass unpaced after a hold (the program has ended, or the rate was cleared) belong
    // to no head: counting them would stretch the head over the paced time.
    pace.noteUnpaced(500000, start + std::chrono::seconds(9));
    EXPECT_TRUE(pace.hasPaced());
    EXPECT_EQ(pace.unpacedHead(), (OutputPace::UnpacedHead{132072, 2.0}));
}

}  // namespace
}  // namespace kestrow
