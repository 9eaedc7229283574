#include "KestrowCore/Markdown/MarkdownBound.h"

#include <algorithm>
#include <array>
#include <optional>

namespace kestrow::MarkdownBound {

namespace {

// The searches of a character set in std::string_view look each byte up in the set with a call
// of their own; the scan reads every line of a long text several times, so it tests bytes itself.
bool isBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

std::size_t lineEnd(std::string_view text, std::size_t start) {
    while (start < text.size() && text[start] != '\n' && text[start] != '\r') ++start;
    return start;
}

// The containers a line opens or continues at its start: quote markers, list markers and the
// white space between them.
struct Prefix {
    std::int64_t markers = 0;
    std::int64_t whiteColumns = 0;
    bool hasListMarker = false;
    std::string_view rest;

    std::int64_t depth() const { return markers + whiteColumns / 2; }
};

// The length of a list marker at the start of `text` ("-", "+", "*", or up to nine digits and
// "." or ")", followed by white space or the line's end), or 0.
std::size_t listMarkerLength(std::string_view text) {
    std::size_t length = 0;
    if (!text.empty() && (text[0] == '-' || text[0] == '+' || text[0] == '*')) {
        length = 1;
    } else {
        while (length < text.size() && length < 9 && text[length] >= '0' && text[length] <= '9') ++length;
        if (length == 0 || length >= text.size() || (text[length] != '.' && text[length] != ')')) return 0;
        ++length;
    }
    if (length < text.size() && text[length] != ' ' && text[length] != '\t') return 0;
    return length;
}

Prefix prefixOf(std::string_view line) {
    Prefix prefix;
    std::size_t at = 0;
    std::int64_t column = 0;
    while (at < line.size()) {
        const char c = line[at];
        if (c == ' ') {
            ++column;
            ++prefix.whiteColumns;
            ++at;
        } else if (c == '\t') {
            const std::int64_t next = (column / 4 + 1) * 4;
            prefix.whiteColumns += next - column;
            column = next;
            ++at;
        } else if (c == '>') {
            ++prefix.markers;
            ++column;
            ++at;
            // The space a marker takes with it is no indentation.
            if (at < line.size() && line[at] == ' ') ++column, ++at;
        } else if (const std::size_t marker = listMarkerLength(line.substr(at))) {
            ++prefix.markers;
            prefix.hasListMarker = true;
            column += static_cast<std::int64_t>(marker);
            at += marker;
            if (at < line.size() && line[at] == ' ') ++column, ++at;
        } else {
            break;
        }
    }
    prefix.rest = line.substr(at);
    return prefix;
}

// An opening code fence: three or more "`" (with no "`" after them on the line) or "~".
struct Fence {
    char mark = 0;
    std::size_t length = 0;
};

std::optional<Fence> fenceOf(std::string_view rest) {
    if (rest.empty() || (rest[0] != '`' && rest[0] != '~')) return std::nullopt;
    const std::size_t length = std::min(rest.find_first_not_of(rest[0]), rest.size());
    if (length < 3) return std::nullopt;
    if (rest[0] == '`' && rest.find('`', length) != std::string_view::npos) return std::nullopt;
    return Fence{rest[0], length};
}

bool closes(const Fence& fence, std::string_view rest) {
    const std::size_t length = std::min(rest.find_first_not_of(fence.mark), rest.size());
    return length >= fence.length && isBlank(rest.substr(length));
}

// What the scan counts in the rest of a line, read in one pass: its "|", its emphasis and
// strikethrough characters ("*", "_", "~") and closing brackets, and whether it is a table's
// delimiter row (bars, hyphens, colons and white space, with a bar and a hyphen).
struct Counts {
    std::int64_t bars = 0;
    std::int64_t delimiters = 0;
    std::int64_t brackets = 0;
    bool isDelimiterRow = false;
};

enum : std::uint8_t { bar = 1, hyphen = 2, delimiterRowCharacter = 4, delimiter = 8, bracket = 16 };

constexpr std::array<std::uint8_t, 256> characterClasses = [] {
    std::array<std::uint8_t, 256> classes{};
    classes['|'] = bar | delimiterRowCharacter;
    classes['-'] = hyphen | delimiterRowCharacter;
    classes[':'] = classes[' '] = classes['\t'] = delimiterRowCharacter;
    classes['*'] = classes['_'] = classes['~'] = delimiter;
    classes[']'] = bracket;
    return classes;
}();

Counts countsOf(std::string_view rest) {
    Counts counts;
    unsigned hyphens = 0;
    unsigned others = 0;
    for (const char c : rest) {
        const unsigned classes = characterClasses[static_cast<unsigned char>(c)];
        counts.bars += classes & bar;
        hyphens |= classes & hyphen;
        others |= ~classes & delimiterRowCharacter;
        counts.delimiters += (classes & delimiter) != 0;
        counts.brackets += (classes & bracket) != 0;
    }
    counts.isDelimiterRow = counts.bars > 0 && hyphens != 0 && others == 0;
    return counts;
}

// The scan, one line at a time.
class Scan {
public:
    bool take(std::string_view line) {
        const Prefix prefix = prefixOf(line);
        if (prefix.depth() > nestingLimit) return false;
        if (fence_) {
            // A fence ends at its closing line, or where its container does.
            if (isBlank(line) || prefix.depth() >= fenceDepth_) {
                if (closes(*fence_, prefix.rest)) fence_.reset();
                previousBars_ = 0;
                return true;
            }
            fence_.reset();
        }
        if (isBlank(prefix.rest)) {
            newParagraph();
            inTable_ = false;
            previousBars_ = 0;
            return true;
        }
        if (auto fence = fenceOf(prefix.rest)) {
            fence_ = fence;
            fenceDepth_ = prefix.depth();
            newParagraph();
            previousBars_ = 0;
            return true;
        }
        if (prefix.hasListMarker || prefix.rest.front() == '#') newParagraph();
        const Counts counts = countsOf(prefix.rest);
        if (counts.isDelimiterRow) {
            if (paragraphBytes_ > paragraphAboveTableLimit || previousBars_ > tableLineBarLimit) return false;
            inTable_ = true;
        }
        if (inTable_ && counts.bars > tableLineBarLimit) return false;
        previousBars_ = counts.bars;
        paragraphBytes_ += static_cast<std::int64_t>(line.size()) + 1;
        delimiters_ += counts.delimiters;
        brackets_ += counts.brackets;
        return delimiters_ * brackets_ <= delimitersTimesBracketsLimit;
    }

private:
    void newParagraph() {
        paragraphBytes_ = 0;
        delimiters_ = 0;
        brackets_ = 0;
    }

    std::optional<Fence> fence_;
    std::int64_t fenceDepth_ = 0;
    bool inTable_ = false;
    std::int64_t previousBars_ = 0;
    std::int64_t paragraphBytes_ = 0;
    std::int64_t delimiters_ = 0;
    std::int64_t brackets_ = 0;
};

}  // namespace

bool isWithin(std::string_view source) {
    Scan scan;
    std::size_t start = 0;
    while (start <= source.size()) {
        std::size_t end = lineEnd(source, start);
        if (!scan.take(source.substr(start, end - start))) return false;
        if (end < source.size() && source[end] == '\r' && end + 1 < source.size() && source[end + 1] == '\n') ++end;
        start = end + 1;
    }
    return true;
}

}  // namespace kestrow::MarkdownBound
