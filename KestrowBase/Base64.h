#pragma once

#include "KestrowBase/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Base64 of RFC 4648: the standard alphabet ("+" and "/") with "=" padding.
namespace kestrow::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);
// The encoding cut into lines of `lineLength` characters (the last may be shorter), separated by
// line feeds, with no line feed after the last: the shape `base64` itself writes, for here
// documents on machines. An empty input gives the empty text.
std::string encodeInLines(std::span<const std::uint8_t> bytes, std::size_t lineLength = 76);

// Strict decoding: only alphabet characters, padding required and only at the end, so a line
// break or a space anywhere makes it fail. The empty text decodes to no bytes. Unused low bits
// of the last character need not be zero (as `base64 -d` allows).
std::optional<Bytes> decode(std::string_view text);
// For text that a machine's `base64` printed, which wraps its lines: skips every ASCII white
// space character (space, tab, line feed, vertical tab, form feed, carriage return) and decodes
// the rest strictly.
std::optional<Bytes> decodeIgnoringWhitespace(std::string_view text);

}  // namespace kestrow::base64
