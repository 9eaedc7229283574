#pragma once

#include <string>
#include <string_view>

namespace kestrow {

// How a text file is written on disk, so that a save writes it back the same way.
struct TextFormat {
    enum class Encoding {
        utf8,
        utf16BigEndian,
        utf16LittleEndian,
        // Not valid UTF-8 and without a byte order mark; read as ISO Latin-1.
        unknown,
    };

    enum class LineEnding {
        // Every line break is a lone LF, or there is none.
        lf,
        // Every line break is CR LF; the decoded text holds plain LF.
        crlf,
        // Mixed endings or lone CRs: the text keeps them byte for byte.
        asFound,
    };

    Encoding encoding = Encoding::utf8;
    bool hasByteOrderMark = false;
    LineEnding lineEnding = LineEnding::lf;

    // UTF-8, no byte order mark, LF.
    static TextFormat standard() { return {}; }
    // Only UTF-8 text can be edited.
    bool isEditable() const { return encoding == Encoding::utf8; }

    // One pass over the UTF-8 bytes: crlf when every break is CR LF, lf when there is no CR at all,
    // asFound otherwise.
    static LineEnding detect(std::string_view text);

    bool operator==(const TextFormat&) const = default;
};

// "UTF-8", "UTF-16 (big-endian)", "UTF-16 (little-endian)", "not UTF-8".
std::string_view displayName(TextFormat::Encoding encoding);
// "LF", "CRLF", "Mixed".
std::string_view displayName(TextFormat::LineEnding lineEnding);

}  // namespace kestrow
