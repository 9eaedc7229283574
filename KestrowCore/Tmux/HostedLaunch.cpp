#include "KestrowCore/Tmux/HostedLaunch.h"

#include "KestrowModel/RemoteScript.h"

namespace kestrow::HostedLaunch {

const std::set<std::string>& tmuxOwned() {
    static const std::set<std::string> names{"TMUX", "TMUX_PANE", "TERM", "TERM_PROGRAM", "TERM_PROGRAM_VERSION"};
    return names;
}

const std::set<std::string>& shellOwned() {
    static const std::set<std::string> names{"PWD", "OLDPWD", "SHLVL", "_"};
    return names;
}

const std::vector<std::string>& serverAddress() {
    static const std::vector<std::string> names{"TMUX", "TMUX_PANE"};
    return names;
}

std::string wrapperScript(std::string_view env, std::string_view sed, std::string_view rm) {
    // The case list names tmuxOwned() in a fixed order; the script's text must not depend on a
    // set's iteration order.
    static constexpr std::string_view middle =
        " -n 's/^\\([A-Za-z_][A-Za-z0-9_]*\\)=.*/\\1/p'); do case \"$v\" in "
        "TMUX|TMUX_PANE|TERM|TERM_PROGRAM|TERM_PROGRAM_VERSION) ;; *) unset \"$v\" 2>/dev/null ;; esac; done; "
        ". \"$1\" && ";
    static constexpr std::string_view tail = " -f \"$1\"; cd \"$2\" || exit 125; shift 2; exec \"$@\"";
    std::string script = "for v in $(";
    script += RemoteQuoting::singleQuoted(env);
    script += " | ";
    script += RemoteQuoting::singleQuoted(sed);
    script += middle;
    script += RemoteQuoting::singleQuoted(rm);
    script += tail;
    return script;
}

const std::string& wrapper() {
    static const std::string script = wrapperScript("/usr/bin/env", "/usr/bin/sed", "/bin/rm");
    return script;
}

bool isPortableName(std::string_view name) {
    auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (name.empty() || !(name.front() == '_' || isLetter(name.front()))) {
        return false;
    }
    for (char c : name) {
        if (!(c == '_' || isLetter(c) || isDigit(c))) {
            return false;
        }
    }
    return true;
}

Bytes environmentFile(const Environment& environment, const std::vector<std::string>& unsetting,
                      const std::set<std::string>& leaving) {
    std::string text(fileHeader);
    text += '\n';
    // Command::Environment is ordered by name, byte by byte: the order the file wants.
    for (const auto& [name, value] : environment) {
        if (!isPortableName(name) || leaving.contains(name) || shellOwned().contains(name)) {
            continue;
        }
        text += "export ";
        text += name;
        text += '=';
        text += RemoteQuoting::singleQuoted(value);
        text += '\n';
    }
    for (const std::string& name : unsetting) {
        if (isPortableName(name)) {
            text += "unset ";
            text += name;
            text += '\n';
        }
    }
    return Bytes(text.begin(), text.end());
}

RejoinedEntry rejoinedEntry(const std::map<std::string, std::string>& metadata) {
    if (auto entry = metadata.find("KESTROW_REJOINED_ENTRY"); entry != metadata.end()) {
        if (entry->second.empty() || entry->second == "none") {
            return {std::nullopt, true};
        }
        return {entry->second, true};
    }
    return {std::nullopt, !metadata.contains("KESTROW_REMOTE_CONTROL_NAME")};
}

}  // namespace kestrow::HostedLaunch
