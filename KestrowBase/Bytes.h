#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// Raw bytes: file contents, program output, socket payloads. One type everywhere.
using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The bytes as a string, unchanged (no decoding, invalid UTF-8 stays as it is).
inline std::string stringOf(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

inline std::string_view viewOf(const Bytes& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Two lower-case hexadecimal digits per byte, without separators (digests, tokens).
inline std::string hexText(std::span<const std::uint8_t> bytes) {
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

}  // namespace kestrow
