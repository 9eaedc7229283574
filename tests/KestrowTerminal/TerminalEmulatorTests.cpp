#include "KestrowTerminal/TerminalEmulator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrow {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> screenTexts(const TerminalEmulator& terminal) {
    std::vector<std::string> texts;
    for (const auto& line : terminal.snapshot().lines) {
        texts.push_back(line.text);
    }
    return texts;
}

std::vector<bool> wrapFlags(const TerminalEmulator& terminal) {
    std::vector<bool> flags;
    for (const auto& line : terminal.snapshot().lines) {
        flags.push_back(line.continuesPrevious);
    }
    return flags;
}

// A line's cells up to the last one that is more than a plain blank.
std::vector<TerminalCell> withoutTrailingBlanks(const TerminalLine& line) {
    const auto isTrailingBlank = [](const TerminalCell& cell) {
        return (cell.character == 0 || cell.character == U' ') && cell.background.isStandard() && cell.link == 0 && cell.flags == 0 &&
               cell.width == 1;
    };
    std::vector<TerminalCell> cells = line.cells;
    while (!cells.empty() && isTrailingBlank(cells.back())) {
        cells.pop_back();
    }
    return cells;
}

std::string lineText(const TerminalEmulator& terminal, std::size_t index) {
    return terminal.snapshotLine(index, 0).text;
}

struct WrapCase {
    const char* name;
    const char* output;
    std::vector<std::string> texts;
    std::vector<bool> continues;
};

TEST(TerminalEmulator, MarksALineThatTheTextRanOnToAsAContinuation) {
    const std::vector<WrapCase> cases = {
        {"text longer than a row", "0123456789ABC\r\nxy", {"0123456789", "ABC", "xy", ""}, {false, true, false, false}},
        {"a full row ended by CR LF", "0123456789\r\nabc", {"0123456789", "abc", "", ""}, {false, false, false, false}},
        {"a wide character that does not fit", "012345678\xe7\x95\x8c", {"012345678", "\xe7\x95\x8c", "", ""}, {false, true, false, false}},
        {"the cursor moved away at the end of a full row", "0123456789\x1b[2;1Habc", {"0123456789", "abc", "", ""}, {false, false, false, false}},
        {"a row rewritten from its start", "0123456789ABC\x1b[2;1Hxyz", {"0123456789", "xyz", "", ""}, {false, false, false, false}},
        {"a continuation erased", "0123456789ABC\x1b[2K", {"0123456789", "", "", ""}, {false, false, false, false}},
        {"attributes between the halves", "0123456789\x1b[31mABC", {"0123456789", "ABC", "", ""}, {false, true, false, false}},
    };
    for (const auto& testCase : cases) {
        TerminalEmulator terminal(10, 4);
        terminal.write(testCase.output);
        EXPECT_EQ(screenTexts(terminal), testCase.texts) << testCase.name;
        EXPECT_EQ(wrapFlags(terminal), testCase.continues) << testCase.name;
    }
}

// A glyph in the last column of a double-width line leaves the wrap pending, also once the line
// is single width again (ESC # 5; DECLRMM resets every line): the text after it goes on the next
// line, not over the glyph, however the output was cut.
TEST(TerminalEmulator, TextAfterTheLastColumnOfAFormerDoubleWidthLineGoesOnTheNextLine) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"\x1b#6abcde\x1b#5fghijkl", "abcde"},
        {"\x1b#6abcd\xe2\x1b[?69hfghijkl", "abcd\xef\xbf\xbd"},  // a lone lead byte, then left and right margin mode
    };
    for (const auto& [output, first] : cases) {
        for (std::size_t cut = 0; cut < output.size(); ++cut) {
            SCOPED_TRACE(::testing::Message() << output << " cut at " << cut);
            TerminalEmulator terminal(10, 3);
            terminal.write(output.substr(0, cut));
            terminal.write(output.substr(cut));
            EXPECT_THAT(screenTexts(terminal), ElementsAre(first, "fghijkl", ""));
            EXPECT_EQ(terminal.cursor().row, 1);
            EXPECT_EQ(terminal.cursor().column, 7);
        }
    }
}

