/*
 * Prepares the two things a program start needs from its surroundings: the environment and the
 * final argument list. The environment is built in layers on a copy of the captured one, and a
 * later step wins over an earlier one, so the order of the steps is the rule itself. Placeholder
 * replacement is separate and needs the folder of the support files to be known.
 */
#include "KestrowModel/LaunchEnvironment.h"

#include "KestrowModel/LaunchSpec.h"

#include <utility>

namespace kestrow::LaunchEnvironment {

const std::set<std::string>& inheritedAgentMarkers() {
    // Never destroyed: a viewer attached in the background reads it while the process ends.
    static const auto* names = new std::set<std::string>{
        "CLAUDECODE",
        "CLAUDE_CODE_BRIDGE_SESSION_ID",
        "CLAUDE_CODE_CHILD_SESSION",
        "CLAUDE_CODE_ENTRYPOINT",
        "CLAUDE_CODE_EXECPATH",
        "CLAUDE_CODE_MESSAGING_SOCKET",
        "CLAUDE_CODE_MESSAGING_TOKEN",
        "CLAUDE_CODE_SESSION_ATTENDED",
        "CLAUDE_CODE_SESSION_ID",
        "CLAUDE_EFFORT",
        "CLAUDE_PID",
    };
    return *names;
}

Environment environment(const Environment& captured, const Environment& overrides) {
    Environment result = captured;
    for (const auto& [name, value] : overrides) {
        result[name] = value;
    }
    // How every program the application runs learns what terminal it is in.
    const std::vector<std::pair<std::string, std::string>> terminalIdentity{
        {"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"TERM_PROGRAM", "Moorwick"}, {"MOORWICK", "1"}};
    // Runs after the overrides, so an override of TERM to "dumb" still ends as "xterm-256color".
    for (const auto& [name, value] : terminalIdentity) {
        result.insert_or_assign(name, value);
    }
    // Removal comes last, so neither the captured environment nor an override can bring these
    // names back; erasing an absent name does nothing.
    for (const char* name : {"KESTROW_EXECUTION_ID", "TERM_PROGRAM_VERSION", "TERM_SESSION_ID", "TMUX", "TMUX_PANE"}) {
        result.erase(name);
    }
    for (const std::string& name : inheritedAgentMarkers()) {
        result.erase(name);
    }
    return result;
}

namespace {

// The marker must not be empty: find would then match at every position and the loop would not
// end.
void replaceAll(std::string& text, const std::string& marker, const std::string& replacement) {
    std::size_t at = 0;
    while ((at = text.find(marker, at)) != std::string::npos) {
        text.replace(at, marker.size(), replacement);
        // Continues behind the inserted text, so a replacement that itself contains the marker is
        // not expanded again.
        at += replacement.size();
    }
}

}  // namespace

std::vector<std::string> substitutePlaceholders(const std::vector<std::string>& arguments,
                                                const std::vector<SupportFile>& supportFiles,
                                                const std::optional<std::filesystem::path>& folder) {
    if (!folder || supportFiles.empty()) {
        return arguments;
    }
    std::vector<std::string> replaced = arguments;
    for (std::string& argument : replaced) {
        for (const SupportFile& file : supportFiles) {
            // With folder /tmp/run and a file named hooks.json, "--settings=" followed by its
            // placeholder becomes "--settings=/tmp/run/hooks.json".
            replaceAll(argument, LaunchSpec::supportFilePlaceholder(file.name), (*folder / file.name).string());
        }
    }
    return replaced;
}

}  // namespace kestrow::LaunchEnvironment
