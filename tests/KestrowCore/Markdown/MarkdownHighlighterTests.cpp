/*
 * Checks highlighting from three sides: the spans found for each Markdown construct, the table
 * that turns line and byte column into UTF-16 offsets, and the choice of files by extension. The
 * span tests run small texts through the highlighter and compare the whole result, so order, kind,
 * level and exact range must all match. Locations and lengths are in UTF-16 units while the
 * parser's columns are in bytes, which is why the cases include accents, four-byte characters, NUL
 * and each kind of line break.
 */
#include "KestrowCore/Markdown/LineTable.h"
#include "KestrowCore/Markdown/MarkdownHighlighter.h"

#include <gtest/gtest.h>

#include <ostream>

namespace kestrow {

// GoogleTest finds this by argument-dependent lookup when it prints a failed comparison, so it
// stands outside the unnamed namespace below, where that lookup would miss it.
void PrintTo(const MarkdownSpan& span, std::ostream* out) {
    *out << "{" << span.location << "," << span.length << ",kind " << static_cast<int>(span.kind) << ",level " << span.level << "}";
}

namespace {

using SpanKind = MarkdownSpan::Kind;

// Level is 0 for every kind built here; headings go through the helper below.
MarkdownSpan span(std::int64_t location, std::int64_t length, SpanKind kind) {
    return {location, length, kind, 0};
}

MarkdownSpan headingSpan(std::int64_t location, std::int64_t length, std::int64_t level) {
    return {location, length, SpanKind::heading, level};
}

struct SpanCase {
    const char* name;
    std::string text;
    // Compared as a vector, so the order counts: a heading or quote comes before the markers and
    // inline spans inside it.
    std::vector<MarkdownSpan> spans;
};

TEST(MarkdownHighlighterTests, spansOfEachConstruct) {
    const std::vector<SpanCase> cases{
        {"empty", "", {}},
        {"plain paragraphs", "one\ntwo\n\nthree", {}},
        {"ATX level 1", "# A", {headingSpan(0, 3, 1), span(0, 1, SpanKind::headingMarker)}},
        {"ATX level 3 with emphasis", "### a *b*", {headingSpan(0, 9, 3), span(0, 3, SpanKind::headingMarker), span(6, 3, SpanKind::emphasis)}},
        {"setext", "Title\n===\n", {headingSpan(0, 9, 1), span(6, 3, SpanKind::headingMarker)}},
        {"closed fence", "```\ncode\n```\n", {span(0, 12, SpanKind::codeBlock), span(0, 3, SpanKind::codeFence), span(9, 3, SpanKind::codeFence)}},
        {"unclosed fence ending in the fence character", "~~~\na\n~", {span(0, 7, SpanKind::codeBlock), span(0, 3, SpanKind::codeFence), span(6, 1, SpanKind::codeFence)}},
        // cmark-gfm starts an indented block after its indentation.
        {"indented code", "    code", {span(4, 4, SpanKind::codeBlock)}},
        {"dash item", "- a", {span(0, 1, SpanKind::listMarker)}},
        {"number and parenthesis", "10) a", {span(0, 3, SpanKind::listMarker)}},
        {"empty task box", "- [ ] a", {span(0, 5, SpanKind::listMarker)}},
        {"ticked task box", "1. [x] a", {span(0, 6, SpanKind::listMarker)}},
        {"inline link", "[a](b)", {span(0, 6, SpanKind::link), span(3, 3, SpanKind::linkDestination)}},
        {"autolink", "<http://x>", {span(0, 10, SpanKind::link), span(0, 10, SpanKind::linkDestination)}},
        {"shortcut reference", "[a]\n\n[a]: /u", {span(0, 3, SpanKind::link)}},
        {"image", "![a](b)", {span(0, 7, SpanKind::image)}},
        {"table delimiter before the cells", "|a|b|\n|-|-|\n|*c*|d|", {span(6, 5, SpanKind::tableDelimiter), span(13, 3, SpanKind::emphasis)}},
        {"quote holds its spans", "> **a**", {span(0, 7, SpanKind::blockQuote), span(2, 5, SpanKind::strong)}},
        // cmark-gfm places a code span over its content only.
        {"strikethrough and code", "~~a~~ `b`", {span(0, 5, SpanKind::strikethrough), span(7, 1, SpanKind::inlineCode)}},
        {"rule and html", "---\n\n<div>\nx\n</div>\n\na <b> c",
         {span(0, 4, SpanKind::thematicBreak), span(5, 14, SpanKind::html), span(23, 3, SpanKind::html)}},
        {"CR LF counts two units", "a\r\n# b", {headingSpan(3, 3, 1), span(3, 1, SpanKind::headingMarker)}},
        {"lone CR ends a line", "a\r# b", {headingSpan(2, 3, 1), span(2, 1, SpanKind::headingMarker)}},
        {"four-byte character", "\xF0\x9F\x98\x80 *a*", {span(3, 3, SpanKind::emphasis)}},
        // cmark-gfm counts columns after NUL became U+FFFD (three bytes, one unit).
        {"NUL", std::string("a\0b *em*", 8), {span(4, 4, SpanKind::emphasis)}},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(MarkdownHighlighter::spans(testCase.text), testCase.spans) << testCase.name;
    }
}

TEST(MarkdownHighlighterTests, lineTableMapsBytePositionsToUnits) {
    // The units are é 0, LF 1, b 2, CR LF 3 and 4, c 5, d 6 and CR 7, eight in all. The final CR
    // opens an empty fourth line at 8.
    const LineTable lines("\xC3\xA9\nb\r\ncd\r");
    EXPECT_EQ(lines.lineCount(), 4);
    EXPECT_EQ(lines.utf16Length(), 8);
    EXPECT_EQ(lines.offset(1, 2), 1) << "a column inside a character maps past it";
    EXPECT_EQ(lines.offset(1, 40), 2) << "past the line's end is the next line's start";
    EXPECT_EQ(lines.offset(2, 2), 3);
    EXPECT_EQ(lines.offset(0, 5), 0);
    EXPECT_EQ(lines.offset(9, 1), 8);
    // A line's range leaves out its break, whether that is one unit or two.
    EXPECT_EQ(lines.lineRange(3), (UTF16Range{5, 2}));
    EXPECT_EQ(lines.lineRange(2), (UTF16Range{2, 1}));
    EXPECT_EQ(lines.lineRange(4), (UTF16Range{8, 0}));
    // Unlike offset, lineRange gives no value for a line that does not exist.
    EXPECT_FALSE(lines.lineRange(5));

    // Lines long enough to be read eight bytes at a time, with breaks and a 4-byte character
    // inside such words.
    const LineTable wide("0123456789\r\nabcdefgh\rijklmnop\xF0\x9F\x98\x80qrstuvwxyz\n01234567");
    EXPECT_EQ(wide.lineCount(), 4);
    // The first line takes 10 units and its CR LF 2, the second 8 and a CR, the third 8, 2 for the
    // character and 10, then an LF, and the last 8: 12 + 9 + 21 + 8 = 50.
    EXPECT_EQ(wide.utf16Length(), 50);
    EXPECT_EQ(wide.lineRange(1), (UTF16Range{0, 10}));
    EXPECT_EQ(wide.lineRange(2), (UTF16Range{12, 8}));
    EXPECT_EQ(wide.lineRange(3), (UTF16Range{21, 20}));
    EXPECT_EQ(wide.lineRange(4), (UTF16Range{42, 8}));
    EXPECT_EQ(wide.offset(3, 9), 29);
    EXPECT_EQ(wide.offset(3, 11), 31) << "inside the 4-byte character";
    EXPECT_EQ(wide.offset(3, 13), 31);
}

TEST(MarkdownHighlighterTests, toldByExtension) {
    // Case is ignored, and the path need not exist.
    for (const char* name : {"notes.md", "NOTES.MARKDOWN", "page.mdc", "/a/b.mdx"}) {
        EXPECT_TRUE(MarkdownHighlighter::isMarkdown(name)) << name;
    }
    // A bare "md" is a name without an extension, and an extension on a parent folder does not
    // count.
    for (const char* name : {"notes.txt", "README", "md", "/a.md/b"}) {
        EXPECT_FALSE(MarkdownHighlighter::isMarkdown(name)) << name;
    }
}

}  // namespace
}  // namespace kestrow
