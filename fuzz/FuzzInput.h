#pragma once

// Helpers shared by the fuzz targets.

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Json.h"

#include <cstddef>
#include <cstdint>
#include <exception>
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
