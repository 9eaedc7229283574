/*
 * Runs the file watch of a worktree and turns its events into head runs, change runs, a restart of
 * the watch or a fresh resolve. A watch task builds the stream, reports its start, passes events
 * to receive and hands over to watchEnded when the stream runs out. Each start draws a new token,
 * and whatever the task reports is dropped unless the record still carries that token, so an older
 * watch cannot disturb a newer one. Listing folders and asking git take time and are done without
 * mutex_; the record itself is handled under it.
 */
#include "KestrowCore/Git/GitService.h"

#include "KestrowBase/Text.h"
#include "KestrowCore/Git/GitEventClassifier.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/PathKey.h"

#include <algorithm>
#include <map>

namespace kestrow {

namespace fs = std::filesystem;

namespace {

// These bound the work of ignoredFolders: at most 1000 names go into one check-ignore call, at
// most 12 of its answers are probed, and at most 7 folders are excluded.
constexpr std::size_t ignoredCandidateLimit = 1000;
constexpr std::size_t ignoredProbeLimit = 12;
constexpr std::size_t ignoredExclusionLimit = 7;
// A probe only has to tell an empty listing from one with entries, so little output is enough.
// Whether a longer listing is cut short or raises an error, the folder does not qualify.
constexpr std::int64_t trackedProbeOutputLimit = 1024;

// Splits output at NUL bytes. "a", NUL, NUL, "b" gives a and b: empty records are skipped, and a
// last record without its NUL still counts.
std::vector<std::string> nulRecords(const Bytes& output) {
    std::vector<std::string> names;
    std::string_view bytes = viewOf(output);
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string_view::npos) end = bytes.size();
        if (end > start) names.push_back(text::validUtf8(bytes.substr(start, end - start)));
        start = end + 1;
    }
    return names;
}

}  // namespace

void GitService::startWatching(Worktree& worktree) {
    const std::uint64_t token = nextId_++;
    // The new token shuts out the previous watch even if its task has not yet noticed the
    // cancellation.
    worktree.watchToken = token;
    if (worktree.watchTask) worktree.watchTask->cancel();
    worktree.watchTask = tasks_->start(
        "git watch", [this, key = pathKey(worktree.location.root), token, location = worktree.location,
                      format = worktree.refFormat] {
            auto [stream, topLevel] = events(location, format);
            // Building the stream may list folders and run git, so the task may well have been
            // cancelled in the meantime.
            if (Task::isCancelled()) return;
            streamStarted(key, token, topLevel);
            while (std::optional<FileWatchEvent> event = stream.next()) {
                if (Task::isCancelled()) return;
                receive(*event, key, token);
            }
            // A cancelled watch was ended on purpose and must not reach watchEnded, which would
            // plan a retry.
            if (Task::isCancelled()) return;
            watchEnded(key, token);
        });
}

std::pair<Stream<FileWatchEvent>, std::set<std::string>> GitService::events(const GitWorktreeLocation& location,
                                                                           GitRefFormat format) {
    if (isMachine()) return {machineEvents(location, format, machine_->watcher), std::set<std::string>{}};
    std::vector<fs::path> folders{location.gitDirectory, location.commonGitDirectory};
    std::vector<fs::path> excluded;
    std::set<std::string> topLevel;
    // When the root is the home folder or above it, the working tree is left out and only the git
    // directories are watched.
    if (!isHomeOrAbove(location.root, homeDirectory_)) {
        folders.insert(folders.begin(), location.root);
        const auto names = topLevelFolders_(location.root);
        topLevel.insert(names.begin(), names.end());
        excluded = ignoredFolders(names, location.root);
    }
    // Git writes loose objects and packs here in large numbers, while HEAD and the references lie
    // elsewhere, so the exclusion saves events without hiding a moved branch.
    excluded.push_back(asFolderPath(fs::path(pathKey(location.commonGitDirectory)) / "objects"));
    // For root /w/r with its git directory at /w/r/.git, only /w/r is left. A linked worktree also
    // keeps the common directory, which lies outside its root.
    return {watcher_->events(outermost(folders), excluded), std::move(topLevel)};
}

