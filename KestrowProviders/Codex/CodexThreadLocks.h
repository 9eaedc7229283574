#pragma once

#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/LiveSessionSurvey.h"
#include "KestrowModel/ProcessInspecting.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowProviders/Codex/CodexTurnCache.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// Which Codex threads running codex processes write. Codex keeps no register of them: a process
// that writes a thread (itself or through a child) holds the thread's lock file open in
// "thread-writer-locks", and its rollout while it writes. Made afresh for each survey.
struct CodexThreadLocks {
    static constexpr std::string_view directoryName = "thread-writer-locks";
    // A Codex installed from npm runs as a script of the JavaScript runtime (which then starts
    // the native program): such a process is a codex process by its arguments.
    static constexpr std::string_view scriptRunnerNames[] = {"node", "nodejs"};

    // The lock folder (marked as a folder).
    std::filesystem::path directory;
    std::shared_ptr<const ProcessInspecting> inspector;
    std::shared_ptr<const FileSystemReading> fileSystem;
    std::shared_ptr<CodexTurnCache> turns;
    // True on this computer: paths are compared after resolving symbolic links. A machine's
    // folders cannot be resolved from here, so its paths are compared as text.
    bool resolvesPaths = true;
    // How much earlier than it was a process start read from a machine may appear (seconds).
    double startMayReadEarlyBy = 0;

    // One record per (codex process, thread whose lock it holds), in order of process id and
    // thread id; the turn cache keeps only the rollouts these processes hold open. Never throws.
    LiveSessionSurvey survey(const std::set<std::string>& processesNamed) const;

    // The first file named "rollout-…-THREAD.jsonl" among the files.
    static std::optional<std::filesystem::path> rollout(const ProviderSessionID& thread,
                                                        const std::vector<std::filesystem::path>& among);
    // "/" and the path's pieces, without empty and "." pieces, ".." removing the piece before.
    static std::string textualPath(std::string_view path);
    // The thread id of a "UUID.lock" file, as written; none for any other file.
    static std::optional<ProviderSessionID> threadID(const std::filesystem::path& lock);
    // Whether a script runner's arguments run one of the programs: the first argument after the
    // runner's own options names a file called like the program, or like it with ".js".
    static bool runsScript(const std::vector<std::string>& arguments, const std::set<std::string>& programs);

private:
    // The processes of the programs by their executable, then the script runners that run them.
    std::vector<RunningProcess> programProcesses(const std::set<std::string>& names) const;
    std::optional<ReportedActivity> activity(const std::filesystem::path& rollout,
                                             std::optional<Date> processStartedAt) const;
    std::optional<std::int32_t> nearestRoot(std::int32_t pid, const std::set<std::int32_t>& roots) const;
    // The form in which folder paths are compared.
    std::string comparable(const std::filesystem::path& folder) const;
};

}  // namespace kestrow
