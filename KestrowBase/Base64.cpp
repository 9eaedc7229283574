/*
 * Converts between bytes and Base64 text. The encoder slices 24-bit groups into four 6-bit indexes
 * into the alphabet, and the decoder reverses this through a 256-entry table computed at compile
 * time from that alphabet, so the two directions cannot disagree. Line wrapping and whitespace
 * skipping are separate passes around these two, which keeps the decoder strict.
 */
#include "KestrowBase/Base64.h"

#include <array>

namespace kestrow::base64 {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int notInAlphabet = -1;

constexpr std::array<int, 256> makeDecodingTable() {
    std::array<int, 256> table{};
    table.fill(notInAlphabet);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        // The cast keeps the index in 0 to 255 where char is signed.
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    }
    return table;
}

constexpr std::array<int, 256> decodingTable = makeDecodingTable();

bool isAsciiWhitespace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Adding to i instead of subtracting from the size avoids unsigned wrap-around for inputs
    // under three bytes.
    for (; i + 3 <= bytes.size(); i += 3) {
        // The bytes of "Man" form 0x4D616E, which splits into 19, 22, 5 and 46: "TWFu".
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        text.push_back(alphabet[(group >> 18) & 0x3F]);
        text.push_back(alphabet[(group >> 12) & 0x3F]);
        text.push_back(alphabet[(group >> 6) & 0x3F]);
        text.push_back(alphabet[group & 0x3F]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Missing bytes count as zero bits: "M" alone gives "TQ==", and "Ma" gives "TWE=".
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
        text.push_back(alphabet[(group >> 18) & 0x3F]);
        text.push_back(alphabet[(group >> 12) & 0x3F]);
        text.push_back(rest == 2 ? alphabet[(group >> 6) & 0x3F] : '=');
        text.push_back('=');
    }
    return text;
}

std::string encode(std::string_view bytes) {
    return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string encodeInLines(std::span<const std::uint8_t> bytes, std::size_t lineLength) {
    const std::string flat = encode(bytes);
    if (lineLength == 0) {
        return flat;
    }
    std::string text;
    text.reserve(flat.size() + flat.size() / lineLength);
    for (std::size_t start = 0; start < flat.size(); start += lineLength) {
        if (start > 0) text.push_back('\n');
        // append stops at the end of flat, so a short last line needs no case of its own.
        text.append(flat, start, lineLength);
    }
    return text;
}

std::optional<Bytes> decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    const std::size_t symbols = text.size() - padding;

    Bytes bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        const int value = decodingTable[static_cast<unsigned char>(text[i])];
        if (value == notInAlphabet) {
            return std::nullopt;  // also a "=" before the end
        }
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        // Four characters leave 6, 4, 2 and 0 bits pending, which yields three bytes. Bits already
        // written out stay above the pending ones until the mask or the unsigned shift drops them.
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xFF));
        }
    }
    return bytes;
}

std::optional<Bytes> decodeIgnoringWhitespace(std::string_view text) {
    std::string compact;
    compact.reserve(text.size());
    for (char c : text) {
        if (!isAsciiWhitespace(c)) compact.push_back(c);
    }
    // The multiple-of-four check has to see the length without whitespace, hence the copy first.
    return decode(compact);
}

}  // namespace kestrow::base64
