/*
 * Reads a cmark-gfm tree into the preview's blocks. blocks and items recurse through quotes and
 * lists down to the nesting limit, below which flatten lifts the content out; both routes build
 * the other blocks with leafBlock. Inline content goes through runs to collect, which tracks style
 * and link and joins neighbouring runs that match. The anchor tables are shared by all headings a
 * reader meets, so one reader serves one document and must meet its headings in document order.
 */
#include "KestrowCore/Markdown/MarkdownPreviewReader.h"

#include "KestrowBase/Text.h"
#include "KestrowCore/Markdown/MarkdownTree.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <forward_list>

namespace kestrow {

namespace {

using Preview = MarkdownPreview;

bool isLineBreakRun(const Preview::Run& run) {
    return run.text == Preview::lineBreak;
}

Preview::Run lineBreakRun(Preview::Style style, const std::optional<std::string>& link) {
    return Preview::Run{std::string(Preview::lineBreak), style, link, std::nullopt};
}

// Walks the subtree below `root` with cmark-gfm's iterator; `visit` gets each node on entering
// and on leaving (leaves are only entered) and returns false to skip a node's children.
template <class Visit>
void iterate(cmark_node* root, Visit&& visit) {
    cmark_iter* iter = cmark_iter_new(root);
    for (cmark_event_type event = cmark_iter_next(iter); event != CMARK_EVENT_DONE; event = cmark_iter_next(iter)) {
        cmark_node* node = cmark_iter_get_node(iter);
        // After the reset the loop steps past the node's exit event, so a node whose visit
        // returned false is never reported as left. Visitors that push state on entering rely on
        // this. The root is not reported at all, and the result of a leaving visit is ignored.
        if (node != root && !visit(node, event == CMARK_EVENT_ENTER) && event == CMARK_EVENT_ENTER) {
            cmark_iter_reset(iter, node, CMARK_EVENT_EXIT);
        }
    }
    cmark_iter_free(iter);
}

// Matches the node types for which cmark's iterator sends no exit event. collect pushes a frame
// for other unknown nodes, so a wrong entry here would leave its frames unbalanced.
bool isLeaf(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_TEXT:
    case CMARK_NODE_SOFTBREAK:
    case CMARK_NODE_LINEBREAK:
    case CMARK_NODE_CODE:
    case CMARK_NODE_HTML_INLINE:
    case CMARK_NODE_CODE_BLOCK:
    case CMARK_NODE_HTML_BLOCK:
    case CMARK_NODE_THEMATIC_BREAK: return true;
    default: return false;
    }
}

// The text shown for an image. Emphasis and links inside add just their text, while code keeps its
// backticks: "a `b`" stays as written.
std::string plainText(cmark_node* image) {
    std::string text;
    iterate(image, [&text](cmark_node* node, bool entering) {
        if (!entering) {
            return true;
        }
        switch (MarkdownTree::kind(node)) {
        case MarkdownNodeKind::text:
        case MarkdownNodeKind::htmlInline: text += MarkdownTree::literal(node); break;
        case MarkdownNodeKind::code: text += "`" + MarkdownTree::literal(node) + "`"; break;
        case MarkdownNodeKind::softBreak: text += ' '; break;
        case MarkdownNodeKind::lineBreak: text += '\n'; break;
        default: break;
        }
        return true;
    });
    return text;
}

// "a<!--x-->b" gives "ab": the opener is at 1, the closer at 6, and 9 characters are removed. A
// comment that is not closed drops everything after its opener.
std::string withoutComments(std::string_view raw) {
    std::string kept;
    while (true) {
        const std::size_t open = raw.find("<!--");
        if (open == std::string_view::npos) {
            kept += raw;
            break;
        }
        kept += raw.substr(0, open);
        // Searching starts behind the opener, so its own dashes cannot serve as the closer.
        const std::size_t close = raw.find("-->", open + 4);
        if (close == std::string_view::npos) {
            break;
        }
        raw.remove_prefix(close + 3);
    }
    return kept;
}

std::string trimmedSpacesAndTabs(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    // For "  c++ " the first kept character is at 2 and the last at 4, which makes a length of 3.
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

Preview::Code codeOf(cmark_node* node) {
    std::string text = MarkdownTree::literal(node);
    // Removes one line ending only: "x\n\n" becomes "x\n", so blank lines at the end of the code
    // stay visible.
    if (text.ends_with('\n')) {
        text.pop_back();
        // A CR LF ending goes as one break.
        if (text.ends_with('\r')) {
            text.pop_back();
        }
    }
    const char* info = cmark_node_get_fence_info(node);
    std::string language = trimmedSpacesAndTabs(info == nullptr ? "" : info);
    // An indented block or a fence without an info string has no language. Otherwise the whole
    // trimmed info string is kept, not just its first word.
    return Preview::Code{language.empty() ? std::nullopt : std::optional(std::move(language)), std::move(text)};
}

}  // namespace

std::optional<Preview::Lines> MarkdownPreviewReader::lines(cmark_node* node) {
    const auto range = MarkdownTree::range(node);
    if (!range) {
        return std::nullopt;
    }
    const std::int64_t first = range->start.line;
    std::int64_t last = range->end.column < 2 ? range->end.line - 1 : range->end.line;
    return Preview::Lines{first, std::max(last, first)};
}

// Children without a range of their own take the lines of the nearest container that has them,
// handed down as fallback.
Preview::Blocks MarkdownPreviewReader::blocks(cmark_node* container, Preview::Lines fallback, int depth) {
    Preview::Blocks result;
    for (cmark_node* child = cmark_node_first_child(container); child != nullptr; child = cmark_node_next(child)) {
        const Preview::Lines childLines = lines(child).value_or(fallback);
        const MarkdownNodeKind kind = MarkdownTree::kind(child);
        const bool nests = kind == MarkdownNodeKind::blockQuote || kind == MarkdownNodeKind::list;
        // Checked before recursing, since each level of quotes and lists uses stack. Flattened
        // blocks land in this same result, between their siblings.
        if (nests && depth >= Preview::nestingLimit) {
            flatten(child, childLines, result);
        } else if (kind == MarkdownNodeKind::blockQuote) {
            result.emplace_back(Preview::Quote{blocks(child, childLines, depth + 1)}, childLines);
        } else if (kind == MarkdownNodeKind::list) {
            std::optional<std::int64_t> start;
            if (cmark_node_get_list_type(child) == CMARK_ORDERED_LIST) {
                // A bullet list keeps no start, which is what tells it from an ordered list that
                // starts at 0.
                start = std::max(cmark_node_get_list_start(child), 0);
            }
            result.emplace_back(Preview::List{start, items(child, childLines, depth + 1)}, childLines);
        } else if (auto leaf = leafBlock(child, childLines)) {
            // Headings, paragraphs and tables are excluded because they hold inline content or
            // rows, not blocks. A paragraph that leafBlock dropped as empty must not be walked
            // again.
            result.push_back(std::move(*leaf));
        } else if (!isLeaf(child) && kind != MarkdownNodeKind::heading && kind != MarkdownNodeKind::paragraph
                   && kind != MarkdownNodeKind::table) {
            // A kind of its own that holds blocks: its blocks take its place, flat.
            flatten(child, childLines, result);
        }
    }
    return result;
}

// The depth is passed on unchanged, as blocks already counted the list. An item without a task box
// leaves checked unset, which differs from an unticked box.
std::vector<Preview::Item> MarkdownPreviewReader::items(cmark_node* list, Preview::Lines fallback, int depth) {
    std::vector<Preview::Item> result;
    for (cmark_node* item = cmark_node_first_child(list); item != nullptr; item = cmark_node_next(item)) {
        std::optional<bool> checked;
        if (MarkdownTree::hasTaskBox(item)) {
            checked = MarkdownTree::isTicked(item);
        }
        result.push_back(Preview::Item{checked, blocks(item, lines(item).value_or(fallback), depth)});
    }
    return result;
}

// None means that there is nothing to show or that the node is not one of these kinds. Call it
// once per heading, because every call takes a new anchor.
std::optional<Preview::Block> MarkdownPreviewReader::leafBlock(cmark_node* node, Preview::Lines lines) {
    switch (MarkdownTree::kind(node)) {
    case MarkdownNodeKind::heading: {
        Preview::Runs headingRuns = runs(node);
        // Must come before the runs are moved into the heading.
        std::string name = anchor(headingRuns);
        return Preview::Block(Preview::Heading{cmark_node_get_heading_level(node), std::move(headingRuns), std::move(name)}, lines);
    }
    case MarkdownNodeKind::paragraph: {
        Preview::Runs paragraphRuns = runs(node);
        // Happens when a paragraph holds nothing but comments or line breaks. An empty heading is
        // kept.
        if (paragraphRuns.empty()) {
            return std::nullopt;
        }
        return Preview::Block(Preview::Paragraph{std::move(paragraphRuns)}, lines);
    }
    case MarkdownNodeKind::codeBlock: return Preview::Block(codeOf(node), lines);
    case MarkdownNodeKind::thematicBreak: return Preview::Block(Preview::Rule{}, lines);
    case MarkdownNodeKind::table: return Preview::Block(table(node), lines);
    case MarkdownNodeKind::htmlBlock: {
        std::string kept = text::trimmed(withoutComments(MarkdownTree::literal(node)));
        if (kept.empty()) {
            return std::nullopt;
        }
        return Preview::Block(Preview::HTML{std::move(kept)}, lines);
    }
    default: return std::nullopt;
    }
}

// Walks with the iterator instead of recursion, so its stack use does not grow with the depth of
// the tree. Quotes, lists and items are passed through and leave no trace, while their inner
// blocks are added in document order.
void MarkdownPreviewReader::flatten(cmark_node* container, Preview::Lines fallback, Preview::Blocks& into) {
    iterate(container, [&](cmark_node* node, bool entering) {
        if (!entering) {
            return true;
        }
        switch (MarkdownTree::kind(node)) {
        case MarkdownNodeKind::heading:
        case MarkdownNodeKind::paragraph:
        case MarkdownNodeKind::codeBlock:
        case MarkdownNodeKind::thematicBreak:
        case MarkdownNodeKind::table:
        case MarkdownNodeKind::htmlBlock:
            if (auto leaf = leafBlock(node, lines(node).value_or(fallback))) {
                into.push_back(std::move(*leaf));
            }
            // The block is already read in full, so its children are skipped.
            return false;
        default: return true;
        }
    });
}

// Headings "Setup", "Setup" and "Setup 1" get "setup", "setup-1" and "setup-1-1". The third has
// its own base "setup-1" with count 0, finds that name taken and moves on to number 1.
std::string MarkdownPreviewReader::anchor(const Preview::Runs& runs) {
    std::string joined;
    for (const auto& run : runs) {
        joined += run.text;
    }
    const std::string base = Preview::slug(joined);
    // A base seen for the first time starts at 0. The reference writes the new count straight back
    // into the table.
    std::int64_t& count = anchorCounts_[base];
    std::string name = count == 0 ? base : base + "-" + std::to_string(count);
    // An anchor another heading already holds (as "Setup 1" after two "Setup") is numbered on.
    while (anchorsGiven_.contains(name)) {
        ++count;
        name = base + "-" + std::to_string(count);
    }
    // Counts the name just given, so the next heading with this base starts at the following
    // number and not from the beginning.
    ++count;
    anchorsGiven_.insert(name);
    return name;
}

// Line breaks at either end are cut, as they would show as empty lines. If there is nothing else,
// the result is empty.
Preview::Runs MarkdownPreviewReader::runs(cmark_node* node) {
    Preview::Runs result;
    collect(node, Preview::Style{}, std::nullopt, result);
    const auto first = std::find_if_not(result.begin(), result.end(), isLineBreakRun);
    result.erase(result.begin(), first);
    while (!result.empty() && isLineBreakRun(result.back())) {
        result.pop_back();
    }
    return result;
}

void MarkdownPreviewReader::collect(cmark_node* root, Preview::Style style, const std::optional<std::string>& link,
                                    Preview::Runs& into) {
    // Frames point at their link, so entering emphasis inside a link copies no text; a list keeps
    // the links of the links entered where they are, and costs nothing in the many runs that
    // have none.
    struct Frame {
        Preview::Style style;
        const std::optional<std::string>* link;
    };
    // push_front does not move existing elements, so the pointers held by frames stay valid; a
    // vector could move them when it grows.
    std::forward_list<std::optional<std::string>> links;
    // The bottom frame carries the caller's style and link. It is never popped, because iterate
    // does not report the root.
    std::vector<Frame> frames{{style, &link}};
    iterate(root, [&](cmark_node* node, bool entering) {
        if (!entering) {
            // Correct only while each node that gets an exit event has pushed exactly one frame on
            // entering. A new case for a node with children must do so too, or return false.
            frames.pop_back();
            return true;
        }
        const Frame top = frames.back();
        switch (MarkdownTree::kind(node)) {
        case MarkdownNodeKind::text: appendText(MarkdownTree::literalView(node), top.style, *top.link, into); return true;
        case MarkdownNodeKind::softBreak: appendText(" ", top.style, *top.link, into); return true;
        case MarkdownNodeKind::lineBreak: append(lineBreakRun(top.style, *top.link), into); return true;
        case MarkdownNodeKind::code: appendText(MarkdownTree::literalView(node), top.style.with(Preview::Style::code), *top.link, into); return true;
        case MarkdownNodeKind::htmlInline: {
            const std::string_view raw = MarkdownTree::literalView(node);
            // A break tag acts like a Markdown line break, comments vanish, and any other inline
            // tag is shown as text in the html style.
            if (isLineBreakTag(raw)) {
                append(lineBreakRun(top.style, *top.link), into);
            } else if (!raw.starts_with("<!--")) {
                appendText(raw, top.style.with(Preview::Style::html), *top.link, into);
            }
            return true;
        }
        case MarkdownNodeKind::image: {
            // The image's children are turned into its text here and then skipped, so they do not
            // appear a second time as runs. Without a destination only that text remains, as an
            // ordinary run.
            Preview::Run run{plainText(node), top.style, *top.link, std::nullopt};
            if (auto source = MarkdownTree::destination(node)) {
                const char* title = cmark_node_get_title(node);
                run.image = Preview::Image{std::move(*source), title == nullptr || *title == '\0' ? std::nullopt : std::optional<std::string>(title)};
            }
            append(std::move(run), into);
            return false;
        }
        case MarkdownNodeKind::emphasis: frames.push_back({top.style.with(Preview::Style::emphasis), top.link}); return true;
        case MarkdownNodeKind::strong: frames.push_back({top.style.with(Preview::Style::strong), top.link}); return true;
        case MarkdownNodeKind::strikethrough: frames.push_back({top.style.with(Preview::Style::strikethrough), top.link}); return true;
        case MarkdownNodeKind::link:
            if (auto destination = MarkdownTree::destination(node)) {
                links.push_front(std::move(destination));
                frames.push_back({top.style, &links.front()});
            } else {
                // A link without a destination keeps the link around it, if any, but still needs a
                // frame for its exit event.
                frames.push_back(top);
            }
            return true;
        default:
            // Unknown containers pass style and link on to their children; unknown leaves push
            // nothing, as they are never left.
            if (!isLeaf(node)) {
                frames.push_back(top);
            }
            return true;
        }
    });
}

// Takes a view so that text joining the last run is copied once. "a", a soft break and "b" in one
// style and link become the single run "a b".
void MarkdownPreviewReader::appendText(std::string_view text, Preview::Style style, const std::optional<std::string>& link,
                                       Preview::Runs& into) {
    if (text.empty()) {
        return;
    }
    if (!into.empty()) {
        Preview::Run& last = into.back();
        // Image runs and line breaks stay on their own: a break is recognised by its whole text,
        // so joining anything to it would hide it.
        if (!last.image && last.style == style && last.link == link && !isLineBreakRun(last) && text != Preview::lineBreak) {
            last.text += text;
            return;
        }
    }
    into.push_back(Preview::Run{std::string(text), style, link, std::nullopt});
}

void MarkdownPreviewReader::append(Preview::Run run, Preview::Runs& into) {
    // An image with empty text is kept, as its source still has to be shown.
    if (run.text.empty() && !run.image) {
        return;
    }
    if (!into.empty()) {
        Preview::Run& last = into.back();
        if (!last.image && !run.image && last.style == run.style && last.link == run.link && !isLineBreakRun(last)
            && !isLineBreakRun(run)) {
            last.text += run.text;
            return;
        }
    }
    into.push_back(std::move(run));
}

// Ignores case and spaces, so "<BR />" becomes "<br/>" and matches. A tag with attributes does
// not.
bool MarkdownPreviewReader::isLineBreakTag(std::string_view raw) {
    std::string compact;
    for (const char c : raw) {
        if (c != ' ') {
            compact += text::asciiLowered(c);
        }
    }
    return compact == "<br>" || compact == "<br/>";
}

// Every row gets exactly as many cells as the table has columns. With 3 columns, a row of 2 cells
// gains an empty one, and a fourth cell would be dropped.
Preview::Table MarkdownPreviewReader::table(cmark_node* node) {
    Preview::Table result;
    const std::size_t columns = cmark_gfm_extensions_get_table_columns(node);
    const std::uint8_t* alignments = cmark_gfm_extensions_get_table_alignments(node);
    for (std::size_t column = 0; column < columns; ++column) {
        // The extension gives each alignment as a letter; a column without one stays unset, which
        // differs from an explicit left.
        const std::uint8_t alignment = alignments == nullptr ? 0 : alignments[column];
        if (alignment == 'l') {
            result.alignments.emplace_back(Preview::Table::Alignment::left);
        } else if (alignment == 'c') {
            result.alignments.emplace_back(Preview::Table::Alignment::center);
        } else if (alignment == 'r') {
            result.alignments.emplace_back(Preview::Table::Alignment::right);
        } else {
            result.alignments.emplace_back(std::nullopt);
        }
    }
    const auto cells = [columns](cmark_node* row) {
        std::vector<Preview::Runs> read;
        for (cmark_node* cell = cmark_node_first_child(row); cell != nullptr && read.size() < columns; cell = cmark_node_next(cell)) {
            read.push_back(runs(cell));
        }
        read.resize(columns);
        return read;
    };
    bool headRead = false;
    for (cmark_node* row = cmark_node_first_child(node); row != nullptr; row = cmark_node_next(row)) {
        // Only the first header row becomes the head; any further one is kept among the rows.
        if (!headRead && cmark_gfm_extensions_get_table_row_is_header(row)) {
            result.head = cells(row);
            headRead = true;
        } else {
            result.rows.push_back(cells(row));
        }
    }
    if (!headRead) {
        // Without a header row the head still has one empty cell per column, so its width matches
        // the rows.
        result.head.resize(columns);
    }
    return result;
}

}  // namespace kestrow
