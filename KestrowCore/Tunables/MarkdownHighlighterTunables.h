#pragma once

#include <cstdint>

namespace kestrow {

// Constants of the Markdown highlighter.
struct MarkdownHighlighterTunables {
    // Largest text highlighted, in bytes.
    static constexpr std::int64_t sizeLimit = 256 * 1024;
};

}  // namespace kestrow
