/*
 * Builds Markdown into Qt text documents and reads the result back: text, character and block
 * formats, tables, and the boxes kept with the document for quote bars and heading rules. The
 * helpers parse, build and then find a block or format by a piece of its text, so the sample texts
 * are chosen to make the first match the wanted one. Marks tie places in the document to source
 * lines, and anchors tie heading names to places. The last two tests turn to the view, its insets
 * and its painted pixels.
 */
#include "KestrowUI/Markdown/MarkdownPreviewText.h"

#include "KestrowUI/Markdown/MarkdownPreviewTextView.h"
#include "KestrowUI/Markdown/PreviewBoxes.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using Mark = MarkdownPreviewText::Mark;

// Base size 13: body 14.
MarkdownPreviewText styleOf(std::map<std::string, QImage> images = {}) {
    // The expected point sizes and margins in the tests below hang on this 13, so changing it
    // means working them out again.
    return MarkdownPreviewText(EditorPalette(TerminalTheme::kestrowLight()), 13, std::nullopt, std::move(images));
}

MarkdownPreviewText::Output build(const std::string& text, std::map<std::string, QImage> images = {}) {
    return styleOf(std::move(images)).build(MarkdownPreview::parsing(text));
}

// The block holding the first occurrence of `text`.
QTextBlock blockWith(const QTextDocument& document, const QString& text) {
    // find() ignores case and also matches inside a longer word, so a short text such as a can hit
    // earlier than meant.
    const QTextCursor found = document.find(text);
    return found.isNull() ? QTextBlock() : found.block();
}

QTextCharFormat formatAt(const QTextDocument& document, const QString& text) {
    QTextCursor found = document.find(text);
    if (found.isNull()) return {};
    QTextCursor at(found.block());
    // charFormat() describes the character before the cursor, so the cursor goes one past the
    // start of the match to read its first character; at the start itself it could report the run
    // in front.
    at.setPosition(found.selectionStart() + 1);
    return at.charFormat();
}

// The box of that depth of nesting around a block, if any.
const PreviewBoxes::Box* boxHolding(const QTextDocument& document, std::size_t depth, const QTextBlock& block) {
    const PreviewBoxes* boxes = PreviewBoxes::of(document);
    // Depth 0 is the outermost level. A document without boxes, an invalid block and a depth that
    // was not reached give null, so callers assert before they read the box.
    if (!boxes || !block.isValid() || boxes->levels.size() <= depth) return nullptr;
    for (const PreviewBoxes::Box& box : boxes->levels[depth]) {
        if (box.first <= block.blockNumber() && block.blockNumber() <= box.last) return &box;
    }
    return nullptr;
}

