/*
 * Turns Markdown text into a flat list of highlighted ranges in UTF-16 units, and tells by
 * extension which files count as Markdown. spans() prepares the source, gives up early if it is
 * over the parser's limits, then parses it and builds a LineTable from the same string. SpanWalker
 * goes through the tree once, taking positions from the nodes and reading markers such as fences
 * and bullets from the source bytes. A node's spans come before those of its children and may
 * overlap them.
 */
#include "KestrowCore/Markdown/MarkdownHighlighter.h"

#include "KestrowCore/Markdown/LineTable.h"
#include "KestrowCore/Markdown/MarkdownBound.h"
#include "KestrowCore/Markdown/MarkdownTree.h"

#include <cmark-gfm.h>

#include <algorithm>
#include <cctype>

namespace kestrow::MarkdownHighlighter {

namespace {

using Kind = MarkdownSpan::Kind;

// Walks the tree with cmark-gfm's iterator, never recursing, so nesting of any depth is safe.
class SpanWalker {
public:
    explicit SpanWalker(const LineTable& lines) : lines_(lines) {}

    std::vector<MarkdownSpan> walk(cmark_node* document) {
        cmark_iter* iter = cmark_iter_new(document);
        for (cmark_event_type event = cmark_iter_next(iter); event != CMARK_EVENT_DONE; event = cmark_iter_next(iter)) {
            cmark_node* node = cmark_iter_get_node(iter);
            if (event == CMARK_EVENT_ENTER && node != document && !visit(node)) {
                // Standing at the node's exit, the iterator goes on to the next sibling or the
                // parent, so the children are skipped.
                cmark_iter_reset(iter, node, CMARK_EVENT_EXIT);
            }
        }
        cmark_iter_free(iter);
        return std::move(spans_);
    }

private:
    // Appends the node's spans; false when its children are not walked.
    bool visit(cmark_node* node) {
        const MarkdownNodeKind kind = MarkdownTree::kind(node);
        if (addsNoSpan(kind)) return true;
        const auto range = MarkdownTree::range(node);
        // Kinds that return false are highlighted as a whole: emphasis inside an image's text gets
        // no span, while inside a link's text it does.
        switch (kind) {
        case MarkdownNodeKind::heading:
            addOver(range, Kind::heading, cmark_node_get_heading_level(node));
            if (range) headingMarker(*range);
            return true;
        case MarkdownNodeKind::codeBlock:
            addOver(range, Kind::codeBlock);
            if (range) codeFences(*range);
            return false;
        case MarkdownNodeKind::blockQuote: addOver(range, Kind::blockQuote); return true;
        case MarkdownNodeKind::item:
            if (range) listMarker(*range, MarkdownTree::hasTaskBox(node));
            return true;
        case MarkdownNodeKind::table: tableDelimiter(node); return true;
        case MarkdownNodeKind::emphasis: addOver(range, Kind::emphasis); return true;
        case MarkdownNodeKind::strong: addOver(range, Kind::strong); return true;
        case MarkdownNodeKind::strikethrough: addOver(range, Kind::strikethrough); return true;
        case MarkdownNodeKind::link:
            addOver(range, Kind::link);
            if (range) linkDestination(node, *range);
            return true;
        case MarkdownNodeKind::thematicBreak: addOver(range, Kind::thematicBreak); return false;
        case MarkdownNodeKind::htmlBlock:
        case MarkdownNodeKind::htmlInline: addOver(range, Kind::html); return false;
        case MarkdownNodeKind::code: addOver(range, Kind::inlineCode); return false;
        case MarkdownNodeKind::image: addOver(range, Kind::image); return false;
        default: return true;
        }
    }

    // Text, breaks, paragraphs, lists and table rows and cells add no span of their own; they
    // are most of a tree's nodes, and their ranges are not read.
    static bool addsNoSpan(MarkdownNodeKind kind) {
        switch (kind) {
        case MarkdownNodeKind::text:
        case MarkdownNodeKind::softBreak:
        case MarkdownNodeKind::lineBreak:
        case MarkdownNodeKind::paragraph:
        case MarkdownNodeKind::list:
        case MarkdownNodeKind::tableRow:
        case MarkdownNodeKind::tableCell: return true;
        default: return false;
        }
    }

    void add(std::int64_t location, std::int64_t length, Kind kind, std::int64_t level = 0) {
        // Lengths come from subtracting offsets, so empty and reversed ranges are dropped here for
        // all callers.
        if (length >= 1) {
            spans_.push_back({location, length, kind, level});
        }
    }

    void add(const std::optional<UTF16Range>& range, Kind kind) {
        if (range) add(range->location, range->length, kind);
    }

    void addOver(const std::optional<MarkdownSourceRange>& range, Kind kind, std::int64_t level = 0) {
        if (range) {
            const std::int64_t start = lines_.offset(range->start);
            add(start, lines_.offset(range->end) - start, kind, level);
        }
    }

    // The last line a node covers: a node that ends at the very start of a line does not own it.
    static std::int64_t lastLine(const MarkdownSourceRange& range) {
        return range.end.column < 2 ? range.end.line - 1 : range.end.line;
    }

    void headingMarker(const MarkdownSourceRange& range) {
        const auto bytes = lines_.bytesFromLineOf(range);
        // A heading that opens with "#" is marked over that run, two units for "## Title"; bytes
        // and units agree because the run is ASCII. Any other heading over several lines is the
        // underlined form, where the whole last line is the marker.
        if (!bytes.empty() && bytes.front() == '#') {
            const auto run = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte != '#'; }) - bytes.begin();
            add(lines_.offset(range.start), run, Kind::headingMarker);
        } else if (range.end.line > range.start.line) {
            add(lines_.lineRange(lastLine(range)), Kind::headingMarker);
        }
    }

