#include "KestrowCore/Tmux/TmuxServer.h"

#include "KestrowBase/Text.h"
#include "KestrowCore/Tmux/TmuxEnvironmentValue.h"
#include "KestrowCore/Tmux/TmuxServer+Answers.h"
#include "KestrowModel/Log.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <set>
#include <utility>

// What tmux answers, read: panes, signals, reachability, and the texts handed to it.
namespace kestrow {

using tmuxanswers::fields;
using tmuxanswers::integer;
using tmuxanswers::lines;
using tmuxanswers::seconds;

std::optional<ExitStatus> TmuxServer::Pane::exit() const {
    if (!isDead) {
        return std::nullopt;
    }
    if (deadSignal) {
        return *deadSignal != 0 ? ExitStatus::signalled(*deadSignal) : ExitStatus::unknown();
    }
    if (deadStatus) {
        return ExitStatus::exited(*deadStatus);
    }
    return ExitStatus::unknown();
}

std::string TmuxServer::sessionName(const ExecutionID& execution) {
    return std::string(sessionPrefix) + execution.text();
}

bool TmuxServer::isPlainSessionName(std::string_view name) {
    const auto isNameCharacter = [](char c) {
        return text::isAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    };
    return !name.empty() && std::ranges::all_of(name, isNameCharacter);
}

std::string TmuxServer::exactTarget(std::string_view session) {
    if (!isPlainSessionName(session)) throw UnsafeSessionName();
    return "=" + std::string(session);
}

std::optional<ExecutionID> TmuxServer::execution(std::string_view sessionName) {
    if (!sessionName.starts_with(sessionPrefix)) {
        return std::nullopt;
    }
    return ExecutionID::fromText(sessionName.substr(sessionPrefix.size()));
}

std::map<std::string, std::string> TmuxServer::environment(std::string_view answer, std::string_view session) {
    std::map<std::string, std::string> variables;
    // tmux keeps a session's variables in its names' byte order and prints them so, each value
    // raw: a value written with a line feed (as a release before values were encoded wrote a
    // folder's name) goes on in lines that read as variables of their own, a key among them when
    // the folder's name spells one. Such a line breaks the order, or has no "=", or names one of
    // ours again; whatever comes after it, the answer cannot be read for sure, and the session is
    // bound to nothing.
    std::optional<std::string> doubt;
    // Ours named on a line that may be a value's continuation, and those named twice.
    std::set<std::string> inDoubt;
    std::optional<std::string_view> previous;
    for (std::string_view line : lines(answer)) {
        // tmux lists a variable removed from the session as "-NAME".
        const bool removed = line.front() == '-';
        const std::size_t equals = line.find('=');
        if (!removed && equals == std::string_view::npos) {
            if (!doubt) doubt = "holds a line that is no variable";
            continue;
        }
        const std::string_view name = removed ? line.substr(1) : line.substr(0, equals);
        if (previous && name <= *previous && !doubt) {
            doubt = name == previous ? "names " + std::string(name) + " more than once"
                                     : "lists " + std::string(name) + " out of tmux's order";
        }
        if ((doubt || name == previous) && name.starts_with(ownVariablePrefix)) inDoubt.emplace(name);
        previous = name;
        if (removed) continue;
        std::string value = TmuxEnvironmentValue::read(line.substr(equals + 1));
        if (const auto [found, added] = variables.try_emplace(std::string(name), value); !added) {
            if (name.starts_with(ownVariablePrefix)) inDoubt.emplace(name);
            found->second = std::move(value);
        }
    }
    if (doubt) {
        for (const std::string& name : inDoubt) variables.erase(name);
        variables.erase("KESTROW_SESSION_KEY");
        Log::process.notice("{}'s environment {}, as a raw value with a line feed would make it; the session is bound "
                            "to nothing",
                            session.empty() ? std::string_view("a session") : session, *doubt);
    }
    return variables;
}

std::vector<std::string_view> TmuxServer::markedAnswers(std::string_view answer, std::string_view marker) {
    std::vector<std::string_view> found;
    std::size_t begun = 0;
    std::size_t at = 0;
    while (at < answer.size()) {
        const std::size_t end = std::min(answer.find('\n', at), answer.size());
        const std::string_view line = answer.substr(at, end - at);
        if (line.starts_with(marker) && line.size() > marker.size() && line[marker.size()] == ' ') {
            if (line.substr(marker.size() + 1) != std::to_string(found.size())) break;
            found.push_back(answer.substr(begun, at - begun));
            begun = end + 1;
        }
        at = end + 1;
    }
    return found;
}

std::vector<std::map<std::string, std::string>> TmuxServer::environments(std::string_view answer,
                                                                          std::string_view marker) {
    std::vector<std::map<std::string, std::string>> found;
    for (std::string_view each : markedAnswers(answer, marker)) found.push_back(environment(each));
    return found;
}

std::optional<TmuxServer::Pane> TmuxServer::pane(std::string_view line) {
    std::vector<std::string_view> parts = fields(line);
    if (parts.size() != 6) {
        return std::nullopt;
    }
    std::optional<std::int32_t> pid = integer(parts[1]);
    if (!pid) {
        return std::nullopt;
    }
    Pane pane;
    pane.session = std::string(parts[0]);
    pane.pid = *pid;
    pane.isDead = parts[2] == "1";
    pane.deadStatus = integer(parts[3]);
    pane.deadSignal = signal(parts[4]);
    if (std::optional<double> created = seconds(parts[5])) pane.createdAt = checkedDateFromSecondsSince1970(*created);
    return pane;
}

std::optional<TmuxServer::Pane> TmuxServer::firstPane(std::string_view answer, const std::string& session,
                                                      std::optional<std::int32_t> pid) {
    for (std::string_view line : lines(answer)) {
        auto parsed = pane(line);
        if (parsed && parsed->session == session && (!pid || parsed->pid == *pid)) {
            return parsed;
        }
    }
    return std::nullopt;
}

std::optional<std::int32_t> TmuxServer::signal(std::string_view name) {
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) {
        name.remove_prefix(1);
    }
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
        name.remove_suffix(1);
    }
    if (name.empty()) {
        return std::nullopt;
    }
    if (std::optional<std::int32_t> number = integer(name)) {
        return *number == 0 ? std::nullopt : number;
    }
    std::string lowered(name);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string_view bare = lowered;
    if (bare.starts_with("sig")) {
        bare.remove_prefix(3);
    }
    // Linux's numbering, which is the one this computer's programs die by.
    static constexpr std::array<std::pair<std::string_view, std::int32_t>, 34> table{{
        {"hup", 1},   {"int", 2},    {"quit", 3},    {"ill", 4},     {"trap", 5},   {"abrt", 6},  {"iot", 6},
        {"bus", 7},   {"fpe", 8},    {"kill", 9},    {"usr1", 10},   {"segv", 11},  {"usr2", 12}, {"pipe", 13},
        {"alrm", 14}, {"term", 15},  {"stkflt", 16}, {"chld", 17},   {"cld", 17},   {"cont", 18}, {"stop", 19},
        {"tstp", 20}, {"ttin", 21},  {"ttou", 22},   {"urg", 23},    {"xcpu", 24},  {"xfsz", 25}, {"vtalrm", 26},
        {"prof", 27}, {"winch", 28}, {"io", 29},     {"poll", 29},   {"pwr", 30},   {"sys", 31},
    }};
    for (const auto& [signalName, number] : table) {
        if (bare == signalName) {
            return number;
        }
    }
    return 0;
}

