#include "KestrowCore/Indexing/ProjectResolver.h"

#include "KestrowBase/Task.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/PathKey.h"

#include <future>
#include <utility>

namespace kestrow {

// One folder's resolution, waiting for a worker, running or done.
struct ProjectResolver::Resolution {
    std::string key;
    std::filesystem::path folder;
    std::promise<Resolved> promise;
    std::shared_future<Resolved> answer;
    std::chrono::steady_clock::time_point askedAt;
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

// How often a wait for git looks whether its task has been cancelled.
constexpr auto cancellationCheck = std::chrono::milliseconds(20);

}  // namespace

bool ProjectResolver::Answer::isReady() const {
    return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::optional<ProjectRef> ProjectResolver::Answer::by(std::chrono::steady_clock::time_point deadline) const {
    if (future_.wait_until(deadline) != std::future_status::ready) return std::nullopt;
    return future_.get().project;
}

ProjectRef ProjectResolver::Answer::get() const {
    while (future_.wait_for(cancellationCheck) != std::future_status::ready) Task::checkCancellation();
    return future_.get().project;
}

ProjectResolver::ProjectResolver(std::shared_ptr<CommandRunning> git,
                                 std::shared_ptr<const FileSystemReading> fileSystem, GitCommands commands,
                                 std::shared_ptr<const ContinuousClock> clock, Duration gitTimeout)
    : git_(std::move(git)),
      fileSystem_(std::move(fileSystem)),
      commands_(std::move(commands)),
      clock_(std::move(clock)),
      gitTimeout_(gitTimeout) {}

ProjectResolver::~ProjectResolver() {
    std::vector<Task> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    // Cancelled and joined while every member still stands: a worker may be concluding.
    for (auto& worker : workers) worker.cancel();
    workers.clear();
    // Nobody waits for ever on a folder git never got to.
    for (auto& resolution : waiting_) resolution->promise.set_value({ownProject(resolution->folder), false});
}

ProjectRef ProjectResolver::project(const std::filesystem::path& folder) { return ask({folder}).front().get(); }

std::vector<ProjectRef> ProjectResolver::projects(const std::vector<std::filesystem::path>& folders) {
    std::vector<ProjectRef> answers;
    answers.reserve(folders.size());
    for (const auto& answer : ask(folders)) answers.push_back(answer.get());
    return answers;
}

std::vector<ProjectResolver::Answer> ProjectResolver::ask(const std::vector<std::filesystem::path>& folders) {
    std::vector<Answer> answers;
    answers.reserve(folders.size());
    std::vector<std::shared_ptr<Resolution>> expired;  // let go of outside the lock
    std::lock_guard lock(mutex_);
    for (const auto& folder : folders) {
        auto& slot = resolved_[pathKey(folder)];
        if (slot && slot->standsUntil && clock_->now() >= *slot->standsUntil) expired.push_back(std::move(slot));
        const auto& resolution = beginLocked(folder);
        answers.push_back(Answer(resolution->answer, resolution->askedAt));
    }
    return answers;
}

std::shared_ptr<ProjectResolver::Resolution> ProjectResolver::beginLocked(const std::filesystem::path& folder) {
    const std::string key = pathKey(folder);
    auto& slot = resolved_[key];
    if (slot) return slot;
    slot = std::make_shared<Resolution>();
    slot->key = key;
    slot->folder = folder;
    slot->answer = slot->promise.get_future().share();
    slot->askedAt = std::chrono::steady_clock::now();
    waiting_.push_back(slot);
    if (workers_.size() < mostGitRunsAtOnce) {
        workers_.push_back(Task::unparented([this] { work(); }, "co.hollowbay.Kestrow.projects"));
    }
    queued_.notify_one();
    return slot;
}

void ProjectResolver::work() {
    while (true) {
        std::shared_ptr<Resolution> next;
        {
            std::unique_lock lock(mutex_);
            if (!queued_.wait(lock, Task::currentStopToken(), [this] { return !waiting_.empty(); })) return;
            next = std::move(waiting_.front());
            waiting_.pop_front();
        }
        Resolved answer;
        try {
            answer = resolve(next->folder, *git_, commands_, *fileSystem_, gitTimeout_);
        } catch (const CancellationError&) {
            next->promise.set_value({ownProject(next->folder), false});
            return;
        }
        conclude(next, std::move(answer));
    }
}

void ProjectResolver::conclude(const std::shared_ptr<Resolution>& resolution, Resolved answer) {
    bool isNews = false;
    {
        std::lock_guard lock(mutex_);
        if (answer.gitDidNotAnswer) {
            resolution->standsUntil = clock_->now() + unansweredHold;
            isNews = unanswered_.insert(resolution->key).second;
        } else if (!answer.isDurable) {
            // An invalidation meanwhile may have made room for a newer resolution: leave that one.
            if (auto found = resolved_.find(resolution->key); found != resolved_.end() && found->second == resolution) {
                resolved_.erase(found);
            }
        } else {
            unanswered_.erase(resolution->key);
        }
    }
    if (isNews) Log::git.info("rev-parse did not answer; treating the folder as its own project for now");
    resolution->promise.set_value(std::move(answer));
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
    if (!commands.command({}, folder, gitTimeout, gitOutputLimit)) return {ownProject(folder), true};

    std::vector<CommandResult> answers;
    try {
        answers = GitCommands::askInTurn(GitCommands::resolveQuestions(), [&](const std::vector<std::string>& question) {
            return git.run(*commands.command(question, folder, gitTimeout, gitOutputLimit));
        });
    } catch (const std::exception&) {
        return {ownProject(folder), false, true};
    }
    const CommandResult& result = answers.back();
    if (result.exitStatus == 0) {
        const auto location = GitCommands::location(answers);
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
