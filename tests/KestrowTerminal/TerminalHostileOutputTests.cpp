// Program output that once corrupted memory, hung or gave a screen that depended on how the
// bytes were cut into reads: each saved fuzzer input replayed through the fuzz target's driver.

#include "KestrowBase/Text.h"
#include "KestrowTerminal/TerminalSelection.h"
#include "fuzz/TerminalFuzzDriver.h"
#include "tests/support/FuzzFindings.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <utf8proc.h>
#include <vterm.h>

#include <chrono>
#include <string>
#include <vector>

namespace kestrow {
namespace {

class TerminalHostileOutput : public ::testing::TestWithParam<const char*> {};

TEST_P(TerminalHostileOutput, KeepsEveryPropertyOfTheScreen) {
    const std::string input = testing::fuzzFinding("fuzz_terminal", GetParam());
    ASSERT_GE(input.size(), 8u);
    // On the heap and no larger than the input, as the fuzzer hands it over, so that a read past
    // its end is caught (a short string would sit inside the string object).
    const std::vector<std::uint8_t> bytes(input.begin(), input.end());
    EXPECT_EQ(fuzzing::runTerminalFuzzInput(bytes), "");
}

INSTANTIATE_TEST_SUITE_P(Findings, TerminalHostileOutput,
                         ::testing::Values("libvterm-csi-17-subparameters-segv", "libvterm-csi-17th-parameter-used-as-pointer",
                                         "libvterm-csi-20-parameters-memory-corruption",
                                         "libvterm-csi-parameters-across-line-feed-segv", "libvterm-rep-before-any-character-hang",
                                         "libvterm-scroll-region-after-resize-negative-memmove",
                                         "libvterm-scroll-region-kept-through-soft-reset-negative-memmove", "gcc-erase-write-after-free",
                                         "gcc-moverect-outside-lines-after-resize", "stale-selection-below-last-line",
                                         "utf8-split-across-writes", "invalid-utf8-byte-across-writes",
                                         "zero-width-joiner-across-writes", "dec-graphics-after-utf8-character-depends-on-chunking",
                                         "dec-graphics-after-invalid-utf8-depends-on-chunking",
                                         "wide-character-split-by-delete-character",
                                         "libvterm-csi-after-escape-intermediates-segv",
                                         "combining-mark-after-control-at-margin-depends-on-chunking",
                                         "wide-character-at-the-edge-of-a-line-taken-back-from-the-scrollback",
                                         "double-width-line-in-one-column-cursor-before-the-screen",
                                         "combining-mark-after-line-drawing-at-margin-depends-on-chunking",
                                         "combining-mark-after-line-drawing-after-a-character-cut-by-a-read",
                                         "combining-marks-after-invalid-bytes-in-one-column-soft-wrap-depends-on-chunking",
                                         "libvterm-dcs-terminator-across-reads-heap-overread",
                                         "escape-escape-before-osc-leaves-library-in-escape-depends-on-chunking",
                                         "escape-high-byte-before-osc-leaves-library-in-escape-depends-on-chunking",
                                         "dcs-cut-by-osc-leaves-library-in-dcs-depends-on-chunking",
                                         "escape-escape-before-keyboard-csi-leaves-library-in-escape-depends-on-chunking",
                                         "second-combining-mark-after-a-resize-lost-when-the-first-was-joined-at-the-margin",
                                         "selection-end-widened-past-the-columns-on-a-line-from-a-wider-screen",
                                         "combining-mark-after-line-drawing-and-an-invalid-byte-at-margin-depends-on-chunking",
                                         "combining-mark-at-margin-after-ascii-designated-depends-on-chunking",
                                         "same-glyph-with-a-mark-on-its-own-cell-after-a-resize-soft-wrap-depends-on-chunking",
                                         "declrmm-after-lone-lead-byte-on-double-width-line-loses-replacement-depends-on-chunking",
                                         "declrmm-after-a-glyph-in-the-last-double-width-column-overwrites-it-in-one-write",
                                         "single-width-line-after-a-glyph-in-the-last-double-width-column-overwrites-it-in-one-write",
                                         "wide-combining-mark-in-one-write-advances-cursor-by-summed-width-depends-on-chunking",
                                         "lone-no-column-marks-in-one-write-move-cursor-by-summed-width-depends-on-chunking",
                                         "mark-joined-at-margin-then-rep-repeats-glyph-without-it-depends-on-chunking",
                                         "control-sequence-broken-off-by-a-byte-above-ascii-then-a-mark-at-margin-depends-on-chunking",
                                         "libvterm-control-sequence-of-21-parameters-broken-off-by-a-byte-above-ascii-bad-free",
                                         "tmux-client-redraw-of-two-marks-at-margin-loses-the-second-in-one-read",
                                         "zero-width-joiner-after-wide-mark-at-margin-before-an-escape-depends-on-chunking",
                                         "utf8-sequence-split-by-an-intercepted-keyboard-csi-reassembled-depends-on-chunking",
                                         "csi-given-up-by-library-at-a-leader-byte-after-parameters-then-a-mark-at-margin-depends-on-chunking",
                                         "rep-of-a-wide-glyph-leaves-a-wrap-pending-before-the-margin-depends-on-chunking"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
}  // namespace kestrow

namespace kestrow {
namespace {

std::string screenOf(const TerminalEmulator& terminal);

// The screen as the library alone gives it, row by row: each cell's code points, width and
// attributes (a blank cell as a space without them), the second half of a wide character left
// out, and on a double-width line only the half it shows. `shownWidths` gets that of each row.
std::string libraryScreenOf(int columns, int rows, std::string_view output, std::vector<int>& shownWidths) {
    VTerm* library = vterm_new(rows, columns);
    vterm_set_utf8(library, 1);
    VTermScreen* screen = vterm_obtain_screen(library);
    vterm_screen_reset(screen, 1);
    vterm_input_write(library, output.data(), output.size());
    std::string shown;
    shownWidths.clear();
    for (int row = 0; row < rows; ++row) {
        shownWidths.push_back(vterm_state_get_lineinfo(vterm_obtain_state(library), row)->doublewidth ? columns / 2 : columns);
        for (int column = 0; column < shownWidths.back(); ++column) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
            if (cell.chars[0] == 0 || cell.chars[0] == ' ') {
                shown += "_ ";
            } else {
                for (int index = 0; index < VTERM_MAX_CHARS_PER_CELL && cell.chars[index] != 0; ++index) {
                    shown += fmt::format("{:X}", cell.chars[index]);
                }
                const auto colour = [](const VTermColor& colour, bool foreground) {
                    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) return -1;
                    return VTERM_COLOR_IS_INDEXED(&colour) ? static_cast<int>(colour.indexed.idx) : 1000;
                };
                shown += fmt::format("/w{} b{}u{}i{}r{} {} {} ", static_cast<int>(cell.width), cell.attrs.bold + 0, cell.attrs.underline + 0,
                                     cell.attrs.italic + 0, cell.attrs.reverse + 0, colour(cell.fg, true), colour(cell.bg, false));
            }
            column += cell.width == 2 ? 1 : 0;
        }
        shown += "\n";
    }
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(library), &cursor);
    vterm_free(library);
    return shown + fmt::format("cursor {} {}", cursor.row, cursor.col);
}

// The same of the emulator's screen, as wide as the library shows each row.
std::string emulatorScreenOf(const TerminalEmulator& terminal, const std::vector<int>& shownWidths) {
    std::string shown;
    for (int row = 0; row < terminal.rows(); ++row) {
        const auto& cells = terminal.screenLine(row).cells;
        for (std::size_t column = 0; column < std::min(cells.size(), static_cast<std::size_t>(shownWidths.at(row))); ++column) {
            const auto& cell = cells[column];
            if (cell.isBlank()) {
                shown += "_ ";
            } else {
                for (const char32_t character : terminal.cellCharacters(cell)) shown += fmt::format("{:X}", static_cast<std::uint32_t>(character));
                const auto colour = [](const TerminalColor& colour) {
                    return colour.isStandard() ? -1 : colour.kind == TerminalColor::Kind::indexed ? static_cast<int>(colour.index) : 1000;
                };
                shown += fmt::format("/w{} b{}u{}i{}r{} {} {} ", static_cast<int>(cell.width), cell.has(TerminalCell::bold) ? 1 : 0,
                                     static_cast<int>(cell.underline()), cell.has(TerminalCell::italic) ? 1 : 0,
                                     cell.has(TerminalCell::inverse) ? 1 : 0, colour(cell.foreground), colour(cell.background));
            }
            column += cell.width == 2 ? 1 : 0;
        }
        shown += "\n";
    }
    return shown + fmt::format("cursor {} {}", terminal.cursor().row, terminal.cursor().column);
}

// The alignment test is written here, not by the library a character at a time (which took
// seconds for a few hundred kilobytes of it), its rows filled only when looked at. The library
// alone, given the same bytes, shows what it must give; a selective erase after it shows which
// cells it wrote protected. (On a screen of one column lines stay single width here, as the
// library does not keep them.)
// Every combining mark of Unicode after a narrow and a wide character, in the middle of a row
// and at its end, cut into writes at every place: one screen however the output was cut, and a
// non-spacing or enclosing mark, to which tmux gives no column, takes none.
TEST(TerminalHostileOutput, LaysOutEveryCombiningMarkOnOneScreenWhateverTheCutting) {
    struct Base {
        std::string text;
        int width;
    };
    const std::vector<Base> bases = {{"a", 1}, {"\xe3\x81\x8b", 2}};  // "a", "か"
    int marks = 0;
    for (char32_t mark = 0x300; mark <= 0x10FFFF; ++mark) {
        const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(mark));
        if (category != UTF8PROC_CATEGORY_MN && category != UTF8PROC_CATEGORY_MC && category != UTF8PROC_CATEGORY_ME) {
            continue;
        }
        ++marks;
        const bool takesNoColumn = category != UTF8PROC_CATEGORY_MC;
        for (const auto& base : bases) {
            std::string output = base.text;
            text::appendCodePoint(output, mark);
            output += "x";
            for (const int columns : {8, base.width}) {
                const std::string name = fmt::format("U+{:04X} after {} on {} columns", static_cast<std::uint32_t>(mark), base.text, columns);
                fuzzing::TerminalFuzzCase input;
                input.columns = columns;
                input.rows = 3;
                input.output = output;
                const std::string fault = fuzzing::runTerminalFuzzCase(input);
                EXPECT_EQ(fault, "") << name;
                if (!takesNoColumn || !fault.empty()) {
                    continue;
                }
                TerminalEmulator terminal(columns, 3);
                terminal.write(output);
                const auto baseCodePoints = *text::codePoints(base.text);
                std::u32string joined(baseCodePoints.begin(), baseCodePoints.end());
                joined.push_back(mark);
                EXPECT_EQ(terminal.cellCharacters(terminal.screenLine(0).cells[0]), joined) << name;
                const bool wraps = columns == base.width;
                EXPECT_EQ(terminal.cursor().row, wraps ? 1 : 0) << name;
                EXPECT_EQ(terminal.cursor().column, std::min(wraps ? 1 : base.width + 1, columns - 1)) << name;
            }
        }
    }
    EXPECT_GT(marks, 2000);  // utf8proc knows the marks of Unicode
}

// Marks tmux gives no column with no glyph before them to join (at the start of the screen, or
// after a line feed and carriage return): one screen however the output was cut.
TEST(TerminalHostileOutput, LaysOutLoneMarksOfNoColumnOnOneScreenWhateverTheCutting) {
    for (const std::string output : {"\xe3\x80\xac\xe3\x80\xac",                                  // U+302C U+302C
                                     "x\r\n\xe3\x82\x99\xe3\x80\xaa\xe1\xaa\xb0" "y",          // U+3099 U+302A U+1AB0
                                     "\xe1\xb7\x80\xe3\x80\xac"}) {                               // U+1DC0 U+302C
        fuzzing::TerminalFuzzCase input;
        input.columns = 8;
        input.rows = 3;
        input.output = output;
        EXPECT_EQ(fuzzing::runTerminalFuzzCase(input), "") << output;
    }
}

TEST(TerminalHostileOutput, WritesTheAlignmentTestAsTheLibraryDoes) {
    const std::vector<std::pair<int, std::string>> cases = {
        {5, "\x1b#8"},
        {5, "\x1b[31mab\xe4\xb8\xad\x1b[2;1H\x1b#6x\x1b[3;4H\xe4\xb8\xad\x1b#8\x1b[4mz"},  // wide characters, a double-width line
        {4, "abcd\x1b#8" "ef\r\n\x1b[1;1H\x1b#8\x1b[3;1H\xcc\x81g"},
        // Tests in a row, and with what would change the next one between them.
        {5, "abcde\x1b#8\x1b#8\x1b#8"},
        {5, "\x1b#8\x1b#8\x1b[32m\x1b#8\x1b]8;;https://a.example/\x07\x1b#8"},
        {5, "\x1b#8\x1b#8\x1b[2;1H\x1b#6\x1b#8\x1b#5\x1b#8"},
        {3, "\x1b#8\x1b#8x\x1b#8\x1b[2J\x1b#8\x1b[1;3H\xe4\xb8\xad\x1b#8"},
        {4, "\x1b#8\x1b#8\x1b[?1049h\x1b#8\x1b#8\x1b[?1049l\x1b#8\r\n\n\n\n\x1b#8"},
        // Rows whose fill is still to be written, scrolled in and out of margins, off the top,
        // cut by erases (in colour too) and by inserted and deleted characters.
        {4, "\x1b[3;1H\x1b#6\x1b#8x\x1b[2;3r\x1b[3;1H\n\x1b[r\x1b[4;1H\n\n\x1b#8x\n\x1b#8"},
        {4, "\x1b[2;1H\x1b#6\x1b#8\x1b[2;4r\x1b[2;1H\x1bM\x1b[r"},
        {5, "\x1b#8y\x1b[2;2H\x1b[K\x1b[3;2H\x1b[2@\x1b[4;2H\x1b[P\x1b[1;1H\x1b[L\x1b[2M\x1b[1;3H\x1b[1K"},
        {5, "\x1b[1;5H\xe4\xb8\xad\x1b#8\x1b[1;4H\xe4\xb8\xad\x1b[2;1H\x1b#6\x1b#8z\x1b[1;1H\x1b#8\x1b[41m\x1b#8"},
        {5, "\x1b#8\x1b[1;4H\x1b[1K\x1b[2;5H\x1b[1K\x1b[3;5H\x1b[2K\x1b[4;2H\x1b[K"},
        {6, "abcdef\x1b#6\x1b#8\x1b[1;3H\x1b[1K\x1b#5\x1b[2K"},  // erased at the fill's end, then the whole line
        {6, "abcd\xe4\xb8\xad\x1b[2;1H\x1b#6\x1b#8\x1b[2;3H\x1b[1K\x1b[1;1H\x1b[1K\x1b[3;3H\x1b[1K\x1b[44m\x1b[4;4H\x1b[1K"},
        {6, "\x1b[2;1H\x1b#6\xe4\xb8\xad\xe4\xb8\xad\x1b#8\x1b[2;3H\x1b[1K\x1b[2J\x1b#8\x1b[43m\x1b[J\x1b#8\x1b[S\x1b[2T\x1b" "c\x1b#8"},
        // Which glyphs the library writes protected: only DECSCA and a full reset change it.
        {4, "\x1b[1\"q\x1b#8"},
        {4, "\x1b[1\"q\x1b#8\x1b[2\"q\x1b#8\x1b[2;1H\x1b[1\"q\x1b#8"},
        {4, "\x1b[1\"q\x1b#8x\x1b[\"q\x1b#8"},
        {4, "\x1b[1:2\"q\x1b[3\"q\x1b[?0\"q\x1b[0 \"q\x1b[0\"0q\x1b#8"},
        {4, "\x1b[1;0\"q\x1b[;1\"q\x1b#8"},
        {4, "\x1b[1\"q\x1b" "7\x1b[0\"q\x1b" "8\x1b[?1049h\x1b[?1049l\x1b[!p\x1b#8"},
        {4, "\x1b[1\"q\x1b" "c\x1b#8"},
        {4, "\x1b[1\"q\x1b#8\x1b[0\"q\x1b[2;2H\x1b[K\x1b[3;1H\x1b[2J\x1b#8"},
    };
    for (const auto& [columns, output] : cases) {
        for (const std::string after : {"", "\x1b[?2J"}) {
            std::vector<int> shownWidths;
            const std::string expected = libraryScreenOf(columns, 4, output + after, shownWidths);
            TerminalEmulator ours(columns, 4, 10);
            ours.write(output + after);
            EXPECT_EQ(emulatorScreenOf(ours, shownWidths), expected) << ::testing::PrintToString(output + after);
        }
    }
}

// Output of nothing but alignment tests fills the screen once, protected characters on or not:
// a test after a test with nothing between would write the same cells again (1 MB of them took
// the emulator about 25 s).
TEST(TerminalHostileOutput, AnAlignmentTestRightAfterAnotherWritesNothingAgain) {
    for (const std::string protection : {"", "\x1b[1\"q"}) {
        TerminalEmulator terminal(100, 40, 10);
        terminal.write(protection + "\x1b#8\x1b#8");
        const std::uint64_t filled = terminal.contentChangeCount();
        std::string repeated;
        for (int test = 0; test < 10'000; ++test) repeated += "\x1b#8";
        terminal.write(repeated);
        EXPECT_EQ(terminal.contentChangeCount(), filled) << ::testing::PrintToString(protection);
        terminal.write("\x1b[1;1Hx\x1b#8");
        EXPECT_GT(terminal.contentChangeCount(), filled + 4000);
        EXPECT_EQ(terminal.snapshotLine(terminal.scrollbackCount(), 0).text, std::string(100, 'E'));
    }
}

// A megabyte of alignment tests, each after what makes it fill the screen again (a character, an
// erase, a reset, protected characters on), read in 4 KiB pieces as a pseudo-terminal delivers
// it. Writing every cell per test took this build minutes; the bound, far above the few seconds
// it takes now, only catches a return to that.
TEST(TerminalHostileOutput, ReadsAMegabyteOfAlignmentTestsInSeconds) {
    std::string output;
    while (output.size() < 1024 * 1024) output += "\x1b[1\"q\x1b#8x\x1b#8\x1b[2J\x1b#8\x1b[0\"q\x1b#8\n\x1b" "c";
    TerminalEmulator terminal(100, 40, 1000);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < output.size(); at += 4096) {
        terminal.write(std::string_view(output).substr(at, 4096));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(90));
    EXPECT_EQ(terminal.screenText(), std::string(39, '\n'));
}

std::string screenOf(const TerminalEmulator& terminal) {
    std::string shown;
    for (std::size_t index = 0; index < terminal.lineCount(); ++index) {
        for (const auto& cell : terminal.line(index).cells) {
            for (const char32_t character : terminal.cellCharacters(cell)) {
                shown += fmt::format("{:X} ", static_cast<std::uint32_t>(character));
            }
            shown += fmt::format("w{} ", cell.width);
        }
        shown += terminal.line(index).continuesPrevious ? "+\n" : "\n";
    }
    return shown + fmt::format("cursor {} {}", terminal.cursor().row, terminal.cursor().column);
}

std::string firstLine(const TerminalEmulator& terminal) {
    return terminal.snapshotLine(terminal.scrollbackCount(), 0).text;
}

// Two writes cut at every place, and a write per byte, give the screen and the replies of one
// write, and where a row names them, the text the first line shows and the screen's text with
// its soft-wrapped lines joined (as tmux captures the pane: `capture-pane -J`).
TEST(TerminalHostileOutput, GivesTheSameScreenWhereverTheOutputIsCut) {
    struct Case {
        int columns;
        std::string output;
        std::string shown = {};
        int rows = 4;
        std::string joined = {};
    };
    const std::vector<Case> cases = {
        {80, "x\xc3\xa9 and \xe4\xb8\xad\xf0\x9f\x98\x80 end"},
        {80, "\xe2\x80 S \xc1S\xff\xfe\xed\xa0\x80\xf4\x90\x80\x80\xc2\x85 end"},
        {80, "\x1b(0q\xe2\x80\xbaqq\xa0qx\x1b(Bq"},
        {1, " \xe2\x80\x8d\xcc\x81"},
        {3, "ab\xcc\x81\xcc\x82" "c\xe2\x80\x8d\xf0\x9f\x92\xbb"},
        {10, "\xe4\xb8\xad\b\x1b[P\xe4\xb8\xad\b\b\x1b[@x"},
        {3, "\x1b(0abk\xcc\x81"},  // a mark on a line-drawing character at the margin
        {6, "\x1b#6abc\xcc\x81"},   // a mark at the margin of a double-width line, half the columns
        {3, "\x1b(0\xc3\xa9ra\xcc\x81"},  // line drawing and a mark at the margin after a character a read cut
        {1, "\xcc\xba" "a\xcc\xba" "b", "a\xcc\xba"},  // a lone mark, then a marked character at the margin
        // ASCII designated, as programs do with every reset of their colours: a mark at the
        // margin still joins the character before it, and a shift does the same.
        {2, "\x1b(Bxa\xcc\x81", "xa\xcc\x81"},
        {2, "x\x1bNa\xcc\x81", "xa\xcc\x81"},
        // A status request, its body holding a control, its terminator in a read of its own.
        {20, "\x1bP$qm\n\x1b\\x", "x"},  // the control inside it runs nowhere
        // An escape cancelled by the next one, whose sequence is ours: nothing after it is eaten.
        {20, "a\x1b\x1b]0;t\x07" "bcd", "abcd"},
        {20, "a\x1b\xe2\x1b]0;t\x1b\\bcd", "abcd"},
        {20, "hello\x1b\x1b[<ucworld", "hellocworld"},
        {20, "a\x1b(\x1b[>1ucd", "acd"},
        // A string of the library's ended by one of ours.
        {20, "a\x1bPq\x1b]0;t\x07" "bcd", "abcd"},
        {20, "a\x1bPq\x1b_x\x1b\\bcd", "abcd"},
        {20, "a\x1bPq\x1b[>1ubcd", "abcd"},
        // A mark joined here at the margin, then one the library combines, then an escape, as a
        // tmux client redraws the last cell of a row: both marks stay on the cell.
        {10, "xxxxxxxxxa\x1b[1;10Ha\xe3\x82\x99\xcc\x81\x1b[2;1Hnext", "xxxxxxxxxa\xe3\x82\x99\xcc\x81"},
        {10, "\x1b(Bxxxxxxxxxa\x1b[1;10Ha\xe3\x82\x99\xcc\x81\x1b[2;1Hnext", "xxxxxxxxxa\xe3\x82\x99\xcc\x81"},
        {1, "a\xe3\x82\x99\xe2\x80\x8d\x1b" "8", "a\xe3\x82\x99\xe2\x80\x8d"},
        {1, "\x1b(Ba\xe3\x82\x99\xef\xb8\x8f\x1b[m", "a\xe3\x82\x99\xef\xb8\x8f"},
        // A sequence the library gives up is text from the byte after the one it gave up at.
        {2, "\x1b[6=2u\xe2\x83\x9d", "2u\xe2\x83\x9d"},
        {4, "ab\x1b[1 ;c\xcc\x81", "abc\xcc\x81"},
        // The same wide character written again on its cell after the library wrapped it there
        // from a cursor moved before the margin (on a screen of one column, from anywhere): it is
        // a new glyph, so the marks after it join it whichever read brings them.
        {2, "\xc3\xa9\xe3\x81\x8b\x1b[1;2H\xe3\x81\x8b\xcc\x81\xcc\x88", "\xc3\xa9", 3,
         "\xc3\xa9\xe3\x81\x8b\xcc\x81\xcc\x88\n"},
        {1, "\xe4\xb8\xad\x1b[H\xe4\xb8\xad\xcc\x81\xcc\x81", "", 3, "\xe4\xb8\xad\xcc\x81\xcc\x81\n"},
        {1, "\xe3\x81\x8b\x1bM\xe3\x81\x8b\xe2\x80\x8d\xe3\x80\xaa", "", 4, "\xe3\x81\x8b\xe2\x80\x8d\xe3\x80\xaa\n\n"},
        // A character after a single shift (SS3, SS2), which the library reads alone, at the
        // margin: the marks after it in the same read join it.
        {3, "ab\x1bO\xc3\xa9\xcc\xa3", "ab\xc3\xa9\xcc\xa3"},
        {3, "ab\x1bN\xc3\xa9\xcc\xa3\xcc\x81x", "ab\xc3\xa9\xcc\xa3\xcc\x81"},
    };
    for (const auto& [columns, output, shown, rows, joined] : cases) {
        std::string wholeReplies;
        TerminalEmulator whole(columns, rows, 10);
        whole.onOutput = [&](std::string_view reply) { wholeReplies += reply; };
        whole.write(output);
        const std::string expected = screenOf(whole);
        if (!shown.empty()) {
            EXPECT_EQ(firstLine(whole), shown) << ::testing::PrintToString(output);
        }
        if (!joined.empty()) {
            EXPECT_EQ(whole.screenText(), joined) << ::testing::PrintToString(output);
        }
        const auto expectSame = [&](const std::vector<std::size_t>& cuts, const std::string& name) {
            std::string replies;
            TerminalEmulator pieces(columns, rows, 10);
            pieces.onOutput = [&](std::string_view reply) { replies += reply; };
            std::size_t from = 0;
            for (const std::size_t to : cuts) {
                pieces.write(std::string_view(output).substr(from, to - from));
                from = to;
            }
            pieces.write(std::string_view(output).substr(from));
            EXPECT_EQ(screenOf(pieces), expected) << name << " of " << ::testing::PrintToString(output);
            EXPECT_EQ(replies, wholeReplies) << name << " of " << ::testing::PrintToString(output);
        };
        std::vector<std::size_t> everyByte;
        for (std::size_t cut = 1; cut < output.size(); ++cut) {
            expectSame({cut}, fmt::format("cut at {}", cut));
            everyByte.push_back(cut);
        }
        expectSame(everyByte, "byte by byte");
    }
}

}  // namespace
}  // namespace kestrow

