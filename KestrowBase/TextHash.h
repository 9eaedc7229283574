#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace kestrow {

// The hash of a text for maps keyed by std::string that are searched by std::string_view
// without making a string (with std::equal_to<> as their equality).
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>()(text); }
};

}  // namespace kestrow
