// Texts that took the system's cmark-gfm, or the highlighter's offsets, seconds to minutes: each
// is answered at once, and every ordinary shape parses as before.

#include "KestrowCore/Markdown/LineTable.h"
#include "KestrowCore/Markdown/MarkdownBound.h"
#include "KestrowCore/Markdown/MarkdownHighlighter.h"
#include "KestrowCore/Markdown/MarkdownPreview.h"
#include "KestrowCore/Markdown/MarkdownTree.h"
#include "fuzz/FuzzInput.h"
#include "tests/support/FuzzFindings.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <tuple>

namespace kestrow {
namespace {

using Preview = MarkdownPreview;

// Reads the processor time used by the whole process, so time spent waiting while other programs
// run is left out and a busy machine disturbs the limits less. One reading means little alone:
// callers subtract an earlier one from a later one.
double processorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The text a saved finding of the Markdown fuzz target stands for.
std::string findingText(const std::string& name) {
    const std::string recipe = testing::fuzzFinding("fuzz_markdown", name);
    // The first byte of the recipe is dropped and the rest goes to the expansion with a size of
    // 320 KiB. A recipe must hold at least one byte, since substr(1) throws on an empty view.
    return fuzzing::repeatedPieces(std::string_view(recipe).substr(1), 320 * 1024);
}

std::string repeatedText(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

TEST(MarkdownBoundTests, textsThatTookSecondsToMinutesAreAnsweredAtOnce) {
    struct Finding {
        const char* name;
        // True when the text is expected within the bound and highlighted; false when it is
        // expected to yield no spans and a preview made of a note and the source.
        bool parsed;
    };
    const std::vector<Finding> findings{
        {"emphasis-along-a-wide-non-ascii-line-offsets-rescan-the-line", true},
        {"list-markers-on-one-line-then-a-non-ascii-byte-offsets-rescan-the-line", false},
        {"nested-quotes-then-inlines-quadratic-in-cmark", false},
        {"reference-definitions-then-a-table-quadratic-in-cmark", false},
        {"links-between-strikethrough-delimiters-quadratic-in-cmark", false},
        {"table-row-of-twenty-thousand-cells-quadratic-in-cmark", false},
    };
    for (const auto& [name, parsed] : findings) {
        const std::string text = findingText(name);
        // A recipe that expanded to a short text would meet any time limit, so the size is checked
        // before anything is timed.
        ASSERT_GT(text.size(), 30'000U) << name;
        EXPECT_EQ(MarkdownBound::isWithin(markdownSource(text)), parsed) << name;
        // The highlighter and the preview share the two seconds. The direct isWithin call above is
        // outside the measured stretch.
        const double start = processorSeconds();
        const auto spans = MarkdownHighlighter::spans(text);
        const auto preview = Preview::parsing(text);
        EXPECT_LT(processorSeconds() - start, 2.0) << name;
        EXPECT_EQ(spans.empty(), !parsed) << name;
        if (!parsed) {
            // The preview shows the source under its note.
            ASSERT_EQ(preview.blocks.size(), 2U) << name;
            const auto* note = std::get_if<Preview::Paragraph>(&preview.blocks[0].kind);
            ASSERT_TRUE(note) << name;
            EXPECT_EQ(note->runs.at(0).text, MarkdownBound::note);
            const auto* source = std::get_if<Preview::Code>(&preview.blocks[1].kind);
            ASSERT_TRUE(source) << name;
            EXPECT_EQ(source->text, markdownSource(text));
            // Line numbers count from 1 and include the last line, so the code block runs from 1
            // to the table's line count for the same converted source.
            EXPECT_EQ(preview.blocks[1].lines, (Preview::Lines{1, LineTable(markdownSource(text)).lineCount()}));
        }
    }
}

TEST(MarkdownBoundTests, ordinaryShapesStayWithinAndTheFaultyOnesDoNot) {
    // Many cases come in near pairs that differ in one feature, to show what the bound reacts to.
    // Quotes pass at 100 deep and fail at 129; 10,000 paragraph lines fail right above a table,
    // but pass with a blank line between, or when the row below holds "-x" and so is no delimiter
    // row. The fence cases check that stars and brackets are ignored only while a fence is really
    // open: a line without ">" closes the one in the quote.
    const std::vector<std::tuple<const char*, std::string, bool>> cases{
        {"a list nested 60 deep", [] {
             std::string text;
             for (int depth = 0; depth < 60; ++depth) text += std::string(2 * depth, ' ') + "- item\n";
             return text;
         }(), true},
        {"quotes 100 deep", repeatedText(">", 100) + " deep\n", true},
        {"quotes 129 deep", repeatedText(">", 129) + " deep\n", false},
        {"list markers 129 on a line", repeatedText("- ", 129) + "deep\n", false},
        {"a table of 200 columns and 2000 rows",
         repeatedText("|h", 200) + "|\n" + repeatedText("|-", 200) + "|\n" + repeatedText(repeatedText("|c", 200) + "|\n", 2000), true},
        {"a table row of 300 cells", "|a|b|\n|-|-|\n" + repeatedText("|c", 300) + "|\n", false},
        {"many bars outside any table", repeatedText("a | ", 5000) + "\n", true},
        {"a long paragraph, a blank line, a table", repeatedText("word word word\n", 10'000) + "\n|a|b|\n|-|-|\n", true},
        {"a long paragraph right above a table", repeatedText("word word word\n", 10'000) + "|a|b|\n|-|-|\n", false},
        {"the same with lines ended by CR", repeatedText("word word word\r", 10'000) + "|a|b|\r|-|-|\r", false},
        {"a long paragraph, a blank line and a table, ended by CR", repeatedText("word word word\r", 10'000) + "\r|a|b|\r|-|-|\r", true},
        {"a long paragraph above a row of bars, hyphens and a letter", repeatedText("word word word\n", 10'000) + "|a|b|\n|-x|-|\n", true},
        {"a long list right above a table", repeatedText("- [x](y) word\n", 10'000) + "|a|b|\n|-|-|\n", true},
        {"thousands of links and emphasis in paragraphs", repeatedText("Some *emphasis* and a [link](u) ~~gone~~.\n\n", 4000), true},
        {"stars then links in one paragraph", repeatedText("*a ", 9000) + repeatedText("[a] ", 9000) + "\n\n[a]: u\n", false},
        {"underscores then links in one paragraph", repeatedText("_a ", 9000) + repeatedText("[a] ", 9000) + "\n\n[a]: u\n", false},
        {"tildes then links in one paragraph", repeatedText("~a ", 9000) + repeatedText("[a] ", 9000) + "\n\n[a]: u\n", false},
        {"stars and brackets inside a fence", "```js\n" + repeatedText("a*b[c]\n", 20'000) + "```\n", true},
        {"a fence in a quote ends with the quote", "> ```\n> x\n" + repeatedText("*a ", 9000) + repeatedText("[a] ", 9000) + "\n", false},
        {"an inline code line is no fence", "```a```\n" + repeatedText("*a ", 9000) + repeatedText("[a] ", 9000) + "\n", false},
    };
    for (const auto& [name, text, within] : cases) {
        // The text goes in as written, not through markdownSource, so the CR cases reach the bound
        // with their lone CRs.
        EXPECT_EQ(MarkdownBound::isWithin(text), within) << name;
    }
}

TEST(MarkdownBoundTests, everyMarkdownFileOfTheProjectParses) {
    const auto root = testing::fixturesDirectory() / ".." / "..";
    int files = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator(); ++it) {
        if (it->is_directory() && (it->path().filename() == "build" || it->path().filename() == ".git")) {
            // This must come before the loop's increment, which would otherwise step into the
            // folder. It applies to a folder of either name at any depth.
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file() || !MarkdownHighlighter::isMarkdown(it->path())) continue;
        std::ifstream file(it->path(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        EXPECT_TRUE(MarkdownBound::isWithin(markdownSource(text))) << it->path();
        ++files;
    }
    // A wrong root would find no Markdown file and let the loop pass without checking anything.
    EXPECT_GT(files, 0);
}

// The walk from a line's start, as offsets were found before they were kept.
std::int64_t walkedOffset(std::string_view text, std::int64_t line, std::int64_t column) {
    // The line must exist, from 1 up to the table's count, because the search for breaks has no
    // answer for a missing line. The caller deals with lines outside that range itself.
    std::size_t start = 0;
    for (std::int64_t at = 1; at < line; ++at) {
        const std::size_t end = text.find_first_of("\r\n", start);
        // CR LF is one break of two bytes; a lone CR or LF is one byte.
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    // The line's end takes in its own break, so a column far past the text lands on the start of
    // the next line. The last line has no break and adds nothing.
    end += text.compare(end, 2, "\r\n") == 0 ? 2 : end < text.size() ? 1 : 0;
    // Units before the line come from a table of the prefix alone, so the walk below checks only
    // the part inside the line.
    std::int64_t units = LineTable(text.substr(0, start)).utf16Length();
    // Columns count bytes from 1, so columns 0 and 1 both give the line's start.
    const std::size_t stop = start + static_cast<std::size_t>(std::clamp<std::int64_t>(column - 1, 0, static_cast<std::int64_t>(end - start)));
    for (std::size_t at = start; at < stop && at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte alone decides the step, and a stop inside a character still counts all of
        // it. Column 2 in "é" stops one byte in, yet the loop adds one unit and moves two bytes.
        // Characters of four bytes take two UTF-16 units.
        const std::size_t bytes = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        units += lead >= 0xF0 ? 2 : 1;
        at += bytes;
    }
    // A lead byte cut short at the end of the text is still counted in full above, so the sum is
    // capped at the table's total.
    return std::min(units, LineTable(text).utf16Length());
}

TEST(MarkdownBoundTests, offsetsAlongLongNonASCIILinesAreTheWalksAnswer) {
    // The fixed seed gives the same texts on each run, so a failing round can be repeated.
    std::mt19937 random(5);
    const std::vector<std::string_view> pieces{"a", "é", "東", "😀", "\n", "\r\n", "\r", "\xF0", "\xC3"};
    for (int round = 0; round < 40; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 400);
        // One piece in fifty is drawn from the whole list, which has the breaks and the stray lead
        // bytes. The others come from the first four, which are complete characters, so at least
        // 49 of them stand between two possible breaks and lines grow long.
        for (int i = 0; i < count; ++i) text += pieces[random() % (i % 50 == 0 ? pieces.size() : 4)];
        const LineTable lines(text);
        for (std::int64_t line = 0; line <= lines.lineCount() + 1; ++line) {
            // Steps of one to seven bytes keep the work down while still landing inside characters
            // and past line ends.
            for (std::int64_t column = 0; column < 300; column += 1 + static_cast<std::int64_t>(random() % 7)) {
                // A line before the first maps to 0 and one after the last to the text's full
                // length; both are asked for by the outer loop.
                const std::int64_t expected = line < 1 ? 0 : line > lines.lineCount() ? lines.utf16Length() : walkedOffset(text, line, column);
                ASSERT_EQ(lines.offset(line, column), expected) << "round " << round << " line " << line << " column " << column;
            }
        }
    }
}

}  // namespace
}  // namespace kestrow