namespace kestrow {
namespace {

// What reaches the library is valid UTF-8: each invalid part is one U+FFFD, as Unicode
// recommends, and a character set chosen for ASCII applies after any other character.
TEST(TerminalHostileOutput, ShowsInvalidTextAsReplacementCharacters) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\xff" "b", "a\xef\xbf\xbd" "b"},
        {"\xe2\x80S", "\xef\xbf\xbdS"},                                    // cut short by ASCII
        {"x\xc2\x85y", "x\xef\xbf\xbdy"},                                  // a C1 control as a character
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},          // a surrogate
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // beyond U+10FFFF
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                          // overlong
        {"\x1b(0\xc3\xa9q\x1b(Bq", "\xc3\xa9\xe2\x94\x80q"},               // é, then DEC line drawing
    };
    for (const auto& [output, shown] : cases) {
        TerminalEmulator terminal(20, 2, 0);
        terminal.write(output);
        EXPECT_EQ(firstLine(terminal), shown) << ::testing::PrintToString(output);
    }
}

// A sequence the emulator takes out of the stream ends an unfinished character as any other
// control does (the same screen as with a plain SGR in its place), and a sequence the library
// gives up leaves the text after it as the library alone prints it; whole or a byte at a time.
TEST(TerminalHostileOutput, EndsAnUnfinishedCharacterAndGivesUpSequencesAsTheLibraryDoes) {
    const auto screens = [](const std::string& output) {
        TerminalEmulator whole(6, 2, 0);
        whole.write(output);
        TerminalEmulator bytes(6, 2, 0);
        for (const char byte : output) bytes.write(std::string_view(&byte, 1));
        return std::pair{screenOf(whole), screenOf(bytes)};
    };
    const std::vector<std::pair<std::string, std::string>> swallowed = {
        {"ab\xe4\x1b[>1u\xb8\xadZ", "ab\xe4\x1b[m\xb8\xadZ"},
        {"ab\xe4\xb8\x1b[<u\xadZ", "ab\xe4\xb8\x1b[m\xadZ"},
        {"~\xe2\x1b[?u\x83\x9d", "~\xe2\x1b[m\x83\x9d"},
        {"ab\xe4\x1b[=1;1u\xb8\xad", "ab\xe4\x1b[m\xb8\xad"},
        {"x\xe4\x1b[?996n\xb8\xad", "x\xe4\x1b[m\xb8\xad"},
        {"ab\xe4\x1b]0;t\x07\xb8\xadZ", "ab\xe4\x1b[m\xb8\xadZ"},  // an OSC, an APC, an escape cancelled
        {"ab\xe4\x1b_x\x1b\\\xb8\xadZ", "ab\xe4\x1b[m\xb8\xadZ"},
        {"ab\xe4\x1b\x1b[m\xb8\xadZ", "ab\xe4\x1b[m\xb8\xadZ"},
    };
    for (const auto& [output, equivalent] : swallowed) {
        const auto expected = screens(equivalent);
        EXPECT_EQ(expected.first, expected.second) << ::testing::PrintToString(equivalent);
        const auto [whole, bytes] = screens(output);
        EXPECT_EQ(whole, expected.first) << ::testing::PrintToString(output);
        EXPECT_EQ(bytes, expected.first) << "byte by byte: " << ::testing::PrintToString(output);
    }
    // Given up at a leader after parameters, or at 0x30-0x3F after an intermediate.
    for (const std::string output : {"\x1b[6=2u", "\x1b[1;2?5hz", "\x1b[>1<u", "\x1b[ 1mq\x1b[4 ;5mok", "\x1b[$>1h\xe4\xb8\xad",
                                     "\x1b[1;2;3=4;5m"}) {
        std::vector<int> shownWidths;
        const std::string expected = libraryScreenOf(6, 2, output, shownWidths);
        TerminalEmulator terminal(6, 2, 0);
        terminal.write(output);
        EXPECT_EQ(emulatorScreenOf(terminal, shownWidths), expected) << ::testing::PrintToString(output);
        const auto [whole, bytes] = screens(output);
        EXPECT_EQ(bytes, whole) << "byte by byte: " << ::testing::PrintToString(output);
    }
}