    static std::span<const std::uint8_t> withoutLeadingSpaces(std::span<const std::uint8_t> bytes) {
        const auto first = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte != ' '; });
        return bytes.subspan(static_cast<std::size_t>(first - bytes.begin()));
    }

    void codeFences(const MarkdownSourceRange& range) {
        const auto opening = withoutLeadingSpaces(lines_.bytesFromLineOf(range));
        // A code block made by indentation has no fence at its start and gets no fence spans.
        if (opening.empty() || (opening.front() != '`' && opening.front() != '~')) {
            return;
        }
        add(lines_.lineRange(range.start.line), Kind::codeFence);
        const std::int64_t last = lastLine(range);
        // The last line counts only if it lies below the opening, or a block of one line would be
        // marked twice. It must also begin with the opening's character, since a block left
        // unclosed ends in ordinary code.
        if (last > range.start.line) {
            const auto closing = withoutLeadingSpaces(lines_.utf8Line(last));
            if (!closing.empty() && closing.front() == opening.front()) {
                add(lines_.lineRange(last), Kind::codeFence);
            }
        }
    }

    void listMarker(const MarkdownSourceRange& range, bool hasTaskBox) {
        const auto bytes = lines_.bytesFromLineOf(range);
        if (bytes.empty()) {
            return;
        }
        std::int64_t marker = 0;
        if (bytes.front() == '-' || bytes.front() == '+' || bytes.front() == '*') {
            marker = 1;
        } else {
            const auto digits = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return !std::isdigit(byte); });
            // The end is tested before the character is read, as the digits may run to the end of
            // the bytes. For "12. x" there are two digits, and the "." makes the marker 3 long.
            if (digits == bytes.begin() || digits == bytes.end() || (*digits != '.' && *digits != ')')) {
                return;
            }
            marker = (digits - bytes.begin()) + 1;
        }
        // The box adds a space and three characters: "- [ ] x" gives 1 + 4 = 5. The cap keeps the
        // marker within the bytes of its line.
        if (hasTaskBox) {
            marker = std::min<std::int64_t>(marker + 4, static_cast<std::int64_t>(bytes.size()));
        }
        add(lines_.offset(range.start), marker, Kind::listMarker);
    }

    void tableDelimiter(cmark_node* table) {
        cmark_node* head = cmark_node_first_child(table);
        if (head == nullptr) {
            return;
        }
        if (const auto range = MarkdownTree::range(head)) {
            add(lines_.lineRange(range->start.line + 1), Kind::tableDelimiter);
        }
    }

    void linkDestination(cmark_node* link, const MarkdownSourceRange& range) {
        const std::int64_t start = lines_.offset(range.start);
        const std::int64_t end = lines_.offset(range.end);
        if (end <= start) {
            return;
        }
        // An autolink has no text apart from its address, so all of it is the destination.
        if (MarkdownTree::isAutolink(link)) {
            add(start, end - start, Kind::linkDestination);
            return;
        }
        std::optional<MarkdownSourceRange> last;
        for (cmark_node* child = cmark_node_first_child(link); child != nullptr; child = cmark_node_next(child)) {
            if (const auto childRange = MarkdownTree::range(child)) {
                last = childRange;
            }
        }
        // The destination is found by counting on from the link's text; with no child range to
        // count from, the link keeps only its own span.
        if (!last || lines_.offset(last->start) >= lines_.offset(last->end)) {
            return;
        }
        // Ends are exclusive, so the last child's end is the "]" and one more unit passes it. In
        // "[ab](u)" the text ends at 3, the destination starts at 4 and the link ends at 7, which
        // marks "(u)".
        const std::int64_t destination = lines_.offset(last->end) + 1;
        if (destination < end) {
            add(destination, end - destination, Kind::linkDestination);
        }
    }

    const LineTable& lines_;
    std::vector<MarkdownSpan> spans_;
};

}  // namespace

// Kept in lower case and without the dot, the form isMarkdown() brings an extension to before it
// looks here.
const std::set<std::string>& markdownExtensions() {
    static const std::set<std::string> extensions{"md", "markdown", "mdown", "mkd", "mdx", "mdc"};
    return extensions;
}

std::vector<MarkdownSpan> spans(std::string_view text) {
    // Everything below is measured on this string: the tree's lines and columns fit the LineTable
    // only if both come from the same bytes.
    const std::string source = markdownSource(text);
    // The check has to come before the tree is built, as that is where the parse happens. A text
    // over a limit gets no spans at all.
    if (!MarkdownBound::isWithin(source)) return {};
    const MarkdownTree tree(source);
    // The literals the walk asks for are copied into the tree's memory, so that the tree is
    // freed with it and not walked.
    const MarkdownTreeMemory::Using reading(tree.memory());
    const LineTable lines(source);
    return SpanWalker(lines).walk(tree.document());
}

bool isMarkdown(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    // The extension includes its dot, so "README" gives nothing and "notes." gives a lone dot;
    // both are turned away. A file named just ".md" has no extension either.
    if (extension.size() < 2) {
        return false;
    }
    extension.erase(0, 1);
    // The parameter is unsigned because std::tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes. "Notes.MD" is looked up as "md".
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return markdownExtensions().contains(extension);
}

}  // namespace kestrow::MarkdownHighlighter
