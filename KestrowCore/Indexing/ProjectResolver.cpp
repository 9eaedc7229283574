#include "KestrowCore/Indexing/ProjectResolver.h"

#include "KestrowBase/Task.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/PathKey.h"

#include <future>
#include <utility>

namespace kestrow {

// One folder's resolution, running or done. It runs in a task of its own, not in the task of
// whoever asked first, so that cancelling one caller never spoils the answer of the others who
// joined it.
struct ProjectResolver::Resolution {
    std::shared_future<Resolved> answer;
    std::optional<Task> task;
    // For an answer kept for a while only: when it stops standing.
    std::optional<ContinuousClock::Instant> standsUntil;
};

namespace {

ProjectRef ownProject(const std::filesystem::path& folder, bool isMissing = false) {
    ProjectRef project;
    project.path = folder;
    project.isMissing = isMissing;
    return project;
}

}  // namespace

ProjectResolver::ProjectResolver(std::shared_ptr<CommandRunning> git,
                                 std::shared_ptr<const FileSystemReading> fileSystem, GitCommands commands,
                                 std::shared_ptr<const ContinuousClock> clock, Duration gitTimeout)
    : git_(std::move(git)),
      fileSystem_(std::move(fileSystem)),
      commands_(std::move(commands)),
      clock_(std::move(clock)),
      gitTimeout_(gitTimeout) {}

ProjectResolver::~ProjectResolver() = default;

ProjectRef ProjectResolver::project(const std::filesystem::path& folder) { return answer(begin(folder)); }

std::vector<ProjectRef> ProjectResolver::projects(const std::vector<std::filesystem::path>& folders) {
    std::vector<Request> requests;
    requests.reserve(folders.size());
    std::vector<ProjectRef> answers;
    answers.reserve(folders.size());
    for (const auto& folder : folders) {
        if (requests.size() - answers.size() == mostGitRunsAtOnce) answers.push_back(answer(std::move(requests[answers.size()])));
        requests.push_back(begin(folder));
    }
    while (answers.size() < requests.size()) answers.push_back(answer(std::move(requests[answers.size()])));
    return answers;
}

ProjectResolver::Request ProjectResolver::begin(const std::filesystem::path& folder) {
    Request request{.key = pathKey(folder)};
    std::shared_ptr<Resolution> expired;
    std::lock_guard lock(mutex_);
    auto& slot = resolved_[request.key];
    if (slot && slot->standsUntil && clock_->now() >= *slot->standsUntil) expired = std::move(slot);
    if (!slot) {
        slot = std::make_shared<Resolution>();
        auto promise = std::make_shared<std::promise<Resolved>>();
        slot->answer = promise->get_future().share();
        slot->task.emplace(Task::unparented(
            [promise, folder, git = git_, commands = commands_, fileSystem = fileSystem_, timeout = gitTimeout_] {
                promise->set_value(resolve(folder, *git, commands, *fileSystem, timeout));
            },
            "co.hollowbay.Kestrow.projects"));
        request.started = true;
    }
    request.resolution = slot;
    return request;
}

ProjectRef ProjectResolver::answer(Request request) {
    const std::shared_ptr<Resolution>& resolution = request.resolution;
    Resolved answer = resolution->answer.get();
    if (!request.started) return answer.project;
    // Only the request that started the resolution touches its task: joined now that it has
    // answered, so that a long run does not keep one ended thread per folder.
    resolution->task.reset();
    noteAnswered(request.key, answer);
    if (answer.gitDidNotAnswer) {
        std::lock_guard lock(mutex_);
        resolution->standsUntil = clock_->now() + unansweredHold;
    } else if (!answer.isDurable) {
        std::shared_ptr<Resolution> forgotten;
        {
            std::lock_guard lock(mutex_);
            // An invalidation meanwhile may have made room for a newer resolution: leave that one.
            if (auto found = resolved_.find(request.key); found != resolved_.end() && found->second == resolution) {
                forgotten = std::move(found->second);
                resolved_.erase(found);
            }
        }
    }
    return answer.project;
}

void ProjectResolver::noteAnswered(const std::string& key, const Resolved& answer) {
    bool isNews = false;
    {
        std::lock_guard lock(mutex_);
        if (answer.gitDidNotAnswer) {
            isNews = unanswered_.insert(key).second;
        } else if (answer.isDurable) {
            unanswered_.erase(key);
        }
    }
    if (isNews) Log::git.info("rev-parse did not answer; treating the folder as its own project for now");
}

void ProjectResolver::invalidate(const std::filesystem::path& folder) {
    std::shared_ptr<Resolution> forgotten;
    std::lock_guard lock(mutex_);
    if (auto found = resolved_.find(pathKey(folder)); found != resolved_.end()) {
        forgotten = std::move(found->second);
        resolved_.erase(found);
    }
}

ProjectResolver::Resolved ProjectResolver::resolve(const std::filesystem::path& folder, CommandRunning& git,
                                                   const GitCommands& commands,
                                                   const FileSystemReading& fileSystem, Duration gitTimeout) {
    try {
        if (!fileSystem.metadata(folder)) {
            Log::git.debug("project folder is gone; its sessions are kept and labelled");
            return {ownProject(folder, true), false};
        }
    } catch (const std::exception&) {
        // Whether it is there cannot be told: let git have its say.
    }
    const auto command = commands.command(GitCommands::resolveArguments(), folder, gitTimeout, gitOutputLimit);
    if (!command) return {ownProject(folder), true};

    CommandResult result;
    try {
        result = git.run(*command);
    } catch (const std::exception&) {
        return {ownProject(folder), false, true};
    }
    if (result.exitStatus == 0) {
        const auto location = GitCommands::location(result);
        if (!location) {
            Log::git.error("rev-parse answered in a shape this version does not understand");
            return {ownProject(folder), true};
        }
        ProjectRef project;
        project.path = location->root;
        project.repositoryRoot = location->root;
        project.gitDirectory = location->gitDirectory;
        project.commonGitDirectory = location->commonGitDirectory;
        return {std::move(project), true};
    }
    switch (GitCommands::failure(result).kind) {
        case GitObservation::Kind::refused:
            Log::git.info("git refused a project folder; treating it as its own project");
            break;
        case GitObservation::Kind::unavailable:
            Log::git.info("git could not read a project folder; treating it as its own project");
            break;
        default:
            break;
    }
    return {ownProject(folder), true};
}

}  // namespace kestrow