TEST(TerminalEmulator, GivesTextWithSoftWrappedLinesJoined) {
    TerminalEmulator terminal(6, 8);
    // A space written at the last column is text; the blank a wide character left is not, nor
    // are the blanks at the end of a line, wrapped or not.
    terminal.write("hello world\r\nabcde\xe7\x95\x8c!\r\ntrail   \r\nend");
    EXPECT_EQ(terminal.screenText(), "hello world\nabcde\xe7\x95\x8c!\ntrail\nend\n");
    EXPECT_EQ(terminal.text({0, 3}, {1, 2}), "lo wo");
    EXPECT_EQ(terminal.text({4, 0}, {4, 4}), "trai");
    EXPECT_EQ(terminal.text({1, 2}, {1, 2}), "");
}

TEST(TerminalEmulator, KeepsSoftWrapsAndTheLimitInTheScrollback) {
    TerminalEmulator terminal(10, 3, 4);
    terminal.write("first\r\n0123456789ABCDE\r\nthird\r\nfourth\r\nfifth");
    // "first", "0123456789" and "ABCDE" scrolled off; "ABCDE" continues the line before it.
    ASSERT_EQ(terminal.scrollbackCount(), 3u);
    EXPECT_EQ(lineText(terminal, 0), "first");
    EXPECT_EQ(lineText(terminal, 1), "0123456789");
    EXPECT_EQ(lineText(terminal, 2), "ABCDE");
    EXPECT_FALSE(terminal.line(1).continuesPrevious);
    EXPECT_TRUE(terminal.line(2).continuesPrevious);
    EXPECT_EQ(terminal.droppedLineCount(), 0u);

    terminal.write("\r\n6\r\n7\r\n8");
    EXPECT_EQ(terminal.scrollbackCount(), 4u);
    EXPECT_EQ(terminal.droppedLineCount(), 2u);
    EXPECT_EQ(lineText(terminal, 0), "ABCDE");
    EXPECT_TRUE(terminal.line(0).continuesPrevious);

    // Scrollback lines keep their cells only up to the last one with anything in it.
    EXPECT_EQ(terminal.line(0).cells.size(), 5u);

    terminal.write("\x1b[3J");  // what `clear` sends to forget the history
    EXPECT_EQ(terminal.scrollbackCount(), 0u);
    EXPECT_EQ(terminal.droppedLineCount(), 6u);
    EXPECT_THAT(screenTexts(terminal), ElementsAre("6", "7", "8"));
}

// However a line was written, scrolling it away keeps every cell it showed up to its trailing
// blanks, and the line that comes in at the bottom is blank in every column.
TEST(TerminalEmulator, ScrollsAWrittenLineAwayWhole) {
    struct Case {
        const char* name;
        std::string writes;
    };
    const Case cases[] = {
        {"text", "abc"},
        {"a long run", "abcdefghijklmnopqrstuvwxyz"},
        {"an erase in colour", "ab\x1b[44m\x1b[K\x1b[0m"},
        {"the whole line erased in colour", "\x1b[44m\x1b[2K\x1b[0m"},
        {"inserted characters", "abcdefghijklmnopqrstuvwxyz\r\x1b[3@"},
        {"characters deleted in colour", "abcdefghij\x1b[44m\r\x1b[3P\x1b[0m"},
        {"a repeated character", "x\x1b[30b"},
        {"the alignment test", "\x1b#8"},
        {"wide characters", "\xe6\xbc\xa2\xe5\xad\x97"},
        {"text erased and written shorter", "abcdefghijklmnopqrstuvwxyz\r\x1b[Kab"},
        {"a line moved up from below", "\x1b[2;1Habcdefghijklmnopqrstuvwxyz\x1b[1;1H\x1b[M"},
    };
    for (const auto& [name, writes] : cases) {
        TerminalEmulator terminal(30, 3, 100);
        terminal.write("\x1b[1;1H" + writes);
        const std::vector<TerminalCell> shown = withoutTrailingBlanks(terminal.screenLine(0));
        terminal.write("\x1b[3;1H\n");
        ASSERT_GE(terminal.scrollbackCount(), 1u) << name;
        EXPECT_EQ(terminal.line(terminal.scrollbackCount() - 1).cells, shown) << name;
        EXPECT_EQ(terminal.screenLine(2).cells, std::vector<TerminalCell>(30, TerminalCell{})) << name;
    }
}

