#include "KestrowCore/Hosting/TmuxNavigator.h"

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Text.h"
#include "KestrowCore/Tmux/TmuxServer+Answers.h"
#include "KestrowCore/Tmux/TmuxServer.h"
#include "KestrowCore/System/ExecutableSearch.h"

#include <map>

namespace kestrow {

namespace {

constexpr int longestAncestry = 64;

// tmux ends a printed answer with a line feed; the rest is the person's names byte for byte, a
// space or a line feed of their own included.
std::string_view withoutFinalLineFeed(std::string_view answer) {
    if (answer.ends_with('\n')) answer.remove_suffix(1);
    return answer;
}

// Panes are listed by tmux's ids, which are its own symbol and digits: a person's session name
// may hold any byte, a line feed among them, which would cut a listing of names into lines that
// name nothing. The second field says whether the session owns the pane rather than shares it
// through a group (as a view does).
constexpr std::string_view paneListing =
    "#{pane_pid}\t#{?session_grouped,#{==:#{session_group},#{session_name}},1}\t#{session_id}:#{window_id}.#{pane_id}";

}  // namespace

std::map<std::int32_t, TmuxNavigator::Target> TmuxNavigator::panesByProcess(std::string_view listing) {
    std::map<std::int32_t, Target> panes;
    for (std::string_view line : tmuxanswers::lines(listing)) {
        const std::vector<std::string_view> parts = tmuxanswers::fields(line);
        if (parts.size() != 3 || (parts[1] != "0" && parts[1] != "1")) continue;
        const std::optional<std::int32_t> panePID = tmuxanswers::integer(parts[0]);
        std::optional<Target> ids = Target::parse(parts[2]);
        if (!panePID || !ids || !ids->session.starts_with('$')) continue;
        if (!panes.contains(*panePID) || parts[1] == "1") panes.insert_or_assign(*panePID, std::move(*ids));
    }
    return panes;
}

namespace {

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
        // As bytes: the answers carry the person's session names, which need not be UTF-8.
        if (result.exitStatus == 0) {
            return stringOf(result.output);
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
    std::vector<std::string_view> parts = tmuxanswers::fields(withoutFinalLineFeed(*echo));
    if (parts.size() != 3 || parts[0] != target->session || parts[1] != target->window || parts[2] != target->pane) {
        return std::nullopt;
    }
    return target;
}

std::optional<std::string> TmuxNavigator::address(const Target& ids) const {
    const std::optional<std::string> named =
        ask({"display-message", "-p", "-t", ids.address(), "#{session_name}:#{window_id}.#{pane_id}"});
    if (!named) return std::nullopt;
    const std::string_view answer = withoutFinalLineFeed(*named);
    const std::optional<Target> target = Target::parse(answer);
    if (!target || target->window != ids.window || target->pane != ids.pane) return std::nullopt;
    return std::string(answer);
}

std::optional<std::string> TmuxNavigator::paneAddress(
    std::int32_t pid, const std::function<std::optional<std::int32_t>(std::int32_t)>& parents) const {
    if (pid < 2) {
        return std::nullopt;
    }
    std::optional<std::string> listing = ask({"list-panes", "-a", "-F", std::string(paneListing)});
    if (!listing) {
        return std::nullopt;
    }
    const std::map<std::int32_t, Target> panes = panesByProcess(*listing);
    std::int32_t current = pid;
    for (int step = 0; step < longestAncestry; ++step) {
        if (current < 2) {
            return std::nullopt;
        }
        if (auto found = panes.find(current); found != panes.end()) {
            return address(found->second);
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
    // The view session is made detached and only then attached to. tmux 3.3a ends its whole
    // server, the person's sessions with it, when a `new-session` that attaches its own client
    // finds that client's terminal hung up (a viewer ended, or its link cut, while it starts);
    // `attach-session` merely refuses such a client. The options go on in the same list, before
    // the attach: the client leaving at any point then takes the unattached view session with it.
    const std::string view = "=" + viewName;
    return {"new-session", "-d",          "-t",     "=" + target.session,
            "-s",          viewName,      ";",      "set-option",
            "-t",          view + ":",    "destroy-unattached", "on",
            ";",           "set-option",  "-t",     view + ":",
            "status",      "off",         ";",      "set-option",
            "-t",          view + ":",    "prefix", "None",
            ";",           "set-option",  "-t",     view + ":",
            "mouse",       "off",         ";",      "attach-session",
            "-f",          "active-pane", "-t",     view,
            ";",           "select-window", "-t",   view + ":" + target.window,
            ";",           "select-pane", "-t",     view + ":" + target.window + "." + target.pane};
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
