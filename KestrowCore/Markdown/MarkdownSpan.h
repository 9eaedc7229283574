#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kestrow {

// One highlight range of a Markdown text, in UTF-16 code units of the editor's text.
struct MarkdownSpan {
    // In this order; the hash feeds a kind's position in it.
    enum class Kind : std::uint8_t {
        heading, headingMarker, emphasis, strong, strikethrough, inlineCode, codeBlock, codeFence,
        link, linkDestination, image, blockQuote, listMarker, thematicBreak, html, tableDelimiter,
    };

    std::int64_t location = 0;
    // Always at least 1.
    std::int64_t length = 0;
    Kind kind = Kind::heading;
    // The heading's level, 1 to 6, for `heading`; 0 for every other kind.
    std::int64_t level = 0;

    bool operator==(const MarkdownSpan&) const = default;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::MarkdownSpan> {
    std::size_t operator()(const kestrow::MarkdownSpan& span) const noexcept {
        std::size_t seed = std::hash<std::int64_t>{}(span.location);
        const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
        mix(std::hash<std::int64_t>{}(span.length));
        mix(static_cast<std::size_t>(span.kind));
        mix(std::hash<std::int64_t>{}(span.level));
        return seed;
    }
};
