/*
 * Checks that a skewed clock adds a number of seconds, fractional or negative ones included, to
 * the time of its base clock, and that a skew too large for a date, or not a number, still gives a
 * time.
 */
#include "tests/support/ManualWallClock.h"
#include "KestrowModel/SkewedClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrow {
namespace {

using FixedClock = testing::ManualWallClock;

const Date moment = dateFromSecondsSince1970(1700000000);

TEST(SkewedClockTests, ShiftsTheBaseTimeBySkewSeconds) {
    auto base = std::make_shared<FixedClock>(moment);
    struct Case {
        double skew;
        Date expected;
    };
    const Case cases[] = {
        {90, moment + std::chrono::seconds(90)},
        {-0.5, moment - std::chrono::milliseconds(500)},
        {0, moment},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.skew);
        EXPECT_EQ(SkewedClock(base, c.skew).now(), c.expected);
    }
}

TEST(SkewedClockTests, AnAbsurdSkewFromAMachineStillGivesATime) {
    auto base = std::make_shared<FixedClock>(moment);
    // NaN counts as no skew.
    EXPECT_EQ(SkewedClock(base, std::numeric_limits<double>::quiet_NaN()).now(), moment);
    // 1e300 seconds fit no date, so the shift has to be bounded before it is converted. The check
    // asks just for more than 50 years ahead and leaves the exact bound open.
    EXPECT_GT(SkewedClock(base, 1e300).now(), moment + std::chrono::hours(24 * 365 * 50));
    EXPECT_LT(SkewedClock(base, -std::numeric_limits<double>::infinity()).now(), moment);
}

}  // namespace
}  // namespace kestrow
