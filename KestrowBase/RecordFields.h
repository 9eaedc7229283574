#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::records {

// The pieces of a text between each `separator` (a record line's TAB-separated fields, a clock's
// colon-separated parts): a text without it is one piece, and empty pieces are kept.
inline std::vector<std::string> splitAt(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        pieces.emplace_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) return pieces;
        start = at + 1;
    }
}

// A whole decimal number as a machine's answer writes it: ASCII digits, after a "-" for a signed
// type; none for anything else (a "+", a space, an empty text) or a number the type cannot hold.
template <class T>
std::optional<T> decimal(std::string_view text) {
    if (text.empty() || text.front() == '+') return std::nullopt;
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace kestrow::records
