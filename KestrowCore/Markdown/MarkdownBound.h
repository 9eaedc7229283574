#pragma once

#include <cstdint>
#include <string_view>

namespace kestrow::MarkdownBound {

// The system's cmark-gfm takes time that grows with the square of a few shapes of text, and a
// parse cannot be stopped once it has begun: a text of such a shape is never handed to it. Each
// count is taken over the lines as they stand, before any parse, and errs on the side of too
// many; the limits lie far beyond anything people write, so every ordinary document parses.

// Quotes and list items on one line, counted with each two columns of its indentation.
inline constexpr std::int64_t nestingLimit = 128;
// The bytes of a paragraph's lines above a table's delimiter row (the table takes its header
// from the paragraph, and cmark-gfm rereads the paragraph for it).
inline constexpr std::int64_t paragraphAboveTableLimit = 32 * 1024;
// The "|" of one line of a table.
inline constexpr std::int64_t tableLineBarLimit = 256;
// Emphasis and strikethrough characters of one paragraph times its closing brackets.
inline constexpr std::int64_t delimitersTimesBracketsLimit = std::int64_t{1} << 26;

// What the preview says above the source of a text over one of the limits.
inline constexpr std::string_view note =
    "This file nests or runs together more than the preview reads in good time, so it shows as its source.";

// Whether the text (already passed through markdownSource) stays within every limit.
bool isWithin(std::string_view source);

}  // namespace kestrow::MarkdownBound
