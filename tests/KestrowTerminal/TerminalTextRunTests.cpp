// Runs of plain text are written into the row without the library drawing each character: the
// screen must come out as the library would leave it. Each output goes to one emulator in one
// write, where its runs are long, and to others a byte at a time, where every character goes
// through the library, and in every cut in two; cells, attributes, scrollback, cursor and
// replies must agree (the fuzz driver's comparison).

#include "fuzz/TerminalFuzzDriver.h"
#include "fuzz/TextRunFuzzDriver.h"
#include "tests/support/FuzzFindings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrow {
namespace {

struct RunCase {
    const char* name;
    std::string output;
};

// The output on a screen of that size, in one write against its writes cut at random (in
// pieces of up to four times `writeScale` bytes) and a byte at a time.
std::string runFault(const std::string& output, int columns, int rows, std::size_t scrollback, std::size_t writeScale) {
    fuzzing::TerminalFuzzCase input;
    input.columns = columns;
    input.rows = rows;
    input.scrollback = scrollback;
    input.seed = 0x010203;
    input.writeScale = writeScale;
    input.output = output;
    return fuzzing::runTerminalFuzzCase(input);
}

TEST(TerminalTextRuns, LeaveTheScreenTheLibraryWouldLeave) {
    const std::string wide = "\xe6\xbc\xa2";  // a wide character
    const RunCase cases[] = {
        {"crossing the right margin", "0123456789012345678901234567 abcdefghijklmnop\r\n"},
        {"crossing the margin without auto-wrap", "\x1b[?7l0123456789012345678901234567\x1b[?7h0123456789012345678901"},
        {"after a pending wrap", "01234567890123456789abcdefghij"},
        {"after a wide character at the margin", "\x1b[1;19H" + wide + "abcdefghijkl"},
        {"over halves of wide characters", wide + wide + wide + wide + "\x1b[1;2Habcdefgh\x1b[2;1H" + wide + wide + wide + "\x1b[2;1Habcdefg"},
        {"in insert mode", "abcdefghijkl\r\x1b[4hXYZXYZXYZ\x1b[4l\r0123456789"},
        {"in line drawing", "\x1b(0lqqqqqqqqqk\x1b(B plain text here"},
        {"shifted to a designated set", "\x1b)0\x0eqqqqqqqqqq\x0f" "abcdefghij"},
        {"split in a UTF-8 character", "abcdefgh\xc3\xa9ijklmnop"},
        {"followed by a combining mark", "abcdefgh\xcc\x81ijkl"},
        {"on double-width lines", "\x1b#6abcdefghijklmnop\r\n\x1b#3abcdefghijk"},
        {"protected", "\x1b[1\"qabcdefghijkl\x1b[0\"qmnopqrstuv\x1b[1;3H\x1b[?K"},
        {"in origin mode inside margins", "\x1b[2;4r\x1b[?6habcdefghijklmnopqrstuvwxyz\x1b[?6l\x1b[r"},
        {"inside left and right margins", "\x1b[?69h\x1b[5;15sabcdefghijklmnopqrstuvwxyz\x1b[s\x1b[?69l"},
        {"repeated", "abcdefghij\x1b[3b"},
        {"coloured, scrolled into the scrollback",
         "\x1b[31;44mabcdefghij\x1b[0m\r\n\x1b[44mklmnopqrst\x1b[K\r\n\r\n\r\n\r\n\r\n\x1b[0mabcdefghijklmnop"},
        {"around a saved cursor and a reset", "\x1b" "7abcdefghijklmnopqrst\x1b" "8uvwxyzabcdefg\x1bNabcdefgh\x1b" "cabcdefghijkl"},
        // Text that is not ASCII: characters of one and two columns, beside marks and over
        // halves of wide characters.
        {"precomposed Latin crossing the margin", "\xc3\xa9\xc3\xa0\xc3\xbc\xc3\xb6\xc3\xa7\xc3\xb1\xc3\xaa\xc3\x9f\xc3\xa5\xc3\xb8"
                                                   "\xc3\xa9\xc3\xa0\xc3\xbc\xc3\xb6\xc3\xa7\xc3\xb1\xc3\xaa\xc3\x9f\xc3\xa5\xc3\xb8\xc3\xa9\xc3\xa0\r\n"},
        {"wide characters crossing the margin", wide + wide + wide + wide + wide + wide + wide + wide + wide + wide + wide + "x" + wide + wide},
        {"wide characters at an odd column", "a" + wide + wide + wide + wide + wide + wide + wide + wide + wide + wide + wide + wide},
        {"over halves of wide characters, not ASCII",
         wide + wide + wide + wide + "\x1b[1;2H\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\x1b[2;1Habcdefgh\x1b[2;2H" + wide + wide + wide + wide},
        {"after a pending wrap, not ASCII", "01234567890123456789\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
        {"with marks among them", "\xc3\xa9\xc3\xa0\xc3\xbc\xc3\xb6\xcc\x81\xc3\xa7\xc3\xb1\xc3\xaa\xc3\x9f" + wide + wide + wide + "\xe3\x82\x99" + wide + wide + wide},
        {"with characters of no column and invalid bytes", "ab\xc2\xad" "cd\xe2\x80\x8b" "ef\xe2\x80\x8dgh\xc3\xa9\xc3\xa9\xff\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
        {"emoji and box drawing", "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xe2\x94\x80\xe2\x94\x82\xe2\x94\x8c\xe2\x94\x90\xe2\x94\x94\xe2\x94\x98\xe2\x96\x88"},
        // Characters each with marks, which join them in their cells: marks the library
        // combines, marks it would widen the glyph by (U+3099) or not know (U+1AC1), more than a
        // cell holds, and a mark with no glyph before it.
        {"letters with a combining acute crossing the margin",
         "a\xcc\x81" "e\xcc\x81" "i\xcc\x81" "o\xcc\x81" "u\xcc\x81" "y\xcc\x81" "a\xcc\x81" "e\xcc\x81" "i\xcc\x81" "o\xcc\x81"
         "u\xcc\x81" "y\xcc\x81" "a\xcc\x81" "e\xcc\x81" "i\xcc\x81" "o\xcc\x81" "u\xcc\x81" "y\xcc\x81" "a\xcc\x81" "e\xcc\x81" "i\xcc\x81\r\n"},
        {"decomposed kana crossing the margin",
         "\xe3\x81\x8b\xe3\x82\x99\xe3\x81\x8d\xe3\x82\x99\xe3\x81\x8f\xe3\x82\x99\xe3\x81\x91\xe3\x82\x99\xe3\x81\x93\xe3\x82\x99"
         "\xe3\x81\x95\xe3\x82\x99\xe3\x81\x97\xe3\x82\x99\xe3\x81\x9f\xe3\x82\x99\xe3\x81\xaf\xe3\x82\x99\xe3\x81\x8b\xe3\x82\x99"
         "\xe3\x81\x8d\xe3\x82\x99x\r\n"},
        {"marks of every kind mixed, more than a cell holds",
         "ab\xcc\x81\xe3\x82\x99\xcc\x81\xe3\x82\x99\xcc\x81\xe3\x82\x99\xcc\x81" + wide + "\xe3\x82\x99\xe3\x82\x99\xcc\x81\xcc\x81\xcc\x81\xcc\x81\xcc\x81"
         "cd\xe1\xab\x81\xe1\xab\x81" "e\xe2\x80\x8d" "fgh" + wide + "\xe1\xab\x81\xcc\x81ij\xcc\x81\xcc\x81kl"},
        {"marks after a wide character cut in half and at a row's start",
         wide + wide + wide + wide + "\x1b[1;2Ha\xe3\x82\x99" "b\xcc\x81" "cdefgh\x1b[2;1H\xe3\x82\x99\xcc\x81" "abc\xe3\x82\x99" "defghij"},
        {"not ASCII in insert mode and line drawing", "abcdefghij\r\x1b[4h\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\x1b[4l\x1b(0\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9qqq\x1b(B"},
    };
    for (const auto& [name, output] : cases) {
        for (const int columns : {20, 7, 2}) {
            EXPECT_EQ(runFault(output, columns, 4, 10, 5), "") << name << ", " << columns << " columns";
        }
    }
}

// Text that is not ASCII, longer than the filter hands on in one piece, with nothing to cut it at
// but between its characters: what comes after the cut is written from what the filter made of
// it, in one write and in the writes of a pseudo-terminal's reads.
TEST(TerminalTextRuns, LongerThanAPieceLeaveTheScreenTheLibraryWouldLeave) {
    const auto repeated = [](const std::string& characters, int times) {
        std::string text;
        for (int index = 0; index < times; ++index) text += characters;
        return text;
    };
    const std::string kana = "\xe3\x81\x8c\xe3\x81\x8e\xe3\x81\x90\xe3\x81\x92\xe3\x81\x94";
    const std::string decomposedKana = "\xe3\x81\x8b\xe3\x82\x99\xe3\x81\x8d\xe3\x82\x99\xe3\x81\x8f\xe3\x82\x99";
    const std::string latin = "\xc3\xa9\xc3\xa0\xc3\xbc";
    const std::string acute = "a\xcc\x81" "e\xcc\x81";
    const RunCase cases[] = {
        {"precomposed kana", repeated(kana, 300)},
        {"decomposed kana", repeated(decomposedKana, 270)},
        {"precomposed Latin", repeated(latin, 700)},
        {"letters with a combining acute", repeated(acute, 700)},
        {"kana after ASCII, with a line feed after the cut", "ab" + repeated(kana, 275) + "\r\n" + repeated(decomposedKana, 20)},
    };
    for (const auto& [name, output] : cases) {
        ASSERT_GT(output.size(), TerminalTextFilter::maximumPiece) << name;
        for (const int columns : {80, 7}) {
            EXPECT_EQ(runFault(output, columns, 10, 1000, 1024), "") << name << ", " << columns << " columns";
        }
    }
}

// Output whose screen once depended on the path its text took or on how it was cut: each saved
// input of the text runs' fuzz target replayed through its driver (the library path in one write
// against both paths whole, cut in two at every place and a byte at a time, at every width).
class TextRunFindings : public ::testing::TestWithParam<const char*> {};

TEST_P(TextRunFindings, GiveTheLibrarysScreenOnEveryPathAndCutting) {
    const std::string input = testing::fuzzFinding("fuzz_text_runs", GetParam());
    const std::vector<std::uint8_t> bytes(input.begin(), input.end());
    EXPECT_EQ(fuzzing::runTextRunFuzzInput(bytes), "");
}

INSTANTIATE_TEST_SUITE_P(Findings, TextRunFindings,
                         ::testing::Values("wide-character-wrapped-again-onto-its-cell-from-before-the-margin-then-two-marks-depends-on-chunking",
                                           "wide-character-on-one-column-written-again-then-two-marks-depends-on-chunking",
                                           "wide-character-on-one-column-written-again-after-a-reverse-index-then-a-joiner-and-a-mark-depends-on-chunking",
                                           "mark-after-a-single-shifted-character-at-margin-in-one-write-stands-alone-on-the-next-row"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
}  // namespace kestrow
