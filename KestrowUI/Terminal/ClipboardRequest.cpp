/*
 * Splits the payload at its first semicolon and lets it become a copy only after the selection,
 * the Base64 and the UTF-8 have each passed.
 */
#include "KestrowUI/Terminal/ClipboardRequest.h"

#include "KestrowBase/Base64.h"
#include "KestrowBase/Text.h"

#include <algorithm>
#include <string_view>

namespace kestrow {

ClipboardRequest ClipboardRequest::parse(std::span<const std::uint8_t> payload) {
    const auto separator = std::ranges::find(payload, std::uint8_t{';'});
    if (separator == payload.end()) return {};
    const auto selection = payload.subspan(0, static_cast<std::size_t>(separator - payload.begin()));
    const auto data = payload.subspan(selection.size() + 1);
    // Tested before the selection, so a query that names a selection other than the clipboard,
    // such as "p;?", is still reported as a query.
    if (data.size() == 1 && data[0] == '?') return {Query{}};
    if (!selection.empty() && std::ranges::find(selection, std::uint8_t{'c'}) == selection.end()) return {};
    const auto decoded =
        base64::decode(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (!decoded || decoded->empty()) return {};
    std::string text(decoded->begin(), decoded->end());
    if (!text::isValidUtf8(text)) return {};
    return {Copy{std::move(text)}};
}

}  // namespace kestrow
