#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowCore/Git/GitCommands.h"
#include "KestrowModel/Command.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/ProjectRef.h"

#include <filesystem>
#include <memory>
#include <mutex>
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
class ProjectResolver {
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

    // Blocks while git runs for a folder not seen before; requests for the same folder (by path
    // key) meanwhile wait for the same run.
    ProjectRef project(const std::filesystem::path& folder);
    // The projects of `folders`, in their order: git runs for up to `mostGitRunsAtOnce` of the
    // folders not seen before at once, each on its task, rather than one after another.
    static constexpr std::size_t mostGitRunsAtOnce = 8;
    std::vector<ProjectRef> projects(const std::vector<std::filesystem::path>& folders);
    // Forgets the kept answer, so that the next request runs git again.
    void invalidate(const std::filesystem::path& folder);

private:
    struct Resolution;
    // One request's hold on its folder's resolution; `started` when the request began it.
    struct Request {
        std::string key{};
        std::shared_ptr<Resolution> resolution{};
        bool started = false;
    };

    Request begin(const std::filesystem::path& folder);
    ProjectRef answer(Request request);
    // Says once per folder, until its git answers again, that it did not answer.
    void noteAnswered(const std::string& key, const Resolved& answer);

    static Resolved resolve(const std::filesystem::path& folder, CommandRunning& git, const GitCommands& commands,
                            const FileSystemReading& fileSystem, Duration gitTimeout);

    std::shared_ptr<CommandRunning> git_;
    std::shared_ptr<const FileSystemReading> fileSystem_;
    GitCommands commands_;
    std::shared_ptr<const ContinuousClock> clock_;
    Duration gitTimeout_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Resolution>> resolved_;
    // Folders whose git was last seen not answering.
    std::unordered_set<std::string> unanswered_;
};

}  // namespace kestrow