// Finds top-level folders whose events can be left out. Each failure on the way leads to fewer
// exclusions, which costs extra events but loses none.
std::vector<fs::path> GitService::ignoredFolders(const std::vector<std::string>& names, const fs::path& root) {
    std::vector<std::string> candidates;
    for (const auto& name : names) {
        if (name == ".git") continue;
        if (candidates.size() == ignoredCandidateLimit) break;
        candidates.push_back(name);
    }
    if (candidates.empty() || !commands_.executable()) return {};

    // The "--" keeps a folder whose name begins with a dash from being read as an option.
    std::vector<std::string> arguments{"check-ignore", "-z", "--"};
    arguments.insert(arguments.end(), candidates.begin(), candidates.end());
    const auto command = gitCommand(arguments, root, timing_.callDeadline);
    std::vector<std::string> ignored;
    try {
        const CommandResult result = runner_->run(*command);
        // check-ignore exits with 1 when none of the names is ignored and with 128 on an error; in
        // both cases nothing is excluded.
        if (result.exitStatus != 0) return {};
        ignored = nulRecords(result.output);
    } catch (...) {
        return {};
    }
    if (ignored.size() > ignoredProbeLimit) ignored.resize(ignoredProbeLimit);

    // A folder qualifies when git tracks nothing under it; the probes run side by side.
    std::vector<std::unique_ptr<TaskValue<bool>>> probes;
    // Being ignored is not enough: files added by force, or before the rule existed, remain
    // tracked, and excluding their folder would hide changes to them.
    for (const auto& name : ignored) {
        probes.push_back(std::make_unique<TaskValue<bool>>(
            [this, name, root] {
                const auto probe = gitCommand({"ls-files", "-z", "--", name}, root, timing_.callDeadline,
                                              trackedProbeOutputLimit);
                if (!probe) return false;
                try {
                    const CommandResult result = runner_->run(*probe);
                    return result.exitStatus == 0 && result.output.empty();
                } catch (...) {
                    return false;
                }
            },
            "git ls-files"));
    }
    std::vector<fs::path> folders;
    for (std::size_t index = 0; index < ignored.size(); ++index) {
        bool qualifies = false;
        try {
            // Results are taken in the order of the names, whichever probe ends first, so timing
            // does not decide which folders fill the seven places.
            qualifies = probes[index]->get();
        } catch (...) {
        }
        if (qualifies && folders.size() < ignoredExclusionLimit) {
            folders.push_back(asFolderPath(fs::path(pathKey(root)) / ignored[index]));
        }
    }
    return folders;
}

// Expects mutex_ to be held. Gives null when the key is gone or the watch was replaced;
// cancelEverything clears the token, so a stopped record does not match either.
GitService::WorktreeRef GitService::watchedRecord(const std::string& key, std::uint64_t token) const {
    auto found = worktrees_.find(key);
    if (found == worktrees_.end() || found->second->watchToken != token) return nullptr;
    return found->second;
}

void GitService::streamStarted(const std::string& key, std::uint64_t token, const std::set<std::string>& topLevel) {
    Lock lock(mutex_);
    auto worktree = watchedRecord(key, token);
    if (!worktree) return;
    worktree->foldersAtStart = topLevel;
    worktree->topLevelSeen = topLevel;
    // What changed before the stream was running was not reported, so a change run makes up for
    // it.
    markChanges(*worktree, false);
    // Before the first head answer this is not needed, as attach has already scheduled a head run.
    if (worktree->headAnswer) runHeadSoon(*worktree, false);
}