TmuxServer::Reach TmuxServer::reach(const CommandResult& failure) {
    std::string text = text::trimmed(failure.errorText());
    if (text.starts_with("no server running on")) {
        return Reach::noServer();
    }
    if (text.starts_with("error connecting to")) {
        // A socket nothing listens on is what a killed server leaves behind: no server holds
        // sessions there, and the next new-session starts one in its place.
        if (text.ends_with("(No such file or directory)") || text.ends_with("(Connection refused)")) {
            return Reach::noServer();
        }
        return Reach::unknown(text);
    }
    return Reach::reached();
}

std::string TmuxServer::formatLiteral(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        result += c;
        if (c == '#') {
            result += '#';
        }
    }
    return result;
}

std::string TmuxServer::globLiteral(std::string_view path) {
    std::string result;
    result.reserve(path.size());
    for (char c : path) {
        if (c == '\\' || c == '*' || c == '?' || c == '[') result += '\\';
        result += c;
    }
    return result;
}

std::string TmuxServer::escapedSemicolon(std::string_view text) {
    if (!text.ends_with(';')) {
        return std::string(text);
    }
    std::string result(text.substr(0, text.size() - 1));
    result += "\\;";
    return result;
}

std::vector<std::string> TmuxServer::pieces(std::string_view text) {
    if (text.size() <= pastePieceBytes) {
        return {std::string(text)};
    }
    std::vector<std::string> result;
    std::vector<std::size_t> boundaries = text::graphemeBoundaries(text);
    std::size_t pieceStart = 0;
    for (std::size_t index = 0; index + 1 < boundaries.size(); ++index) {
        std::size_t characterEnd = boundaries[index + 1];
        std::size_t characterStart = boundaries[index];
        if (characterStart > pieceStart && characterEnd - pieceStart > pastePieceBytes) {
            result.emplace_back(text.substr(pieceStart, characterStart - pieceStart));
            pieceStart = characterStart;
        }
    }
    if (pieceStart < text.size()) {
        result.emplace_back(text.substr(pieceStart));
    }
    return result;
}

}  // namespace kestrow
