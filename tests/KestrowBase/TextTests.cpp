#include "KestrowBase/Text.h"

#include <gtest/gtest.h>

#include <random>

namespace kestrow {

namespace {

const std::string_view family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // man ZWJ woman ZWJ girl
const std::string_view germanFlag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
const std::string_view frenchFlag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
const std::string_view thumbsUpMediumSkin = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";

std::string operator+(std::string_view a, std::string_view b) {
    return std::string(a) + std::string(b);
}

}  // namespace

TEST(TextTests, IllFormedSequencesBecomeOneReplacementPerMaximalSubpart) {
    const std::string_view r = "\xEF\xBF\xBD";
    const std::pair<std::string_view, std::string> cases[] = {
        {"\x80", std::string(r)},
        {"a\xC3", "a" + r},
        {"\xE2\x82" "A", r + "A"},            // truncated three-byte sequence
        {"\xED\xA0\x80", r + r + r},            // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},    // above U+10FFFF
        {"\xC0\xAF", r + r},                    // overlong
        {"\xF0\x9F\x98", std::string(r)},       // emoji cut at the end
        {"\xFF\xFE", r + r},
        // Unicode's own example of maximal subparts.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
        // After and between runs of ASCII long enough to be read eight bytes at a time.
        {"ASCII run!\x80", "ASCII run!" + r},
        {"01234567\xE2\x82" "ABCDEFGHIJ", "01234567" + r + "ABCDEFGHIJ"},
        {"0123456789abcdef\xC3", "0123456789abcdef" + r},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(text::validUtf8(input), expected);
        EXPECT_FALSE(text::isValidUtf8(input));
    }
    const std::string valid = "h\xC3\xA9llo \xF0\x9F\x98\x80" + std::string(1, '\0') + "\xEF\xBF\xBD";
    EXPECT_TRUE(text::isValidUtf8(valid));
    EXPECT_EQ(text::validUtf8(valid), valid);
    const std::string longValid = "0123456789 h\xC3\xA9llo 0123456789\xF0\x9F\x98\x80";
    EXPECT_TRUE(text::isValidUtf8(longValid));
    EXPECT_EQ(text::validUtf8(longValid), longValid);
}

TEST(TextTests, BidirectionalControlsAreDroppedAndTheRestKeptByteForByte) {
    struct Case {
        std::string text;
        std::string kept;
    };
    const Case cases[] = {
        {"\u202Eevil\u202C \u2014 proj", "evil \u2014 proj"},
        {"\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069", ""},
        // A control after a sequence of the same lead byte that is none, and none at all.
        {"\u2014 a\u202Eb\u2014", "\u2014 ab\u2014"},
        {"plain", "plain"},
        // Neighbours of the controls, and the marks that reorder nothing, stay.
        {"\u2029\u202F\u2065\u206A\u200E\u200F\u061C", "\u2029\u202F\u2065\u206A\u200E\u200F\u061C"},
        // Ill-formed bytes stay as they are, a cut control too.
        {"cut \xE2\x80", "cut \xE2\x80"},
        {"\xff\u202E\xE2", "\xff\xE2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::withoutBidirectionalControls(c.text), c.kept) << c.text;
    }
}

TEST(TextTests, CountsUserPerceivedCharacters) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"abc", 3},
        {"e\xCC\x81", 1},                               // e + combining acute
        {std::string(family), 1},
        {std::string(germanFlag) + std::string(frenchFlag), 2},
        {std::string(thumbsUpMediumSkin), 1},
        {"\r\n", 1},
        {"a\r\nb", 3},
        {"\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", 1},    // Hangul jamo L V T
        {"\xFF\xFE", 2},
        {"e\xCC\x81\xFF", 2},
    };
    for (const auto& [input, count] : cases) {
        EXPECT_EQ(text::graphemeCount(input), count) << input;
        EXPECT_EQ(text::graphemeBoundaries(input).size(), count + 1) << input;
    }
}