// A full history hands the storage of the line it lets go to the row that comes in at the
// bottom, and keeps the row that left in its place. Whatever that storage held and however wide
// its screen was, the new row is blank in every column and each kept line is the line shown.
TEST(TerminalEmulator, ScrollingThroughAFullHistoryKeepsEachLineAsShownAndBringsInBlankRows) {
    const std::vector<std::string> lines{
        std::string(19, 'a'),
        "b",
        "\x1b[31;1m" + std::string(18, 'c') + "\x1b[0m",
        "",
        "\x1b[44m" + std::string(6, 'd') + "\x1b[K\x1b[0m",  // blanks in colour to the edge
        "\xe6\xbc\xa2\xe5\xad\x97" + std::string(14, 'e'),
        "\x1b]8;;https://example.com\x1b\\" + std::string(17, 'f') + "\x1b]8;;\x1b\\",
    };
    // One row: each line feed moves the row just written into the history.
    TerminalEmulator terminal(30, 1, 3);
    terminal.write("\n\n\n");  // the history is full from the start
    for (const int columns : {30, 20, 45, 20}) {
        terminal.resize(columns, 1);
        for (int round = 0; round < 3; ++round) {
            for (const std::string& text : lines) {
                SCOPED_TRACE(::testing::Message() << columns << " columns, round " << round << ": " << text);
                terminal.write("\r\x1b[2K" + text);
                const std::vector<TerminalCell> shown = withoutTrailingBlanks(terminal.screenLine(0));
                terminal.write("\n");
                ASSERT_EQ(terminal.scrollbackCount(), 3u);
                EXPECT_EQ(terminal.line(2).cells, shown);
                EXPECT_EQ(terminal.screenLine(0).cells, std::vector<TerminalCell>(static_cast<std::size_t>(columns), TerminalCell{}));
                EXPECT_FALSE(terminal.screenLine(0).continuesPrevious);
            }
        }
    }
    // The kept lines read back as they were written.
    EXPECT_EQ(lineText(terminal, 1), "\xe6\xbc\xa2\xe5\xad\x97" + std::string(14, 'e'));
    EXPECT_EQ(lineText(terminal, 2), std::string(17, 'f'));
}

TEST(TerminalEmulator, TheAlternateScreenLeavesTheMainScreenAndItsScrollbackAlone) {
    TerminalEmulator terminal(10, 3);
    terminal.write("main\r\nprompt$ ");
    terminal.write("\x1b[?1049h");
    EXPECT_TRUE(terminal.isAlternateScreen());
    EXPECT_THAT(screenTexts(terminal), ElementsAre("", "", ""));
    terminal.write("\x1b[Halt\r\n1\r\n2\r\n3\r\n4");
    EXPECT_EQ(terminal.scrollbackCount(), 0u);
    EXPECT_THAT(screenTexts(terminal), ElementsAre("2", "3", "4"));

    terminal.write("\x1b[?1049l");
    EXPECT_FALSE(terminal.isAlternateScreen());
    EXPECT_THAT(screenTexts(terminal), ElementsAre("main", "prompt$", ""));
    EXPECT_EQ(terminal.cursor().row, 1);
    EXPECT_EQ(terminal.cursor().column, 8);

    // A second program on the alternate screen starts on a clear one.
    terminal.write("\x1b[?1049hX\x1b[?1049l\x1b[?1049h");
    EXPECT_THAT(screenTexts(terminal), ElementsAre("", "", ""));
}

TEST(TerminalEmulator, ResizingMovesLinesBetweenTheScreenAndTheScrollback) {
    TerminalEmulator terminal(10, 5);
    terminal.write("a\r\nb\r\nc\r\nd");  // the cursor on the fourth row, one empty row below
    terminal.resize(10, 3);
    // The empty row goes first, then one line leaves at the top; the cursor stays on "d".
    EXPECT_THAT(screenTexts(terminal), ElementsAre("b", "c", "d"));
    ASSERT_EQ(terminal.scrollbackCount(), 1u);
    EXPECT_EQ(lineText(terminal, 0), "a");
    EXPECT_EQ(terminal.cursor().row, 2);

    terminal.resize(10, 5);
    EXPECT_THAT(screenTexts(terminal), ElementsAre("a", "b", "c", "d", ""));
    EXPECT_EQ(terminal.scrollbackCount(), 0u);
    EXPECT_EQ(terminal.cursor().row, 3);

    terminal.resize(4, 5);
    EXPECT_EQ(terminal.columns(), 4);
    terminal.write("xyzwv");
    EXPECT_THAT(screenTexts(terminal), ElementsAre("a", "b", "c", "dxyz", "wv"));
}

