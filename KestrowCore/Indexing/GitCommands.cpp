/*
 * Builds git command lines with a fixed environment and turns the results into a worktree location
 * or a classified failure. The constructor merges the environment once, and command() copies it
 * into each run. The output of a run made with resolveArguments() goes to location(), that of a
 * failed run to failure(). Both readers rely on the call environment, since they match git's
 * untranslated wording and line layout.
 */
#include "KestrowCore/Indexing/GitCommands.h"

#include "KestrowBase/Text.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/PathKey.h"

#include <string_view>

namespace kestrow {

namespace {

constexpr std::size_t failureTextLimit = 600;

// "a\n\nb\n" gives "a" and "b": the empty middle line has end equal to start and is skipped, and
// so is the empty rest after the last line feed. Text without a final line feed still yields its
// last line.
std::vector<std::string> nonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The limit counts graphemes rather than bytes, so a cut never splits a character; a cut text has
// 601 graphemes with the ellipsis.
std::string cappedFailureText(const std::string& errorText) {
    std::string text = text::trimmed(errorText);
    if (text::graphemeCount(text) > failureTextLimit) {
        text = text::graphemePrefix(text, failureTextLimit) + "…";
    }
    return text;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

GitCommands::GitCommands(std::optional<std::filesystem::path> executable, const Command::Environment& loginEnvironment,
                         const Command::Environment& processEnvironment)
    : executable_(std::move(executable)), environment_(processEnvironment) {
    // The order of these three steps decides who wins. A PATH in both tables takes the login
    // value, a GIT_DIR from either is erased, and an LC_ALL from either ends up as "C" because the
    // call environment is laid on last.
    for (const auto& [name, value] : loginEnvironment) environment_[name] = value;
    for (const auto& name : repositorySelecting()) environment_.erase(name);
    for (const auto& [name, value] : callEnvironment()) environment_[name] = value;
}

const Command::Environment& GitCommands::callEnvironment() {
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

const std::vector<std::string>& GitCommands::resolveArguments() {
    static const std::vector<std::string> arguments{"rev-parse", "--path-format=absolute", "--show-toplevel",
                                                    "--absolute-git-dir", "--git-common-dir"};
    return arguments;
}

std::optional<Command> GitCommands::command(const std::vector<std::string>& arguments,
                                            const std::filesystem::path& folder, Duration timeout,
                                            std::int64_t outputLimit) const {
    if (!executable_) return std::nullopt;
    Command command;
    command.executable = *executable_;
    // "-C" is an option of git itself, so it has to stand before the subcommand that begins the
    // arguments.
    command.arguments = {"-C", pathKey(folder)};
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    command.environment = environment_;
    command.inheritsEnvironment = inheritsEnvironment_;
    command.timeout = timeout;
    command.outputLimit = outputLimit;
    return command;
}

std::optional<GitWorktreeLocation> GitCommands::location(const CommandResult& result) {
    const auto lines = nonEmptyLines(result.outputText());
    // A path that itself holds a line feed makes more than three lines and is answered with none
    // rather than with a wrong folder.
    if (lines.size() != 3) return std::nullopt;
    for (const auto& line : lines) {
        if (line.front() != '/') return std::nullopt;
    }
    // The positions follow the order of the options in resolveArguments(); a change there must be
    // made here too.
    return GitWorktreeLocation{asFolderPath(lines[0]), asFolderPath(lines[1]), asFolderPath(lines[2])};
}

GitFailure GitCommands::failure(const CommandResult& result) {
    std::string text = cappedFailureText(result.errorText());
    // A failed folder change counts as no repository only when the folder is missing. "cannot
    // change to '/x': Permission denied" lacks the second phrase and falls through to refused.
    if (contains(text, "not a git repository") ||
        (contains(text, "cannot change to") && contains(text, "No such file or directory"))) {
        return {GitFailure::Kind::noRepository, {}};
    }
    if (contains(text, "detected dubious ownership") || contains(text, "Operation not permitted") ||
        contains(text, "Permission denied")) {
        return {GitFailure::Kind::refused, std::move(text)};
    }
    // A silent run that ended with status 1 is reported as "git exited 1", so this kind always
    // carries a text.
    if (text.empty()) text = "git exited " + std::to_string(result.exitStatus);
    return {GitFailure::Kind::unavailable, std::move(text)};
}

}  // namespace kestrow
