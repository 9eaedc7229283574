#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrow {

// A line and an optional column in a text file, both counted from 1.
struct TextLocation {
    std::int64_t line = 1;
    std::optional<std::int64_t> column = std::nullopt;

    // A line below 1 becomes 1; a given column below 1 becomes 1.
    static TextLocation make(std::int64_t line, std::optional<std::int64_t> column = std::nullopt);

    // A location typed as "line" or "line:column" (spaces around the numbers allowed); none for
    // anything else, for a line or column below 1 and for numbers too large.
    static std::optional<TextLocation> parse(std::string_view text);

    auto operator<=>(const TextLocation&) const = default;
};

}  // namespace kestrow
