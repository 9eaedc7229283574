/*
 * Checks Uuid by round trips between bytes and text, by fixed values, and by malformed strings
 * that parsing must refuse.
 */
#include "KestrowBase/Uuid.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace kestrow {

TEST(UuidTests, RandomIdentifiersAreVersion4AndDistinct) {
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 1000; ++i) {
        const Uuid uuid = Uuid::random();
        EXPECT_EQ(uuid.bytes()[6] >> 4, 4);           // version
        // The mask keeps the top two bits, so any byte from 0x80 to 0xBF passes.
        EXPECT_EQ(uuid.bytes()[8] & 0xC0, 0x80);      // RFC 4122 variant
        EXPECT_EQ(Uuid::parse(uuid.text()), uuid);
        EXPECT_EQ(Uuid::parse(uuid.lowercaseText()), uuid);
        seen.insert(uuid);
    }
    // A repeated identifier would not grow the set, so the full size proves that all were
    // distinct.
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(UuidTests, ReadsEitherCaseAndWritesTheStandardForms) {
    const auto uuid = Uuid::parse("123e4567-E89B-12d3-a456-426614174000");
    // Stops the test here if parsing failed, since the lines below dereference the result.
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->bytes()[0], 0x12);
    EXPECT_EQ(uuid->bytes()[15], 0x00);
    EXPECT_EQ(uuid->bytes()[5], 0x9B);
    EXPECT_EQ(uuid->text(), "123E4567-E89B-12D3-A456-426614174000");
    EXPECT_EQ(uuid->lowercaseText(), "123e4567-e89b-12d3-a456-426614174000");
    EXPECT_EQ(Uuid::parse("123E4567-E89B-12D3-A456-426614174000"), uuid);
    // The two differ only in their last byte, so the ordering has to reach it.
    EXPECT_LT(*Uuid::parse("00000000-0000-0000-0000-000000000001"), *Uuid::parse("00000000-0000-0000-0000-000000000002"));
}

TEST(UuidTests, RejectsEverythingButTheStandardForm) {
    // The entry with an explicit length of 36 keeps its trailing NUL: it has the right length but
    // a wrong last digit, where a plain literal would end at 35 characters.
    const std::string_view malformed[] = {
        "",
        "{123e4567-e89b-12d3-a456-426614174000}",
        "123e4567e89b12d3a456426614174000",
        "123e4567-e89b-12d3-a456-42661417400",
        "123e4567-e89b-12d3-a456-4266141740000",
        "123e4567-e89b-12d3a-456-426614174000",
        "123e4567_e89b_12d3_a456_426614174000",
        "123e4567-e89b-12d3-a456-42661417400g",
        " 23e4567-e89b-12d3-a456-426614174000",
        "123e4567-e89b-12d3-a456-426614174000\n",
        "urn:uuid:123e4567-e89b-12d3-a456-426614174000",
        std::string_view("123e4567-e89b-12d3-a456-42661417400\0", 36),
        "+23e4567-e89b-12d3-a456-426614174000",
    };
    for (std::string_view text : malformed) {
        EXPECT_FALSE(Uuid::parse(text)) << text;
    }
}

}  // namespace kestrow
