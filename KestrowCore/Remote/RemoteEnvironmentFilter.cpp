#include "KestrowCore/Remote/RemoteEnvironmentFilter.h"

#include <vector>

namespace kestrow::RemoteEnvironmentFilter {

const std::set<std::string>& connectionScoped() {
    static const std::set<std::string> names{"SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY", "TERM",
                                             "PWD",            "OLDPWD",     "SHLVL",   "_"};
    return names;
}

std::map<std::string, std::string> keepingWhatOutlivesTheConnection(const std::map<std::string, std::string>& environment) {
    std::map<std::string, std::string> kept;
    for (const auto& [name, value] : environment) {
        if (connectionScoped().count(name) != 0) continue;
        if (name == "SSH_AUTH_SOCK" && isForwardedAgent(value)) continue;
        kept.emplace(name, value);
    }
    return kept;
}

bool isForwardedAgent(std::string_view path) {
    if (path.rfind("/private", 0) == 0) path.remove_prefix(8);
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = path.find('/', start);
        parts.push_back(path.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts.size() == 4 && parts[0].empty() && parts[1] == "tmp" && parts[2].rfind("ssh-", 0) == 0 &&
           parts[3].rfind("agent.", 0) == 0 && parts[3].size() > 6;
}

}  // namespace kestrow::RemoteEnvironmentFilter
