#include "KestrowCore/Hosting/TmuxNavigator.h"

#include "KestrowBase/Text.h"
#include "KestrowCore/Tmux/TmuxServer.h"
#include "KestrowCore/System/ExecutableSearch.h"

#include <charconv>
#include <map>

namespace kestrow {

namespace {

constexpr int longestAncestry = 64;

std::optional<std::int32_t> processID(std::string_view field) {
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (field.empty() || error != std::errc() || end != field.data() + field.size()) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string_view> splitAtTabs(std::string_view text) {
    std::vector<std::string_view> parts;
    while (true) {
        std::size_t tab = text.find('\t');
        parts.push_back(text.substr(0, tab));
        if (tab == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(tab + 1);
    }
}

// One tmux invocation of the person's server: the navigator's variables over the application's
// own environment, the limits of every tmux command the application runs.
Command commandFor(const TmuxNavigator& navigator, const std::vector<std::string>& arguments) {
    Command command;
    command.executable = navigator.tmuxExecutable();
    command.arguments = navigator.serverArguments();
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    command.environment = navigator.environment();
    command.timeout = TmuxServer::commandTimeout;
    command.outputLimit = TmuxServer::outputLimit;
    command.inheritsEnvironment = true;
    return command;
}

}  // namespace

std::optional<TmuxNavigator::Target> TmuxNavigator::Target::parse(std::string_view text) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(colon + 1);
    std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view window = rest.substr(0, dot);
    std::string_view pane = rest.substr(dot + 1);
    if (!window.starts_with('@') || !pane.starts_with('%')) {
        return std::nullopt;
    }
    return Target{std::string(text.substr(0, colon)), std::string(window), std::string(pane)};
}

std::string TmuxNavigator::Target::address() const {
    return session + ":" + window + "." + pane;
}

TmuxNavigator::TmuxNavigator(std::shared_ptr<CommandRunning> runner, std::filesystem::path executable,
                             std::optional<std::filesystem::path> socket, Command::Environment environment)
    : runner_(std::move(runner)),
      executable_(std::move(executable)),
      socket_(std::move(socket)),
      environment_(std::move(environment)) {}

std::optional<std::filesystem::path> TmuxNavigator::locate(const Command::Environment& environment,
                                                           const FileSystemReading& fileSystem, std::string_view name) {
    std::vector<std::filesystem::path> found = ExecutableSearch::candidates(name, environment, fileSystem);
    if (found.empty()) {
        return std::nullopt;
    }
    return found.front();
}

std::vector<std::string> TmuxNavigator::serverArguments() const {
    std::vector<std::string> arguments{"-u"};
    if (socket_) {
        arguments.push_back("-S");
        arguments.push_back(socket_->string());
    }
    return arguments;
}

std::optional<std::string> TmuxNavigator::ask(const std::vector<std::string>& words) const {
    const std::vector<std::string>& arguments = words;
    try {
        CommandResult result = runner_->run(commandFor(*this, arguments));
        if (result.exitStatus == 0) {
            return result.outputText();
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<TmuxNavigator::Target> TmuxNavigator::resolve(std::string_view text) const {
    std::optional<Target> target = Target::parse(text);
    if (!target) {
        return std::nullopt;
    }
    std::optional<std::string> echo =
        ask({"display-message", "-p", "-t", target->address(), "#{session_name}\t#{window_id}\t#{pane_id}"});
    if (!echo) {
        return std::nullopt;
    }
    std::string confirmed = text::trimmed(*echo);
    std::vector<std::string_view> parts = splitAtTabs(confirmed);
    if (parts.size() != 3 || parts[0] != target->session || parts[1] != target->window || parts[2] != target->pane) {
        return std::nullopt;
    }
    return target;
}

std::optional<std::string> TmuxNavigator::paneAddress(
    std::int32_t pid, const std::function<std::optional<std::int32_t>(std::int32_t)>& parents) const {
    if (pid < 2) {
        return std::nullopt;
    }
    std::optional<std::string> listing =
        ask({"list-panes", "-a", "-F", "#{pane_pid}\t#{session_group}\t#{session_name}:#{window_id}.#{pane_id}"});
    if (!listing) {
        return std::nullopt;
    }
    std::map<std::int32_t, std::string> addresses;
    std::string_view rest = *listing;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        std::size_t first = line.find('\t');
        std::size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
        if (line.empty() || second == std::string_view::npos) {
            continue;
        }
        std::optional<std::int32_t> panePID = processID(line.substr(0, first));
        std::string_view group = line.substr(first + 1, second - first - 1);
        std::optional<Target> target = Target::parse(line.substr(second + 1));
        if (!panePID || !target) {
            continue;
        }
        bool groupsOwn = group.empty() || group == target->session;
        if (!addresses.contains(*panePID) || groupsOwn) {
            addresses[*panePID] = target->address();
        }
    }
    std::int32_t current = pid;
    for (int step = 0; step < longestAncestry; ++step) {
        if (current < 2) {
            return std::nullopt;
        }
        if (auto found = addresses.find(current); found != addresses.end()) {
            return found->second;
        }
        std::optional<std::int32_t> parent = parents(current);
        if (!parent) {
            return std::nullopt;
        }
        current = *parent;
    }
    return std::nullopt;
}

std::optional<bool> TmuxNavigator::programTracksMouse(const std::string& address) const {
    std::optional<std::string> flag = ask({"display-message", "-p", "-t", address, "#{mouse_any_flag}"});
    if (!flag) {
        return std::nullopt;
    }
    std::string value = text::trimmed(*flag);
    if (value == "1") {
        return true;
    }
    if (value == "0") {
        return false;
    }
    return std::nullopt;
}

void TmuxNavigator::closeView(const std::string& name) const {
    if (!name.starts_with(viewPrefix)) {
        return;
    }
    ask({"kill-session", "-t", "=" + name});
}

std::vector<std::string> TmuxNavigator::viewCommands(const Target& target, const std::string& viewName) {
    return {"new-session", "-f",     "active-pane", "-t",     "=" + target.session,
            "-s",          viewName, ";",           "set-option", "destroy-unattached",
            "on",          ";",      "set-option",  "status", "off",
            ";",           "set-option", "prefix",  "None",   ";",
            "set-option",  "mouse",  "off",         ";",      "select-window",
            "-t",          target.window, ";",      "select-pane", "-t",
            target.pane};
}

std::vector<std::string> TmuxNavigator::viewerArguments(const Target& target, const std::string& viewName) const {
    std::vector<std::string> arguments{"tmux"};
    for (std::string& argument : serverArguments()) {
        arguments.push_back(std::move(argument));
    }
    for (std::string& word : viewCommands(target, viewName)) {
        arguments.push_back(std::move(word));
    }
    return arguments;
}

std::vector<std::string> TmuxNavigator::terminalWords(const Target& target, const std::string& viewName,
                                                      const std::string& env) const {
    std::vector<std::string> words;
    if (!environment_.empty()) {
        words.push_back(env);
        // Command::Environment is ordered by name.
        for (const auto& [name, value] : environment_) {
            words.push_back(name + "=" + value);
        }
    }
    words.push_back(executable_.string());
    for (std::string& argument : serverArguments()) {
        words.push_back(std::move(argument));
    }
    for (std::string& word : viewCommands(target, viewName)) {
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace kestrow
