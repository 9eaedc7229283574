/*
 * Checks that a new token is 64 lower-case hex digits long and that a second call to make gives a
 * different one.
 */
#include "KestrowCore/Console/ConsoleToken.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrow {
namespace {

TEST(ConsoleToken, IsSixtyFourLowerCaseHexDigitsAndNewEachTime) {
    std::string token = ConsoleToken::make();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_TRUE(std::all_of(token.begin(), token.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
    EXPECT_NE(ConsoleToken::make(), token);
}

}  // namespace
}  // namespace kestrow
