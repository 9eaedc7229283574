#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowCore/Files/TextFormat.h"

#include <optional>
#include <string>

namespace kestrow {

// A file's bytes as editable text, with the format they were written in.
struct TextFile {
    // Without a byte order mark; CR LF turned into LF when the format's line ending is crlf.
    std::string text = {};
    TextFormat format = {};

    // Never fails: bytes that are neither UTF-8 nor marked UTF-16 are read as ISO Latin-1 with the
    // encoding unknown.
    static TextFile decode(const Bytes& data);
    // The bytes to write for the text in the format; none unless the encoding is UTF-8. Encoding a
    // decoded UTF-8 file in its own format gives its bytes back.
    static std::optional<Bytes> encode(const std::string& text, const TextFormat& format);

    // None for UTF-8; otherwise the sentence that says why the file opens read-only.
    std::optional<std::string> readOnlyReason() const;

    bool operator==(const TextFile&) const = default;
};

}  // namespace kestrow
