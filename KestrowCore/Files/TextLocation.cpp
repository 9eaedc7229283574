/*
 * Parses a typed line or line:column position. parse splits the text at colons, trims each piece
 * with trimmedSpaces and converts it with decimal, giving none as soon as a piece does not fit.
 * make is more lenient: it raises low numbers to 1, which changes nothing for the values parse
 * hands it, as they are checked first.
 */
#include "KestrowCore/Files/TextLocation.h"

#include <utf8proc.h>

#include <charconv>
#include <string>
#include <vector>

namespace kestrow {

namespace {

// Spaces and tabs, not line breaks.
bool isSpace(utf8proc_int32_t scalar) {
    // Category Zs takes in spaces beyond ASCII, such as the no-break space. Line breaks are in
    // other categories, so "12\n" keeps its break and is refused as a number.
    return scalar == '\t' || utf8proc_category(scalar) == UTF8PROC_CATEGORY_ZS;
}

std::string_view trimmedSpaces(std::string_view text) {
    // Leading spaces.
    while (!text.empty()) {
        utf8proc_int32_t scalar = 0;
        const auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                             static_cast<utf8proc_ssize_t>(text.size()), &scalar);
        if (length <= 0 || !isSpace(scalar)) {
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(length));
    }
    // Trailing spaces: step back to the start of the last scalar.
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // A UTF-8 character has at most three continuation bytes, so the search stops after four
        // bytes in all. For U+3000, E3 80 80, it steps back twice.
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4) {
            --start;
        }
        utf8proc_int32_t scalar = 0;
        const std::string_view last = text.substr(start);
        const auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(last.data()),
                                             static_cast<utf8proc_ssize_t>(last.size()), &scalar);
        // The decoded character must fill the whole tail; malformed bytes give another length or a
        // negative error and end the trimming.
        if (length != static_cast<utf8proc_ssize_t>(last.size()) || !isSpace(scalar)) {
            break;
        }
        text.remove_suffix(last.size());
    }
    return text;
}

std::optional<std::int64_t> decimal(std::string_view text) {
    // from_chars takes a minus sign but no plus, so the plus is removed here. A second sign is
    // refused, or "+-5" would be read as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-') || text.starts_with('+')) {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Fails on a number too large for 64 bits and on leftover characters, as in "12a".
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

TextLocation TextLocation::make(std::int64_t line, std::optional<std::int64_t> column) {
    TextLocation location;
    location.line = line < 1 ? 1 : line;
    if (column) {
        location.column = *column < 1 ? 1 : *column;
    }
    return location;
}

std::optional<TextLocation> TextLocation::parse(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t position = 0;
    while (true) {
        const std::size_t colon = text.find(':', position);
        pieces.push_back(trimmedSpaces(text.substr(position, colon == std::string_view::npos ? colon : colon - position)));
        if (colon == std::string_view::npos) {
            break;
        }
        position = colon + 1;
    }
    // Refuses "1:2:3" and ":5". "12:" gets past this, but its empty second piece then fails in
    // decimal.
    if (pieces.size() >= 3 || pieces.front().empty()) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> line = decimal(pieces.front());
    if (!line || *line < 1) {
        return std::nullopt;
    }
    if (pieces.size() == 1) {
        return TextLocation::make(*line);
    }
    const std::optional<std::int64_t> column = decimal(pieces[1]);
    if (!column || *column < 1) {
        return std::nullopt;
    }
    return TextLocation::make(*line, *column);
}

}  // namespace kestrow
