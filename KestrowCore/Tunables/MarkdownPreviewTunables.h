#pragma once

#include <cstdint>

namespace kestrow {

// Constants of the Markdown preview.
struct MarkdownPreviewTunables {
    // Largest text previewed, in bytes.
    static constexpr std::int64_t sizeLimit = 1024 * 1024;
};

// Constants of the preview's style option set (raw values are signed 64-bit).
struct MarkdownPreviewStyleTunables {
    // The raw value of the set's first member.
    static constexpr std::int64_t strong = 1;
};

}  // namespace kestrow