// An erase writes only the cells before the line's known blank end; what was written after an
// earlier erase is erased again.
TEST(TerminalHostileOutput, ErasesWhatWasWrittenAfterAnEarlierErase) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abcdef\r\x1b[2K\x1b[5Gz\r\x1b[K", ""},
        {"abcdef\x1b[2K\x1b[8Gq\x1b[1;3H\x1b[1K", "       q"},
        {"abc\x1b" "c\x1b[4Gd\x1b" "c", ""},
        {"ab\x1b[2J\x1b[1;3H\xe4\xb8\xad\x1b[1;4H\x1b[K", ""},  // a wide character's second half erased
        {"abcdef\x1b[?1049h\x1b[2J\x1b[1;2Hx\x1b[?1049l\x1b[?1049h", ""},
    };
    for (const auto& [output, shown] : cases) {
        TerminalEmulator terminal(10, 2, 0);
        terminal.write(output);
        EXPECT_EQ(firstLine(terminal), shown) << ::testing::PrintToString(output);
    }
}

// A line the scrollback kept from a wider screen has cells beyond the columns; a selection that
// ends at the last column stays inside them, a wide character there or not.
TEST(TerminalHostileOutput, KeepsASelectionOfALineFromAWiderScreenInsideTheColumns) {
    TerminalEmulator terminal(6, 1, 10);
    terminal.write("abcd\xe4\xb8\xad\r\nx");
    terminal.resize(5, 1);
    for (const auto mode : {TerminalSelectionMode::character, TerminalSelectionMode::word}) {
        TerminalSelection selection;
        selection.begin(TerminalSelection::bufferPoint(terminal, {0, 0}), mode);
        selection.extend(TerminalSelection::bufferPoint(terminal, {0, 5}));
        const auto range = selection.range(terminal);
        ASSERT_TRUE(range.has_value());
        EXPECT_LE(range->second.column, terminal.columns());
    }
}

TEST(TerminalHostileOutput, RepeatsOnlyACharacterThatWasDrawn) {
    TerminalEmulator terminal(10, 2, 0);
    terminal.write("\x1b[5b");  // would never end in the library
    EXPECT_EQ(firstLine(terminal), "");
    terminal.write("x\x1b[3b\x1b[99999999999b");
    EXPECT_EQ(firstLine(terminal), "xxxxxxxxxx");
}

// A smaller screen keeps the cursor, a restored cursor and the scroll margins inside it.
TEST(TerminalHostileOutput, KeepsTheCursorAndTheMarginsInsideASmallerScreen) {
    TerminalEmulator terminal(20, 10, 100);
    terminal.write("\x1b[10;1Hbottom\x1b[1;1Htop");  // the cursor at the top, text below
    terminal.resize(20, 3);
    EXPECT_EQ(terminal.cursor().row, 0);
    EXPECT_EQ(firstLine(terminal), "top");

    TerminalEmulator saved(20, 10, 100);
    saved.write("\x1b[10;5H\x1b" "7\x1b[?1049h");
    saved.resize(20, 4);
    saved.write("\x1b[?1049l");
    EXPECT_LT(saved.cursor().row, 4);
    saved.write("\x1b" "8x");
    EXPECT_LT(saved.cursor().row, 4);

    TerminalEmulator margins(20, 24, 0);
    margins.write("\x1b[20;24r\x1b[3;7H");
    margins.resize(20, 5);
    EXPECT_EQ(margins.cursor().row, 2);
    EXPECT_EQ(margins.cursor().column, 6);
    margins.write("a\r\nb\r\nc\r\nd\r\ne\r\nf");  // scrolls the whole screen now
    EXPECT_EQ(margins.screenText(), "b\nc\nd\ne\nf");
}

// A soft reset gives the whole screen back to scrolling, whatever order it comes in with margins
// and a smaller screen: a region the library kept through the reset would end past a shorter
// screen's last row (the library then moves a negative number of bytes) or leave lines outside
// it unscrolled.
TEST(TerminalHostileOutput, ScrollsTheWholeScreenAfterASoftResetInAnyOrderWithMarginsAndResizes) {
    struct Step {
        std::string output;
        int columns = 0;  // then resized to this many columns and `rows` rows, when not 0
        int rows = 0;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"soft reset, then shorter than the region's top", {{"\x1b[4;6r\x1b[!p", 10, 3}}},
        {"shorter, then soft reset", {{"\x1b[4;6r", 10, 3}, {"\x1b[!p"}}},
        {"soft reset, margins, then shorter", {{"\x1b[!p\x1b[4;6r", 10, 3}}},
        {"soft reset inside margins", {{"\x1b[2;3r\x1b[!p"}}},
        {"soft reset twice, then shorter", {{"\x1b[4;6r\x1b[!p\x1b[!p", 10, 2}}},
        {"soft reset between two regions", {{"\x1b[2;3r\x1b[!p\x1b[5;6r\x1b[!p", 10, 4}}},
        {"soft reset, then narrower than the left margin", {{"\x1b[?69h\x1b[5;8s\x1b[!p", 3, 6}}},
        {"soft reset, then taller and narrower", {{"\x1b[?69h\x1b[2;3r\x1b[5;8s\x1b[!p", 4, 9}}},
    };
    for (const auto& [name, steps] : cases) {
        TerminalEmulator terminal(10, 6, 10);
        for (const auto& step : steps) {
            terminal.write(step.output);
            if (step.columns != 0) {
                terminal.resize(step.columns, step.rows);
            }
        }
        terminal.write("\x1b[999;1H\n");  // a line feed on the last row scrolls the region
        // Each row full of its own letter; deleting the top line moves every one of them up.
        std::string expected;
        for (int row = 0; row < terminal.rows(); ++row) {
            terminal.write(fmt::format("\x1b[{};1H{}", row + 1, std::string(static_cast<std::size_t>(terminal.columns()), static_cast<char>('a' + row))));
            if (row > 0) {
                expected += std::string(static_cast<std::size_t>(terminal.columns()), static_cast<char>('a' + row)) + "\n";
            }
        }
        terminal.write("\x1b[H\x1b[M");
        EXPECT_EQ(terminal.screenText(), expected) << name;
    }

    TerminalEmulator terminal(10, 6, 0);
    terminal.write("\x1b[2;3r\x1b[5;4H\x1b[!p");
    EXPECT_EQ(terminal.cursor().row, 4);
    EXPECT_EQ(terminal.cursor().column, 3);
}

// A double-width line has no room on a screen of one column: the cursor stays in that column
// however the line was made double width, before or after the screen became that narrow.
TEST(TerminalHostileOutput, KeepsTheCursorInAScreenOfOneColumnWithDoubleWidthLines) {
    struct Case {
        const char* name;
        int columns;
        std::string before;  // written at `columns`, then the screen is made one column wide
        std::string after;
    };
    const std::vector<Case> cases = {
        {"double width", 1, "", "\x1b#6\x1b[C"},
        {"double height", 1, "", "\x1b#3\x1b[C"},
        {"then narrowed", 2, "\x1b#6", "\x1b[C"},
        {"narrowed behind the alternate screen", 2, "\x1b#6\x1b[?1049h", "\x1b[?1049l\x1b[C"},
    };
    for (const auto& [name, columns, before, after] : cases) {
        TerminalEmulator terminal(columns, 2, 0);
        terminal.write(before);
        terminal.resize(1, 2);
        terminal.write(after);
        EXPECT_EQ(terminal.cursor().column, 0) << name;
        terminal.write("x");
        EXPECT_EQ(firstLine(terminal), "x") << name;
    }
}

}  // namespace
}  // namespace kestrow