void GitService::receive(const FileWatchEvent& event, const std::string& key, std::uint64_t token) {
    using Targets = GitEventClassifier::Targets;
    Lock lock(mutex_);
    auto worktree = watchedRecord(key, token);
    if (!worktree) return;
    // Only logged here; a retry is planned by watchEnded, once the stream itself ends.
    if (const auto* failed = std::get_if<FileWatchFailed>(&event)) {
        Log::git.error("a worktree's watch did not start: {}", failed->reason);
        return;
    }
    const auto& batch = std::get<FileWatchChanges>(event);

    if (worktree->watchFailures > 0) {
        // A restarted watch delivers again: the working tree is watched once more.
        worktree->watchFailures = 0;
        worktree->watchesWorkingTree = worktree->watchable;
        publish(*worktree);
    }

    const GitWorktreeLocation& location = worktree->location;
    const std::string rootKey = pathKey(location.root);
    const std::string gitKey = pathKey(location.gitDirectory);
    const std::string commonKey = pathKey(location.commonGitDirectory);
    const GitEventClassifier classifier{rootKey, gitKey, commonKey,
                                        GitEventClassifier::upstreamReferencesFor(worktree->upstream)};
    Targets targets;
    bool rootChanged = false;
    bool newTopLevel = false;
    for (const FileChange& change : batch.changes) {
        const std::string path = pathKey(change.url);
        if (change.flags.contains(FileChangeFlags::rootChanged)) rootChanged = true;
        // A rescan flag means that single events may be missing, so both head and changes are
        // asked for whatever the path is.
        if (change.flags.contains(FileChangeFlags::mustRescan)) targets |= Targets::head | Targets::changes;
        targets |= classifier.classify(path);
        // Git writes ORIG_HEAD when a reset, merge or rebase moves the head, so on a machine it
        // counts as a further sign of that.
        if (isMachine() && (path == gitKey + "/ORIG_HEAD" || path == commonKey + "/ORIG_HEAD")) {
            targets |= Targets::head;
        }
        // The insert lets each new name cause at most one listing of the root per watch start.
        if (auto name = topLevelName(path, rootKey); name && worktree->topLevelSeen.insert(*name).second) {
            newTopLevel = true;
        }
    }
    // The other targets are dropped, because reresolve gives up this record and connects its
    // subscribers anew.
    if (rootChanged) {
        reresolve(worktree);
        return;
    }
    if (newTopLevel && worktree->watchesWorkingTree) {
        // Listing the root is file-system work: done without the lock, then the record is
        // looked up again.
        lock.unlock();
        // location points into the record, which the local reference keeps alive while the lock is
        // released. It must not be used once worktree is assigned again below.
        const auto names = topLevelFolders_(location.root);
        lock.lock();
        worktree = watchedRecord(key, token);
        if (!worktree) return;
        // The name may have been a plain file. Only a folder that was not there when the watch
        // started calls for a restart, which works out the exclusions again.
        const bool foundNew = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return !worktree->foldersAtStart.contains(name);
        });
        if (foundNew) targets |= Targets::watch;
    }
    if (targets.contains(Targets::watch)) startWatching(*worktree);
    if (targets.contains(Targets::head)) {
        runHeadSoon(*worktree, false);
    } else if (worktree->headFailure && worktree->headFailure->kind != GitObservation::Kind::noRepository &&
               !targets.isEmpty()) {
        // Any relevant event may bring the retry of a failed head forward, but no closer than
        // changesMinimumGap to the last start. With a start at 100 s and a gap of 2 s, a retry due
        // at 130 s moves to 102 s, while one due at 101 s stays.
        const Instant due = worktree->lastHeadStarted.value_or(now()) + timing_.changesMinimumGap;
        if (!(worktree->headRetryDue && *worktree->headRetryDue <= due)) {
            scheduleHeadRetry(*worktree, std::max(now(), due));
        }
    }
    if (targets.contains(Targets::changes) || (targets.contains(Targets::upstream) && worktree->upstream)) {
        markChanges(*worktree, false);
    }
}

void GitService::watchEnded(const std::string& key, std::uint64_t token) {
    Lock lock(mutex_);
    auto worktree = watchedRecord(key, token);
    if (!worktree) return;
    // A machine's worktree gets no watch retry here; the periodic refresh from startPulse keeps it
    // up to date.
    if (isMachine()) {
        Log::git.notice("a worktree's watch on its machine ended; the pulse goes on");
        return;
    }
    worktree->watchesWorkingTree = false;
    publish(*worktree);
    scheduleWatchRetry(*worktree);
}

void GitService::scheduleWatchRetry(Worktree& worktree) {
    // The count goes back to zero only when a batch of changes arrives, so a watch that starts and
    // ends again without one keeps backing off: 1, 2, 4 times headRetry, up to the cap.
    const int failures = ++worktree.watchFailures;
    const Duration delay = std::min(timing_.headRetry * (std::int64_t{1} << std::min(failures - 1, 8)),
                                    timing_.headRetryCap);
    if (worktree.watchRetryTimer) worktree.watchRetryTimer->cancel();
    worktree.watchRetryTimer = timer("git watch retry", now() + delay,
                                     [key = pathKey(worktree.location.root), id = worktree.id](GitService& service) {
                                         Lock lock(service.mutex_);
                                         if (Task::isCancelled()) return;
                                         if (auto record = service.lookUp(key, id)) service.startWatching(*record);
                                     });
}

void GitService::reresolve(const WorktreeRef& worktree) {
    const std::set<std::uint64_t> ids = worktree->subscribers;
    // Stopping takes the record out of worktrees_ first, so the connects started below cannot
    // attach to it again.
    stop(worktree);
    for (std::uint64_t id : ids) {
        if (auto found = subscribers_.find(id); found != subscribers_.end()) found->second.worktree.reset();
        startConnect(id);
    }
}

}  // namespace kestrow
