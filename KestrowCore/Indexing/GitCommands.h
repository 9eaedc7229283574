#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/Command.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// Where git says a folder's working tree and git directories are. Folders, marked as such.
struct GitWorktreeLocation {
    std::filesystem::path root{};
    std::filesystem::path gitDirectory{};
    // Equal to gitDirectory for a main worktree; the main repository's for a linked one.
    std::filesystem::path commonGitDirectory{};

    bool operator==(const GitWorktreeLocation&) const = default;
};

// Why a git run gave no usable answer, by git's error words.
struct GitFailure {
    enum class Kind {
        // Dubious ownership or a denied permission; the text is git's error text.
        refused,
        // Any other failure; the text is git's error text, or "git exited <status>" when it said nothing.
        unavailable,
        // The folder is not inside a repository, or does not exist.
        noRepository,
    };
    Kind kind = Kind::unavailable;
    std::string text{};

    bool operator==(const GitFailure&) const = default;
};

// How every git program on this computer is run: which executable and which environment, and
// the readers of git's answers. An immutable value, copied into each service that runs git.
class GitCommands {
public:
    // The local settings: the login shell's environment laid over this process's, without the
    // variables that would point git at another repository, index or object store, and with the
    // call environment laid over that. The program gets exactly this table.
    GitCommands(std::optional<std::filesystem::path> executable, const Command::Environment& loginEnvironment,
                const Command::Environment& processEnvironment);

    const std::optional<std::filesystem::path>& executable() const { return executable_; }
    const Command::Environment& environment() const { return environment_; }
    bool inheritsEnvironment() const { return inheritsEnvironment_; }

    // GIT_OPTIONAL_LOCKS=0 (no index refresh written behind the user's back), GIT_NO_LAZY_FETCH=1,
    // GIT_TERMINAL_PROMPT=0 and LC_ALL=C (the readers below match git's English words).
    static const Command::Environment& callEnvironment();
    // GIT_DIR, GIT_WORK_TREE, GIT_INDEX_FILE, GIT_COMMON_DIR, GIT_OBJECT_DIRECTORY, GIT_NAMESPACE, GIT_PREFIX.
    static const std::vector<std::string>& repositorySelecting();
    // "rev-parse", "--path-format=absolute", "--show-toplevel", "--absolute-git-dir", "--git-common-dir":
    // reads no index and takes no lock.
    static const std::vector<std::string>& resolveArguments();

    // git with "-C", the folder's path key and the arguments; no working folder of its own. None
    // without an executable.
    std::optional<Command> command(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                                   Duration timeout, std::int64_t outputLimit) const;

    // A resolve answer: exactly three non-empty lines, each an absolute path. None for any other shape.
    static std::optional<GitWorktreeLocation> location(const CommandResult& result);
    // A failed run, classified by its error text (trimmed, and cut to 600 characters and "…").
    static GitFailure failure(const CommandResult& result);

private:
    std::optional<std::filesystem::path> executable_;
    Command::Environment environment_;
    bool inheritsEnvironment_ = false;
};

}  // namespace kestrow
