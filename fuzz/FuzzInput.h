#pragma once

// Helpers shared by the fuzz targets.

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Json.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::fuzzing {

// The input's first two bytes as the fuzzer's choice among `count` readers, and the rest.
struct ChosenInput {
    std::size_t choice = 0;
    std::string_view contents;
};

inline ChosenInput chosenInput(const std::uint8_t* data, std::size_t size, std::size_t count) {
    if (size < 2) {
        return {0, std::string_view(reinterpret_cast<const char*>(data), size)};
    }
    return {(static_cast<std::size_t>(data[0]) << 8 | data[1]) % count, std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2)};
}

inline std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A large text from a small recipe: two 16-bit counts (high byte first), then two pieces split
// at the first NUL; the first piece that many times, then the second, as far as `limit` bytes go.
inline std::string repeatedPieces(std::string_view recipe, std::size_t limit) {
    if (recipe.size() < 4) return std::string(recipe);
    const auto count = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(recipe[at])) << 8 | static_cast<unsigned char>(recipe[at + 1]);
    };
    const std::string_view pieces = recipe.substr(4);
    const std::size_t split = std::min(pieces.find('\0'), pieces.size());
    const std::string_view pieceTexts[2] = {pieces.substr(0, split), pieces.substr(std::min(split + 1, pieces.size()))};
    const std::size_t counts[2] = {count(0), count(2)};
    std::string text;
    for (int which = 0; which < 2; ++which) {
        const std::string_view piece = pieceTexts[which];
        for (std::size_t index = 0; index < counts[which] && text.size() + piece.size() <= limit; ++index) text += piece;
    }
    return text;
}

inline Bytes bytesFrom(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Each line that parses as JSON, handed to `decode`; a decoder may refuse a line by throwing,
// which is an answer, not a fault.
template <class Decode>
void eachJsonLine(std::string_view text, Decode&& decode) {
    for (const auto line : linesOf(text)) {
        const auto value = json::parse(line);
        if (!value) {
            continue;
        }
        try {
            decode(*value);
        } catch (const std::exception&) {
        }
    }
}

}  // namespace kestrow::fuzzing
