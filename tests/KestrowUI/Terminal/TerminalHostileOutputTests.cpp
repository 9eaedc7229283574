// Program output that once corrupted memory, hung or gave a screen that depended on how the
// bytes were cut into reads: each saved fuzzer input replayed through the fuzz target's driver.

#include "fuzz/TerminalFuzzDriver.h"
#include "tests/support/FuzzFindings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrow {
namespace {

// The parameter is the name of one saved input, and the fixture holds no state of its own, so a
// further finding needs only its name added to the list below and its input stored where
// fuzzFinding looks.
class TerminalHostileOutput : public ::testing::TestWithParam<const char*> {};

TEST_P(TerminalHostileOutput, KeepsEveryPropertyOfTheScreen) {
    const std::string input = testing::fuzzFinding("fuzz_terminal", GetParam());
    // An input shorter than this ends the test as a failure before the driver runs, so an empty
    // one cannot pass unnoticed.
    ASSERT_GE(input.size(), 8u);
    // The span views the bytes of input without copying them, so input has to outlive the call.
    // Whatever text the driver returns is printed when the comparison fails.
    EXPECT_EQ(fuzzing::runTerminalFuzzInput(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size())), "");
}

INSTANTIATE_TEST_SUITE_P(Findings, TerminalHostileOutput,
                         ::testing::Values("libvterm-csi-17-subparameters-segv", "libvterm-csi-17th-parameter-used-as-pointer",
                                         "libvterm-csi-20-parameters-memory-corruption",
                                         "libvterm-csi-parameters-across-line-feed-segv", "libvterm-rep-before-any-character-hang",
                                         "libvterm-scroll-region-after-resize-negative-memmove", "gcc-erase-write-after-free",
                                         "gcc-moverect-outside-lines-after-resize", "stale-selection-below-last-line",
                                         "utf8-split-across-writes", "invalid-utf8-byte-across-writes",
                                         "zero-width-joiner-across-writes", "dec-graphics-after-utf8-character-depends-on-chunking",
                                         "dec-graphics-after-invalid-utf8-depends-on-chunking",
                                         "wide-character-split-by-delete-character",
                                         "libvterm-csi-after-escape-intermediates-segv",
                                         "combining-mark-after-control-at-margin-depends-on-chunking"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             // GoogleTest accepts only letters, digits and underscores here:
                             // "utf8-split-across-writes" becomes "utf8splitacrosswrites". Names
                             // must stay unique once their dashes are gone.
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
}  // namespace kestrow

namespace kestrow {
namespace {

// Flattens the screen to text, so that one string comparison covers characters, widths, line
// wrapping and cursor. Code points are written in hex, which keeps combining marks and joiners
// visible: a plain x of width 1 gives "78 w1 ".
std::string screenOf(const TerminalEmulator& terminal) {
    std::string shown;
    for (std::size_t index = 0; index < terminal.lineCount(); ++index) {
        for (const auto& cell : terminal.line(index).cells) {
            for (const char32_t character : terminal.cellCharacters(cell)) {
                shown += fmt::format("{:X} ", static_cast<std::uint32_t>(character));
            }
            shown += fmt::format("w{} ", cell.width);
        }
        // The plus sign tells a wrapped row from one begun by a line break, even when their cells
        // are equal.
        shown += terminal.line(index).continuesPrevious ? "+\n" : "\n";
    }
    return shown + fmt::format("cursor {} {}", terminal.cursor().row, terminal.cursor().column);
}

// Two writes cut at every place give the screen of one write.
TEST(TerminalHostileOutput, GivesTheSameScreenWhereverTheOutputIsCut) {
    struct Case {
        int columns;
        std::string output;
    };
    // The literal in the three-column case is split before "c" because a hex escape takes every
    // hex digit after it, and "\x82c" would be read as a single character.
    const std::vector<Case> cases = {
        {80, "x\xc3\xa9 and \xe4\xb8\xad\xf0\x9f\x98\x80 end"},
        {80, "\xe2\x80 S \xc1S\xff\xfe\xed\xa0\x80\xf4\x90\x80\x80\xc2\x85 end"},
        {80, "\x1b(0q\xe2\x80\xbaqq\xa0qx\x1b(Bq"},
        {1, " \xe2\x80\x8d\xcc\x81"},
        {3, "ab\xcc\x81\xcc\x82" "c\xe2\x80\x8d\xf0\x9f\x92\xbb"},
        {10, "\xe4\xb8\xad\b\x1b[P\xe4\xb8\xad\b\b\x1b[@x"},
    };
    for (const auto& [columns, output] : cases) {
        TerminalEmulator whole(columns, 4, 10);
        whole.write(output);
        const std::string expected = screenOf(whole);
        // Both pieces are never empty: the six bytes of the one-column case are cut at 1 to 5, and
        // cut 2 ends the first write inside the three-byte joiner.
        for (std::size_t cut = 1; cut < output.size(); ++cut) {
            // A new emulator for each cut keeps parser state and cells of the previous cut out of
            // the comparison.
            TerminalEmulator pieces(columns, 4, 10);
            pieces.write(std::string_view(output).substr(0, cut));
            pieces.write(std::string_view(output).substr(cut));
            EXPECT_EQ(screenOf(pieces), expected) << "cut at " << cut << " of " << ::testing::PrintToString(output);
        }
    }
}

}  // namespace
}  // namespace kestrow
