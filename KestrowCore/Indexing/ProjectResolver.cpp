#include "KestrowCore/Indexing/ProjectResolver.h"

#include "KestrowBase/Task.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/PathKey.h"

#include <algorithm>
#include <deque>
#include <future>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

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

struct ProjectResolver::Shared {
    Shared(std::shared_ptr<CommandRunning> git, std::shared_ptr<const FileSystemReading> fileSystem,
           GitCommands commands, std::shared_ptr<const ContinuousClock> clock, Duration gitTimeout)
        : git(std::move(git)),
          fileSystem(std::move(fileSystem)),
          commands(std::move(commands)),
          clock(std::move(clock)),
          gitTimeout(gitTimeout) {}

    const std::shared_ptr<CommandRunning> git;
    const std::shared_ptr<const FileSystemReading> fileSystem;
    const GitCommands commands;
    const std::shared_ptr<const ContinuousClock> clock;
    const Duration gitTimeout;

    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<Resolution>> resolved;
    // Resolutions begun and taken by no worker or waiter yet, oldest first.
    std::deque<std::shared_ptr<Resolution>> waiting;
    // Folders whose git was last seen not answering.
    std::unordered_set<std::string> unanswered;
    // Up to mostGitRunsAtOnce, those that could not start yet included; the resolver's
    // destructor cancels and joins them.
    std::vector<Task> workers;
    // Of the workers, those whose thread runs or has been started; of them, those running git.
    std::size_t running = 0;
    std::size_t busy = 0;

    // The folder's resolution, begun unless one is running or kept; the caller holds the lock and
    // lets the workers that have ended go after it unlocks.
    std::shared_ptr<Resolution> beginLocked(const std::filesystem::path& folder, std::vector<Task>& ended);
    // A worker's thread for what waits, while there is room for one; the caller holds the lock.
    void startWorkerLocked(std::vector<Task>& ended);
    // A worker: resolves the folders waiting, one after another, and ends when none is left.
    void work(const std::shared_ptr<bool>& counted);
    // Runs git for the resolution and hands the answer on.
    void resolveAndConclude(const std::shared_ptr<Resolution>& resolution);
    // Keeps or forgets the answer as it may stand, then hands it to those who wait.
    void conclude(const std::shared_ptr<Resolution>& resolution, Resolved answer);
    // Resolves `resolution` on the calling thread if it still waits and no worker runs.
    void resolveIfStranded(const std::shared_ptr<Resolution>& resolution);
};

ProjectResolver::Answer::Answer(std::shared_ptr<Resolution> resolution, std::weak_ptr<Shared> shared)
    : resolution_(std::move(resolution)),
      shared_(std::move(shared)),
      future_(resolution_->answer),
      askedAt_(resolution_->askedAt) {}