TEST(MarkdownPreviewText, MarksAnchorsAndTheLineAtALocation) {
    const auto empty = build("");
    EXPECT_TRUE(empty.marks.empty());
    EXPECT_TRUE(empty.anchors.empty());
    EXPECT_EQ(empty.line(0), std::nullopt);

    const std::string text =
        "# Setup\n"          // 1
        "\n"                 // 2
        "para\n"             // 3
        "\n"                 // 4
        "```\n"              // 5
        "a\n"                // 6
        "b\n"                // 7
        "```\n"              // 8
        "\n"                 // 9
        "- item\n"           // 10
        "\n"                 // 11
        "# Setup\n"          // 12
        "\n"                 // 13
        "# Setup 1\n";       // 14
    const auto out = build(text);
    std::vector<std::int64_t> lines;
    for (const Mark& mark : out.marks) lines.push_back(mark.line);
    // Code gets a mark per line, 6 and 7, while a paragraph gets one at its start. The seven marks
    // are used by index below: 1 is para, 2 the code line a, 4 the item, 5 the second Setup and 6
    // Setup 1.
    EXPECT_EQ(lines, (std::vector<std::int64_t>{1, 3, 6, 7, 10, 12, 14})) << "the fence lines are not marked";
    for (std::size_t i = 1; i < out.marks.size(); ++i) EXPECT_LT(out.marks[i - 1].location, out.marks[i].location);

    ASSERT_EQ(out.anchors.size(), 3u);
    EXPECT_EQ(out.anchors.at("setup"), out.marks[0].location);
    EXPECT_EQ(out.anchors.at("setup-1"), out.marks[5].location) << "numbered until free";
    // The second Setup took setup-1, which is also the plain name of the heading Setup 1, so that
    // heading gets a number in turn.
    EXPECT_EQ(out.anchors.at("setup-1-1"), out.marks[6].location);
    EXPECT_EQ(out.document->characterAt(out.anchors.at("setup")), QChar('S'));

    EXPECT_EQ(out.line(0), 1);
    EXPECT_EQ(out.line(out.marks[1].location), 3);
    EXPECT_EQ(out.line(out.marks[1].location + 2), 3) << "inside the paragraph";
    EXPECT_EQ(out.line(out.marks[2].location - 1), 3);
    EXPECT_EQ(out.line(1'000'000), 14);
    // A list item whose first block is a paragraph has one mark, on its marker line.
    EXPECT_EQ(blockWith(*out.document, "item").position(), out.marks[4].location);
}

TEST(MarkdownPreviewText, SizesAndSpacingFollowTheBodySize) {
    const MarkdownPreviewText style = styleOf();
    ASSERT_EQ(style.bodySize(), 14);
    // Indexed by level minus one, for a body of 14. Level 6 comes out smaller than the body, and
    // levels 0 and 9 below fall back to the ends of the list, 24 and 13.
    const std::vector<double> sizes{24, 20, 17, 15, 14, 13};
    for (std::size_t level = 1; level <= 6; ++level) {
        EXPECT_EQ(style.headingFont(std::int64_t(level)).pointSizeF(), sizes[level - 1]) << level;
    }
    EXPECT_EQ(style.headingFont(0).pointSizeF(), 24) << "clamped";
    EXPECT_EQ(style.headingFont(9).pointSizeF(), 13);
    EXPECT_EQ(style.headingFont(2).weight(), QFont::Bold);
    EXPECT_EQ(style.headingFont(3).weight(), QFont::DemiBold);

    const auto out = build("### First\n\nbody\n\n### Second\n\n`code` and\n\n    block\n\n- one\n- two\n\nlast");
    const QTextDocument& document = *out.document;
    // The space belongs to the place as much as to the kind of block: both headings are level 3,
    // yet the opening one has 0 above it and the other 11.
    EXPECT_EQ(blockWith(document, "First").blockFormat().topMargin(), 0) << "the opening heading";
    EXPECT_EQ(blockWith(document, "Second").blockFormat().topMargin(), 11);
    EXPECT_EQ(blockWith(document, "body").blockFormat().bottomMargin(), 11);
    EXPECT_EQ(blockWith(document, "one").blockFormat().bottomMargin(), 4) << "item spacing";
    EXPECT_EQ(blockWith(document, "two").blockFormat().bottomMargin(), 11) << "the list's last paragraph";
    EXPECT_EQ(blockWith(document, "last").blockFormat().bottomMargin(), 0) << "the document's last paragraph";
    EXPECT_EQ(formatAt(document, "code").font().pointSizeF(), 12);
    EXPECT_EQ(formatAt(document, "block").font().pointSizeF(), 12);
    EXPECT_EQ(blockWith(document, "body").blockFormat().lineHeight(), 112);
}

