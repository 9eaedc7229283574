/*
 * Checks how Markdown text becomes the blocks of a preview, and the smaller helpers that parsing
 * rests on. Expected values are built from small makers of runs, paragraphs and headings and
 * compared as whole values, so a wrong style, link, anchor or line range fails a case. Most tests
 * are tables of input and expected result. The later ones call the helpers directly: splitting
 * front matter, finding line starts, making slugs, gathering image sources and turning a source
 * into a file path. Line numbers count from 1 over the whole text, front matter included.
 */
#include "KestrowCore/Markdown/MarkdownPreview.h"
#include "KestrowCore/Markdown/MarkdownPreviewReader.h"

#include "tests/support/FuzzFindings.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using Preview = MarkdownPreview;
using Block = Preview::Block;
using Lines = Preview::Lines;
using PreviewRun = Preview::Run;

// The style comes in as raw bits, so a case can combine styles with |, as in strong | code. The
// image is left unset; runs that carry one are written out in full in their test.
PreviewRun run(std::string text, std::int64_t style = 0, std::optional<std::string> link = std::nullopt) {
    return PreviewRun{std::move(text), Preview::Style{style}, std::move(link), std::nullopt};
}

// A hard break is expected as an unstyled run of its own between the text runs, and is not merged
// into either neighbour.
PreviewRun lineBreak() {
    return run(std::string(Preview::lineBreak));
}

Block paragraph(Preview::Runs runs, Lines lines) {
    return Block(Preview::Paragraph{std::move(runs)}, lines);
}

// Fits headings whose text is a single unstyled run. The anchor is given by the caller and not
// derived here, so a case also pins the slug.
Block heading(std::int64_t level, std::string text, std::string anchor, Lines lines) {
    return Block(Preview::Heading{level, {run(std::move(text))}, std::move(anchor)}, lines);
}

struct BlocksCase {
    const char* name;
    std::string text;
    Preview::Blocks blocks;
};