bool ProjectResolver::Answer::isReady() const {
    return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void ProjectResolver::Answer::resolveHereIfStranded() const {
    if (isReady()) return;
    if (const auto shared = shared_.lock()) shared->resolveIfStranded(resolution_);
}

std::optional<ProjectRef> ProjectResolver::Answer::by(std::chrono::steady_clock::time_point deadline) const {
    resolveHereIfStranded();
    if (future_.wait_until(deadline) != std::future_status::ready) return std::nullopt;
    return future_.get().project;
}

ProjectRef ProjectResolver::Answer::get() const {
    while (future_.wait_for(cancellationCheck) != std::future_status::ready) {
        Task::checkCancellation();
        resolveHereIfStranded();
    }
    return future_.get().project;
}

ProjectResolver::ProjectResolver(std::shared_ptr<CommandRunning> git,
                                 std::shared_ptr<const FileSystemReading> fileSystem, GitCommands commands,
                                 std::shared_ptr<const ContinuousClock> clock, Duration gitTimeout)
    : shared_(std::make_shared<Shared>(std::move(git), std::move(fileSystem), std::move(commands), std::move(clock),
                                       gitTimeout)) {}

ProjectResolver::~ProjectResolver() {
    std::vector<Task> workers;
    {
        std::lock_guard lock(shared_->mutex);
        workers.swap(shared_->workers);
    }
    for (auto& worker : workers) worker.cancel();
    workers.clear();
    // Nobody waits for ever on a folder git never got to.
    std::deque<std::shared_ptr<Resolution>> waiting;
    {
        std::lock_guard lock(shared_->mutex);
        waiting.swap(shared_->waiting);
    }
    for (auto& resolution : waiting) resolution->promise.set_value({ownProject(resolution->folder), false});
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
    std::vector<Task> ended;                           // joined outside the lock
    Shared& shared = *shared_;
    std::lock_guard lock(shared.mutex);
    for (const auto& folder : folders) {
        auto& slot = shared.resolved[pathKey(folder)];
        if (slot && slot->standsUntil && shared.clock->now() >= *slot->standsUntil) expired.push_back(std::move(slot));
        answers.push_back(Answer(shared.beginLocked(folder, ended), shared_));
    }
    return answers;
}

std::shared_ptr<ProjectResolver::Resolution> ProjectResolver::Shared::beginLocked(const std::filesystem::path& folder,
                                                                                 std::vector<Task>& ended) {
    const std::string key = pathKey(folder);
    auto& slot = resolved[key];
    if (slot) return slot;
    slot = std::make_shared<Resolution>();
    slot->key = key;
    slot->folder = folder;
    slot->answer = slot->promise.get_future().share();
    slot->askedAt = std::chrono::steady_clock::now();
    waiting.push_back(slot);
    // Each folder waiting has a worker free to take it, or one is started for it.
    if (running - busy < waiting.size()) startWorkerLocked(ended);
    return slot;
}

void ProjectResolver::Shared::startWorkerLocked(std::vector<Task>& ended) {
    // Those that found nothing left to do have ended; their threads are joined outside the lock.
    for (auto worker = workers.begin(); worker != workers.end();) {
        if (!worker->isFinished()) {
            ++worker;
            continue;
        }
        ended.push_back(std::move(*worker));
        worker = workers.erase(worker);
    }
    if (workers.size() >= mostGitRunsAtOnce) return;
    auto counted = std::make_shared<bool>(false);
    workers.push_back(Task::unparented([this, counted] { work(counted); }, "co.hollowbay.Kestrow.projects"));
    if (workers.back().waitsForThread()) return;
    *counted = true;
    ++running;
}

void ProjectResolver::Shared::work(const std::shared_ptr<bool>& counted) {
    {
        // A worker whose thread came only later, once there was room, counts from now.
        std::lock_guard lock(mutex);
        if (!std::exchange(*counted, true)) ++running;
    }
    while (true) {
        std::shared_ptr<Resolution> next;
        {
            std::lock_guard lock(mutex);
            if (waiting.empty() || Task::isCancelled()) {
                --running;
                return;
            }
            next = std::move(waiting.front());
            waiting.pop_front();
            ++busy;
        }
        try {
            resolveAndConclude(next);
        } catch (const CancellationError&) {
            // The resolver goes: the next turn ends the worker.
            next->promise.set_value({ownProject(next->folder), false});
        }
        std::lock_guard lock(mutex);
        --busy;
    }
}

void ProjectResolver::Shared::resolveAndConclude(const std::shared_ptr<Resolution>& resolution) {
    conclude(resolution, resolve(resolution->folder, *git, commands, *fileSystem, gitTimeout));
}

void ProjectResolver::Shared::resolveIfStranded(const std::shared_ptr<Resolution>& resolution) {
    {
        std::lock_guard lock(mutex);
        if (running > 0) return;
        const auto found = std::find(waiting.begin(), waiting.end(), resolution);
        if (found == waiting.end()) return;
        waiting.erase(found);
    }
    // The waiter stands in for the worker: its own cancellation must not spoil the answer of the
    // others who wait for the folder, and git's time-out bounds the run.
    Task::runShielded([&] { resolveAndConclude(resolution); });
}

void ProjectResolver::Shared::conclude(const std::shared_ptr<Resolution>& resolution, Resolved answer) {
    bool isNews = false;
    {
        std::lock_guard lock(mutex);
        if (answer.gitDidNotAnswer) {
            resolution->standsUntil = clock->now() + unansweredHold;
            isNews = unanswered.insert(resolution->key).second;
        } else if (!answer.isDurable) {
            // An invalidation meanwhile may have made room for a newer resolution: leave that one.
            if (auto found = resolved.find(resolution->key); found != resolved.end() && found->second == resolution) {
                resolved.erase(found);
            }
        } else {
            unanswered.erase(resolution->key);
        }
    }
    if (isNews) Log::git.info("rev-parse did not answer; treating the folder as its own project for now");
    resolution->promise.set_value(std::move(answer));
}

void ProjectResolver::invalidate(const std::filesystem::path& folder) {
    std::shared_ptr<Resolution> forgotten;
    std::lock_guard lock(shared_->mutex);
    if (auto found = shared_->resolved.find(pathKey(folder)); found != shared_->resolved.end()) {
        forgotten = std::move(found->second);
        shared_->resolved.erase(found);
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
