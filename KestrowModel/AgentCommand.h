#pragma once

#include <string_view>

namespace kestrow {

// An agent's own command typed at its prompt ("/clear", "/exit", "/compact", "/rename Login
// fix"): one line, "/" and a name of letters, digits, "-", "_" or ":" (so no path), then perhaps
// words. It names no conversation, so titles and last-prompt lines pass over it; the store still
// keeps and searches it. The store's query edges call it from SQL.
inline bool isAgentCommand(std::string_view prompt) {
    const auto first = prompt.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || prompt[first] != '/') return false;
    const auto last = prompt.find_last_not_of(" \t\r\n");
    const std::string_view line = prompt.substr(first, last - first + 1);
    if (line.find('\n') != std::string_view::npos) return false;
    const std::string_view name = line.substr(1, line.find(' ') == std::string_view::npos ? line.npos : line.find(' ') - 1);
    if (name.empty() || !((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) return false;
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '_' || c == ':';
        if (!allowed) return false;
    }
    return true;
}

}  // namespace kestrow