TEST(TextTests, PrefixesNeverCutACluster) {
    const std::string input = "a" + family + "e\xCC\x81" + germanFlag + frenchFlag + thumbsUpMediumSkin + "z";
    EXPECT_EQ(text::graphemePrefix(input, 0), "");
    EXPECT_EQ(text::graphemePrefix(input, 2), "a" + family);
    EXPECT_EQ(text::graphemePrefix(input, 3), "a" + family + "e\xCC\x81");
    EXPECT_EQ(text::graphemePrefix(input, 4), "a" + family + "e\xCC\x81" + germanFlag);
    EXPECT_EQ(text::graphemePrefix(input, 6), input.substr(0, input.size() - 1));
    EXPECT_EQ(text::graphemePrefix(input, 7), input);
    EXPECT_EQ(text::graphemePrefix(input, 100), input);

    const auto boundaries = text::graphemeBoundaries(input);
    ASSERT_EQ(boundaries.size(), 8u);
    for (std::size_t n = 0; n < boundaries.size(); ++n) {
        EXPECT_EQ(text::graphemePrefix(input, n), input.substr(0, boundaries[n]));
    }
}

TEST(TextTests, TrimsUnicodeWhiteSpaceAndLineBreaksOnly) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"  a b \n", "a b"},
        {"\xE3\x80\x80x\xC2\xA0", "x"},        // ideographic space, no-break space
        {"\xE2\x80\xA8x\xC2\x85", "x"},        // line separator, next line
        {"\r\nx\r\n\t\v\f", "x"},
        {"\t\r\n ", ""},
        {"", ""},
        {" \xCC\x81x", " \xCC\x81x"},          // a space carrying a mark is a character of its own
        {"x\xE2\x80\x8B", "x\xE2\x80\x8B"},    // zero-width space is no white space
        {" \xFF ", "\xFF"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(text::trimmed(input), expected) << input;
    }
}