// Block kinds are compared with their nested blocks, and nested blocks too carry line numbers of
// the whole text: the paragraph in the second list item of "- [x] a\n- [ ] b" is at {2, 2}.
TEST(MarkdownPreviewTests, blocksOfEachConstruct) {
    // Lines are {first, last}, both included. The table has two columns, so its row "|c|" gains an
    // empty cell and "|d|e|f|" loses the f. Of the fenced text "a\n\n" one final break goes, which
    // leaves "a\n". An item with nothing after its number, "8.", stays in the list with no blocks.
    const std::vector<BlocksCase> cases{
        {"empty", "", {}},
        {"blank lines and comments only", "\n\n<!-- a -->\n\n", {}},
        {"front matter then a heading", "---\nkey: v\n---\n# H",
         {Block(Preview::FrontMatter{"key: v"}, {1, 3}), heading(1, "H", "h", {4, 4})}},
        {"front matter with lone CRs keeps the lines", "---\ra\r---\r# H",
         {Block(Preview::FrontMatter{"a"}, {1, 3}), heading(1, "H", "h", {4, 4})}},
        {"front matter with CR LF", "---\r\na\r\n...\r\n\r\nb",
         {Block(Preview::FrontMatter{"a"}, {1, 3}), paragraph({run("b")}, {5, 5})}},
        {"front matter with a lone CR before an LF", testing::fuzzFinding("fuzz_markdown",
                                                                          "front-matter-with-a-lone-cr-numbers-later-blocks-a-line-early"),
         {Block(Preview::FrontMatter{"a\nb"}, {1, 4}), paragraph({run("c")}, {5, 5})}},
        {"html without its comments", "<div>a</div><!-- c -->\n\n<p>x</p> <!-- never closed",
         {Block(Preview::HTML{"<div>a</div>"}, {1, 1}), Block(Preview::HTML{"<p>x</p>"}, {3, 3})}},
        {"line-break tags and hard breaks", "<br>a<BR />b<br>\n\nc  \nd<br/>",
         {paragraph({run("a"), lineBreak(), run("b")}, {1, 1}), paragraph({run("c"), lineBreak(), run("d")}, {3, 4})}},
        {"runs merge across a soft break", "a *b*\nc", {paragraph({run("a "), run("b", Preview::Style::emphasis), run(" c")}, {1, 2})}},
        {"styles and links accumulate", "[**`x`**](u) ~~*y*~~",
         {paragraph({run("x", Preview::Style::strong | Preview::Style::code, "u"), run(" "),
                     run("y", Preview::Style::strikethrough | Preview::Style::emphasis)},
                    {1, 1})}},
        {"code with language and one final break removed", "```  js title=x \na\n\n```\n\n```\t\n```\n\n    b",
         {Block(Preview::Code{"js title=x", "a\n"}, {1, 4}), Block(Preview::Code{std::nullopt, ""}, {6, 7}),
          Block(Preview::Code{std::nullopt, "b"}, {9, 9})}},
        {"task boxes and start numbers", "- [x] a\n- [ ] b\n- c\n\n7. d\n8.",
         {Block(Preview::List{std::nullopt,
                              {Preview::Item{true, {paragraph({run("a")}, {1, 1})}}, Preview::Item{false, {paragraph({run("b")}, {2, 2})}},
                               Preview::Item{std::nullopt, {paragraph({run("c")}, {3, 3})}}}},
                {1, 3}),
          Block(Preview::List{7, {Preview::Item{std::nullopt, {paragraph({run("d")}, {5, 5})}}, Preview::Item{std::nullopt, {}}}}, {5, 6})}},
        {"quote and rule", "> a\n\n***", {Block(Preview::Quote{{paragraph({run("a")}, {1, 1})}}, {1, 1}), Block(Preview::Rule{}, {3, 3})}},
        {"table cut and padded to its columns", "|a|b|\n|:-:|-|\n|c|\n|d|e|f|",
         {Block(Preview::Table{{Preview::Table::Alignment::center, std::nullopt},
                               {{run("a")}, {run("b")}},
                               {{{run("c")}, {}}, {{run("d")}, {run("e")}}}},
                {1, 4})}},
    };
    for (const auto& testCase : cases) {
        // Compared through == inside EXPECT_TRUE, so a failure shows the name of the case and not
        // the two block lists.
        EXPECT_TRUE(Preview::parsing(testCase.text).blocks == testCase.blocks) << testCase.name;
    }
}

TEST(MarkdownPreviewTests, lineBreakTags) {
    // Letter case and spaces do not matter, even a space between the b and the r.
    for (const char* tag : {"<br>", "<BR/>", "<br />", "< b r >", "<Br/ >"}) {
        EXPECT_TRUE(MarkdownPreviewReader::isLineBreakTag(tag)) << tag;
    }
    // Only spaces are passed over: a tab or a line feed inside the tag makes it no line break, and
    // so do an attribute and a leading slash.
    for (const char* tag : {"<br\t/>", "<br\n>", "<br class=x>", "</br>", "<b>"}) {
        EXPECT_FALSE(MarkdownPreviewReader::isLineBreakTag(tag)) << tag;
    }
}

// The alt text is flattened to plain text, so "d *e*" gives "d e" without emphasis, while the link
// around the image stays on the run. An empty title counts as none.
TEST(MarkdownPreviewTests, imagesBecomeRunsWithTheirSource) {
    const auto blocks = Preview::parsing("[![d *e*](s \"\")](u) ![](t \"T\") ![x]()").blocks;
    // The block is indexed below, so the test has to stop here if there is none.
    ASSERT_EQ(blocks.size(), 1U);
    const auto& runs = std::get<Preview::Paragraph>(blocks[0].kind).runs;
    // An image with empty alt text still gets a run, because its source must be kept. One with an
    // empty source is no image: its alt text x joins the space before it as " x".
    const Preview::Runs expected{
        PreviewRun{"d e", {}, "u", Preview::Image{"s", std::nullopt}}, run(" "), PreviewRun{"", {}, std::nullopt, Preview::Image{"t", "T"}}, run(" x")};
    EXPECT_TRUE(runs == expected);
}

