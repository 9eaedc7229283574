/*
 * Checks that text keeps its bytes on the way into Bytes and back, and that seconds held as
 * doubles convert to durations and dates and back.
 */
#include "KestrowBase/Bytes.h"
#include "KestrowBase/Time.h"

#include <gtest/gtest.h>

namespace kestrow {

TEST(BytesTests, TextRoundTripKeepsEveryByte) {
    // The explicit length keeps the zero byte and what follows it.
    std::string text("a\0b\xff", 4);
    Bytes bytes = bytesOf(text);
    ASSERT_EQ(bytes.size(), 4u);
    EXPECT_EQ(stringOf(bytes), text);
    EXPECT_EQ(viewOf(bytes), text);
}

TEST(TimeTests, SecondsConvertBothWays) {
    EXPECT_EQ(seconds(0.3), std::chrono::milliseconds(300));
    EXPECT_DOUBLE_EQ(secondsOf(std::chrono::milliseconds(1500)), 1.5);
    // A quarter of a second is exact in binary, so the fraction adds no rounding of its own.
    EXPECT_DOUBLE_EQ(secondsSince1970(dateFromSecondsSince1970(1700000000.25)), 1700000000.25);
}

}  // namespace kestrow
