/*
 * Ties each observer to the record of its worktree. A new observer gets an id and a stream, and a
 * background connect asks git where its folder belongs; the outcome is either an observation sent
 * to that one stream, perhaps with a retry, or an attachment to the record that observers of the
 * same root share. The link is held on both sides, as a key in the subscriber and an id in the
 * worktree's set, so code that breaks it has to think of both. mutex_ guards these maps, but
 * connect gives it up while git runs and must look its subscriber up again afterwards.
 */
#include "KestrowCore/Git/GitService.h"

#include "KestrowModel/PathKey.h"

#include <algorithm>

namespace kestrow {

namespace fs = std::filesystem;

// -- Observers.

Stream<GitObservation> GitService::observe(const fs::path& folder) {
    auto [stream, continuation] = Stream<GitObservation>::make();
    std::uint64_t id = 0;
    {
        // The subscriber is stored before the termination handler is set and before connect
        // starts, since both find it by id.
        Lock lock(mutex_);
        id = nextId_++;
        subscribers_.emplace(id, Subscriber{folder, continuation});
    }
    // The handler may run at once (on a stream already ended) or on the consumer's thread: it
    // only starts a task, which takes the lock on its own.
    // It may run after the service has gone: it holds the group, which then starts nothing.
    continuation.setOnTermination([service = this, tasks = std::weak_ptr<TaskGroup>(tasks_), id] {
        if (auto group = tasks.lock()) group->start("git unsubscribe", [service, id] { service->unsubscribe(id); });
    });
    startConnect(id);
    return std::move(stream);
}

void GitService::startConnect(std::uint64_t id) {
    spawn("git connect", [id](GitService& service) { service.connect(id); });
}

// Asks for a fresh look at a folder: subscribers without a worktree connect again, the others wake
// or re-resolve theirs.
void GitService::nudge(const fs::path& folder) {
    Lock lock(mutex_);
    const std::string key = pathKey(folder);
    std::set<std::string> handled;
    for (auto& [id, subscriber] : subscribers_) {
        if (pathKey(subscriber.directory) != key) continue;
        if (!subscriber.worktree) {
            if (!subscriber.isConnecting) startConnect(id);
            continue;
        }
        // Several subscribers may share a worktree; three on the same folder lead to one wake, not
        // three.
        if (!handled.insert(*subscriber.worktree).second) continue;
        auto found = worktrees_.find(*subscriber.worktree);
        if (found == worktrees_.end()) continue;
        // The copied reference keeps the record alive while reresolve takes it out of worktrees_.
        WorktreeRef worktree = found->second;
        if (worktree->headFailure && worktree->headFailure->kind == GitObservation::Kind::noRepository) {
            reresolve(worktree);
        } else {
            wake(*worktree, true);
        }
    }
}

void GitService::unsubscribe(std::uint64_t id) {
    Lock lock(mutex_);
    // The timer goes first, so that a subscriber still waiting for a retry leaves no entry behind.
    if (auto pending = reconnects_.find(id); pending != reconnects_.end()) {
        pending->second->cancel();
        reconnects_.erase(pending);
    }
    auto found = subscribers_.find(id);
    if (found == subscribers_.end()) return;
    // Copied out because erasing the subscriber destroys the field.
    std::optional<std::string> key = found->second.worktree;
    subscribers_.erase(found);
    if (!key) return;
    if (auto record = worktrees_.find(*key); record != worktrees_.end()) {
        record->second->subscribers.erase(id);
        // The last one to leave starts a grace timer, not the stop itself, so an observer that
        // soon returns finds the record still running.
        if (record->second->subscribers.empty()) scheduleStop(*record->second);
    }
}

// -- Resolving.

void GitService::connect(std::uint64_t id) {
    // Works in three steps: claim the subscriber under the lock, resolve without it, then record
    // the outcome under it. isConnecting spans the gap, and a second connect for the same id drops
    // out here.
    Lock lock(mutex_);
    auto found = subscribers_.find(id);
    if (found == subscribers_.end() || found->second.isConnecting) return;
    if (found->second.worktree) {
        if (auto record = worktrees_.find(*found->second.worktree); record != worktrees_.end()) {
            record->second->subscribers.erase(id);
            if (record->second->subscribers.empty()) scheduleStop(*record->second);
        }
    }
    found->second.worktree.reset();
    found->second.isConnecting = true;
    // Copied while locked, because the subscriber may be erased during the resolve.
    const fs::path directory = found->second.directory;
    lock.unlock();

    const Resolution resolution = resolve(directory);
    bool watchable = true;
    // These checks concern this computer's file system, so they apply to a local worktree only. A
    // root that fails them is still attached, but with watchable false.
    if (resolution.kind == ResolutionKind::worktree && !isMachine()) {
        const fs::path& root = resolution.location.root;
        watchable = !isHomeOrAbove(root, homeDirectory_) && isLocalVolume_(root);
    }

    lock.lock();
    found = subscribers_.find(id);
    // The observer left while git ran, so there is nothing to attach or to retry.
    if (found == subscribers_.end()) return;
    found->second.isConnecting = false;
    if (resolution.kind == ResolutionKind::observation) {
        send(resolution.observation, id);
        scheduleReconnect(id, resolution.observation);
        return;
    }
    // A successful resolve ends the row of failures, so a later one starts again from the shortest
    // delay.
    found->second.failedResolves = 0;
    if (auto pending = reconnects_.find(id); pending != reconnects_.end()) {
        pending->second->cancel();
        reconnects_.erase(pending);
    }
    attach(id, resolution.location, resolution.format, watchable);
}

GitService::Resolution GitService::resolve(const fs::path& folder) {
    auto observation = [](GitObservation value) {
        Resolution resolution;
        resolution.observation = std::move(value);
        return resolution;
    };
    const auto& questions = isMachine() ? GitCommands::machineResolveQuestions() : GitCommands::resolveQuestions();
    // The command is built with no arguments only to learn whether one can be made; it is not run.
    if (!gitCommand({}, folder, timing_.callDeadline)) return observation(GitObservation::gitNotFound());

    std::vector<CommandResult> answers;
    try {
        answers = GitCommands::askInTurn(questions, [&](const std::vector<std::string>& question) {
            return call(*gitCommand(question, folder, timing_.callDeadline));
        });
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Asked first, so that a machine that is away is told as such and not as a failure of git.
        if (auto away = machineAway(error)) return observation(*away);
        return observation(GitCommands::failure(error, timing_.callDeadline));
    }
    if (answers.back().exitStatus != 0) return observation(GitCommands::failure(answers.back()));

    Resolution resolution;
    resolution.kind = ResolutionKind::worktree;
    if (isMachine()) {
        auto parsed = GitCommands::machineLocation(answers);
        if (parsed) std::tie(resolution.location, resolution.format) = *parsed;
        if (parsed) return resolution;
    } else if (auto location = GitCommands::location(answers)) {
        resolution.location = *location;
        return resolution;
    }
    return observation(GitObservation::unavailable("Git answered in a shape Moorwick does not understand."));
}

void GitService::scheduleReconnect(std::uint64_t id, const GitObservation& observation) {
    // An observation without text plans no retry; the subscriber then stays as it is until
    // something such as nudge connects it again.
    if (!observation.carriesText()) return;
    auto found = subscribers_.find(id);
    if (found == subscribers_.end()) return;
    const int attempts = ++found->second.failedResolves;
    // The delay doubles with each failure: 1, 2, 4 times headRetry for the first three, up to 256
    // times from the ninth on. Bounding the exponent keeps the shift small however long the
    // failures go on, and headRetryCap limits the result.
    const Duration delay = std::min(timing_.headRetry * (std::int64_t{1} << std::min(attempts - 1, 8)),
                                    timing_.headRetryCap);
    if (auto pending = reconnects_.find(id); pending != reconnects_.end()) pending->second->cancel();
    reconnects_[id] = timer("git reconnect", now() + delay, [id](GitService& service) { service.reconnect(id); });
}

void GitService::reconnect(std::uint64_t id) {
    Lock lock(mutex_);
    // Tested under the lock, because a timer that was replaced would otherwise erase the entry of
    // its successor.
    if (Task::isCancelled()) return;
    // connect runs in this same task and, on success, cancels whatever timer it finds for the id.
    // Left in place, the entry would make the task cancel itself.
    reconnects_.erase(id);
    auto found = subscribers_.find(id);
    if (found == subscribers_.end() || found->second.worktree) return;
    // connect takes the lock itself and has to be able to release it while git runs.
    lock.unlock();
    connect(id);
}

// -- Attaching.

void GitService::attach(std::uint64_t id, const GitWorktreeLocation& location, GitRefFormat format, bool watchable) {
    // Expects mutex_ to be held. The key comes from the worktree's root, not the observed folder,
    // so two folders in one worktree share a record.
    const std::string key = pathKey(location.root);
    if (auto subscriber = subscribers_.find(id); subscriber != subscribers_.end()) subscriber->second.worktree = key;

    if (auto found = worktrees_.find(key); found != worktrees_.end()) {
        Worktree& worktree = *found->second;
        worktree.subscribers.insert(id);
        // Takes back a stop that scheduleStop may have planned when the last observer left.
        if (worktree.stopTask) worktree.stopTask->cancel();
        worktree.stopTask.reset();
        // A newcomer gets the latest state at once and need not wait for the next change.
        if (worktree.published) send(*worktree.published, id);
        wake(worktree, true);
        return;
    }

    // The fresh id tells this record from an earlier one under the same key, which is how late
    // timers notice that theirs is gone.
    auto worktree = std::make_shared<Worktree>(nextId_++, location);
    worktree->refFormat = format;
    worktree->subscribers.insert(id);
    worktrees_[key] = worktree;
    worktree->watchable = isMachine() || watchable;
    worktree->watchesWorkingTree = worktree->watchable;
    startWatching(*worktree);
    if (isMachine()) {
        startPulse(*worktree);
        startWrites(*worktree);
    }
    markChanges(*worktree, false);
    worktree->headFirstPending = now() - timing_.headDebounceCap;
    worktree->headLastPending = now();
    scheduleHead(*worktree);
}

void GitService::send(const GitObservation& observation, std::uint64_t id) {
    auto found = subscribers_.find(id);
    if (found == subscribers_.end()) return;
    // An observation equal to the last one sent is dropped, so callers may send freely without
    // repeating themselves to the observer.
    if (found->second.last == observation) return;
    found->second.last = observation;
    found->second.continuation.yield(observation);
}

}  // namespace kestrow
