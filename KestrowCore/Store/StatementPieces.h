#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrow::statementpieces {

// Statements that write many rows bind at most this many; longer lists go in pieces whose sizes
// are powers of two, so that a few statement texts serve every count and stay cached.
constexpr std::size_t largestPiece = 128;

// Calls `body(start, size)` for each piece of a list of `count` rows, in order.
template <class Body>
void inPieces(std::size_t count, Body&& body) {
    std::size_t start = 0;
    while (start < count) {
        std::size_t size = largestPiece;
        while (size > count - start) size /= 2;
        body(start, size);
        start += size;
    }
}

// `item` `count` times, separated by commas: the rows of a VALUES list.
inline std::string repeated(std::string_view item, std::size_t count) {
    std::string text;
    text.reserve(count * (item.size() + 2));
    for (std::size_t index = 0; index < count; ++index) {
        if (index > 0) text += ", ";
        text += item;
    }
    return text;
}

}  // namespace kestrow::statementpieces