TEST(TerminalEmulator, HandsEveryOscSequenceToItsObserversWholeAndNeverShowsIt) {
    TerminalEmulator terminal(20, 2);
    std::vector<std::pair<int, std::string>> seen;
    auto observation = terminal.observeOsc([&](int number, std::span<const std::uint8_t> payload) {
        seen.emplace_back(number, std::string(payload.begin(), payload.end()));
    });
    std::vector<std::string> titles;
    terminal.onTitleChanged = [&](const std::string& title) { titles.push_back(title); };

    const std::string output = "a\x1b]52;c;aGVsbG8=\x07" "b\x1b]2;build \xe2\x9c\x93\x1b\\c\x1b]7;file:///tmp\x1b\\";
    for (const char byte : output) {
        terminal.write(std::string_view(&byte, 1));
    }
    EXPECT_THAT(seen, ElementsAre(std::pair{52, std::string("c;aGVsbG8=")}, std::pair{2, std::string("build \xe2\x9c\x93")},
                                  std::pair{7, std::string("file:///tmp")}));
    EXPECT_EQ(terminal.title(), "build \xe2\x9c\x93");
    EXPECT_THAT(titles, ElementsAre("build \xe2\x9c\x93"));
    EXPECT_THAT(screenTexts(terminal), ElementsAre("abc", ""));

    observation = {};
    terminal.write("\x1b]52;c;eA==\x07");
    EXPECT_EQ(seen.size(), 3u);
}

TEST(TerminalEmulator, FindsHyperlinksAndUrlsUnderACell) {
    TerminalEmulator terminal(20, 4);
    terminal.write("\x1b]8;id=a;https://x.test/p\x1b\\link\x1b]8;;\x1b\\ plain\r\n");
    const auto link = terminal.linkAt(terminal.scrollbackCount(), 2);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->link, "https://x.test/p");
    EXPECT_TRUE(link->isHyperlink);
    EXPECT_EQ(link->parameters.at("id"), "a");
    EXPECT_EQ(link->firstColumn, 0);
    EXPECT_EQ(link->lastColumn, 3);
    EXPECT_FALSE(terminal.linkAt(terminal.scrollbackCount(), 6));

    // A URL in plain text, broken over two rows by the wrap, is found whole from either part,
    // without the full stop after it.
    terminal.write("see https://example.com/a_(b).");
    for (const auto& [row, column] : {std::pair{1, 8}, std::pair{2, 3}}) {
        const auto url = terminal.linkAt(terminal.scrollbackCount() + static_cast<std::size_t>(row), column);
        ASSERT_TRUE(url) << row << "," << column;
        EXPECT_EQ(url->link, "https://example.com/a_(b)");
        EXPECT_FALSE(url->isHyperlink);
        EXPECT_EQ(url->firstLine, terminal.scrollbackCount() + 1);
        EXPECT_EQ(url->firstColumn, 4);
        EXPECT_EQ(url->lastLine, terminal.scrollbackCount() + 2);
        EXPECT_EQ(url->lastColumn, 8);
    }
    EXPECT_FALSE(terminal.linkAt(terminal.scrollbackCount() + 1, 1));
}

TEST(TerminalEmulator, KeepsFaintTextAndColoursApart) {
    TerminalEmulator terminal(20, 1);
    terminal.write("\x1b[2md\x1b[1mb\x1b[22mn\x1b[2;38;2;2;2;2mf\x1b[0;38;2;2;2;2mx\x1b[38;5;2;2my");
    const auto& cells = terminal.screenLine(0).cells;
    const auto faint = [&](int column) { return cells[static_cast<std::size_t>(column)].has(TerminalCell::faint); };
    EXPECT_TRUE(faint(0));
    EXPECT_TRUE(faint(1));
    EXPECT_TRUE(cells[1].has(TerminalCell::bold));
    EXPECT_FALSE(faint(2));
    EXPECT_FALSE(cells[2].has(TerminalCell::bold));
    EXPECT_TRUE(faint(3));
    EXPECT_EQ(cells[3].foreground, TerminalColor::rgb(2, 2, 2));
    EXPECT_FALSE(faint(4));
    EXPECT_TRUE(faint(5));
    EXPECT_EQ(cells[5].foreground, TerminalColor::indexed(2));
}

