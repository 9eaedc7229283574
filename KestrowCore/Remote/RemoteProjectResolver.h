#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Task.h"
#include "KestrowCore/Indexing/MachineProjectResolving.h"
#include "KestrowModel/Command.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/RemoteRunning.h"
#include "KestrowModel/RemoteScript.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrow {

// Tells which git project each folder on one machine belongs to. Every folder asked about stands
// for itself at once; the folders that wait go to the machine together in one script per request
// (one request at a time), and the references that changed reach the latest caller's callback.
// Final answers are kept for the resolver's life (until a connection brings another git); a
// missing folder or a git failure that may pass is asked again at the next call naming it.
class RemoteProjectResolver final : public MachineProjectResolving,
                                    public std::enable_shared_from_this<RemoteProjectResolver> {
public:
    // What the machine said about one folder.
    struct Answer {
        enum class Kind { git, missing, unknown, noGit };
        Kind kind = Kind::unknown;
        // git: for each question of GitCommands::resolveQuestions up to the first that failed,
        // its exit status and what it printed on both streams (as the output).
        std::vector<CommandResult> printed{};

        static Answer git(std::vector<CommandResult> printed) { return {Kind::git, std::move(printed)}; }
        static Answer missing() { return {Kind::missing}; }
        static Answer unknown() { return {Kind::unknown}; }
        static Answer noGit() { return {Kind::noGit}; }

        bool operator==(const Answer&) const = default;
    };
    using Answers = std::map<std::size_t, Answer>;

    static std::shared_ptr<RemoteProjectResolver> make(MachineID machine);
    ~RemoteProjectResolver() override;

    const MachineID& machine() const { return machine_; }

    // The machine's connection is up with this runner and the git its connect found (none
    // without git); another git than before forgets every answer. Sends what waits.
    void connected(std::shared_ptr<RemoteRunning> remote, std::optional<std::string> gitPath);
    // Folders collect until the next connection; a request under way goes on with its runner.
    void disconnected();

    ResolvedProjects projects(const std::vector<std::filesystem::path>& folders, Answered answered) override;

    // An absolute path key without a NUL; any other is never sent.
    static bool canBeAsked(const std::string& key);
    // A fresh end token on the first line, then one record line per folder (index, then
    // "missing", "unknown", "no-git" or "git"), in the order given, then "end". After a git
    // record, for each question up to the first that failed: its output raw, then a line feed,
    // the end token, a TAB, git's status and a line feed.
    static RemoteScript script(const std::vector<std::string>& folders, const std::optional<std::string>& git);
    // None unless the answer begins with a well-formed end token and ends with the line "end", or
    // when a git record's output is not ended; other malformed records are passed over.
    static std::optional<Answers> answers(const Bytes& output);
    // The batch sent in key order; none when the run failed, exited otherwise than 0 or was cut.
    static std::optional<Answers> ask(const std::map<std::string, std::filesystem::path>& batch, RemoteRunning& over,
                                      const std::optional<std::string>& git);

private:
    explicit RemoteProjectResolver(MachineID machine) : machine_(std::move(machine)) {}

    struct Resolution {
        ProjectRef project;
        bool isFinal = false;
    };
    std::optional<Resolution> resolve(const Answer& answer, const std::filesystem::path& folder) const;
    ProjectRef ownProject(const std::filesystem::path& folder) const;

    void askWaiting(std::unique_lock<std::mutex>& lock);
    void finish(const std::map<std::string, std::filesystem::path>& batch, const std::optional<Answers>& answers,
                std::int64_t askedEpoch);

    const MachineID machine_;
    std::mutex mutex_;
    std::shared_ptr<RemoteRunning> remote_;
    std::optional<std::string> gitPath_;
    std::map<std::string, ProjectRef> resolved_;
    std::map<std::string, ProjectRef> lastAnswer_;
    std::map<std::string, std::filesystem::path> waiting_;
    std::set<std::string> asking_;
    std::shared_ptr<Task> task_;
    bool requestRunning_ = false;
    std::int64_t epoch_ = 0;
    Answered answered_;
};

}  // namespace kestrow
