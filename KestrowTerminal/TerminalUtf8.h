/*
 * Converts between char32_t code points and UTF-8 bytes: encode runs append over each code point,
 * while decode steps through the bytes, consuming a whole sequence or one bad byte at a time.
 */
#pragma once

#include <string>
#include <string_view>

namespace kestrow::terminalUtf8 {

// The size of the code point picks one to four bytes, each continuation byte carrying six bits:
// U+20AC falls in the three-byte range and becomes E2 82 AC.
inline void append(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

inline std::string encode(std::u32string_view codePoints) {
    std::string out;
    for (const char32_t codePoint : codePoints) {
        append(out, codePoint);
    }
    return out;
}

// Decodes valid UTF-8 (the text of key events and of the screen); a byte that cannot start or
// continue a sequence becomes U+FFFD.
inline std::u32string decode(std::string_view text) {
    std::u32string out;
    for (std::size_t index = 0; index < text.size();) {
        const auto lead = static_cast<unsigned char>(text[index]);
        // Zero marks a byte that cannot lead, such as the continuation byte 0x82.
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        // Checked before the loop below reads ahead, so a cut sequence stays in bounds: a final E2
        // 82 gives two U+FFFD, one per byte.
        if (length == 0 || index + length > text.size()) {
            out.push_back(U'\uFFFD');
            ++index;
            continue;
        }
        char32_t value = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        bool valid = true;
        for (std::size_t extra = 1; extra < length; ++extra) {
            const auto next = static_cast<unsigned char>(text[index + extra]);
            valid = valid && (next & 0xC0) == 0x80;
            value = (value << 6) | (next & 0x3F);
        }
        out.push_back(valid ? value : U'\uFFFD');
        // After a bad continuation just the lead is passed, and the byte that broke the sequence
        // is read again: E2 41 42 gives U+FFFD, A, B.
        index += valid ? length : 1;
    }
    return out;
}

}  // namespace kestrow::terminalUtf8
