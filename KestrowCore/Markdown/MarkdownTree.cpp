#include "KestrowCore/Markdown/MarkdownTree.h"

#include "KestrowBase/Text.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstring>
#include <mutex>
#include <stdexcept>

// The extensions library exports its node types, but Debian 12 does not install the headers that
// declare them (table.h and strikethrough.h of cmark-gfm).
extern "C" {
extern cmark_node_type CMARK_NODE_TABLE;
extern cmark_node_type CMARK_NODE_TABLE_ROW;
extern cmark_node_type CMARK_NODE_TABLE_CELL;
extern cmark_node_type CMARK_NODE_STRIKETHROUGH;
}

namespace kestrow {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

void ensureExtensionsRegistered() {
    static std::once_flag once;
    std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

// cmark-gfm adds its extensions' special characters ("~" of strikethrough) to process-wide
// tables as a parse's inlines begin and takes them out as they end, and reads the tables in
// between: two parses at once on two threads change what each other finds. The inline part of a
// parse (cmark_parser_finish) is the only one that touches them, and only one runs at a time.
std::mutex& sharedTablesLock() {
    static std::mutex lock;
    return lock;
}

void attach(cmark_parser* parser, const char* name) {
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
        cmark_parser_attach_syntax_extension(parser, extension);
    }
}

}  // namespace

std::string markdownSource(std::string_view text) {
    std::string valid = text::validUtf8(text);
    if (valid.find('\0') == std::string::npos) {
        return valid;
    }
    std::string source;
    source.reserve(valid.size() + 16);
    for (const char byte : valid) {
        if (byte == '\0') {
            source += kReplacementCharacter;
        } else {
            source += byte;
        }
    }
    return source;
}

MarkdownTree::MarkdownTree(std::string_view source) : memory_(std::make_unique<MarkdownTreeMemory>()) {
    ensureExtensionsRegistered();
    const MarkdownTreeMemory::Using parsing(*memory_);
    cmark_parser* parser = cmark_parser_new_with_mem(CMARK_OPT_SOURCEPOS, MarkdownTreeMemory::allocator());
    if (parser == nullptr) {
        throw std::bad_alloc();
    }
    attach(parser, "table");
    attach(parser, "strikethrough");
    attach(parser, "tasklist");
    cmark_parser_feed(parser, source.data(), source.size());
    {
        const std::lock_guard tables(sharedTablesLock());
        document_ = cmark_parser_finish(parser);
    }
    cmark_parser_free(parser);
    if (document_ == nullptr) {
        throw std::bad_alloc();
    }
}

MarkdownTree::~MarkdownTree() {
    // Every node, literal and extension's data is cut from the tree's memory, which goes with
    // it; only a literal first asked for with no memory current is taken from the heap. Only
    // while one is anywhere is the tree walked to free it (cmark-gfm does so without recursing,
    // so deep documents are safe): on a long text the walk took a tenth of the preview's parse.
    if (MarkdownTreeMemory::anyOnHeap()) cmark_node_free(document_);
}

MarkdownNodeKind MarkdownTree::kind(cmark_node* node) {
    const cmark_node_type type = cmark_node_get_type(node);
    switch (type) {
    case CMARK_NODE_DOCUMENT: return MarkdownNodeKind::document;
    case CMARK_NODE_BLOCK_QUOTE: return MarkdownNodeKind::blockQuote;
    case CMARK_NODE_LIST: return MarkdownNodeKind::list;
    case CMARK_NODE_ITEM: return MarkdownNodeKind::item;
    case CMARK_NODE_CODE_BLOCK: return MarkdownNodeKind::codeBlock;
    case CMARK_NODE_HTML_BLOCK: return MarkdownNodeKind::htmlBlock;
    case CMARK_NODE_PARAGRAPH: return MarkdownNodeKind::paragraph;
    case CMARK_NODE_HEADING: return MarkdownNodeKind::heading;
    case CMARK_NODE_THEMATIC_BREAK: return MarkdownNodeKind::thematicBreak;
    case CMARK_NODE_TEXT: return MarkdownNodeKind::text;
    case CMARK_NODE_SOFTBREAK: return MarkdownNodeKind::softBreak;
    case CMARK_NODE_LINEBREAK: return MarkdownNodeKind::lineBreak;
    case CMARK_NODE_CODE: return MarkdownNodeKind::code;
    case CMARK_NODE_HTML_INLINE: return MarkdownNodeKind::htmlInline;
    case CMARK_NODE_EMPH: return MarkdownNodeKind::emphasis;
    case CMARK_NODE_STRONG: return MarkdownNodeKind::strong;
    case CMARK_NODE_LINK: return MarkdownNodeKind::link;
    case CMARK_NODE_IMAGE: return MarkdownNodeKind::image;
    default: break;
    }
    // The extensions' node types are numbers handed out at registration.
    if (type == CMARK_NODE_TABLE) return MarkdownNodeKind::table;
    if (type == CMARK_NODE_TABLE_ROW) return MarkdownNodeKind::tableRow;
    if (type == CMARK_NODE_TABLE_CELL) return MarkdownNodeKind::tableCell;
    if (type == CMARK_NODE_STRIKETHROUGH) return MarkdownNodeKind::strikethrough;
    return MarkdownNodeKind::other;
}

std::optional<MarkdownSourceRange> MarkdownTree::range(cmark_node* node) {
    const int startLine = cmark_node_get_start_line(node);
    const int startColumn = cmark_node_get_start_column(node);
    const int endLine = cmark_node_get_end_line(node);
    const int endColumn = cmark_node_get_end_column(node);
    if (startLine < 1 || startColumn < 1 || endLine < 1 || endColumn < 0) {
        return std::nullopt;
    }
    return MarkdownSourceRange{{startLine, startColumn}, {endLine, endColumn + 1}};
}

bool MarkdownTree::hasTaskBox(cmark_node* item) {
    const char* type = cmark_node_get_type_string(item);
    return type != nullptr && std::strcmp(type, "tasklist") == 0;
}

bool MarkdownTree::isTicked(cmark_node* item) {
    return hasTaskBox(item) && cmark_gfm_extensions_get_tasklist_item_checked(item);
}

bool MarkdownTree::isAutolink(cmark_node* link) {
    cmark_node* child = cmark_node_first_child(link);
    if (child == nullptr || cmark_node_next(child) != nullptr || cmark_node_get_type(child) != CMARK_NODE_TEXT) {
        return false;
    }
    const char* url = cmark_node_get_url(link);
    const char* text = cmark_node_get_literal(child);
    return url != nullptr && text != nullptr && std::strcmp(url, text) == 0;
}

std::string MarkdownTree::literal(cmark_node* node) {
    const char* text = cmark_node_get_literal(node);
    return text == nullptr ? std::string() : std::string(text);
}

std::string_view MarkdownTree::literalView(cmark_node* node) {
    const char* text = cmark_node_get_literal(node);
    return text == nullptr ? std::string_view() : std::string_view(text);
}

std::optional<std::string> MarkdownTree::destination(cmark_node* node) {
    const char* url = cmark_node_get_url(node);
    if (url == nullptr || *url == '\0') {
        return std::nullopt;
    }
    return std::string(url);
}

}  // namespace kestrow
