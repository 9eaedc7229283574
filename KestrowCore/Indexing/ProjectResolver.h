#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Task.h"
#include "KestrowCore/Git/GitCommands.h"
#include "KestrowModel/Command.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/ProjectRef.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kestrow {

// Which project a folder on this computer belongs to: the git working tree that holds it, or the
// folder itself where git has nothing to say. One git run per folder, whose answer is kept for the
// rest of the run unless it may change soon: a folder that is gone is asked again next time, and
// one whose git did not answer within its time-out is asked again once `unansweredHold` has passed
// (rather than at every page of a pass, each of which would wait out the time-out again). Never
// fails: every kind of trouble becomes the folder's own project. Safe from any thread.
//
// Git runs on a few workers of the resolver's own, for up to `mostGitRunsAtOnce` folders at once,
// never in the task of whoever asked: cancelling one caller never spoils the answer of the others
// who wait for the same folder, and a caller may stop waiting and come back for the answer later.
// A worker runs while folders wait and ends when none is left. While no worker runs (none could
// be started: the account out of processes), whoever waits for a folder's answer runs its git
// itself, out of reach of its own cancellation, so that every answer still comes.
class ProjectResolver {
    struct Resolution;
    // What the workers and the answers' waiters share; it outlives the resolver while an answer
    // holds it.
    struct Shared;

public:
    struct Resolved {
        ProjectRef project{};
        // Whether the answer may stay in the cache.
        bool isDurable = false;
        // Git did not answer in time (the answer is not durable).
        bool gitDidNotAnswer = false;
    };

    // Git gets this long, and this much output, to answer one folder.
    static constexpr Duration defaultGitTimeout = std::chrono::seconds(5);
    static constexpr std::int64_t gitOutputLimit = 16 * 1024 * 1024;
    // How long the folder's own project stands for a folder whose git did not answer.
    static constexpr Duration unansweredHold = std::chrono::minutes(10);

    ProjectResolver(std::shared_ptr<CommandRunning> git, std::shared_ptr<const FileSystemReading> fileSystem,
                    GitCommands commands,
                    std::shared_ptr<const ContinuousClock> clock = std::make_shared<SystemContinuousClock>(),
                    Duration gitTimeout = defaultGitTimeout);
    ~ProjectResolver();
    ProjectResolver(const ProjectResolver&) = delete;
    ProjectResolver& operator=(const ProjectResolver&) = delete;

    // A folder's answer, there already or still being worked out by git.
    class Answer {
    public:
        bool isReady() const;
        // The project if git has answered by `deadline`, none otherwise.
        std::optional<ProjectRef> by(std::chrono::steady_clock::time_point deadline) const;
        // Waits for the project (git's time-out bounds the wait); throws CancellationError when the
        // calling task is cancelled meanwhile.
        ProjectRef get() const;
        // When the folder was first asked about, since which its git has been at work (or waited
        // for a worker).
        std::chrono::steady_clock::time_point askedAt() const { return askedAt_; }

    private:
        friend class ProjectResolver;
        Answer(std::shared_ptr<Resolution> resolution, std::weak_ptr<Shared> shared);
        // Resolves the folder on the calling thread when it still waits and no worker runs.
        void resolveHereIfStranded() const;
        std::shared_ptr<Resolution> resolution_;
        std::weak_ptr<Shared> shared_;
        std::shared_future<Resolved> future_;
        std::chrono::steady_clock::time_point askedAt_;
    };

    // Blocks while git runs for a folder not seen before; requests for the same folder (by path
    // key) meanwhile wait for the same run.
    ProjectRef project(const std::filesystem::path& folder);
    static constexpr std::size_t mostGitRunsAtOnce = 8;
    // The projects of `folders`, in their order, git running for several of them at once.
    std::vector<ProjectRef> projects(const std::vector<std::filesystem::path>& folders);
    // The answers of `folders`, in their order, without waiting for any: git is set to work on
    // those not seen before.
    std::vector<Answer> ask(const std::vector<std::filesystem::path>& folders);
    // Forgets the kept answer, so that the next request runs git again.
    void invalidate(const std::filesystem::path& folder);

private:
    static Resolved resolve(const std::filesystem::path& folder, CommandRunning& git, const GitCommands& commands,
                            const FileSystemReading& fileSystem, Duration gitTimeout);

    std::shared_ptr<Shared> shared_;
};

}  // namespace kestrow
