#pragma once

#include "KestrowCore/Markdown/MarkdownPreview.h"

#include <map>
#include <set>
#include <string>

struct cmark_node;

namespace kestrow {

// Turns a parsed document into the preview's blocks. Made afresh for each parse: it numbers the
// anchors of that one document. Quotes and lists nest up to MarkdownPreview::nestingLimit; inline
// content and anything below that limit are read with cmark-gfm's iterator, so no depth of the
// tree can exhaust the stack.
class MarkdownPreviewReader {
public:
    using Preview = MarkdownPreview;

    Preview::Blocks blocks(cmark_node* container, Preview::Lines fallback, int depth = 0);

    // The node's own lines; a node that ends at the very start of a line does not own that line.
    static std::optional<Preview::Lines> lines(cmark_node* node);
    // The inline content of a paragraph, heading or table cell, line breaks trimmed at both ends.
    static Preview::Runs runs(cmark_node* node);
    static bool isLineBreakTag(std::string_view raw);

private:
    std::vector<Preview::Item> items(cmark_node* list, Preview::Lines fallback, int depth);
    std::string anchor(const Preview::Runs& runs);
    // Blocks that hold no other blocks; none where the node gives nothing to show.
    std::optional<Preview::Block> leafBlock(cmark_node* node, Preview::Lines lines);
    // Every leaf block below `container`, in document order, without nesting.
    void flatten(cmark_node* container, Preview::Lines fallback, Preview::Blocks& into);

    static void collect(cmark_node* node, Preview::Style style, const std::optional<std::string>& link, Preview::Runs& into);
    static void append(Preview::Run run, Preview::Runs& into);
    // append() of a plain run without building it first.
    static void appendText(std::string_view text, Preview::Style style, const std::optional<std::string>& link, Preview::Runs& into);
    static Preview::Table table(cmark_node* node);

    std::map<std::string, std::int64_t> anchorCounts_;
    std::set<std::string> anchorsGiven_;
};

}  // namespace kestrow
