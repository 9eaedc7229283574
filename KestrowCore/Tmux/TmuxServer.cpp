#include "KestrowCore/Tmux/TmuxServer.h"

#include "KestrowBase/Text.h"
#include "KestrowBase/Uuid.h"
#include "KestrowCore/System/SocketListens.h"
#include "KestrowCore/Tmux/TmuxEnvironmentValue.h"
#include "KestrowCore/Tmux/TmuxServer+Answers.h"
#include "KestrowModel/RemoteScript.h"

#include <utility>

namespace kestrow {

using tmuxanswers::fields;
using tmuxanswers::integer;
using tmuxanswers::lines;

namespace {

std::string currentWindow(std::string_view session) {
    return TmuxServer::exactTarget(session) + ":";
}

// Sets the style of the session's pane, the one tmux answers its program's colour questions from.
// Through select-pane's -P, which flags that pane alone, not set-option: tmux 3.3a follows every
// set option by working out the size of every window for every client and redrawing every
// client, so the colours of n sessions cost n times the windows times the clients, and a server
// with four hundred viewers was busy over a second with one theme's colours.
std::vector<std::string> paneStyle(std::string_view session, const std::string& style) {
    return {"select-pane", "-t", currentWindow(session), "-P", style};
}

// The command, as one argument of if-shell, that leaves copy mode in a pane (a target of our own
// shape: an exact session name or a pane id, neither holding a quote).
std::string leaveCopyMode(std::string_view pane) {
    return "send-keys -t '" + std::string(pane) + "' -X cancel";
}

std::string freshSuffix() {
    return Uuid::random().lowercaseText().substr(0, 8);
}

}  // namespace

std::string_view tmuxKeyName(TerminalKey key) {
    switch (key) {
        case TerminalKey::down: return "Down";
        case TerminalKey::up: return "Up";
        case TerminalKey::enter: return "Enter";
        case TerminalKey::space: return "Space";
        case TerminalKey::escape: return "Escape";
    }
    return "Escape";
}

TmuxServer::Failure::Failure(Kind kind, std::string text)
    : kind_(kind),
      text_(std::move(text)),
      description_(kind == Kind::refused ? text_ : "tmux could not be reached: " + text_) {}

TmuxServer::TmuxServer(std::filesystem::path executable, std::filesystem::path socket,
                       std::filesystem::path configuration, std::shared_ptr<CommandRunning> runner)
    : executable_(std::move(executable)),
      socket_(std::move(socket)),
      configuration_(std::move(configuration)),
      runner_(std::move(runner)) {}

Command TmuxServer::command(const std::vector<std::string>& arguments) const {
    Command command;
    command.executable = executable_;
    command.arguments = {"-u", "-S", socket_.string(), "-f", configuration_.string()};
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    // A client started from inside a tmux pane would otherwise talk to that pane's server.
    command.environment = {{"TMUX", ""}};
    command.timeout = commandTimeout;
    command.outputLimit = outputLimit;
    command.inheritsEnvironment = true;
    return command;
}

namespace {

// A client that reached a server in the middle of exiting (its last session has just ended) is
// told so, and nothing it asked for ran: asked again, it starts or reaches a new server.
bool reachedAnExitingServer(const CommandResult& result) {
    return result.exitStatus != 0 && text::trimmed(result.errorText()) == "server exited unexpectedly";
}

constexpr int exitingServerAttempts = 3;

}  // namespace

CommandResult TmuxServer::run(const std::vector<std::string>& arguments) const {
    CommandResult result = runner_->run(command(arguments));
    for (int attempt = 1; attempt < exitingServerAttempts && reachedAnExitingServer(result); ++attempt) {
        result = runner_->run(command(arguments));
    }
    return result;
}

namespace {

// A server keeps the command line of the client that started it, and every user's ps shows it:
// started by a session's new-session, it showed that session's folder, key and agent command.
// When no server listens, this starts one with a placeholder session that names nothing, which
// holds the server up until the real session exists; answers the placeholder's name.
std::optional<std::string> holdNewServer(const TmuxServer& server) {
    if (socketListens(server.socket())) {
        return std::nullopt;
    }
    const std::string hold = std::string(TmuxServer::probePrefix) + "hold-" + freshSuffix();
    try {
        // Should the placeholder outlive us, its pane ends and goes by itself within a minute.
        server.run({"start-server", ";", "new-session", "-d", "-s", hold, "-c", "/", "--", "/bin/sleep", "60", ";",
                    "set-option", "-w", "-t", currentWindow(hold), "remain-on-exit", "off"});
    } catch (const std::exception&) {
        // The session's own new-session reports what is wrong with tmux.
        return std::nullopt;
    }
    return hold;
}

}  // namespace

void TmuxServer::createSession(const std::string& name, const std::filesystem::path& folder,
                               const std::vector<std::string>& command, const std::map<std::string, std::string>& metadata,
                               int columns, int rows, const std::optional<std::string>& style) const {
    // The placeholder goes once the session exists (or could not be made).
    struct Release {
        const TmuxServer& server;
        std::optional<std::string> hold;
        ~Release() {
            if (hold) server.killSession(*hold);
        }
    };
    if (!isPlainSessionName(name)) throw Failure::refused(UnsafeSessionName().what());
    Release release{*this, holdNewServer(*this)};
    std::vector<std::string> arguments = newSessionArguments(name, folder, command, metadata, columns, rows);
    if (style) {
        arguments.push_back(";");
        const std::vector<std::string> styling = paneStyle(name, *style);
        arguments.insert(arguments.end(), styling.begin(), styling.end());
    }
    CommandResult result;
    try {
        result = run(arguments);
    } catch (const std::exception& error) {
        throw Failure::unknown(error.what());
    }
    if (result.exitStatus != 0) throw failureOf(result);
}

std::vector<std::string> TmuxServer::newSessionArguments(const std::string& name, const std::filesystem::path& folder,
                                                         const std::vector<std::string>& command,
                                                         const std::map<std::string, std::string>& metadata, int columns,
                                                         int rows) {
    std::vector<std::string> arguments{"new-session", "-d", "-s", name, "-x", std::to_string(columns),
                                       "-y", std::to_string(rows), "-c", escapedSemicolon(formatLiteral(folder.string()))};
    for (const auto& [variable, value] : metadata) {
        arguments.push_back("-e");
        arguments.push_back(escapedSemicolon(variable + "=" + TmuxEnvironmentValue::written(value)));
    }
    arguments.push_back("--");
    for (const std::string& word : command) {
        arguments.push_back(escapedSemicolon(word));
    }
    return arguments;
}

TmuxServer::Failure TmuxServer::failureOf(const CommandResult& result) {
    Reach reached = reach(result);
    if (reached.kind == Reach::Kind::unknown) {
        return Failure::unknown(reached.text);
    }
    return Failure::refused(text::trimmed(result.errorText()));
}

bool TmuxServer::killSession(const std::string& name) const {
    // kill-session first moves the clients off the session's pane, and tmux 3.3a writes a focus-out
    // to a dead pane whose program had turned on focus reporting: the server dies (SIGSEGV) with
    // every session. Killing the pane first takes it away before any client moves, and a session
    // whose only pane it was goes with it; kill-session ends whatever is left.
    try {
        const bool paneKilled = run({"kill-pane", "-t", currentWindow(name)}).exitStatus == 0;
        const bool sessionKilled = run({"kill-session", "-t", exactTarget(name)}).exitStatus == 0;
        return paneKilled || sessionKilled;
    } catch (const std::exception&) {
        return false;
    }
}

bool TmuxServer::isServing() const {
    try {
        const CommandResult result = run({"list-sessions", "-F", "#{session_name}"});
        return result.exitStatus == 0 || reach(result).kind != Reach::Kind::noServer;
    } catch (const std::exception&) {
        return true;
    }
}

TmuxServer::Presence TmuxServer::presence(const std::string& session) const {
    if (!isPlainSessionName(session)) return Presence::unknown(UnsafeSessionName().what());
    CommandResult result;
    try {
        result = run({"has-session", "-t", exactTarget(session)});
    } catch (const std::exception&) {
        return Presence::unknown("has-session did not answer");
    }
    if (result.exitStatus == 0) {
        return Presence::present();
    }
    Reach reached = reach(result);
    if (reached.kind == Reach::Kind::unknown) {
        return Presence::unknown(reached.text);
    }
    return Presence::absent();
}

bool TmuxServer::setMetadata(const std::string& name, const std::string& value, const std::string& session) const {
    try {
        // tmux would take a value's last ";" for the end of the command and drop it.
        return run({"set-environment", "-t", exactTarget(session), name,
                    escapedSemicolon(TmuxEnvironmentValue::written(value))})
                   .exitStatus == 0;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::map<std::string, std::string>> TmuxServer::metadata(const std::string& session) const {
    CommandResult result;
    try {
        result = run({"show-environment", "-t", exactTarget(session)});
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (result.exitStatus != 0) {
        return std::nullopt;
    }
    return environment(viewOf(result.output), session);
}

void TmuxServer::askChained(std::size_t count, const std::function<std::vector<std::string>(std::size_t)>& ask,
                            const std::function<bool(std::size_t)>& chains,
                            const std::function<void(std::size_t, std::string_view)>& answered,
                            const std::function<bool(std::size_t)>& alone) const {
    bool chaining = true;
    std::size_t next = 0;
    while (next < count) {
        const std::string marker = "ks-mark-" + freshSuffix();
        std::vector<std::string> arguments;
        std::size_t bytes = 0;
        std::size_t end = next;
        while (chaining && end < count && chains(end)) {
            std::vector<std::string> words = ask(end);
            const std::vector<std::string> ending = markerLine(marker, end - next);
            words.push_back(";");
            words.insert(words.end(), ending.begin(), ending.end());
            if (end > next) words.insert(words.begin(), ";");
            std::size_t wordsBytes = 0;
            for (const std::string& word : words) wordsBytes += word.size() + 1;
            if (end > next && bytes + wordsBytes > chainedCommandBytes) break;
            bytes += wordsBytes;
            arguments.insert(arguments.end(), words.begin(), words.end());
            ++end;
        }
        if (end - next <= 1) {
            alone(next);
            ++next;
            continue;
        }
        std::string output;
        bool ran = true;
        try {
            // As bytes: the asks answer with environments (see metadata()).
            output = stringOf(run(arguments).output);
        } catch (const std::exception&) {
            ran = false;
        }
        const std::vector<std::string_view> read = markedAnswers(output, marker);
        for (std::size_t at = 0; at < read.size() && next < end; ++at) answered(next++, read[at]);
        if (next == end) continue;
        const bool answersAlone = alone(next);
        if (!ran || (read.empty() && answersAlone)) chaining = false;
        ++next;
    }
}

std::vector<std::string> TmuxServer::markerLine(std::string_view marker, std::size_t place) {
    return {"display-message", "-p", std::string(marker) + " " + std::to_string(place)};
}

std::vector<std::optional<std::map<std::string, std::string>>> TmuxServer::metadata(
    const std::vector<std::string>& sessions) const {
    std::vector<std::optional<std::map<std::string, std::string>>> answers(sessions.size());
    askChained(
        sessions.size(), [&](std::size_t at) { return std::vector<std::string>{"show-environment", "-t", exactTarget(sessions[at])}; },
        // A name that is not plain is asked alone, which refuses it.
        [&](std::size_t at) { return isPlainSessionName(sessions[at]); },
        [&](std::size_t at, std::string_view answer) { answers[at] = environment(answer, sessions[at]); },
        [&](std::size_t at) {
            answers[at] = metadata(sessions[at]);
            return answers[at].has_value();
        });
    return answers;
}

std::optional<TmuxServer::Listing> TmuxServer::failedListing(const std::vector<std::string>& arguments,
                                                            std::string& output) const {
    CommandResult result;
    try {
        result = run(arguments);
    } catch (const std::exception&) {
        return Listing::unknown("list-panes did not answer");
    }
    if (result.exitStatus != 0) {
        Reach reached = reach(result);
        switch (reached.kind) {
            case Reach::Kind::noServer: return Listing::complete({});
            case Reach::Kind::unknown: return Listing::unknown(reached.text);
            case Reach::Kind::reached: return Listing::unknown(text::trimmed(result.errorText()));
        }
    }
    output = stringOf(result.output);
    return std::nullopt;
}

std::vector<TmuxServer::Pane> TmuxServer::panesIn(std::string_view text) {
    std::vector<Pane> found;
    for (std::string_view line : lines(text)) {
        if (auto parsed = pane(line)) found.push_back(std::move(*parsed));
    }
    return found;
}

TmuxServer::Listing TmuxServer::panes() const {
    std::string output;
    if (std::optional<Listing> failed = failedListing({"list-panes", "-a", "-F", std::string(paneFormat)}, output)) {
        return std::move(*failed);
    }
    return Listing::complete(panesIn(output));
}

TmuxServer::Listing TmuxServer::panesWithLayout(bool deadOnly) const {
    static constexpr std::string_view marker = "ks-layout ";
    std::vector<std::string> arguments{"display-message", "-p", std::string(marker) + std::string(layoutFormat), ";", "list-panes", "-a"};
    if (deadOnly) arguments.insert(arguments.end(), {"-f", "#{pane_dead}"});
    arguments.insert(arguments.end(), {"-F", std::string(paneFormat)});
    std::string output;
    if (std::optional<Listing> failed = failedListing(arguments, output)) return std::move(*failed);
    const std::size_t firstEnd = std::min(output.find('\n'), output.size());
    const std::string_view first = std::string_view(output).substr(0, firstEnd);
    if (!first.starts_with(marker)) return Listing::unknown("tmux gave no layout of its panes");
    Listing listing = Listing::complete(panesIn(std::string_view(output).substr(std::min(firstEnd + 1, output.size()))));
    listing.layout = std::string(first.substr(marker.size()));
    return listing;
}

std::optional<TmuxServer::Pane> TmuxServer::pane(const std::string& session, std::optional<std::int32_t> pid) const {
    CommandResult result;
    try {
        result = run({"list-panes", "-s", "-t", exactTarget(session), "-F", std::string(paneFormat)});
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (result.exitStatus != 0) {
        return std::nullopt;
    }
    return firstPane(viewOf(result.output), session, pid);
}

std::optional<TmuxServer::PaneID> TmuxServer::paneID(const std::string& session, std::optional<std::int32_t> pid) const {
    CommandResult result;
    try {
        result = run({"list-panes", "-s", "-t", exactTarget(session), "-F", "#{pane_id}\t#{pane_pid}\t#{pane_dead}"});
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (result.exitStatus != 0) {
        return std::nullopt;
    }
    std::string output = result.outputText();
    for (std::string_view line : lines(output)) {
        std::vector<std::string_view> parts = fields(line);
        if (parts.size() != 3 || !parts[0].starts_with('%')) {
            continue;
        }
        std::optional<std::int32_t> panePID = integer(parts[1]);
        if (!panePID || (pid && *panePID != *pid)) {
            continue;
        }
        return PaneID{std::string(parts[0]), parts[2] == "1"};
    }
    return std::nullopt;
}

std::optional<std::string> TmuxServer::capture(const std::string& pane) const {
    try {
        CommandResult result = run({"capture-pane", "-p", "-t", pane});
        if (result.exitStatus == 0) {
            return result.outputText();
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<std::string> TmuxServer::drawnScreen(const std::string& session) const {
    CommandResult result;
    try {
        result = run({"capture-pane", "-p", "-e", "-J", "-t", currentWindow(session)});
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (result.exitStatus != 0) {
        return std::nullopt;
    }
    return tmuxanswers::redrawnScreen(result.outputText());
}

bool TmuxServer::sendKeys(const std::vector<TerminalKey>& keys, const std::string& pane) const {
    if (keys.empty()) {
        return true;
    }
    std::vector<std::string> arguments{"send-keys", "-t", pane};
    for (TerminalKey key : keys) {
        arguments.emplace_back(tmuxKeyName(key));
    }
    try {
        return run(arguments).exitStatus == 0;
    } catch (const std::exception&) {
        return false;
    }
}

bool TmuxServer::sendLiterally(const std::string& text, const std::string& pane) const {
    if (text.empty()) {
        return true;
    }
    try {
        return run({"send-keys", "-l", "-t", pane, "--", escapedSemicolon(text)}).exitStatus == 0;
    } catch (const std::exception&) {
        return false;
    }
}

bool TmuxServer::paste(const std::string& text, const std::string& pane) const {
    const std::string buffer = std::string(pasteBufferPrefix) + freshSuffix();
    auto succeeds = [this](const std::vector<std::string>& arguments) {
        try {
            return run(arguments).exitStatus == 0;
        } catch (const std::exception&) {
            return false;
        }
    };
    bool first = true;
    for (const std::string& piece : pieces(text)) {
        std::vector<std::string> arguments{"set-buffer"};
        if (!first) {
            arguments.push_back("-a");
        }
        arguments.insert(arguments.end(), {"-b", buffer, "--", escapedSemicolon(piece)});
        first = false;
        if (!succeeds(arguments)) {
            succeeds({"delete-buffer", "-b", buffer});
            return false;
        }
    }
    // tmux brackets a paste by what the pane shows, and a pane in copy mode shows its history, not
    // its program: the history is left first, in the same run, so the paste arrives as at the bottom.
    if (!succeeds({"if-shell", "-F", "-t", pane, "#{pane_in_mode}", leaveCopyMode(pane), ";", "paste-buffer", "-p", "-d", "-b",
                   buffer, "-t", pane})) {
        succeeds({"delete-buffer", "-b", buffer});
        return false;
    }
    return true;
}

bool TmuxServer::pasteIntoSession(const std::string& text, const std::string& session) const {
    return paste(text, currentWindow(session));
}

std::optional<HistoryPlace> TmuxServer::scrollHistory(const std::string& session, int lines) const {
    if (lines == 0 || !isPlainSessionName(session)) {
        return std::nullopt;
    }
    const std::string window = currentWindow(session);
    std::vector<std::string> arguments;
    if (lines > 0) {
        // Copy mode over a pane with no history shows nothing and takes every key after it, so
        // such a pane stays with its program.
        arguments = {"if-shell", "-F", "-t", window, "#{history_size}",
                     "copy-mode -e -H -t '" + window + "' ; send-keys -t '" + window + "' -X -N " + std::to_string(lines) +
                         " scroll-up"};
    } else {
        long long magnitude = -static_cast<long long>(lines);
        arguments = {"send-keys", "-t", window, "-X", "-N", std::to_string(magnitude), "scroll-down"};
    }
    // The place is asked in the same run, so it is the one this scroll left.
    arguments.insert(arguments.end(), {";", "display-message", "-p", "-t", window, std::string(HistoryPlace::format)});
    try {
        const CommandResult result = run(arguments);
        if (result.exitStatus != 0) return std::nullopt;
        return HistoryPlace::fromAnswer(result.outputText());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void TmuxServer::leaveHistory(const std::string& session) const {
    try {
        run({"send-keys", "-t", currentWindow(session), "-X", "cancel"});
    } catch (const std::exception&) {
    }
}

bool TmuxServer::clearHistory(const std::string& session) const {
    if (!isPlainSessionName(session)) return false;
    const std::string window = currentWindow(session);
    try {
        // Copy mode shows the lines being forgotten: it is left first, in the same run.
        const CommandResult result =
            run({"if-shell", "-F", "-t", window, "#{pane_in_mode}", leaveCopyMode(window), ";", "clear-history", "-t", window});
        return result.exitStatus == 0;
    } catch (const std::exception&) {
        return false;
    }
}

// The style is drawn as well as answered: tmux paints every cell of default colour in it, sending both
// 24-bit colours again after each colour reset in the program's output. In a flood of coloured
// lines (ls) into an attached view that is about a seventh more of tmux's work; drawing every line
// into the client at all is another fifth. tmux 3.3a answers OSC 10 and 11 from the style alone, so
// it stays.
std::string TmuxServer::colourStyle(const ThemeColor& foreground, const ThemeColor& background) {
    return "fg=" + foreground.hex() + ",bg=" + background.hex();
}

bool TmuxServer::setProgramColours(const std::string& session, const ThemeColor& foreground,
                                   const ThemeColor& background) const {
    try {
        return run(paneStyle(session, colourStyle(foreground, background))).exitStatus == 0;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<bool> TmuxServer::setProgramColours(const std::vector<ProgramColours>& sessions) const {
    std::vector<bool> taken(sessions.size(), false);
    askChained(
        sessions.size(),
        [&](std::size_t at) {
            const ProgramColours& each = sessions[at];
            return paneStyle(each.session, colourStyle(each.foreground, each.background));
        },
        [&](std::size_t at) { return isPlainSessionName(sessions[at].session); },
        [&](std::size_t at, std::string_view) { taken[at] = true; },
        [&](std::size_t at) {
            const ProgramColours& each = sessions[at];
            return taken[at] = setProgramColours(each.session, each.foreground, each.background);
        });
    return taken;
}

bool TmuxServer::redrawClients(const std::string& session) const {
    try {
        const CommandResult listed = run({"list-clients", "-t", exactTarget(session), "-F", "#{client_name}"});
        if (listed.exitStatus != 0) return false;
        const std::string names = listed.outputText();
        bool drawn = true;
        for (std::string_view client : lines(names)) {
            if (client.empty()) continue;
            drawn = run({"refresh-client", "-t", std::string(client)}).exitStatus == 0 && drawn;
        }
        return drawn;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<bool> TmuxServer::programTracksMouse(const std::string& session) const {
    CommandResult result;
    try {
        result = run({"display-message", "-p", "-t", currentWindow(session), "#{mouse_any_flag}"});
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (result.exitStatus != 0) {
        return std::nullopt;
    }
    std::string flag = text::trimmed(result.outputText());
    if (flag == "1") {
        return true;
    }
    if (flag == "0") {
        return false;
    }
    return std::nullopt;
}

std::vector<std::string> TmuxServer::attachArguments(const std::string& session) const {
    // A client attaching to a dead pane whose program had turned on focus reporting makes tmux
    // 3.3a write the focus-in to the pane's freed event: the server dies with every session.
    // The pane is asked about in the same command list, so nothing can end it between the
    // question and the attach; a viewer of a pane that has ended just ends.
    return {"tmux", "-u", "-S", socket_.string(), "if-shell", "-F", "-t", currentWindow(session), "#{pane_dead}", "",
            "attach-session -t " + RemoteQuoting::singleQuoted(exactTarget(session))};
}

}  // namespace kestrow
