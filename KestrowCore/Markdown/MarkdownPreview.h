#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrow {

// The preview's document model: blocks with the source lines they came from, holding styled
// runs, lists, tables and the front matter. Built once from a text, then only read; safe to hand
// between threads.
class MarkdownPreview {
public:
    // The largest text, in UTF-16 code units, that the preview parses (inclusive); the parse
    // itself does not check it.
    static constexpr std::int64_t sizeLimit = 1'048'576;
    // The text of a run that stands for a line break inside a paragraph: U+2028.
    static constexpr std::string_view lineBreak = "\xE2\x80\xA8";
    // Quotes and lists nest at most this deep; content below is lifted into the deepest
    // container, so nothing that walks the model can exhaust a thread's stack.
    static constexpr int nestingLimit = 64;

    // Closed range of 1-based line numbers of the whole text, front matter included.
    struct Lines {
        std::int64_t first = 1;
        std::int64_t last = 1;
        bool operator==(const Lines&) const = default;
    };

    struct Style {
        static constexpr std::int64_t strong = 1;
        static constexpr std::int64_t emphasis = 2;
        static constexpr std::int64_t strikethrough = 4;
        static constexpr std::int64_t code = 8;
        static constexpr std::int64_t html = 16;
        std::int64_t rawValue = 0;
        bool contains(std::int64_t member) const { return (rawValue & member) == member; }
        Style with(std::int64_t member) const { return Style{rawValue | member}; }
        bool operator==(const Style&) const = default;
    };

    struct Image {
        std::string source;
        std::optional<std::string> title;
        bool operator==(const Image&) const = default;
    };

    struct Run {
        std::string text;
        Style style;
        std::optional<std::string> link;
        std::optional<Image> image;
        bool operator==(const Run&) const = default;
    };
    using Runs = std::vector<Run>;

    struct Block;
    using Blocks = std::vector<Block>;

    struct Item {
        std::optional<bool> checked;
        Blocks blocks;
        bool operator==(const Item&) const;
    };

    struct List {
        std::optional<std::int64_t> start;
        std::vector<Item> items;
        bool operator==(const List&) const;
    };

    struct Table {
        enum class Alignment : std::uint8_t { left, center, right };
        std::vector<std::optional<Alignment>> alignments;
        std::vector<Runs> head;
        std::vector<std::vector<Runs>> rows;
        bool operator==(const Table&) const = default;
    };

    struct Paragraph {
        Runs runs;
        bool operator==(const Paragraph&) const = default;
    };
    struct Heading {
        std::int64_t level = 1;
        Runs runs;
        std::string anchor;
        bool operator==(const Heading&) const = default;
    };
    struct Code {
        std::optional<std::string> language;
        std::string text;
        bool operator==(const Code&) const = default;
    };
    struct Quote {
        Blocks blocks;
        bool operator==(const Quote&) const;
    };
    struct HTML {
        std::string text;
        bool operator==(const HTML&) const = default;
    };
    struct FrontMatter {
        std::string text;
        bool operator==(const FrontMatter&) const = default;
    };
    struct Rule {
        bool operator==(const Rule&) const = default;
    };

    // In this order.
    using Kind = std::variant<Paragraph, Heading, Code, Quote, List, Table, HTML, FrontMatter, Rule>;

    struct Block {
        Kind kind;
        Lines lines;
        Block(Kind kind, Lines lines);
        bool operator==(const Block&) const;
    };

    struct Front {
        std::string text;
        Lines lines;
        bool operator==(const Front&) const = default;
    };
    struct FrontMatterSplit {
        std::optional<Front> front;
        std::string rest;
    };

    // Parses a UTF-8 Markdown text. A text over the parser's bounds (MarkdownBound) is its note
    // and then the whole source as one code block.
    static MarkdownPreview parsing(std::string_view text);
    static MarkdownPreview sourceOnly(std::string source);
    explicit MarkdownPreview(Blocks blocks) : blocks(std::move(blocks)) {}

    // The source of every image run, each once.
    std::set<std::string> imageSources() const;

    // The absolute path on a machine of the file an image source names, a relative source taken
    // against `folder` (the Markdown file's folder there); none for web and other non-file sources.
    static std::optional<std::string> machineImagePath(std::string_view source, std::string_view folder);
    // The file path an image source names, percent escapes decoded, before it is joined to any
    // folder: absolute or relative; none for web and other non-file sources.
    static std::optional<std::string> imageSourcePath(std::string_view source);
    // UTF-16 offsets at which lines start; CR, LF and CR LF each end a line.
    static std::vector<std::int64_t> lineStarts(std::u16string_view text);
    // The 1-based line that holds `offset`.
    static std::int64_t line(std::int64_t offset, const std::vector<std::int64_t>& starts);
    // A heading's anchor slug: full lower-casing; letters and numbers of any script, "-" and "_"
    // kept; each space a hyphen; everything else dropped.
    static std::string slug(std::string_view text);
    // The front matter between "---" and "---" or "..." lines at the very start, and the text to
    // parse, in which the front matter's lines are blank but keep their line breaks.
    static FrontMatterSplit splitFrontMatter(std::string_view text);
    // The path made absolute with "." and ".." resolved without looking at any file system.
    static std::string lexicallySettled(std::string_view path);

    Blocks blocks;

    bool operator==(const MarkdownPreview&) const = default;
};

}  // namespace kestrow
