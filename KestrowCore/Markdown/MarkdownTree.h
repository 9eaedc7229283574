#pragma once

#include "KestrowCore/Markdown/MarkdownTreeMemory.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct cmark_node;

// A thin layer over cmark-gfm's document tree, shared by the highlighter and the preview reader:
// the parse with the table, strikethrough and task-list extensions (no smart punctuation, source
// positions kept), the kinds of nodes this code tells apart, and a node's source range.
namespace kestrow {

// The bytes both cmark-gfm and the line table read. Ill-formed UTF-8 and NUL bytes become U+FFFD:
// cmark-gfm counts its columns after it has replaced NUL, and the editor's text already holds
// U+FFFD for ill-formed bytes, so columns and UTF-16 offsets agree only over these bytes.
std::string markdownSource(std::string_view text);

enum class MarkdownNodeKind : std::uint8_t {
    document, blockQuote, list, item, codeBlock, htmlBlock, paragraph, heading, thematicBreak,
    table, tableRow, tableCell, text, softBreak, lineBreak, code, htmlInline, emphasis, strong,
    strikethrough, link, image, other,
};

// A position of the tree: line from 1, column from 1 in UTF-8 bytes of that line.
struct MarkdownPosition {
    std::int64_t line = 0;
    std::int64_t column = 0;
};

// A node's source range; the end lies just past the node's last byte.
struct MarkdownSourceRange {
    MarkdownPosition start;
    MarkdownPosition end;
};

class MarkdownTree {
public:
    // Parses `source` (already passed through markdownSource).
    explicit MarkdownTree(std::string_view source);
    ~MarkdownTree();
    MarkdownTree(const MarkdownTree&) = delete;
    MarkdownTree& operator=(const MarkdownTree&) = delete;

    cmark_node* document() const { return document_; }
    // The tree's memory: a reader that asks for literals (which cmark-gfm copies out on the
    // first asking) makes it current while it reads.
    MarkdownTreeMemory& memory() const { return *memory_; }

    static MarkdownNodeKind kind(cmark_node* node);
    // None when cmark-gfm gives the node no position (start line or column below 1, end line
    // below 1 or end column below 0).
    static std::optional<MarkdownSourceRange> range(cmark_node* node);
    // Whether a list item carries a task box, and whether it is ticked.
    static bool hasTaskBox(cmark_node* item);
    static bool isTicked(cmark_node* item);
    // A link whose only child is a text equal to its destination.
    static bool isAutolink(cmark_node* link);
    static std::string literal(cmark_node* node);
    // The literal in place; valid while the tree lives and the node is unchanged.
    static std::string_view literalView(cmark_node* node);
    // A link's destination or an image's source; none when missing or empty.
    static std::optional<std::string> destination(cmark_node* node);

private:
    std::unique_ptr<MarkdownTreeMemory> memory_;
    cmark_node* document_ = nullptr;
};

}  // namespace kestrow
