#include "KestrowCore/Remote/RemoteIdentity.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace kestrow {

namespace {

std::vector<std::string_view> pieces(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

bool isHex(char c, bool upperToo) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (upperToo && c >= 'A' && c <= 'F');
}

bool isUUID(std::string_view text) {
    const std::size_t lengths[] = {8, 4, 4, 4, 12};
    const auto groups = pieces(text, '-');
    if (groups.size() != 5) return false;
    for (std::size_t i = 0; i < 5; ++i) {
        if (groups[i].size() != lengths[i]) return false;
        if (!std::all_of(groups[i].begin(), groups[i].end(), [](char c) { return isHex(c, true); })) return false;
    }
    return true;
}

}  // namespace

std::optional<std::int64_t> remoteNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<RemoteIdentity> RemoteIdentity::fromText(std::string_view text) {
    const auto parts = pieces(text, ':');
    if (parts.size() != 4 || parts[2] != "uid") return std::nullopt;
    RemoteIdentity identity;
    if (parts[0] == "linux") {
        identity.kind = Kind::linux;
        if (parts[1].size() != 32 ||
            !std::all_of(parts[1].begin(), parts[1].end(), [](char c) { return isHex(c, false); })) {
            return std::nullopt;
        }
    } else if (parts[0] == "darwin") {
        identity.kind = Kind::darwin;
        if (!isUUID(parts[1])) return std::nullopt;
    } else {
        return std::nullopt;
    }
    const std::optional<std::int64_t> uid = remoteNumber(parts[3]);
    if (!uid || *uid < 0) return std::nullopt;
    identity.hardware = std::string(parts[1]);
    identity.uid = *uid;
    return identity;
}

std::string RemoteIdentity::description() const {
    return std::string(kind == Kind::darwin ? "darwin" : "linux") + ":" + hardware + ":uid:" + std::to_string(uid);
}

}  // namespace kestrow