TEST(MarkdownPreviewTests, anchorsAreNumberedUntilFree) {
    const auto anchors = [](const std::string& text) {
        std::vector<std::string> names;
        // Binding to the member of the temporary preview keeps that preview alive for the whole
        // loop.
        for (const auto& block : Preview::parsing(text).blocks) {
            // std::get throws on another kind of block, so the texts given here may hold headings
            // only.
            names.push_back(std::get<Preview::Heading>(block.kind).anchor);
        }
        return names;
    };
    // The third heading's own slug, setup-1, was already given to the second, so it is numbered in
    // its turn: setup-1-1.
    EXPECT_EQ(anchors("# Setup\n# Setup\n# Setup 1"), (std::vector<std::string>{"setup", "setup-1", "setup-1-1"}));
    // Here setup-1 is taken by the first heading, so the repeated Setup skips that number and gets
    // setup-2.
    EXPECT_EQ(anchors("# Setup 1\n# Setup\n# Setup"), (std::vector<std::string>{"setup-1", "setup", "setup-2"}));
    // A heading without text has the empty anchor, and the next such heading is numbered from it.
    // Code in a heading counts with its text, without the backticks.
    EXPECT_EQ(anchors("#\n#\n# `a` b"), (std::vector<std::string>{"", "-1", "a-b"}));
}

TEST(MarkdownPreviewTests, splitsFrontMatterAtEveryLineBreak) {
    struct Case {
        std::string text;
        std::optional<Preview::Front> front;
        std::string rest;
    };
    // The rest holds one LF for each line break of the front matter, which keeps later lines at
    // their numbers: five lines removed before c leave five breaks. Without a break after the
    // closing fence there are only two. Text whose front matter is empty, unclosed, or opened by
    // anything but a bare "---" comes back unchanged.
    const std::vector<Case> cases{
        {"---\na\n\nb\n---\nc", Preview::Front{"a\n\nb", {1, 5}}, "\n\n\n\n\nc"},
        {"---\r\na \t\r\n--- \t\r\nc", Preview::Front{"a", {1, 3}}, "\n\n\nc"},
        // A lone CR kept as it was would join the next line's LF into one break.
        {"---\ra\rb\n---\nc", Preview::Front{"a\nb", {1, 4}}, "\n\n\n\nc"},
        {"---\na\rb\n---\nc\n", Preview::Front{"a\nb", {1, 4}}, "\n\n\n\nc\n"},
        {"---\na\n---", Preview::Front{"a", {1, 3}}, "\n\n"},
        {"---\n---\nx", std::nullopt, "---\n---\nx"},
        {"---\na\nb", std::nullopt, "---\na\nb"},
        {"---\na", std::nullopt, "---\na"},
        {"----\na\n---", std::nullopt, "----\na\n---"},
        {" ---\na\n---", std::nullopt, " ---\na\n---"},
    };
    for (const auto& testCase : cases) {
        const auto split = Preview::splitFrontMatter(testCase.text);
        EXPECT_EQ(split.front, testCase.front) << testCase.text;
        EXPECT_EQ(split.rest, testCase.rest) << testCase.text;
    }
}

TEST(MarkdownPreviewTests, lineStartsAndLookup) {
    EXPECT_EQ(Preview::lineStarts(u""), (std::vector<std::int64_t>{0}));
    // CR LF is one break and a lone CR is another, so lines start at 0, 4 and 6. The final LF
    // opens an empty fourth line at 8.
    const auto starts = Preview::lineStarts(u"ab\r\nc\rd\n");
    EXPECT_EQ(starts, (std::vector<std::int64_t>{0, 4, 6, 8}));
    const std::vector<std::pair<std::int64_t, std::int64_t>> lookups{{0, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3}, {8, 4}, {99, 4}, {-1, 1}};
    for (const auto& [offset, line] : lookups) {
        EXPECT_EQ(Preview::line(offset, starts), line) << offset;
    }
    EXPECT_EQ(Preview::line(7, {0}), 1);
    EXPECT_EQ(Preview::line(7, {}), 1);
}

