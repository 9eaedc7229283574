/*
 * Prepares git runs and reads what they answer, without starting a process itself. A constructor
 * fixes the executable and environment once, command() joins them with one of the static argument
 * lists, and the matching reader turns the CommandResult into a location, a head or a
 * GitObservation. askInTurn reaches git only through the callback it is given. Before a status
 * run, readsConfigEnvironment picks the form in which filterOverrides hands over its settings. The
 * readers compare git's English wording, so they depend on the LC_ALL=C that both constructors put
 * in place.
 */
#include "KestrowCore/Git/GitCommands.h"

#include "KestrowBase/Text.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/PathKey.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace kestrow {

namespace {

// Counted in grapheme clusters, not bytes, so a cut cannot split a character; the "…" comes on top
// of the 600.
constexpr std::size_t failureTextLimit = 600;

// Drops empty lines, so the final line feed adds none: "a\n\nb\n" gives "a" and "b".
std::vector<std::string> nonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // When no line feed is left, end is the text's size and start becomes size + 1, which ends the
    // loop; an empty text takes one turn and adds nothing.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// An object id as git prints it: 40 (SHA-1) or 64 (SHA-256) lower-case hex digits. A machine's
// answer is outside input; anything else is no answer.
bool isObjectID(std::string_view text) {
    if (text.size() != 40 && text.size() != 64) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A full reference name: below "refs/", with no control character, space or other byte git
// refuses in reference names.
bool isReference(std::string_view text) {
    // Five is the length of "refs/" itself, which names nothing.
    if (!text.starts_with("refs/") || text.size() == 5) return false;
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // The unsigned byte matters: where char is signed, the bytes of a UTF-8 branch name would
        // be negative, fall below 0x20 and be refused.
        return byte < 0x20 || byte == 0x7f || c == ' ' || c == '~' || c == '^' || c == ':' || c == '?' || c == '*' ||
               c == '[' || c == '\\';
    });
}

