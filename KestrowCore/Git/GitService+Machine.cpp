/*
 * Feeds the service with what happens in a worktree on a machine: the machine's file events are
 * translated into the stream a local watch would give, and two long-running tasks per worktree add
 * a periodic refresh and one for reported writes. Those tasks keep only a path key and a record
 * id, and find the record again under mutex_ whenever they act, so one that was stopped or
 * replaced is left alone. When a connection comes up, retries still waiting are brought forward.
 */
#include "KestrowCore/Git/GitService.h"

#include "KestrowCore/Git/GitMachineWatch.h"
#include "KestrowModel/PathKey.h"

#include <algorithm>

namespace kestrow {

namespace fs = std::filesystem;

namespace {

// A machine's change as the watch of a local worktree sees one. A moved root cannot be resolved
// again from here: it asks for a head and a change run instead.
FileChange localChange(const ProjectFileChange& change) {
    FileChangeFlags flags = change.flags;
    if (flags.contains(FileChangeFlags::rootChanged)) {
        // The complement is computed as an int, so the cast brings it back to the eight bits of a
        // flag set; the other flags of the change are kept.
        flags = FileChangeFlags{static_cast<std::uint8_t>(flags.rawValue & ~FileChangeFlags::rootChanged.rawValue)} |
                FileChangeFlags::mustRescan;
    }
    return FileChange{fs::path(change.path), change.date, flags};
}

}  // namespace

Stream<FileWatchEvent> GitService::machineEvents(const GitWorktreeLocation& location, GitRefFormat format,
                                                 const std::shared_ptr<GitMachineWatching>& watcher) {
    if (!watcher) return Stream<FileWatchEvent>();
    const auto lists = GitMachineWatch::lists(location, format);
    // Once this function returns, the relay's closure is the only holder, so the subscription
    // lives as long as that closure.
    auto subscription = std::make_shared<Stream<ProjectFileEvent>>(watcher->gitEvents(lists.folders, lists.files));
    auto made = Stream<FileWatchEvent>::make();
    const Stream<FileWatchEvent>::Continuation continuation = made.second;
    auto relay = std::make_shared<Task>(Task::unparented(
        [subscription, continuation] {
            while (std::optional<ProjectFileEvent> event = subscription->next()) {
                // A failure is passed on as an event and does not end the relay: changes that come
                // after it still get through.
                if (const auto* failed = std::get_if<ProjectFileWatchFailed>(&*event)) {
                    continuation.yield(FileWatchFailed{failed->reason});
                    continue;
                }
                FileWatchChanges batch;
                for (const auto& change : std::get<ProjectFileChanges>(*event).changes) {
                    batch.changes.push_back(localChange(change));
                }
                continuation.yield(std::move(batch));
            }
            continuation.finish();
        },
        "git machine relay"));
    // The consumer going away ends the relay, and with it the subscription.
    continuation.setOnTermination([relay] { relay->cancel(); });
    return std::move(made.first);
}

void GitService::machineConnected() {
    if (!isMachine()) return;
    Lock lock(mutex_);
    for (auto& [id, subscriber] : subscribers_) {
        // Subscribers that are attached or in the middle of a connect need no help; of the others,
        // only those with a waiting retry timer are started again.
        if (subscriber.worktree || subscriber.isConnecting) continue;
        auto pending = reconnects_.find(id);
        if (pending == reconnects_.end()) continue;
        // reconnect tests for cancellation under this same lock, so a timer that has already woken
        // gives up and does not connect a second time.
        pending->second->cancel();
        reconnects_.erase(pending);
        startConnect(id);
    }
    for (auto& [key, worktree] : worktrees_) {
        if (!worktree->headFailure || worktree->headFailure->kind == GitObservation::Kind::noRepository) continue;
        // The request is dated a full headDebounceCap back, as if it had already waited that long.
        worktree->headFirstPending = now() - timing_.headDebounceCap;
        worktree->headLastPending = worktree->headFirstPending;
        scheduleHead(*worktree);
    }
}

void GitService::startPulse(Worktree& worktree) {
    if (!isMachine()) return;
    if (worktree.pulseTask) worktree.pulseTask->cancel();
    worktree.pulseTask = tasks_->start(
        "git pulse", [this, clock = clock_, pulse = machine_->pulse, watcher = machine_->watcher,
                      key = pathKey(worktree.location.root), id = worktree.id] {
            auto interval = [&] { return watcher && watcher->isAtFastTick() ? pulse.fast : pulse.slow; };
            Instant last = clock->now();
            while (!Task::isCancelled()) {
                try {
                    // No sleep lasts longer than pulse.fast, so a change of tick is noticed early.
                    // With fast at 5 s and slow at 60 s, say, the loop wakes at 5, 10 and 15 s; if
                    // the watcher turns fast at 12 s, the wake at 15 s pulses at once and not at
                    // 60 s.
                    clock->sleepUntil(std::min(last + interval(), clock->now() + pulse.fast));
                } catch (const CancellationError&) {
                    return;
                }
                if (Task::isCancelled()) return;
                // last moves only when a pulse is really due, so the short sleeps in between do
                // not push the due time out.
                if (clock->now() < last + interval()) continue;
                last = clock->now();
                pulseDue(key, id);
            }
        });
}

void GitService::pulseDue(const std::string& key, std::uint64_t id) {
    Lock lock(mutex_);
    auto worktree = lookUp(key, id);
    // A worktree without subscribers is only waiting out its grace time, so no run is spent on it.
    if (!worktree || worktree->subscribers.empty()) return;
    worktree->pulsePending = true;
    scheduleChanges(*worktree);
}

void GitService::startWrites(Worktree& worktree) {
    if (!isMachine()) return;
    if (worktree.writesTask) worktree.writesTask->cancel();
    worktree.writesTask = tasks_->start(
        "git writes", [this, writes = machine_->writes, key = pathKey(worktree.location.root),
                       id = worktree.id] {
            std::optional<Stream<std::string>> paths = writes();
            if (!paths) return;
            while (std::optional<std::string> path = paths->next()) {
                if (Task::isCancelled()) return;
                writeSeen(key, id, *path);
            }
        });
}

void GitService::writeSeen(const std::string& key, std::uint64_t id, const std::string& path) {
    Lock lock(mutex_);
    auto worktree = lookUp(key, id);
    if (!worktree) return;
    // The separator keeps siblings out: key /w/r takes /w/r/x but not /w/r2/x. The root already
    // ends in one.
    const std::string prefix = key == "/" ? std::string("/") : key + "/";
    if (path == key || path.starts_with(prefix)) markChanges(*worktree, false);
}

}  // namespace kestrow
