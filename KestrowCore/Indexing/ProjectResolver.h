#pragma once

#include "KestrowCore/Git/GitCommands.h"
#include "KestrowModel/Command.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/ProjectRef.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrow {

// Which project a folder on this computer belongs to: the git working tree that holds it, or the
// folder itself where git has nothing to say. One git run per folder, whose answer is kept for the
// rest of the run unless it may change soon (the folder is gone, or git did not answer). Never
// fails: every kind of trouble becomes the folder's own project. Safe from any thread.
class ProjectResolver {
public:
    struct Resolved {
        ProjectRef project{};
        // Whether the answer may stay in the cache.
        bool isDurable = false;
    };

    // Git gets this long, and this much output, to answer one folder.
    static constexpr Duration gitTimeout = std::chrono::seconds(5);
    static constexpr std::int64_t gitOutputLimit = 16 * 1024 * 1024;

    ProjectResolver(std::shared_ptr<CommandRunning> git, std::shared_ptr<const FileSystemReading> fileSystem,
                    GitCommands commands);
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

    static Resolved resolve(const std::filesystem::path& folder, CommandRunning& git, const GitCommands& commands,
                            const FileSystemReading& fileSystem);

    std::shared_ptr<CommandRunning> git_;
    std::shared_ptr<const FileSystemReading> fileSystem_;
    GitCommands commands_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Resolution>> resolved_;
};

}  // namespace kestrow
