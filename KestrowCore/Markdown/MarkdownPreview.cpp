/*
 * Turns a Markdown text into the preview's block model and gathers the image sources that model
 * holds. parsing first converts the text with markdownSource, and the later steps work on that
 * string, so bounds, front matter and line numbers refer to the same text. A source over the
 * bounds goes to sourceOnly. Any other is parsed into a tree and read into blocks, with the front
 * matter put back at the front.
 */
#include "KestrowCore/Markdown/MarkdownPreview.h"

#include "KestrowCore/Markdown/MarkdownBound.h"
#include "KestrowCore/Markdown/MarkdownPreviewReader.h"
#include "KestrowCore/Markdown/MarkdownTree.h"

namespace kestrow {

// Defaulted here and not in the class, because Item, List and Quote hold Blocks and Block is only
// declared at that point in the header.
bool MarkdownPreview::Item::operator==(const Item&) const = default;
bool MarkdownPreview::List::operator==(const List&) const = default;
bool MarkdownPreview::Quote::operator==(const Quote&) const = default;
bool MarkdownPreview::Block::operator==(const Block&) const = default;

MarkdownPreview::Block::Block(Kind kind, Lines lines) : kind(std::move(kind)), lines(lines) {}

namespace {

// CR LF counts once, at its LF: "a\r\nb" gives 2, and so does "a\n", whose last line is empty. An
// empty text has 1 line.
std::int64_t lineCountOf(std::string_view text) {
    std::int64_t lines = 1;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\n' || (text[at] == '\r' && (at + 1 == text.size() || text[at + 1] != '\n'))) ++lines;
    }
    return lines;
}

}  // namespace

MarkdownPreview MarkdownPreview::sourceOnly(std::string source) {
    // Counted before the source is moved into the code block below.
    const std::int64_t lines = lineCountOf(source);
    Blocks blocks;
    blocks.emplace_back(Paragraph{{Run{std::string(MarkdownBound::note), Style{Style::emphasis}, std::nullopt, std::nullopt}}},
                        Lines{1, 1});
    blocks.emplace_back(Code{std::nullopt, std::move(source)}, Lines{1, lines});
    return MarkdownPreview(std::move(blocks));
}

MarkdownPreview MarkdownPreview::parsing(std::string_view text) {
    std::string source = markdownSource(text);
    if (!MarkdownBound::isWithin(source)) return sourceOnly(std::move(source));
    // Only a text that starts with "---" can hold front matter; any other is parsed as it is.
    FrontMatterSplit split = source.starts_with("---") ? splitFrontMatter(source) : FrontMatterSplit{std::nullopt, std::move(source)};
    // Front matter lines are blank in split.rest but still there, so the tree's line numbers
    // already match the whole text and need no offset.
    const MarkdownTree tree(split.rest);
    const MarkdownTreeMemory::Using reading(tree.memory());
    Blocks blocks = MarkdownPreviewReader().blocks(tree.document(), Lines{1, 1});
    if (split.front) {
        blocks.insert(blocks.begin(), Block(FrontMatter{std::move(split.front->text)}, split.front->lines));
    }
    return MarkdownPreview(std::move(blocks));
}

std::set<std::string> MarkdownPreview::imageSources() const {
    std::set<std::string> sources;
    const auto collect = [&sources](const Runs& runs) {
        for (const auto& run : runs) {
            if (run.image) {
                sources.insert(run.image->source);
            }
        }
    };
    // A work list replaces recursion into quotes and lists. Its pointers stay valid because the
    // model is not changed here, and the visiting order does not matter since the result is a
    // sorted set.
    std::vector<const Blocks*> pending{&blocks};
    while (!pending.empty()) {
        const Blocks* next = pending.back();
        pending.pop_back();
        for (const auto& block : *next) {
            if (const auto* paragraph = std::get_if<Paragraph>(&block.kind)) {
                collect(paragraph->runs);
            } else if (const auto* heading = std::get_if<Heading>(&block.kind)) {
                collect(heading->runs);
            } else if (const auto* quote = std::get_if<Quote>(&block.kind)) {
                pending.push_back(&quote->blocks);
            } else if (const auto* list = std::get_if<List>(&block.kind)) {
                for (const auto& item : list->items) {
                    pending.push_back(&item.blocks);
                }
            } else if (const auto* table = std::get_if<Table>(&block.kind)) {
                for (const auto& cell : table->head) {
                    collect(cell);
                }
                for (const auto& row : table->rows) {
                    for (const auto& cell : row) {
                        collect(cell);
                    }
                }
            }
        }
    }
    return sources;
}

}  // namespace kestrow
