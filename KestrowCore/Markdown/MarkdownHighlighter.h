#pragma once

#include "KestrowCore/Markdown/MarkdownSpan.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::MarkdownHighlighter {

// The largest text, in UTF-16 code units, that callers highlight (inclusive); spans() itself
// does not check it.
inline constexpr std::int64_t sizeLimit = 262'144;

// Lower-case extensions of Markdown files.
const std::set<std::string>& markdownExtensions();

// The highlight spans of a UTF-8 text, in document order (each node's spans before its
// children's), neither sorted nor merged. Offsets are UTF-16 code units. None for a text over the
// parser's bounds (MarkdownBound), which shows as plain text.
std::vector<MarkdownSpan> spans(std::string_view text);

bool isMarkdown(const std::filesystem::path& file);

}  // namespace kestrow::MarkdownHighlighter