// A path as git prints it alone: absolute, then its one line feed. Its bytes are kept as they
// came: a folder's name need not be UTF-8, and may hold a line feed of its own.
std::optional<std::string> answeredPath(std::string_view printed) {
    // The shortest answer accepted is "/" and its line feed, two bytes; the size test also guards
    // front() and back() against an empty view.
    if (printed.size() < 2 || printed.front() != '/' || printed.back() != '\n') return std::nullopt;
    // Takes off one line feed only, so a folder whose name ends in one keeps it: "/a\n\n" becomes
    // "/a\n".
    printed.remove_suffix(1);
    if (printed.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(printed);
}

// All or nothing: one unreadable path voids the whole location, so no caller sees a half-filled
// one.
std::optional<GitWorktreeLocation> locationOf(const std::optional<std::string>& root, const std::optional<std::string>& gitDirectory,
                                              const std::optional<std::string>& commonGitDirectory) {
    if (!root || !gitDirectory || !commonGitDirectory) return std::nullopt;
    return GitWorktreeLocation{asFolderPath(*root), asFolderPath(*gitDirectory), asFolderPath(*commonGitDirectory)};
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The NUL-separated records of an answer, empty ones dropped.
std::vector<std::string_view> records(std::string_view bytes) {
    // The pieces are views into `bytes`, so the answer they were cut from must outlive them.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string_view::npos) end = bytes.size();
        if (end > start) pieces.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// What switches a filter driver off: no clean, smudge or process command, and not required.
constexpr std::pair<const char*, const char*> filterOffSettings[] = {
    {".clean", ""}, {".smudge", ""}, {".process", ""}, {".required", "false"}};

// The driver of a "filter.<driver>.<setting>" key; a driver name may itself hold dots.
std::optional<std::string> filterDriverOf(std::string_view key) {
    constexpr std::string_view prefix = "filter.";
    if (!key.starts_with(prefix)) return std::nullopt;
    std::string_view rest = key.substr(prefix.size());
    // The setting is what follows the last dot: "filter.a.b.clean" leaves "a.b.clean" and gives
    // the driver "a.b". A key without a second dot, or with nothing between the two, names no
    // driver.
    std::size_t lastDot = rest.rfind('.');
    if (lastDot == std::string_view::npos || lastDot == 0) return std::nullopt;
    return std::string(rest.substr(0, lastDot));
}

}  // namespace

GitCommands::GitCommands(std::optional<std::filesystem::path> executable, const Command::Environment& loginEnvironment,
                         const Command::Environment& processEnvironment)
    : executable_(std::move(executable)), environment_(processEnvironment) {
    // The order of these three loops is the rule: login values replace process values, the
    // repository variables are erased after both sources are in, and the call environment comes
    // last so that neither source can override it.
    for (const auto& [name, value] : loginEnvironment) environment_[name] = value;
    for (const auto& name : repositorySelecting()) environment_.erase(name);
    for (const auto& [name, value] : callEnvironment()) environment_[name] = value;
}

GitCommands::GitCommands(const std::string& machineExecutable)
    : executable_(std::filesystem::path(machineExecutable)), environment_(callEnvironment()), inheritsEnvironment_(true) {}

const Command::Environment& GitCommands::callEnvironment() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid; the other static lists work the same way.
    static const Command::Environment variables{
        {"GIT_OPTIONAL_LOCKS", "0"},
        {"GIT_NO_LAZY_FETCH", "1"},
        {"GIT_TERMINAL_PROMPT", "0"},
        {"LC_ALL", "C"},
    };
    return variables;
}

const std::vector<std::string>& GitCommands::repositorySelecting() {
    static const std::vector<std::string> names{"GIT_DIR",       "GIT_WORK_TREE",        "GIT_INDEX_FILE",
                                                "GIT_COMMON_DIR", "GIT_OBJECT_DIRECTORY", "GIT_NAMESPACE",
                                                "GIT_PREFIX"};
    return names;
}

const std::vector<std::string>& GitCommands::guardArguments() {
    static const std::vector<std::string> arguments{"--no-optional-locks", "-c", "core.fsmonitor=false"};
    return arguments;
}

const std::vector<std::vector<std::string>>& GitCommands::resolveQuestions() {
    static const std::vector<std::vector<std::string>> questions{
        {"rev-parse", "--path-format=absolute", "--show-toplevel"},
        {"rev-parse", "--path-format=absolute", "--absolute-git-dir"},
        {"rev-parse", "--path-format=absolute", "--git-common-dir"},
    };
    return questions;
}

const std::vector<std::vector<std::string>>& GitCommands::machineResolveQuestions() {
    static const std::vector<std::vector<std::string>> questions = [] {
        // Starting from a copy keeps the first two questions identical for both kinds of resolve;
        // only the last one's answer needs the different reading in machineLocation.
        auto list = resolveQuestions();
        list.back().push_back("--show-ref-format");
        return list;
    }();
    return questions;
}

const std::vector<std::string>& GitCommands::headArguments() {
    // The order shapes the answer: the first HEAD is printed as a commit id, the second, after the
    // option, as a full name. head() reads the two lines in that order.
    static const std::vector<std::string> arguments{"rev-parse", "HEAD", "--symbolic-full-name", "HEAD"};
    return arguments;
}

const std::vector<std::string>& GitCommands::unbornArguments() {
    static const std::vector<std::string> arguments{"symbolic-ref", "-q", "HEAD"};
    return arguments;
}

const std::vector<std::string>& GitCommands::statusArguments() {
    // "-c" is an option of git itself and has to stand before the subcommand, "status".
    static const std::vector<std::string> arguments{"-c",       "core.preloadIndex=false", "status", "--porcelain=v2",
                                                    "--branch", "--no-renames",            "-z"};
    return arguments;
}

const std::vector<std::string>& GitCommands::filterDriverArguments() {
    // With "-z" a NUL ends the scope and each entry, and a line feed parts key from value, so a
    // value holding line feeds cannot be mistaken for another entry.
    static const std::vector<std::string> arguments{"config", "-z", "--show-scope", "--get-regexp", "^filter\\."};
    return arguments;
}

const std::vector<std::string>& GitCommands::submoduleFilterDriverArguments() {
    // foreach stops at the first submodule whose script fails, and git config exits 1 when nothing
    // matches; "|| :" lets the walk go on past a submodule without drivers.
    static const std::vector<std::string> arguments{"submodule", "foreach", "--quiet", "--recursive",
                                                    "git config -z --show-scope --get-regexp '^filter\\.' || :"};
    return arguments;
}

const std::vector<std::string>& GitCommands::versionArguments() {
    static const std::vector<std::string> arguments{"version"};
    return arguments;
}

bool GitCommands::readsConfigEnvironment(const CommandResult& versionAnswer) {
    if (versionAnswer.exitStatus != 0) return false;
    constexpr std::string_view prefix = "git version ";
    const std::string text = versionAnswer.outputText();
    if (!text.starts_with(prefix)) return false;
    std::string_view rest = std::string_view(text).substr(prefix.size());
    // Reads the digits at the front of `rest` and removes them, so successive calls walk along the
    // version: "2.39.2" gives 2 and leaves ".39.2", then 39 once the dot is removed.
    const auto number = [&rest]() -> std::optional<int> {
        // At most six digits are taken, which keeps the value within an int however long the run
        // of digits is.
        std::size_t digits = 0;
        while (digits < rest.size() && digits < 6 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        if (digits == 0) return std::nullopt;
        int value = 0;
        for (std::size_t index = 0; index < digits; ++index) value = value * 10 + (rest[index] - '0');
        rest.remove_prefix(digits);
        return value;
    };
    const auto major = number();
    if (!major || !rest.starts_with('.')) return false;
    rest.remove_prefix(1);
    const auto minor = number();
    if (!minor) return false;
    // 2.31 and 3.0 pass, 2.30 does not; the minor number counts only when the major one is 2.
    return *major > 2 || (*major == 2 && *minor >= 31);
}

GitFilterOverrides GitCommands::filterOverrides(const std::vector<CommandResult>& configAnswers, bool configEnvironment) {
    GitFilterOverrides overrides;
    // A driver shows up once per key and perhaps again in submodules; the set keeps one of each,
    // in a stable order.
    std::set<std::string> drivers;
    for (std::size_t answerIndex = 0; answerIndex < configAnswers.size(); ++answerIndex) {
        const CommandResult& answer = configAnswers[answerIndex];
        // git config says 1 when no key matches.
        if (answer.exitStatus == 1 && answer.output.empty()) continue;
        if (answer.exitStatus != 0) {
            // Position carries meaning: the first answer must be the repository's own, since only
            // its failure refuses the run. Later ones are the submodules'.
            if (answerIndex > 0) continue;
            std::string said = cappedErrorText(answer.errorText());
            // Keeps the first line of the error, as the text goes inside a sentence; without a
            // line feed, find gives npos and the whole text stays.
            said = said.substr(0, said.find('\n'));
            if (said.empty()) said = "git exited " + std::to_string(answer.exitStatus);
            overrides.refusal = "git could not list the repository's filter drivers (" + said +
                                "), and one of them could run a program of the repository's own";
            return overrides;
        }
        // Each entry is the scope, then the key, a line feed and the value: two records.
        const auto pieces = records(viewOf(answer.output));
        // Steps by pairs; a last record without a partner is left out instead of being read past
        // the end.
        for (std::size_t index = 0; index + 1 < pieces.size(); index += 2) {
            std::string_view scope = pieces[index];
            std::string_view entry = pieces[index + 1];
            if (scope != "local" && scope != "worktree") continue;
            // A key set without a value has no line feed, and then the whole entry is the key.
            if (auto driver = filterDriverOf(entry.substr(0, entry.find('\n')))) drivers.insert(*driver);
        }
    }
    std::vector<std::pair<std::string, std::string>> settings;
    for (const auto& driver : drivers) {
        // As a "-c" argument the setting would be cut inside the driver's name, set some other key
        // and leave the driver on, so the run is refused instead.
        if (!configEnvironment && driver.find('=') != std::string::npos) {
            overrides.refusal = "this git (older than 2.31) cannot switch off the repository's filter driver \"" + driver +
                                "\", a program of the repository's own";
            return overrides;
        }
        // Every driver gets all four settings, whichever of them the repository defined.
        // "required" has to be false, because git treats a required filter without a command as an
        // error.
        for (const auto& [setting, value] : filterOffSettings) {
            settings.emplace_back("filter." + driver + setting, value);
        }
    }
    if (configEnvironment) {
        // Without drivers the environment stays empty, with no GIT_CONFIG_COUNT at all.
        if (settings.empty()) return overrides;
        // git reads the entries numbered 0 to count - 1 and fails if one is absent, so count and
        // loop both come from `settings`: one driver gives a count of 4 and the numbers 0 to 3.
        overrides.environment["GIT_CONFIG_COUNT"] = std::to_string(settings.size());
        for (std::size_t index = 0; index < settings.size(); ++index) {
            overrides.environment["GIT_CONFIG_KEY_" + std::to_string(index)] = settings[index].first;
            overrides.environment["GIT_CONFIG_VALUE_" + std::to_string(index)] = settings[index].second;
        }
        return overrides;
    }
    // Each setting becomes two arguments, such as "-c" and "filter.a.clean=", where the empty text
    // after "=" is the value. They too belong before git's subcommand.
    for (const auto& [key, value] : settings) {
        overrides.arguments.push_back("-c");
        overrides.arguments.push_back(key + "=" + value);
    }
    return overrides;
}

std::optional<Command> GitCommands::command(const std::vector<std::string>& arguments,
                                            const std::filesystem::path& folder, Duration timeout,
                                            std::int64_t outputLimit) const {
    if (!executable_) return std::nullopt;
    Command command;
    command.executable = *executable_;
    // git changes to the folder itself, so a missing folder comes back as git's own "cannot change
    // to" error, which failure() recognises.
    command.arguments = {"-C", pathKey(folder)};
    command.arguments.insert(command.arguments.end(), guardArguments().begin(), guardArguments().end());
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    // A copy: entries added to the returned command, such as those of filterOverrides, do not
    // alter this object.
    command.environment = environment_;
    command.inheritsEnvironment = inheritsEnvironment_;
    command.timeout = timeout;
    command.outputLimit = outputLimit;
    return command;
}

std::vector<CommandResult> GitCommands::askInTurn(const std::vector<std::vector<std::string>>& questions,
                                                  const std::function<CommandResult(const std::vector<std::string>&)>& ask) {
    std::vector<CommandResult> answers;
    for (const auto& question : questions) {
        answers.push_back(ask(question));
        // A failure of the first or second question leaves fewer than three answers, which the
        // location readers turn down by count. A failed third still makes three, and there an
        // empty output is turned down by answeredPath.
        if (answers.back().exitStatus != 0) break;
    }
    return answers;
}

std::optional<GitWorktreeLocation> GitCommands::location(const std::vector<CommandResult>& answers) {
    if (answers.size() != 3) return std::nullopt;
    return locationOf(answeredPath(viewOf(answers[0].output)), answeredPath(viewOf(answers[1].output)),
                      answeredPath(viewOf(answers[2].output)));
}

std::optional<std::pair<GitWorktreeLocation, GitRefFormat>> GitCommands::machineLocation(const std::vector<CommandResult>& answers) {
    if (answers.size() != 3) return std::nullopt;
    // The word's line cannot hold a line feed, so the path is all before it.
    std::string_view last = viewOf(answers[2].output);
    if (!last.ends_with('\n')) return std::nullopt;
    // Looks for the line feed before the final one. For "/r/.git\nfiles\n", 14 bytes, the search
    // runs back from 12 and finds 7; the word is then the 5 bytes from 8, and the path is the
    // first 8 bytes, with the line feed answeredPath expects.
    const std::size_t wordAt = last.rfind('\n', last.size() - 2);
    if (wordAt == std::string_view::npos) return std::nullopt;
    const std::string_view word = last.substr(wordAt + 1, last.size() - wordAt - 2);
    const auto location = locationOf(answeredPath(viewOf(answers[0].output)), answeredPath(viewOf(answers[1].output)),
                                     answeredPath(last.substr(0, wordAt + 1)));
    if (!location || word.empty()) return std::nullopt;
    return std::make_pair(*location, word == "reftable" ? GitRefFormat::reftable : GitRefFormat::files);
}

std::optional<GitHeadAnswer> GitCommands::head(const CommandResult& result) {
    const auto lines = nonEmptyLines(result.outputText());
    // Blank lines are already gone, so the count is of lines with text; an error that printed only
    // one of the two is no head.
    if (lines.size() != 2) return std::nullopt;
    const std::string& commit = lines[0];
    if (!isObjectID(commit)) return std::nullopt;
    // Tested before isReference, which would refuse a bare "HEAD". The short name is safe to cut
    // because isObjectID has made sure of at least 40 characters.
    if (lines[1] == "HEAD") return GitHeadAnswer{GitHead::detached(commit.substr(0, 7)), commit};
    if (!isReference(lines[1])) return std::nullopt;
    return GitHeadAnswer{GitHead::branch(branchName(lines[1])), commit};
}

std::string GitCommands::branchName(std::string_view reference) {
    std::string name = text::trimmed(reference);
    // The longer prefix goes first, as it also begins with "refs/": "refs/heads/feature/a" gives
    // "feature/a", while "refs/tags/v1" gives "tags/v1".
    if (name.starts_with("refs/heads/")) return name.substr(11);
    if (name.starts_with("refs/")) return name.substr(5);
    return name;
}

bool GitCommands::saysUnborn(const CommandResult& result) {
    // Either wording is enough; the exit status is not looked at, so this is meant for an answer
    // already known to have failed.
    const std::string error = result.errorText();
    return contains(error, "ambiguous argument 'HEAD'") || contains(error, "unknown revision");
}

std::string GitCommands::cappedErrorText(std::string_view errorText) {
    std::string text = text::trimmed(errorText);
    if (text::graphemeCount(text) > failureTextLimit) {
        text = text::graphemePrefix(text, failureTextLimit) + "…";
    }
    return text;
}

GitObservation GitCommands::failure(const CommandResult& result) {
    // The phrases below are searched in the cut text, so one that starts after the cut is not
    // found.
    std::string text = cappedErrorText(result.errorText());
    // A folder that is gone counts as no repository, but "cannot change to" alone does not: with
    // "Permission denied" behind it, the answer goes on to the refused case.
    if (contains(text, "not a git repository") ||
        (contains(text, "cannot change to") && contains(text, "No such file or directory"))) {
        return GitObservation::noRepository();
    }
    if (contains(text, "detected dubious ownership") || contains(text, "Operation not permitted") ||
        contains(text, "Permission denied")) {
        return GitObservation::refused(std::move(text));
    }
    if (text.empty()) text = "git exited " + std::to_string(result.exitStatus);
    return GitObservation::unavailable(std::move(text));
}

GitObservation GitCommands::failure(const std::exception& error, Duration deadline) {
    // The cast gives null for other exception types, so everything except a failed spawn is worded
    // as a missed deadline.
    if (const auto* system = dynamic_cast<const SystemError*>(&error); system && system->isSpawnFailure()) {
        const std::string& reason = system->message() ? *system->message() : system->description();
        return GitObservation::unavailable("Git could not be started: " + reason + ".");
    }
    // duration_cast drops the fraction: a deadline of 2.9 seconds is shown as 2.
    const auto wholeSeconds = std::chrono::duration_cast<std::chrono::seconds>(deadline).count();
    return GitObservation::unavailable("Git did not answer within " + std::to_string(wholeSeconds) + " seconds.");
}

GitObservation GitCommands::failure(const std::exception_ptr& error, Duration deadline) {
    try {
        // Rethrowing is how the type behind the pointer is recovered; the pointer must not be
        // null.
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return failure(thrown, deadline);
    } catch (...) {
        // Something thrown that is no std::exception is wrapped in one that is not a SystemError,
        // and so gets the deadline wording.
        return failure(std::runtime_error("unknown"), deadline);
    }
}

}  // namespace kestrow