TEST(TextTests, CaseFoldingIgnoresCaseButKeepsAccents) {
    EXPECT_EQ(text::caseFolded("Kestrow.APP"), "kestrow.app");
    EXPECT_EQ(text::caseFolded("Stra\xC3\x9F" "e"), "strasse");
    EXPECT_EQ(text::caseFolded("\xC3\x89t\xC3\xA9"), text::caseFolded("E\xCC\x81T\xC3\xA9"));  // precomposed or not
    EXPECT_NE(text::caseFolded("\xC3\xA9"), "e");
    EXPECT_EQ(text::caseFolded("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(TextTests, SearchFoldingIgnoresCaseMarksAndWidth) {
    const std::pair<std::string_view, std::string_view> equivalent[] = {
        {"Caf\xC3\xA9", "cafe"},
        {"CAFE\xCC\x81", "cafe"},
        {"\xEF\xBC\xA6\xEF\xBD\x95\xEF\xBD\x8C\xEF\xBD\x8C", "full"},   // full-width letters
        {"\xEF\xAC\x81le", "file"},                                        // fi ligature
        {"Stra\xC3\x9F" "e", "strasse"},
        {"\xEF\xBD\xB6\xEF\xBE\x80\xEF\xBD\xB6\xEF\xBE\x85", "\xE3\x82\xAB\xE3\x82\xBF\xE3\x82\xAB\xE3\x83\x8A"},  // half-width katakana
        {"\xCE\xA3\xCE\x8A\xCE\xA3\xCE\xA5\xCE\xA6\xCE\x9F\xCE\xA3", "\xCF\x83\xCE\xAF\xCF\x83\xCF\x85\xCF\x86\xCE\xBF\xCF\x82"},  // Greek, final sigma
        {"head-\u202Etail", "head-tail"},                                  // bidirectional controls, which the window drops
        {"one\u2067two\u2069 \u202Bthree\u202C", "onetwo three"},
        // What stands on both sides of a control joins as the window draws it without the control.
        {"\u1100\u202E\u1161", "\uAC00"},                                 // a Hangul lead and vowel: one syllable
        {"\u1100\u1161", "\uAC00"},
        {"\uAC00\u2066\u11A8", "\uAC01"},                                 // a syllable and its final
        {"\u1100\u202A\u202C\u1161\u2069\u11A8", "\uAC01"},
    };
    for (const auto& [a, b] : equivalent) {
        EXPECT_EQ(text::searchFolded(a), text::searchFolded(b)) << a << " / " << b;
    }
    EXPECT_EQ(text::searchFolded("Caf\xC3\xA9"), "cafe");
    EXPECT_NE(text::searchFolded("cafe"), text::searchFolded("cave"));
}

TEST(TextTests, FoldedMatchesMapBackToWholeSourceCharacters) {
    struct Case {
        std::string source;
        std::string term;
        std::string_view expectedSource;  // what the match covers in the source
        std::pair<std::size_t, std::size_t> expectedCharacters;
    };
    const Case cases[] = {
        {"Cr\xC3\xA8me Br\xC3\xBBl\xC3\xA9" "e", "brulee", "Br\xC3\xBBl\xC3\xA9" "e", {6, 12}},
        {"cre\xCC\x80me", "creme", "cre\xCC\x80me", {0, 5}},    // the combining grave is inside the match
        {"cre\xCC\x80me", "cre", "cre\xCC\x80", {0, 3}},         // and belongs to the character it marks
        {"Ma\xC3\x9F" "e", "ss", "\xC3\x9F", {2, 3}},
        {"Ma\xC3\x9F" "e", "s", "\xC3\x9F", {2, 3}},          // half of a folded character takes all of it
        {"Ma\xC3\x9F" "e", "se", "\xC3\x9F" "e", {2, 4}},
        {"\xEF\xAC\x81le", "f", "\xEF\xAC\x81", {0, 1}},
        {"\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3", "b", "\xEF\xBC\xA2", {1, 2}},
        {"a" + std::string(family) + "b", "b", "b", {2, 3}},
        {"\xFF" "ab", "ab", "ab", {1, 3}},
        // A syllable drawn from jamo on both sides of a control is one character, the control in it.
        {"x\u202E\u1100\u202E\u1161y", "\uAC00", "\u1100\u202E\u1161", {2, 3}},
        {"x\u202E\u1100\u202E\u1161y", "y", "y", {3, 4}},
    };
    for (const auto& c : cases) {
        const text::FoldedText folded = text::searchFoldedWithSources(c.source);
        EXPECT_EQ(folded.text, text::searchFolded(c.source));
        const std::string term = text::searchFolded(c.term);
        const std::size_t at = folded.text.find(term);
        ASSERT_NE(at, std::string::npos) << c.source;
        const auto [begin, end] = folded.sourceBytes(at, at + term.size());
        EXPECT_EQ(std::string_view(c.source).substr(begin, end - begin), c.expectedSource) << c.source;
        EXPECT_EQ(folded.sourceCharacters(at, at + term.size()), c.expectedCharacters) << c.source;
    }

    // A character that folds to nothing (a lone mark) owns no folded bytes; empty ranges stand
    // where they are.
    const text::FoldedText mark = text::searchFoldedWithSources("\xCC\x81x");
    EXPECT_EQ(mark.text, "x");
    EXPECT_EQ(mark.sourceCharacters(0, 1), std::make_pair(std::size_t{1}, std::size_t{2}));
    EXPECT_EQ(mark.sourceCharacters(1, 1), std::make_pair(std::size_t{2}, std::size_t{2}));
    EXPECT_EQ(text::searchFoldedWithSources("").sourceBytes(0, 0), std::make_pair(std::size_t{0}, std::size_t{0}));
}

// ASCII text, the most common, is folded a byte at a time without segmenting it; it must give
// what segmenting gives, CR LF staying one character.
TEST(TextTests, AsciiTextIsFoldedWithItsSourcesAsAnyText) {
    for (const std::string& text : {std::string("Fix The\tBUG now"), std::string("a\nB\x01~ Z@[`{", 12),
                                   std::string("line\r\nNEXT"), std::string("CR\ralone"), std::string()}) {
        const text::FoldedText folded = text::searchFoldedWithSources(text);
        EXPECT_EQ(folded.text, text::searchFolded(text)) << text;
        EXPECT_EQ(folded.sourceBoundaries, text::graphemeBoundaries(text)) << text;
        ASSERT_EQ(folded.sourceCharacterOfByte.size(), folded.text.size()) << text;
        for (std::size_t byte = 0; byte < folded.text.size(); ++byte) {
            const std::size_t character = folded.sourceCharacterOfByte[byte];
            ASSERT_LT(character + 1, folded.sourceBoundaries.size()) << text;
            EXPECT_GE(byte, folded.sourceBoundaries[character]) << text;  // no folding changes the length
            EXPECT_LT(byte, folded.sourceBoundaries[character + 1]) << text;
        }
    }
    EXPECT_EQ(text::searchFoldedWithSources("line\r\nNEXT").sourceBoundaries.size(), 10u);  // 9 characters
    // The fold a byte at a time is the segmenting one, which a character beyond ASCII asks for.
    std::string everyAscii;
    for (int c = 0; c < 0x80; ++c) {
        if (c != '\r') everyAscii += static_cast<char>(c);
    }
    EXPECT_EQ(text::searchFolded(everyAscii) + "e", text::searchFolded(everyAscii + "\xC3\xA9"));
    EXPECT_EQ(text::searchFolded("Fix BUG"), "fix bug");
}

// Whatever bytes arrive (transcripts, program output), nothing crashes, loops or breaks the
// invariants the callers rely on.
TEST(TextTests, ArbitraryBytesKeepEveryInvariant) {
    std::mt19937 random(20240305);
    const std::string_view pieces[] = {"a", " ", "\n", "\r", "\xCC\x81", "\xE2\x80\x8D", "\xF0\x9F\x87\xA9",
                                       "\xC3", "\xE2\x82", "\xF0\x9F", "\x80", "\xFF", "\xC3\x9F",
                                       "\xEF\xBC\xA1", "\xE1\x84\x80", "\xE1\x85\xA1", std::string_view("\0", 1),
                                       "\xE2\x80\xAE", "\xE2\x81\xA9"};
    for (int round = 0; round < 3000; ++round) {
        std::string input;
        const int length = static_cast<int>(random() % 24);
        for (int i = 0; i < length; ++i) {
            if (random() % 3 == 0) {
                input.push_back(static_cast<char>(random() % 256));
            } else {
                input.append(pieces[random() % std::size(pieces)]);
            }
        }
        SCOPED_TRACE(::testing::PrintToString(input));

        EXPECT_TRUE(text::isValidUtf8(text::validUtf8(input)));
        const auto boundaries = text::graphemeBoundaries(input);
        ASSERT_FALSE(boundaries.empty());
        EXPECT_EQ(boundaries.front(), 0u);
        EXPECT_EQ(boundaries.back(), input.size());
        for (std::size_t i = 1; i < boundaries.size(); ++i) {
            ASSERT_LT(boundaries[i - 1], boundaries[i]);
        }
        EXPECT_EQ(text::graphemeCount(input), boundaries.size() - 1);
        EXPECT_EQ(text::graphemePrefix(input, boundaries.size() / 2), input.substr(0, boundaries[boundaries.size() / 2]));
        const std::string trimmedText = text::trimmed(input);
        EXPECT_NE(input.find(trimmedText), std::string::npos);
        EXPECT_TRUE(text::isValidUtf8(text::caseFolded(input)));

        const text::FoldedText folded = text::searchFoldedWithSources(input);
        EXPECT_TRUE(text::isValidUtf8(folded.text));
        EXPECT_EQ(folded.text, text::searchFolded(input));
        // The fold is the window's: of the text as drawn, its bidirectional controls dropped.
        EXPECT_EQ(folded.text, text::searchFolded(text::withoutBidirectionalControls(input)));
        if (text::withoutBidirectionalControls(input) == input) {
            EXPECT_EQ(folded.sourceBoundaries, boundaries);
        }
        ASSERT_EQ(folded.sourceBoundaries.front(), 0u);
        ASSERT_EQ(folded.sourceBoundaries.back(), input.size());
        for (std::size_t i = 1; i < folded.sourceBoundaries.size(); ++i) {
            ASSERT_LT(folded.sourceBoundaries[i - 1], folded.sourceBoundaries[i]);
        }
        ASSERT_EQ(folded.sourceCharacterOfByte.size(), folded.text.size());
        for (std::size_t i = 1; i < folded.sourceCharacterOfByte.size(); ++i) {
            ASSERT_LE(folded.sourceCharacterOfByte[i - 1], folded.sourceCharacterOfByte[i]);
        }
        const auto [begin, end] = folded.sourceBytes(0, folded.text.size());
        EXPECT_LE(begin, end);
        EXPECT_LE(end, input.size());
    }
}

}  // namespace kestrow
