/*
 * Checks the lifetime and equality of immutable texts, made alone or through a shared writer. A
 * text has to keep its bytes alive after its writer and its neighbours are gone, and copies have
 * to point at the same bytes. Equality goes by content and length, wherever the bytes are stored.
 */
#include "KestrowBase/SharedText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrow {

namespace {

// Texts of every length around the blocks' sizes, each telling its own number apart.
std::vector<std::string> textsOfManyLengths() {
    std::vector<std::string> texts;
    for (int number = 0; number < 400; ++number) {
        // Every seventh text is large, from 5000 bytes for number 0 to 43703 for 399; the others
        // take 1 to 900 bytes. Number 38 gives 1 + 1406 % 900 = 507.
        const std::size_t length = number % 7 == 0 ? 5000 + 97 * number : 1 + (37 * number) % 900;
        std::string text(length, static_cast<char>('a' + number % 26));
        // The filler letter repeats every 26 texts, so the number written over the start is what
        // tells them apart. It replaces as many bytes as it has digits, which leaves the length
        // unchanged.
        text.replace(0, std::min(text.size(), std::to_string(number).size()), std::to_string(number));
        texts.push_back(std::move(text));
    }
    texts.push_back(std::string(300 * 1024, 'z'));  // longer than any block
    texts.push_back(std::string("a\0b", 3));
    return texts;
}

}  // namespace

TEST(SharedTextTests, TextsOfOneWriterKeepTheirBytesAfterTheWriterAndEveryOtherTextAreGone) {
    const auto expected = textsOfManyLengths();
    std::vector<SharedText> kept;
    {
        SharedText::Writer writer;
        std::vector<SharedText> made;
        for (const auto& text : expected) made.push_back(writer.text(text));
        // Keeps texts 0, 3, 6 and so on. The rest go with the vector and the writer at the end of
        // the block, leaving the kept texts scattered among released ones.
        for (std::size_t index = 0; index < made.size(); index += 3) kept.push_back(made[index]);
    }
    // Rounds up: 402 texts leave 404 / 3 = 134 kept, the last being number 399.
    ASSERT_EQ(kept.size(), (expected.size() + 2) / 3);
    for (std::size_t index = 0; index < kept.size(); ++index) {
        EXPECT_EQ(kept[index].view(), expected[3 * index]) << "text " << 3 * index;
    }
}

TEST(SharedTextTests, CopiesShareTheBytesAndTextsAreEqualByTheirBytesAlone) {
    SharedText::Writer writer;
    const SharedText written = writer.text("please look at the failing test");
    const SharedText copy = written;
    // Compares addresses, not contents: a copy must not duplicate the bytes.
    EXPECT_EQ(copy.data(), written.data());
    const SharedText alone("please look at the failing test");
    EXPECT_NE(alone.data(), written.data());
    EXPECT_EQ(alone, written);
    EXPECT_EQ(written, "please look at the failing test");
    EXPECT_NE(written, writer.text("please look at the failing tests"));
    EXPECT_NE(written, "please look");

    EXPECT_EQ(SharedText(), SharedText(""));
    EXPECT_EQ(writer.text(""), SharedText());
    EXPECT_TRUE(writer.text("").empty());
    // The explicit length 3 is needed because a plain literal would end at the embedded null. The
    // next check fails if equality stops at that null.
    EXPECT_EQ(SharedText(std::string("a\0b", 3)).size(), 3u);
    EXPECT_NE(SharedText(std::string("a\0b", 3)), SharedText("a"));

    // An absent text and an empty one stay apart where they are optional.
    EXPECT_NE(std::optional<SharedText>(), std::optional<SharedText>(SharedText()));
    EXPECT_EQ(std::optional<SharedText>("main"), std::optional<SharedText>(writer.text("main")));
}

}  // namespace kestrow