TEST(MarkdownPreviewText, QuotesMuteTheirTextButNotTheirCode) {
    const MarkdownPreviewText style = styleOf();
    const auto out = build("> quoted\n>\n> ```\n> code\n> ```\n\n###### six\n\nplain");
    const QColor muted = EditorPalette::qColor(style.palette.muted);
    const QColor foreground = EditorPalette::qColor(style.palette.foreground);
    EXPECT_EQ(formatAt(*out.document, "quoted").foreground().color(), muted);
    // The code sits in the same quote as the muted text, so a colour laid over the whole quote
    // would fail here.
    EXPECT_EQ(formatAt(*out.document, "code").foreground().color(), foreground);
    EXPECT_EQ(formatAt(*out.document, "six").foreground().color(), muted) << "level 6 is muted anywhere";
    EXPECT_EQ(formatAt(*out.document, "plain").foreground().color(), foreground);
    const QTextBlock quoted = blockWith(*out.document, "quoted");
    const PreviewBoxes::Box* bar = boxHolding(*out.document, 0, quoted);
    ASSERT_NE(bar, nullptr) << "the quote has its bar";
    EXPECT_EQ(bar->kind, PreviewBoxes::Kind::quote);
    EXPECT_GE(bar->width, 3);
    EXPECT_GT(quoted.blockFormat().leftMargin(), bar->left + bar->width) << "the text stands clear of the bar";
}

// A box whose first content is another box keeps its own look, and so does the inner one.
TEST(MarkdownPreviewText, ABoxOpeningABoxKeepsBothLooks) {
    // The same word opens four kinds of content directly inside a quote, with no text in front: a
    // fence, a table, a second quote and a heading. Depth 0 is the outer quote in each; the inner
    // look is then read by its own means: margins for the fence, a Qt table for the table, a box
    // at depth 1 for the other two.
    for (const std::string text : {"> ```\n> code\n> ```", "> | a |\n> |---|\n> | code |", "> > code", "> # code"}) {
        SCOPED_TRACE(text);
        const auto out = build(text);
        const QTextBlock inner = blockWith(*out.document, "code");
        const PreviewBoxes::Box* quote = boxHolding(*out.document, 0, inner);
        ASSERT_NE(quote, nullptr);
        EXPECT_EQ(quote->kind, PreviewBoxes::Kind::quote) << "the quote's bar";
        const double quoted = quote->left + quote->width;
        if (text.starts_with("> ```")) {
            EXPECT_GT(inner.blockFormat().leftMargin(), quoted + 1) << "the code's padding inside the quote";
            EXPECT_GT(inner.blockFormat().rightMargin(), 0);
        } else if (text.starts_with("> |")) {
            EXPECT_NE(QTextCursor(inner).currentTable(), nullptr) << "the table";
        } else {
            const PreviewBoxes::Box* own = boxHolding(*out.document, 1, inner);
            ASSERT_NE(own, nullptr);
            EXPECT_EQ(own->kind, text.starts_with("> >") ? PreviewBoxes::Kind::quote : PreviewBoxes::Kind::rule);
            EXPECT_GT(own->left, quote->left) << "inside the quote";
        }
    }
}

TEST(MarkdownPreviewText, ListsNumberAndBulletByDepthAndTasksShowBoxes) {
    const auto out = build("9. a\n10. b\n11. c\n\n- x\n  - y\n    - z\n      - w\n\n- [x] done\n- [ ] todo");
    const QString text = out.document->toPlainText();
    for (const char* marker : {"9.", "10.", "11.", "\u2022", "\u25E6", "\u25AA"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(marker))) << marker;
    }
    // The nested list runs x, y, z, w: the first two levels have a bullet of their own, and z and
    // w share the third, hence two of it.
    EXPECT_EQ(text.count(QStringLiteral("\u25AA")), 2) << "depth two and deeper";
    EXPECT_TRUE(blockWith(*out.document, "done").text().contains(QStringLiteral("\u2611")));
    EXPECT_TRUE(blockWith(*out.document, "todo").text().contains(QStringLiteral("\u2610")));
    EXPECT_FALSE(blockWith(*out.document, "todo").text().contains(QStringLiteral("\u2022"))) << "no bullet beside a box";
    // The first stop aligns to the right, so 9. and 10. end at the same place although one is
    // wider.
    const auto tabs = blockWith(*out.document, "10.").blockFormat().tabPositions();
    ASSERT_EQ(tabs.size(), 2);
    EXPECT_EQ(tabs[0].type, QTextOption::RightTab);
}