TEST(MarkdownPreviewTests, slugsAcrossScripts) {
    // Spaces become hyphens one for one, neither trimmed nor collapsed, so "  a  b " gives
    // "--a--b-". A tab is dropped like punctuation, while underscores and hyphens stay.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Hello, World!", "hello-world"},
        {"  a  b ", "--a--b-"},
        {"snake_case-x\ty", "snake_case-xy"},
        {"\xC3\x9C" "ber \xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1 \xE6\x97\xA5\xE6\x9C\xAC \xD9\xA1\xD9\xA2",
         "\xC3\xBC" "ber-\xCE\xB5\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1-\xE6\x97\xA5\xE6\x9C\xAC-\xD9\xA1\xD9\xA2"},
        // Full lower-casing: capital I with dot above becomes i and a combining dot, kept whole.
        {"\xC4\xB0", "i\xCC\x87"},
        // Roman numeral twelve and a vulgar half are numbers; an emoji is dropped.
        {"\xE2\x85\xAB \xF0\x9F\x98\x80 \xC2\xBD", "\xE2\x85\xBB--\xC2\xBD"},
        {"e\xCC\x81t\xC3\xA9", "e\xCC\x81t\xC3\xA9"},
    };
    for (const auto& [text, slug] : cases) {
        EXPECT_EQ(Preview::slug(text), slug) << text;
    }
}

TEST(MarkdownPreviewTests, imageSourcesOnceEach) {
    // The source s occurs in a paragraph, a nested list and a table, and q in a quote, so the
    // search has to go into nested blocks. The image syntax in the code block is plain text, so z
    // is missing.
    const auto preview = Preview::parsing("![a](s)\n\n- x\n  - ![b](s)\n\n> ![c](q)\n\n|h|\n|-|\n|![d](s)|\n\n```\n![e](z)\n```");
    EXPECT_EQ(preview.imageSources(), (std::set<std::string>{"s", "q"}));
}

TEST(MarkdownPreviewTests, machineImagePaths) {
    const std::string folder = "/home/u/docs";
    // A query or fragment is cut off before percent escapes are decoded into the path; a % that
    // starts no escape stays as it is. Steps up stop at the root, and ~ is an ordinary folder
    // name. Anything with a scheme other than file gives no path, which includes "C:/a.png", and
    // so does a source with no path left.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"img/a%20b.png?x=1#f", "/home/u/docs/img/a b.png"},
        {"../pic.png", "/home/u/pic.png"},
        {"/srv/./x/../y.png", "/srv/y.png"},
        {"file:///tmp/a%20b.png", "/tmp/a b.png"},
        {" \t a.png\xE3\x80\x80", "/home/u/docs/a.png"},
        {"~/a.png", "/home/u/docs/~/a.png"},
        {"100%.png", "/home/u/docs/100%.png"},
        {"../../../../../a.png", "/a.png"},
        {"http://x/a.png", std::nullopt},
        {"HTTPS://x/a.png", std::nullopt},
        {"//x/a.png", std::nullopt},
        {"mailto:a@b", std::nullopt},
        {"data:image/png;base64,AA", std::nullopt},
        {"C:/a.png", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"#top", std::nullopt},
    };
    for (const auto& [source, path] : cases) {
        EXPECT_EQ(Preview::machineImagePath(source, folder), path) << source;
    }
    // A folder that ends in slashes, the root included, must not lead to doubled slashes in the
    // result.
    EXPECT_EQ(Preview::machineImagePath("a.png", "/"), "/a.png");
    EXPECT_EQ(Preview::machineImagePath("a.png", "/srv//"), "/srv/a.png");
}

}  // namespace
}  // namespace kestrow
