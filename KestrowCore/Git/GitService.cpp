/*
 * Sets the service up for local folders or for a machine, and holds what its other parts stand on:
 * tasks and timers, finding and stopping records, running git and comparing paths. A worktree
 * without observers ends in steps: scheduleStop arms a timer, stopIfUnused checks again under
 * mutex_, and stop cancels the record's tasks and removes it. Timers may fire after their record
 * has gone, so they carry its key and id and go through lookUp. Tasks reach the service through a
 * plain pointer, which is why the destructor closes the task group.
 */
#include "KestrowCore/Git/GitService.h"

#include "KestrowCore/Git/GitMachineWatch.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/PathKey.h"

#include <sys/vfs.h>

#include <algorithm>
#include <system_error>

namespace kestrow {

namespace fs = std::filesystem;

namespace {

// The folder "/" as a folder path.
fs::path rootFolder() { return fs::path("/"); }

// statfs magic numbers of file systems whose files live on another computer.
bool isNetworkFileSystem(long type) {
    // The type is signed, so where long has 32 bits a value such as 0xFF534D42 arrives negative.
    // Converting and masking lets it match on every width.
    switch (static_cast<unsigned long>(type) & 0xFFFFFFFFUL) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x73757245UL:  // CODA
    case 0x5346414FUL:  // AFS
    case 0x01021997UL:  // 9P
    case 0x00C36400UL:  // CEPH
    case 0x564CUL:      // NCP
        return true;
    default:
        return false;
    }
}

}  // namespace

// -- Construction.

GitService::Worktree::Worktree(std::uint64_t id, GitWorktreeLocation location)
    : id(id), location(std::move(location)) {}

void GitService::Worktree::cancelEverything() {
    // A task handle added to Worktree has to be listed here as well, or its task outlives the
    // stop. Handles that were not set are skipped.
    for (const TaskHandle* task : {&watchTask, &stopTask, &headTimer, &headRetryTimer, &changesTimer, &checkingTimer,
                                   &holdTask, &pulseTask, &writesTask, &watchRetryTimer}) {
        if (*task) (*task)->cancel();
    }
    // Without a token the record no longer passes watchedRecord, so events already on their way
    // are dropped.
    watchToken.reset();
}

GitService::GitService(std::shared_ptr<CommandRunning> runner, std::shared_ptr<FileSystemWatching> watcher,
                       GitCommands commands, Timing timing, fs::path homeDirectory,
                       std::shared_ptr<const ContinuousClock> clock, TopLevelFolders topLevelFolders,
                       IsLocalVolume isLocalVolume)
    : runner_(std::move(runner)),
      watcher_(std::move(watcher)),
      commands_(std::move(commands)),
      timing_(timing),
      homeDirectory_(asFolderPath(homeDirectory)),
      topLevelFolders_(std::move(topLevelFolders)),
      isLocalVolume_(std::move(isLocalVolume)),
      clock_(std::move(clock)) {}

// For a machine, the helpers that would look at this computer's disk are replaced by ones that
// find no folders and no local volume.
GitService::GitService(Machine machine, std::shared_ptr<CommandRunning> runner, GitCommands commands, Timing timing,
                       std::shared_ptr<const ContinuousClock> clock)
    : runner_(std::move(runner)),
      watcher_(std::make_shared<NoLocalWatch>()),
      commands_(std::move(commands)),
      timing_(timing),
      homeDirectory_(rootFolder()),
      topLevelFolders_([](const fs::path&) { return std::vector<std::string>{}; }),
      isLocalVolume_([](const fs::path&) { return false; }),
      machine_(std::move(machine)),
      clock_(std::move(clock)) {}

// First: no task of the service runs from here on, before anything it reaches goes.
GitService::~GitService() { tasks_->close(); }

// -- Tasks.

GitService::TaskHandle GitService::spawn(std::string name, std::function<void(GitService&)> body) {
    return tasks_->start(std::move(name), [this, body = std::move(body)] { body(*this); });
}

// Runs body once at the due time, or not at all if cancelled before. A cancellation can still come
// between the last check and the body, so a body that must not run late tests again under the
// lock.
GitService::TaskHandle GitService::timer(std::string name, Instant due, std::function<void(GitService&)> body) {
    return tasks_->start(std::move(name), [this, clock = clock_, due, body = std::move(body)] {
        try {
            clock->sleepUntil(due);
        } catch (const CancellationError&) {
            return;
        }
        if (Task::isCancelled()) return;
        body(*this);
    });
}

// Expects mutex_ to be held. The id matters because a worktree may be stopped and a new one
// attached under the same key; a timer of the first must not act on the second.
GitService::WorktreeRef GitService::lookUp(const std::string& key, std::uint64_t id) const {
    auto found = worktrees_.find(key);
    if (found == worktrees_.end() || found->second->id != id) return nullptr;
    return found->second;
}

// -- The end of an unused worktree.

void GitService::scheduleStop(Worktree& worktree) {
    if (worktree.stopTask) worktree.stopTask->cancel();
    // Key and id are captured instead of the record, which may be gone when the grace time is
    // over.
    worktree.stopTask = timer("git stop", now() + timing_.grace,
                              [key = pathKey(worktree.location.root), id = worktree.id](GitService& service) {
                                  service.stopIfUnused(key, id);
                              });
}

