/*
 * Converts between a file's bytes and UTF-8 text while recording what is needed to write the same
 * bytes back. decode tries the encodings from the most to the least specific, then lets
 * TextFormat::detect classify the line breaks of the resulting text and reduces CR LF to LF only
 * when every break has that form. encode reverses those steps for UTF-8 alone, and readOnlyReason
 * supplies the sentence for the other encodings.
 */
#include "KestrowCore/Files/TextFile.h"

#include "KestrowBase/Text.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

namespace kestrow {

namespace {

// Strict UTF-16: an odd byte count or an unpaired surrogate fails.
std::optional<std::string> decodeUtf16(const Bytes& data, std::size_t from, bool bigEndian) {
    // An even count also keeps the second byte of every unit read below inside the data. `from`
    // must not exceed the size; decode passes 2 only after matching a two-byte mark.
    if ((data.size() - from) % 2 != 0) {
        return std::nullopt;
    }
    const auto unitAt = [&](std::size_t index) -> char16_t {
        const std::uint8_t a = data[index];
        const std::uint8_t b = data[index + 1];
        return static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    std::string text;
    text.reserve(data.size() - from);
    for (std::size_t index = from; index < data.size(); index += 2) {
        const char16_t unit = unitAt(index);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (index + 2 >= data.size()) {
                return std::nullopt;
            }
            const char16_t low = unitAt(index + 2);
            if (low < 0xDC00 || low > 0xDFFF) {
                return std::nullopt;
            }
            // Each surrogate carries ten bits of the code point less 0x10000: D83D DE00 gives
            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            text::appendCodePoint(text, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
            index += 2;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::nullopt;
        } else {
            text::appendCodePoint(text, unit);
        }
    }
    return text;
}

std::string decodeLatin1(const Bytes& data) {
    std::string text;
    // A Latin-1 byte takes at most two bytes in UTF-8: 0xE9 becomes C3 A9.
    text.reserve(data.size() * 2);
    for (std::uint8_t byte : data) {
        text::appendCodePoint(text, byte);
    }
    return text;
}

bool startsWith(const Bytes& data, std::initializer_list<std::uint8_t> mark) {
    return data.size() >= mark.size() && std::equal(mark.begin(), mark.end(), data.begin());
}

// Goes on after each match in the source, so inserted text is not searched again. `from` must not
// be empty, or the position would never advance and the loop would not end.
std::string replacingAll(const std::string& text, std::string_view from, std::string_view to) {
    std::string result;
    result.reserve(text.size());
    std::size_t position = 0;
    while (true) {
        const std::size_t found = text.find(from, position);
        if (found == std::string::npos) {
            result.append(text, position, std::string::npos);
            return result;
        }
        result.append(text, position, found - position);
        result.append(to);
        position = found + from.size();
    }
}

}  // namespace

// A CR is judged one character late, when the next one shows whether it belongs to a CR LF. In
// "\r\r\n" the second CR proves the first one lone and the LF completes a pair, so the result is
// asFound.
TextFormat::LineEnding TextFormat::detect(std::string_view text) {
    std::size_t pairs = 0;
    std::size_t lone = 0;
    bool afterCR = false;
    bool anyCR = false;
    for (char c : text) {
        if (c == '\n') {
            if (afterCR) {
                ++pairs;
            } else {
                ++lone;
            }
        } else if (afterCR) {
            ++lone;
        }
        afterCR = c == '\r';
        anyCR = anyCR || afterCR;
    }
    // A CR at the very end has no next character to settle it.
    if (afterCR) {
        ++lone;
    }
    if (pairs > 0) {
        return lone == 0 ? LineEnding::crlf : LineEnding::asFound;
    }
    // With no pairs, a CR seen anywhere must be a lone one.
    return anyCR ? LineEnding::asFound : LineEnding::lf;
}

std::string_view displayName(TextFormat::Encoding encoding) {
    switch (encoding) {
    case TextFormat::Encoding::utf8:
        return "UTF-8";
    case TextFormat::Encoding::utf16BigEndian:
        return "UTF-16 (big-endian)";
    case TextFormat::Encoding::utf16LittleEndian:
        return "UTF-16 (little-endian)";
    case TextFormat::Encoding::unknown:
        return "not UTF-8";
    }
    // Reached only by a value outside the enumerators.
    return "not UTF-8";
}

std::string_view displayName(TextFormat::LineEnding lineEnding) {
    switch (lineEnding) {
    case TextFormat::LineEnding::lf:
        return "LF";
    case TextFormat::LineEnding::crlf:
        return "CRLF";
    case TextFormat::LineEnding::asFound:
        return "Mixed";
    }
    return "Mixed";
}

TextFile TextFile::decode(const Bytes& data) {
    TextFormat format;
    std::optional<std::string> text;
    const std::string_view bytes = viewOf(data);
    // The mark counts only if the rest is valid; otherwise the later attempts see all the bytes,
    // mark included.
    if (startsWith(data, {0xEF, 0xBB, 0xBF}) && text::isValidUtf8(bytes.substr(3))) {
        text = std::string(bytes.substr(3));
        format = {TextFormat::Encoding::utf8, true, TextFormat::LineEnding::lf};
    }
    if (!text && startsWith(data, {0xFE, 0xFF})) {
        if ((text = decodeUtf16(data, 2, true))) {
            format = {TextFormat::Encoding::utf16BigEndian, true, TextFormat::LineEnding::lf};
        }
    }
    if (!text && startsWith(data, {0xFF, 0xFE})) {
        if ((text = decodeUtf16(data, 2, false))) {
            format = {TextFormat::Encoding::utf16LittleEndian, true, TextFormat::LineEnding::lf};
        }
    }
    // Text marked as UTF-16 that failed to decode cannot pass here, since FE and FF never occur in
    // UTF-8.
    if (!text && text::isValidUtf8(bytes)) {
        text = std::string(bytes);
        format = {TextFormat::Encoding::utf8, false, TextFormat::LineEnding::lf};
    }
    if (!text) {
        // Every byte value is a Latin-1 character, so this last attempt cannot fail.
        text = decodeLatin1(data);
        format = {TextFormat::Encoding::unknown, false, TextFormat::LineEnding::lf};
    }
    // Replaces the lf that each branch above filled in provisionally. It has to see the text
    // before CR LF is reduced, or no pair would be left to find.
    format.lineEnding = TextFormat::detect(*text);
    if (format.lineEnding == TextFormat::LineEnding::crlf) {
        *text = replacingAll(*text, "\r\n", "\n");
    }
    return TextFile{std::move(*text), format};
}

std::optional<Bytes> TextFile::encode(const std::string& text, const TextFormat& format) {
    if (format.encoding != TextFormat::Encoding::utf8) {
        return std::nullopt;
    }
    Bytes data;
    if (format.hasByteOrderMark) {
        data = {0xEF, 0xBB, 0xBF};
    }
    if (format.lineEnding == TextFormat::LineEnding::crlf) {
        // Existing pairs are reduced first, so a CR LF that got into the edited text does not
        // become CR CR LF.
        const std::string written = replacingAll(replacingAll(text, "\r\n", "\n"), "\n", "\r\n");
        data.insert(data.end(), written.begin(), written.end());
    } else {
        // For lf and asFound the text still holds its own breaks, so it is written as it stands.
        data.insert(data.end(), text.begin(), text.end());
    }
    return data;
}

std::optional<std::string> TextFile::readOnlyReason() const {
    if (format.encoding == TextFormat::Encoding::utf8) {
        return std::nullopt;
    }
    return "This file is " + std::string(displayName(format.encoding)) +
           ". Moorwick edits UTF-8 files only, so it is open read-only.";
}

}  // namespace kestrow
