#pragma once

#include "KestrowBase/Time.h"
#include "KestrowCore/Git/GitFilterOverrides.h"
#include "KestrowCore/Git/GitWorktreeLocation.h"
#include "KestrowModel/Command.h"
#include "KestrowModel/GitObservation.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrow {

// How every git program is run, on this computer or on a machine: which executable, which
// environment and which arguments, with the readers of git's answers and the wording of its
// failures. An immutable value, copied into each service that runs git.
//
// Every command carries "--no-optional-locks" and "-c core.fsmonitor=false" before its own
// arguments: git runs are automatic, so a repository's own configuration must not make them
// start a program (a file-system monitor hook would run on every status) or write the index
// behind the user's back.
class GitCommands {
public:
    // The local settings: the login shell's environment laid over this process's, without the
    // variables that would point git at another repository, index or object store, and with the
    // call environment laid over that. The program gets exactly this table.
    GitCommands(std::optional<std::filesystem::path> executable, const Command::Environment& loginEnvironment,
                const Command::Environment& processEnvironment);

    // The settings for a machine: git at that path, the call environment alone, laid over the
    // machine's own environment.
    explicit GitCommands(const std::string& machineExecutable);

    const std::optional<std::filesystem::path>& executable() const { return executable_; }
    const Command::Environment& environment() const { return environment_; }
    bool inheritsEnvironment() const { return inheritsEnvironment_; }

    // GIT_OPTIONAL_LOCKS=0 (no index refresh written behind the user's back), GIT_NO_LAZY_FETCH=1,
    // GIT_TERMINAL_PROMPT=0 and LC_ALL=C (the readers below match git's English words).
    static const Command::Environment& callEnvironment();
    // GIT_DIR, GIT_WORK_TREE, GIT_INDEX_FILE, GIT_COMMON_DIR, GIT_OBJECT_DIRECTORY, GIT_NAMESPACE, GIT_PREFIX.
    static const std::vector<std::string>& repositorySelecting();
    // The options placed before every command's arguments (see the class comment).
    static const std::vector<std::string>& guardArguments();

    // The questions of a resolve, one a run: "rev-parse", "--path-format=absolute" and then
    // "--show-toplevel", "--absolute-git-dir" or "--git-common-dir". git prints each path as it
    // stands, bytes that are not UTF-8 and line feeds among them, with one line feed after it,
    // so an answer of one path cannot be cut wrong. None reads an index or takes a lock.
    static const std::vector<std::vector<std::string>>& resolveQuestions();
    // The same, the last asking "--show-ref-format" too (a machine's git may store its
    // references in a reftable): its answer is the path and a line of one word.
    static const std::vector<std::vector<std::string>>& machineResolveQuestions();
    // "rev-parse", "HEAD", "--symbolic-full-name", "HEAD".
    static const std::vector<std::string>& headArguments();
    // "symbolic-ref", "-q", "HEAD": the branch of a HEAD without a commit.
    static const std::vector<std::string>& unbornArguments();
    // "-c", "core.preloadIndex=false", "status", "--porcelain=v2", "--branch", "--no-renames", "-z".
    static const std::vector<std::string>& statusArguments();
    // The filter drivers the configuration defines, with the scope of each definition:
    // "config", "-z", "--show-scope", "--get-regexp", "^filter\.".
    static const std::vector<std::string>& filterDriverArguments();
    // The same question asked in every checked-out submodule, nested ones among them, answers
    // run together: "submodule", "foreach", "--quiet", "--recursive" and a script that asks
    // filterDriverArguments' question and succeeds when a submodule defines no driver.
    static const std::vector<std::string>& submoduleFilterDriverArguments();

    // "version": which git answers, for whether it reads configuration entries from the environment.
    static const std::vector<std::string>& versionArguments();
    // Whether the git of this version answer reads GIT_CONFIG_COUNT and its entries (2.31 and
    // later). An answer that does not read as a version says no.
    static bool readsConfigEnvironment(const CommandResult& versionAnswer);

    // The settings that switch off, for one status run, every filter driver that the
    // repository's own configuration (its local or worktree scope, includes read from there
    // among them) defines: status runs a clean filter to compare a file whose stat data changed,
    // and such a program comes with the repository, not from the user. Drivers of the user's own
    // (global or system) configuration are kept. Read from the answers of filterDriverArguments
    // and submoduleFilterDriverArguments: a submodule's status runs under the outer one's
    // settings, so its own drivers are switched off there too.
    //
    // With `configEnvironment` the settings are environment entries, which git takes whole; else
    // they are "-c" arguments, which git cuts at their first "=", so a driver whose name holds
    // one cannot be switched off and refuses the run. So does an answer of the repository's own
    // question that failed (git could not say which drivers there are); a failed submodules'
    // answer costs only its own drivers.
    static GitFilterOverrides filterOverrides(const std::vector<CommandResult>& configAnswers, bool configEnvironment);

    // git with "-C", the folder's path key, the guard options and the arguments; no working
    // folder of its own. None without an executable.
    std::optional<Command> command(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                                   Duration timeout, std::int64_t outputLimit) const;

    // Asks the questions in turn through `ask`, up to the first that fails: the answers, the
    // last of them the failure when one failed.
    static std::vector<CommandResult> askInTurn(const std::vector<std::vector<std::string>>& questions,
                                                const std::function<CommandResult(const std::vector<std::string>&)>& ask);
    // The answers to resolveQuestions, in order: each an absolute path and its one line feed,
    // kept as bytes. None for any other shape.
    static std::optional<GitWorktreeLocation> location(const std::vector<CommandResult>& answers);
    // The answers to machineResolveQuestions: the same, the last with a line after its path; a
    // line "reftable" says reftable, any other (a git that does not know the question prints it
    // back) files.
    static std::optional<std::pair<GitWorktreeLocation, GitRefFormat>> machineLocation(const std::vector<CommandResult>& answers);
    // A head answer: exactly two lines, the commit id and the symbolic name ("HEAD" when detached).
    static std::optional<GitHeadAnswer> head(const CommandResult& result);
    // A reference name without "refs/heads/" (or else without "refs/"), trimmed.
    static std::string branchName(std::string_view reference);
    // Whether a failed head answer says that HEAD has no commit yet.
    static bool saysUnborn(const CommandResult& result);

    // A run that gave no usable answer, classified by its error text (trimmed, and cut to 600
    // characters and "…"): noRepository, refused (with the text) or unavailable (with the text,
    // or "git exited <status>" when it said nothing).
    static GitObservation failure(const CommandResult& result);
    // A run that threw: "Git could not be started: …." for a failed spawn, else "Git did not
    // answer within <whole seconds> seconds.".
    static GitObservation failure(const std::exception& error, Duration deadline);
    static GitObservation failure(const std::exception_ptr& error, Duration deadline);

    // git's error text as the failures show it: trimmed, at most 600 characters and then "…".
    static std::string cappedErrorText(std::string_view errorText);

private:
    std::optional<std::filesystem::path> executable_;
    Command::Environment environment_;
    bool inheritsEnvironment_ = false;
};

}  // namespace kestrow