TEST(MarkdownPreviewText, TablesPadShortRowsAndDropExtraCells) {
    // The head sets two columns. The row with 1 is a cell short and is padded; the row with 4 is a
    // cell over and loses it. Head plus two rows make 3, as the delimiter line is no row.
    const auto out = build("| a | b |\n|:-:|--:|\n| 1 |\n| 2 | 3 | 4 |");
    QTextCursor head(blockWith(*out.document, "a"));
    QTextTable* table = head.currentTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rows(), 3);
    EXPECT_EQ(table->columns(), 2);
    EXPECT_EQ(blockWith(*out.document, "a").blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(blockWith(*out.document, "3").blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_FALSE(out.document->toPlainText().contains('4'));
    EXPECT_EQ(formatAt(*out.document, "a").font().weight(), QFont::DemiBold);
}

// The builder makes each look once and hands it out again: a look must follow the block it
// stands in and never carry another run's link.
TEST(MarkdownPreviewText, EachRunKeepsTheLookOfItsStyleBlockAndLink) {
    const MarkdownPreviewText style = styleOf();
    // The words are arranged to trip up a shared look: bold at heading size and again at body
    // size, then italic with link a, without a link and with link b, and code in a paragraph and
    // in a table cell.
    const auto out = build("# **Big**\n\n**small** [*linked*](a) *free* [*other*](b) `inline`\n\n| **cell** |\n|---|\n| `mono` |\n");
    struct Case {
        const char* text;
        double points;
        bool bold;
        bool italic;
        QString href;
        bool shaded;
    };
    const std::vector<Case> cases{
        {"Big", 24, true, false, "", false},
        {"small", 14, true, false, "", false},
        {"linked", 14, false, true, "a", false},
        {"free", 14, false, true, "", false},
        {"other", 14, false, true, "b", false},
        {"inline", 12, false, false, "", true},
        {"cell", 14, true, false, "", false},
        {"mono", 12, false, false, "", true},
    };
    for (const Case& c : cases) {
        const QTextCharFormat format = formatAt(*out.document, c.text);
        EXPECT_EQ(format.font().pointSizeF(), c.points) << c.text;
        EXPECT_EQ(format.font().bold(), c.bold) << c.text;
        EXPECT_EQ(format.font().italic(), c.italic) << c.text;
        EXPECT_EQ(format.isAnchor(), !c.href.isEmpty()) << c.text;
        EXPECT_EQ(format.anchorHref(), c.href) << c.text;
        EXPECT_EQ(format.background().style() != Qt::NoBrush, c.shaded) << c.text;
    }
    QTextCursor head(blockWith(*out.document, "cell"));
    QTextCursor body(blockWith(*out.document, "mono"));
    ASSERT_NE(head.currentTable(), nullptr);
    ASSERT_EQ(head.currentTable(), body.currentTable());
    const QTextTable& table = *head.currentTable();
    EXPECT_EQ(table.cellAt(head).format().background().color(), style.codeShade()) << "the head row is shaded";
    EXPECT_EQ(table.cellAt(body).format().background().style(), Qt::NoBrush) << "the body rows are not";
    EXPECT_EQ(table.cellAt(body).format().toTableCellFormat().leftPadding(), 8);
}

TEST(MarkdownPreviewText, LinksAndImagesAndTheirPlaceholders) {
    QImage shown(1200, 900, QImage::Format_RGB32);
    shown.fill(Qt::red);
    // Four images take four ways: missing with a description, missing without one, on the web, and
    // supplied under the same key as its source, ok.png.
    const auto out = build("[site](https://example.com) ![alt text](missing/pic.png) ![](img/last.png) ![](https://w/x.png) ![](ok.png)",
                           {{"ok.png", shown}});
    const QTextCharFormat link = formatAt(*out.document, "site");
    EXPECT_TRUE(link.isAnchor());
    EXPECT_EQ(link.anchorHref(), "https://example.com");
    EXPECT_TRUE(link.fontUnderline());
    EXPECT_EQ(link.foreground().color(), EditorPalette::qColor(styleOf().palette.link));
    const QString text = out.document->toPlainText();
    EXPECT_TRUE(text.contains("alt text")) << "the placeholder reads the description";
    EXPECT_TRUE(text.contains("last.png")) << "or the source's last component";
    EXPECT_FALSE(formatAt(*out.document, "alt text").isAnchor());
    EXPECT_EQ(formatAt(*out.document, "x.png").anchorHref(), "https://w/x.png") << "a web image links to itself";
    // Qt keeps an inline image as this one character, so a count of 1 means the other three became
    // text.
    EXPECT_EQ(text.count(QChar::ObjectReplacementCharacter), 1) << "the decoded image is drawn";
}

TEST(MarkdownPreviewText, ImagesFitTheLineAndAreNeverEnlarged) {
    struct Case {
        QSizeF natural;
        double line;
        double padding;
        QSizeF fitted;
    };
    // The room is the line less the padding on both sides: 610 - 2 * 5 = 600, which halves 1200 by
    // 900. On the line of 20 the room would be 10, but the width stops at 16, giving a height of
    // 50 * 16 / 100 = 8. At 200 the height 100 * 200 / 333 is rounded to 60. A natural width of 0
    // gives the default, invalid size.
    const std::vector<Case> cases{
        {{1200, 900}, 610, 5, {600, 450}},
        {{100, 40}, 610, 5, {100, 40}},
        {{100, 50}, 20, 5, {16, 8}},
        {{333, 100}, 200, 0, {200, 60}},
        {{0, 10}, 600, 0, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(MarkdownPreviewText::fitted(c.natural, c.line, c.padding), c.fitted) << c.natural.width();
}

TEST(MarkdownPreviewText, TheTooLongNoticeNamesTheShortcut) {
    const auto document = styleOf().tooLong();
    EXPECT_EQ(document->toPlainText(), "This file is too long to preview. Its source is in the editor: Ctrl+Alt+Shift+V.");
}

// Thousands of boxes (a table, a fence and a quote per section, as a long README has): the whole
// text is built, each box where its section puts it, the marks and anchors to the last section.
// Qt rescans a document's frames after every edit outside one edit block, which made this take
// minutes.
TEST(MarkdownPreviewText, ALongTextOfThousandsOfBoxesIsBuiltWhole) {
    constexpr int sections = 3000;
    std::string text;
    for (int n = 0; n < sections; ++n) {
        const std::string number = std::to_string(n);
        // A section is 12 source lines: heading, blank, three of table, blank, three of fence,
        // blank, quote, blank. That is where the 12 in the line check at the end comes from: part
        // 2999 starts at 1 + 12 * 2999 = 35989.
        text += "## Part " + number + "\n\n| Name | Value |\n|---|---|\n| cell" + number + " | 1 |\n\n```\ncode" + number +
                "\n```\n\n> quote" + number + "\n\n";
    }
    const auto out = build(text);
    const QTextDocument& document = *out.document;
    // Qt walks every frame in each step of its layout and each hit test: the tables alone are frames.
    EXPECT_EQ(document.rootFrame()->childFrames().size(), sections);
    for (const int n : {0, sections / 2, sections - 1}) {
        const QString number = QString::number(n);
        EXPECT_NE(document.find("cell" + number).currentTable(), nullptr);
        EXPECT_GT(blockWith(document, "code" + number).blockFormat().rightMargin(), 0) << "the code's padding";
        const QTextBlock quote = blockWith(document, "quote" + number);
        ASSERT_NE(boxHolding(document, 0, quote), nullptr) << "the quote's bar";
        EXPECT_EQ(boxHolding(document, 0, quote)->kind, PreviewBoxes::Kind::quote);
        const QTextBlock heading = blockWith(document, "Part " + number);
        ASSERT_NE(boxHolding(document, 0, heading), nullptr) << "the heading's rule";
        ASSERT_TRUE(out.anchors.contains("part-" + number.toStdString()));
    }
    EXPECT_EQ(out.anchors.size(), std::size_t(sections));
    EXPECT_EQ(out.line(out.anchors.at("part-" + std::to_string(sections - 1))), 1 + 12 * (sections - 1));
    // An ASSERT, so that a broken order stops at the first pair instead of reporting thousands.
    for (std::size_t i = 1; i < out.marks.size(); ++i) ASSERT_LT(out.marks[i - 1].location, out.marks[i].location);
}

// The first blocks alone are the start of the whole document: its text, marks and anchors, and
// every block but the last laid out where the whole has it, so that the whole can take the opening's place
// without moving what shows. Each count of blocks ends the opening in another kind of block.
TEST(MarkdownPreviewText, AnOpeningIsTheWholeDocumentsStartLaidOutAlike) {
    const std::string text =
        "# One\n\npara *em* [l](#two)\n\n| a | b |\n|---|--:|\n| 1 | 2 |\n\n```\ncode\n```\n\n"
        "> quoted\n>\n> more\n\n- [x] item\n  - inner\n\n1. first\n\n---\n\n## Two\n\n<div>\nhtml\n</div>\n\nend\n";
    const MarkdownPreview preview = MarkdownPreview::parsing(text);
    ASSERT_EQ(preview.blocks.size(), 11u);
    // Positions can be compared once both documents have the same width and a finished layout;
    // size() asks for the full extent and so makes the layout run to the end.
    const auto laidOut = [](QTextDocument& document) {
        document.setTextWidth(500);
        document.setLayoutEnabled(true);
        (void)document.size();
    };
    const auto whole = styleOf().build(preview);
    laidOut(*whole.document);
    const QString all = whole.document->toPlainText();
    for (std::size_t blocks = 1; blocks < preview.blocks.size(); ++blocks) {
        SCOPED_TRACE(blocks);
        const auto opening = styleOf().build(preview, blocks);
        laidOut(*opening.document);
        const QString start = opening.document->toPlainText();
        EXPECT_TRUE(all.startsWith(start));
        // The three-iterator equal() reads as many marks from the whole as the opening has, so the
        // sizes must be checked first.
        ASSERT_LT(opening.marks.size(), whole.marks.size());
        EXPECT_TRUE(std::equal(opening.marks.begin(), opening.marks.end(), whole.marks.begin()));
        EXPECT_GE(opening.marks.back().line, preview.blocks[blocks - 1].lines.first) << "the last block is in";
        for (const auto& [anchor, location] : opening.anchors) EXPECT_EQ(whole.anchors.at(anchor), location);
        QAbstractTextDocumentLayout& openingLayout = *opening.document->documentLayout();
        QAbstractTextDocumentLayout& wholeLayout = *whole.document->documentLayout();
        // The opening's last block stands in for what follows it in the whole.
        const QTextBlock last = opening.document->lastBlock();
        for (QTextBlock block = opening.document->begin(); block.isValid() && block != last; block = block.next()) {
            // The opening's text is a prefix of the whole's, so the same character position finds
            // the matching block.
            const QRectF there = wholeLayout.blockBoundingRect(whole.document->findBlock(block.position()));
            ASSERT_EQ(openingLayout.blockBoundingRect(block), there) << "the block at " << block.position();
        }
    }
    // A part from the middle holds the whole's text from its first block on, its marks and
    // anchors moved back by as much.
    for (std::size_t first = 1; first < preview.blocks.size(); ++first) {
        SCOPED_TRACE(first);
        const auto part = styleOf().build(preview, first, preview.blocks.size());
        ASSERT_FALSE(part.marks.empty());
        EXPECT_GE(part.marks.front().line, preview.blocks[first].lines.first) << "nothing from before the first block";
        // Finds where the part begins among the whole's marks. From there to the end the counts
        // must agree, which also keeps from[i] in range below.
        const auto from = std::find_if(whole.marks.begin(), whole.marks.end(),
                                       [&](const auto& mark) { return mark.line == part.marks.front().line; });
        ASSERT_NE(from, whole.marks.end());
        ASSERT_EQ(std::size_t(whole.marks.end() - from), part.marks.size());
        const int shift = from->location - part.marks.front().location;
        for (std::size_t i = 0; i < part.marks.size(); ++i) {
            EXPECT_EQ(part.marks[i].line, from[i].line);
            EXPECT_EQ(part.marks[i].location + shift, from[i].location) << "mark " << i;
        }
        // The two headings have different names, so no anchor's number depends on blocks left out
        // of the part.
        for (const auto& [anchor, location] : part.anchors) EXPECT_EQ(whole.anchors.at(anchor), location + shift);
        EXPECT_TRUE(all.endsWith(part.document->toPlainText()));
    }
}

// The blocks that reach a number of lines of their own past a line: blank lines between blocks
// count for nothing, and a block across the line counts from it.
TEST(MarkdownPreviewText, TheBlocksReachingLinesPastALine) {
    // Blocks: lines 1, 3-5 (a fence), 9, 11-12 (a paragraph of two lines).
    const MarkdownPreview preview = MarkdownPreview::parsing("one\n\n```\na\n```\n\n\n\nnine\n\neleven\ntwelve\n");
    ASSERT_EQ(preview.blocks.size(), 4u);
    struct Case {
        std::int64_t from;
        std::int64_t lines;
        std::size_t blocks;
    };
    for (const Case& c : std::vector<Case>{{0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {0, 4, 2}, {0, 5, 3}, {0, 6, 4}, {0, 99, 4},
                                          {4, 1, 2}, {4, 2, 2}, {4, 3, 3}, {9, 1, 3}, {10, 1, 4}, {13, 1, 4}}) {
        EXPECT_EQ(MarkdownPreviewText::blocksReaching(preview, c.from, c.lines), c.blocks) << c.from << " " << c.lines;
    }
    // The first block of those reaching lines of their own above a line (the block holding it
    // not counted), the first block at most.
    for (const Case& c : std::vector<Case>{{1, 0, 0}, {4, 0, 1}, {4, 1, 0}, {6, 0, 2}, {9, 1, 1}, {9, 3, 1}, {9, 4, 0},
                                          {11, 1, 2}, {12, 2, 1}, {99, 1, 3}, {99, 99, 0}}) {
        EXPECT_EQ(MarkdownPreviewText::blockAbove(preview, c.from, c.lines), c.blocks) << c.from << " " << c.lines;
    }
}

TEST(MarkdownPreviewTextView, InsetsCentreAColumnThatFollowsTheBodySize) {
    using Inset = MarkdownPreviewTextView::Inset;
    struct Case {
        double body;
        double width;
        Inset inset;
    };
    // At body 14 the sides of 178 leave 1000 - 2 * 178 = 644, and at 15 they leave 690: 46 times
    // the body in both. A width of 600 is less than either column, so the sides shrink to 17 and
    // 18 there.
    const std::vector<Case> cases{
        {14, 1000, {178, 13}},
        {14, 600, {17, 13}},
        {15, 1000, {155, 14}},
        {15, 600, {18, 14}},
    };
    for (const Case& c : cases) EXPECT_EQ(MarkdownPreviewTextView::inset(c.body, c.width), c.inset) << c.body << " " << c.width;

    MarkdownPreviewTextView view;
    // Adds what the view spends outside its viewport, so that the viewport itself is about 1000
    // wide.
    view.resize(1000 + view.width() - view.viewport()->width(), 400);
    view.show();
    const double wide = view.currentInset().side;
    view.resize(600, 400);
    EXPECT_LT(view.currentInset().side, wide) << "a new size refits at once";
    EXPECT_EQ(view.currentInset().top, 13);
}

// Quote bars and heading rules are painted beside and under their blocks, far down a long text
// as at its top, and nothing is painted where there is no box.
TEST(MarkdownPreviewTextView, PaintsQuoteBarsAndRulesWhereTheirBlocksAre) {
    std::string text;
    for (int n = 0; n < 400; ++n) text += "## Part " + std::to_string(n) + "\n\nplain " + std::to_string(n) + "\n\n> quote " + std::to_string(n) + "\n\n";
    const MarkdownPreviewText style = styleOf();
    const auto out = style.build(MarkdownPreview::parsing(text));
    MarkdownPreviewTextView view;
    view.resize(800, 500);
    view.show();
    // The inset is set before the layout is turned on, so the first layout already has the column
    // it will be shown in.
    MarkdownPreviewTextView::fitInset(*out.document, style.bodySize(), view.viewport()->width(), 0);
    out.document->setLayoutEnabled(true);
    // out is declared above view, so the document outlives the view that was handed its raw
    // pointer.
    view.setDocument(out.document.get());
    const PreviewBoxes& boxes = *PreviewBoxes::of(*out.document);
    const double left = view.currentInset().side;
    for (const int n : {0, 200, 399}) {
        SCOPED_TRACE(n);
        const QTextBlock quote = blockWith(*out.document, "quote " + QString::number(n));
        const QTextBlock heading = blockWith(*out.document, "Part " + QString::number(n));
        const QTextBlock plain = blockWith(*out.document, "plain " + QString::number(n));
        auto& layout = *out.document->documentLayout();
        const QRectF quoteRect = layout.blockBoundingRect(quote);
        // Puts the heading 20 pixels below the top. Near the end of the text the scroll bar stops
        // earlier, so the value it took is read back and used for the pixels.
        view.verticalScrollBar()->setValue(int(layout.blockBoundingRect(heading).top()) - 20);
        const int scrolled = view.verticalScrollBar()->value();
        const QImage shown = view.viewport()->grab().toImage();
        const auto at = [&](double x, double y) { return shown.pixelColor(int(x), int(y) - scrolled).rgb(); };
        const QRgb background = at(left + 300, layout.blockBoundingRect(plain).bottom() + 2);
        EXPECT_NE(at(left + 1, quoteRect.center().y()), background) << "the bar beside the quote";
        // One bar's width past the first sample the bar has ended. The last box of the outermost
        // level is a quote in this text, and its width stands for the other quotes too.
        EXPECT_EQ(at(left + 1 + boxes.levels[0].back().width, quoteRect.center().y()), background) << "as wide as it is";
        EXPECT_EQ(at(left + 1, layout.blockBoundingRect(plain).bottom() + 2), background) << "no bar above the quote";
        // The rule: somewhere in the room under the heading, the width of the column.
        const QRectF headingRect = layout.blockBoundingRect(heading);
        std::optional<int> ruled;
        for (int y = int(headingRect.bottom()); y < int(layout.blockBoundingRect(plain).top()); ++y) {
            // Both ends of the column must show the same colour other than the background, so a
            // mark at one end does not pass for a rule.
            if (at(left + 1, y) != background && at(view.viewport()->width() - left - 2, y) == at(left + 1, y)) ruled = y;
        }
        EXPECT_TRUE(ruled.has_value()) << "the heading's rule";
    }
}

}  // namespace
}  // namespace kestrow
