#include "KestrowCore/Tmux/TmuxEnvironmentValue.h"

#include "KestrowBase/Base64.h"
#include "KestrowBase/Text.h"

#include <algorithm>

namespace kestrow::TmuxEnvironmentValue {

bool isPlain(std::string_view value) {
    const auto isControl = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    };
    return !value.starts_with(encodedPrefix) && std::ranges::none_of(value, isControl) && text::isValidUtf8(value);
}

std::string written(std::string_view value) {
    if (isPlain(value)) return std::string(value);
    return std::string(encodedPrefix) + base64::encode(value);
}

std::string read(std::string_view text) {
    // A value is never written as "b64:" alone: that text is an older version's plain value.
    if (!text.starts_with(encodedPrefix) || text.size() == encodedPrefix.size()) return std::string(text);
    const std::optional<Bytes> decoded = base64::decode(text.substr(encodedPrefix.size()));
    if (!decoded) return std::string(text);
    return stringOf(*decoded);
}

}  // namespace kestrow::TmuxEnvironmentValue