void GitService::stopIfUnused(const std::string& key, std::uint64_t id) {
    Lock lock(mutex_);
    if (Task::isCancelled()) return;
    // The set is checked again because an observer may have attached while the timer waited.
    if (auto worktree = lookUp(key, id); worktree && worktree->subscribers.empty()) stop(worktree);
}

void GitService::stop(const WorktreeRef& worktree) {
    worktree->cancelEverything();
    auto found = worktrees_.find(pathKey(worktree->location.root));
    // Only this very record is erased; a newer one under the same key stays.
    if (found != worktrees_.end() && found->second == worktree) worktrees_.erase(found);
}

// -- Running git.

std::optional<Command> GitService::gitCommand(const std::vector<std::string>& arguments, const fs::path& folder,
                                              Duration timeout, std::int64_t outputLimit) const {
    return commands_.command(arguments, folder, timeout, outputLimit);
}

CommandResult GitService::call(const Command& command) {
    if (!isMachine()) return runner_->run(command);
    // A command sent to a machine runs to its end even when the run that asked for it is
    // cancelled: the answer is awaited out of reach of that cancellation.
    return Task::runShielded([this, &command] { return runner_->run(command); });
}

std::optional<GitObservation> GitService::machineAway(const std::exception_ptr& error) {
    // An empty result means that the error does not come from the machine being away, and the
    // caller reports it as an ordinary failure.
    if (!isMachine()) return std::nullopt;
    auto away = GitMachineWatch::Away::of(error);
    if (!away) return std::nullopt;
    // Only the plain "not connected" case is sharpened to unreachable; other kinds keep their own
    // words.
    if (away->kind == GitMachineWatch::Away::Kind::notConnected && machine_->isUnreachable()) {
        away->kind = GitMachineWatch::Away::Kind::unreachable;
    }
    return GitObservation::unavailable(away->words(machine_->name()));
}

// -- Static path tools.

std::vector<std::string> GitService::topLevelFolders(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator entries(root, error);
    // A root that cannot be opened counts as having no folders.
    if (error) return names;
    for (const auto& entry : entries) {
        std::error_code statusError;
        // The status is that of the entry itself, not of a link's target, so a link to a folder is
        // left out.
        const auto status = entry.symlink_status(statusError);
        if (statusError || fs::is_symlink(status) || !fs::is_directory(status)) continue;
        names.push_back(entry.path().filename().string());
    }
    return names;
}

bool GitService::isLocalVolume(const fs::path& path) {
    struct statfs info {};
    // When the file system cannot be asked, the path counts as local, so that a failed query alone
    // does not rule out watching.
    if (statfs(path.c_str(), &info) != 0) return true;
    return !isNetworkFileSystem(info.f_type);
}

bool GitService::isHomeOrAbove(const fs::path& folder, const fs::path& home) {
    std::error_code error;
    // Home is resolved through links so that it can match a root given by its real path; if that
    // fails, it is compared as given.
    fs::path resolvedHome = fs::canonical(home, error);
    if (error) resolvedHome = home;
    const std::string f = pathKey(folder);
    const std::string h = pathKey(resolvedHome);
    // With home at /home/u, the folders /home/u, /home and / give true. /home/u/src gives false,
    // and so does /hom, thanks to the added separator.
    return f == h || f == "/" || h.starts_with(f + "/");
}

// Drops folders that lie inside another in the list and keeps the rest in their order: /w/r,
// /w/r/.git and /w/r2 become /w/r and /w/r2.
std::vector<fs::path> GitService::outermost(const std::vector<fs::path>& folders) {
    std::vector<std::string> keys;
    keys.reserve(folders.size());
    for (const auto& folder : folders) keys.push_back(pathKey(folder));
    auto isInside = [](const std::string& inner, const std::string& outer) {
        // The root needs its own case, since "/" with a further separator would be "//", the start
        // of no ordinary path.
        if (outer == "/") return inner != "/" && inner.starts_with("/");
        return inner.starts_with(outer + "/");
    };
    std::vector<fs::path> kept;
    std::set<std::string> keptKeys;
    for (std::size_t index = 0; index < folders.size(); ++index) {
        bool covered = std::any_of(keys.begin(), keys.end(),
                                   [&](const std::string& other) { return isInside(keys[index], other); });
        // Equal folders do not count as inside each other, so duplicates are caught by keptKeys
        // and the first one stays.
        if (covered || keptKeys.contains(keys[index])) continue;
        keptKeys.insert(keys[index]);
        kept.push_back(folders[index]);
    }
    return kept;
}

// For root /w/r, the path /w/r/src/a.cpp gives src and /w/r/notes.txt gives notes.txt, so the name
// may be a file's. The root itself, paths outside it and anything under .git give nothing.
std::optional<std::string> GitService::topLevelName(const std::string& path, const std::string& root) {
    const std::string prefix = root == "/" ? std::string("/") : root + "/";
    if (!path.starts_with(prefix)) return std::nullopt;
    std::string_view rest = std::string_view(path).substr(prefix.size());
    while (rest.starts_with('/')) rest.remove_prefix(1);
    // Without a further separator find returns npos, and substr then takes the whole rest.
    std::string_view first = rest.substr(0, rest.find('/'));
    if (first.empty() || first == ".git") return std::nullopt;
    return std::string(first);
}

}  // namespace kestrow
