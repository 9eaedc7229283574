// Documents nested far deeper than anyone writes: the walks must not exhaust the stack (these run
// under AddressSanitizer, whose frames are larger), and the preview keeps the deepest content.

#include "KestrowCore/Markdown/MarkdownHighlighter.h"
#include "KestrowCore/Markdown/MarkdownPreview.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using Preview = MarkdownPreview;

std::string repeated(std::string_view piece, std::size_t count) {
    std::string text;
    text.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

struct Shape {
    // The greatest number of quotes and list items around any block; 0 when there are none.
    int depth = 0;
    std::vector<std::string> paragraphTexts;
};

// How deep quotes and lists nest, and the paragraphs' texts, without recursing.
Shape shapeOf(const Preview& preview) {
    Shape shape;
    // Each entry is a list of blocks with the number of containers around it. The pointers lead
    // into the preview, which stays unchanged during the walk. Keeping the stack in a vector means
    // deep input cannot exhaust the call stack in the test itself.
    std::vector<std::pair<const Preview::Blocks*, int>> pending{{&preview.blocks, 0}};
    while (!pending.empty()) {
        // The pair is copied, because the entry it came from is gone after pop_back and the vector
        // may move when more is added.
        const auto [blocks, depth] = pending.back();
        pending.pop_back();
        shape.depth = std::max(shape.depth, depth);
        for (const auto& block : *blocks) {
            if (const auto* quote = std::get_if<Preview::Quote>(&block.kind)) {
                pending.emplace_back(&quote->blocks, depth + 1);
            } else if (const auto* list = std::get_if<Preview::List>(&block.kind)) {
                for (const auto& item : list->items) {
                    // A list and its item count as one level together, so "- > " adds two levels.
                    pending.emplace_back(&item.blocks, depth + 1);
                }
            } else if (const auto* paragraph = std::get_if<Preview::Paragraph>(&block.kind)) {
                for (const auto& run : paragraph->runs) {
                    shape.paragraphTexts.push_back(run.text);
                }
            }
        }
    }
    return shape;
}

TEST(MarkdownDeepNestingTests, deepQuotesAndListsStopNestingAndKeepTheirText) {
    // Each case asks for 120 levels; the mixed one gets there with 60 repeats of two.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"quotes", repeated(">", 120) + " deepest"},
        {"lists", repeated("- ", 120) + "deepest"},
        {"quotes in lists", repeated("- > ", 60) + "deepest"},
    };
    for (const auto& [name, text] : cases) {
        const auto spans = MarkdownHighlighter::spans(text);
        EXPECT_FALSE(spans.empty()) << name;
        const Shape shape = shapeOf(Preview::parsing(text));
        // Reaching exactly the limit while the single text survives shows that the extra levels
        // are dropped but not what they hold.
        EXPECT_EQ(shape.depth, Preview::nestingLimit) << name;
        EXPECT_EQ(shape.paragraphTexts, (std::vector<std::string>{"deepest"})) << name;
    }
}

TEST(MarkdownDeepNestingTests, nestingBeyondWhatTheParserTakesShowsAsSource) {
    for (const std::string& text : {repeated(">", 262'003) + " deepest", repeated("- ", 131'000) + "deepest"}) {
        EXPECT_TRUE(MarkdownHighlighter::spans(text).empty());
        const auto preview = Preview::parsing(text);
        ASSERT_EQ(preview.blocks.size(), 2U);
        // The second block holds the source as code, where a parsed text would give a quote or a
        // list.
        EXPECT_TRUE(std::holds_alternative<Preview::Code>(preview.blocks[1].kind));
    }
}

TEST(MarkdownDeepNestingTests, deepInlineMarkupIsReadWithoutRecursion) {
    // The blank line splits this into two paragraphs: emphasis opened 50,000 times and then closed
    // as often, and links nested in 100,000 brackets.
    const std::string text = repeated("*a ", 50'000) + repeated("a*", 50'000) + "\n\n" + repeated("[", 100'000) + "x" + repeated("](u)", 100'000);
    EXPECT_FALSE(MarkdownHighlighter::spans(text).empty());
    const auto preview = Preview::parsing(text);
    // The fallback to source also has two blocks, so the count alone proves nothing; the kind of
    // the second block tells the two apart.
    ASSERT_EQ(preview.blocks.size(), 2U);
    EXPECT_TRUE(std::holds_alternative<Preview::Paragraph>(preview.blocks[0].kind));
    EXPECT_TRUE(std::holds_alternative<Preview::Paragraph>(preview.blocks[1].kind));
}

}  // namespace
}  // namespace kestrow
