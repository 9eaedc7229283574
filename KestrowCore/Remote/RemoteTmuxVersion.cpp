#include "KestrowCore/Remote/RemoteTmuxVersion.h"

#include "KestrowCore/Remote/RemoteIdentity.h"

#include <vector>

namespace kestrow {

std::optional<RemoteTmuxVersion> RemoteTmuxVersion::fromPrinted(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (start < line.size()) {
        const std::size_t end = line.find(' ', start);
        const std::string_view word = line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!word.empty()) words.push_back(word);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (words.size() != 2 || words[0] != "tmux") return std::nullopt;
    std::string_view version = words[1];
    if (version.rfind("next-", 0) == 0) version.remove_prefix(5);
    while (!version.empty() && version.front() == '.') version.remove_prefix(1);
    const std::size_t dot = version.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view rest = version.substr(dot + 1);
    if (rest.empty()) return std::nullopt;
    const std::optional<std::int64_t> major = remoteNumber(version.substr(0, dot));
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    const std::optional<std::int64_t> minor = digits == 0 ? std::nullopt : remoteNumber(rest.substr(0, digits));
    if (!major || !minor) return std::nullopt;
    return RemoteTmuxVersion{*major, *minor, std::string(rest.substr(digits))};
}

}  // namespace kestrow