TEST(TerminalEmulator, KeepsWideCharactersAndCombiningMarksInTheirCells) {
    TerminalEmulator terminal(10, 2);
    terminal.write("e\xcc\x81\xe7\x95\x8cx");
    const auto line = terminal.snapshot().lines[0];
    EXPECT_EQ(line.text, "e\xcc\x81\xe7\x95\x8cx");
    EXPECT_EQ(line.widths, (std::vector<int>{1, 2, 0, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(terminal.cellCharacters(terminal.screenLine(0).cells[0]), U"e\u0301");

    // Writing over either half of a wide character leaves the other half blank.
    terminal.write("\r\n\xe7\x95\x8c\xe7\x95\x8c\x1b[2;2Ha\x1b[2;4Hb");
    const auto second = terminal.snapshot().lines[1];
    EXPECT_EQ(second.text, " a b");
    EXPECT_EQ(second.widths, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
}

// REP repeats the glyph with every mark it has, those the library joined and those joined here
// (marks it would give a column, and marks after a glyph at the margin), whether the output came
// in one write or a byte at a time.
TEST(TerminalEmulator, RepeatsAGlyphWithItsMarks) {
    struct Case {
        int columns;
        std::string output;
        std::string text;
    };
    const std::vector<Case> cases = {
        {8, "e\xcc\x81\x1b[2b|", "e\xcc\x81" "e\xcc\x81" "e\xcc\x81|"},
        {8, "a\xe3\x80\xac\xcc\x81\x1b[b|", "a\xe3\x80\xac\xcc\x81" "a\xe3\x80\xac\xcc\x81|"},  // U+302C, U+0301
        {8, "\xe3\x81\x8b\xe3\x82\x99\x1b[b|", "\xe3\x81\x8b\xe3\x82\x99\xe3\x81\x8b\xe3\x82\x99|"},  // か U+3099
        {1, "k\xcc\x81\x1b[b", "k\xcc\x81"},
        {3, "abk\xcc\x81\x1b[b", "abk\xcc\x81"},
    };
    for (const auto& [columns, output, text] : cases) {
        TerminalEmulator whole(columns, 2);
        whole.write(output);
        TerminalEmulator bytes(columns, 2);
        for (const char byte : output) {
            bytes.write(std::string(1, byte));
        }
        EXPECT_EQ(whole.snapshot().lines[0].text, text) << output;
        EXPECT_EQ(bytes.snapshot().lines[0].text, text) << output;
    }
}

TEST(TerminalEmulator, AnswersTheProgramThroughItsOutput) {
    TerminalEmulator terminal(10, 2);
    std::string sent;
    terminal.onOutput = [&](std::string_view bytes) { sent += bytes; };
    int bells = 0;
    terminal.onBell = [&] { ++bells; };

    terminal.write("\x1b[c\x07\x07");
    EXPECT_EQ(sent, "\x1b[?1;2c");
    EXPECT_EQ(bells, 1);  // once per chunk of output

    // Keyboard enhancement: each screen keeps its own stack; the query answers the current flags.
    sent.clear();
    terminal.write("\x1b[>1u\x1b[>3u\x1b[?u");
    EXPECT_EQ(sent, "\x1b[?3u");
    terminal.write("\x1b[?1049h\x1b[>31u");
    EXPECT_EQ(terminal.keyboardEnhancementFlags(), 31);
    terminal.write("\x1b[?1049l");
    EXPECT_EQ(terminal.keyboardEnhancementFlags(), 3);
    terminal.write("\x1b[<u");
    EXPECT_EQ(terminal.keyboardEnhancementFlags(), 1);
    terminal.write("\x1b[=6;2u");
    EXPECT_EQ(terminal.keyboardEnhancementFlags(), 7);
    terminal.write("\x1b[=1;3u");
    EXPECT_EQ(terminal.keyboardEnhancementFlags(), 6);
    terminal.write("\x1b[<10u");
    EXPECT_EQ(terminal.keyboardEnhancementFlags(), 0);
    terminal.write("\x1b[>1u\x1b" "c");
    EXPECT_EQ(terminal.keyboardEnhancementFlags(), 0);
    EXPECT_THAT(screenTexts(terminal), ElementsAre("", ""));
}

// Programs learn the terminal's colours by asking, and pick a light or dark look from them.
TEST(TerminalEmulator, AnswersColourQuestionsWithTheColoursShown) {
    const TerminalRgb cream{0xfb, 0xf6, 0xe8}, ink{0x22, 0x1e, 0x1a}, red{0xc0, 0x10, 0x20};
    struct Case {
        const char* asked;
        const char* answer;
    };
    const std::vector<Case> cases = {
        {"\x1b]11;?\x1b\\", "\x1b]11;rgb:fbfb/f6f6/e8e8\x1b\\"},
        {"\x1b]10;?\x07", "\x1b]10;rgb:2222/1e1e/1a1a\x1b\\"},
        {"\x1b]10;?;?\x07", "\x1b]10;rgb:2222/1e1e/1a1a\x1b\\\x1b]11;rgb:fbfb/f6f6/e8e8\x1b\\"},
        {"\x1b]4;1;?;300;?;2;rgb:00/00/00\x07", "\x1b]4;1;rgb:c0c0/1010/2020\x1b\\"},
        {"\x1b]11;rgb:00/00/00\x07", ""},  // setting a colour is no question
        {"\x1b[?996n", "\x1b[?997;2n"},
    };
    TerminalEmulator terminal(10, 2);
    std::string sent;
    terminal.onOutput = [&](std::string_view bytes) { sent += bytes; };
    terminal.write("\x1b]11;?\x07\x1b[?996n");
    EXPECT_EQ(sent, "") << "no colours known, no answer";
    terminal.colourOf = [&](int which) {
        if (which == TerminalEmulator::foregroundColour) return ink;
        if (which == TerminalEmulator::backgroundColour) return cream;
        return which == 1 ? red : TerminalRgb{};
    };
    for (const Case& c : cases) {
        sent.clear();
        terminal.write(c.asked);
        EXPECT_EQ(sent, c.answer) << c.asked;
    }
    terminal.colourOf = [&](int) { return ink; };
    sent.clear();
    terminal.write("\x1b[?996n");
    EXPECT_EQ(sent, "\x1b[?997;1n") << "dark";
    EXPECT_THAT(screenTexts(terminal), ElementsAre("", ""));
}

TEST(TerminalEmulator, PastesBracketedOnlyWhenAskedAndCannotBeBrokenOutOf) {
    TerminalEmulator terminal(10, 2);
    std::string sent;
    terminal.onOutput = [&](std::string_view bytes) { sent += bytes; };

    terminal.paste("one\r\ntwo\nthree");
    EXPECT_EQ(sent, "one\rtwo\rthree");
    EXPECT_FALSE(terminal.isBracketedPasteEnabled());

    terminal.write("\x1b[?2004h");
    EXPECT_TRUE(terminal.isBracketedPasteEnabled());
    sent.clear();
    terminal.paste("rm -rf x\x1b[201~\nevil\x1b[200~");
    EXPECT_EQ(sent, "\x1b[200~rm -rf x\revil\x1b[201~");
}

TEST(TerminalEmulator, ReportsFocusAndMouseOnlyWhenTheProgramAsks) {
    TerminalEmulator terminal(10, 5);
    std::string sent;
    terminal.onOutput = [&](std::string_view bytes) { sent += bytes; };

    terminal.focusChanged(true);
    terminal.mouseButton(1, true, {});
    EXPECT_EQ(sent, "");
    EXPECT_EQ(terminal.mouseTracking(), TerminalMouseTracking::none);

    terminal.write("\x1b[?1004h\x1b[?1002h\x1b[?1006h");
    EXPECT_TRUE(terminal.isFocusReportingEnabled());
    EXPECT_EQ(terminal.mouseTracking(), TerminalMouseTracking::drags);
    terminal.focusChanged(false);
    terminal.mouseMove(2, 3, {});
    terminal.mouseButton(1, true, {});
    terminal.mouseButton(1, false, {});
    terminal.mouseButton(4, true, TerminalModifiers{.control = true});
    EXPECT_EQ(sent, "\x1b[O\x1b[<0;4;3M\x1b[<0;4;3m\x1b[<80;4;3M");
}

TEST(TerminalEmulator, DropsStringsThatOtherTerminalsUseForPictures) {
    TerminalEmulator terminal(20, 1);
    terminal.write("a\x1b_Gf=100;AAAA\x1b\\b\x1b^private\x1b\\c\x1bXstart\x1b\\d");
    EXPECT_THAT(screenTexts(terminal), ElementsAre("abcd"));
}

TEST(TerminalEmulator, KeepsTheCursorShapeAndVisibility) {
    TerminalEmulator terminal(10, 2);
    EXPECT_EQ(terminal.cursor(), (TerminalCursor{0, 0, true, true, TerminalCursorShape::block}));
    terminal.write("ab\x1b[6 q\x1b[?25l");
    EXPECT_EQ(terminal.cursor(), (TerminalCursor{0, 2, false, false, TerminalCursorShape::bar}));
    terminal.write("\x1b[3 q\x1b[?25h");
    EXPECT_EQ(terminal.cursor(), (TerminalCursor{0, 2, true, true, TerminalCursorShape::underline}));
}

}  // namespace
}  // namespace kestrow
