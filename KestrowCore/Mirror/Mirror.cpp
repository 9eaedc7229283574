#include "KestrowCore/Mirror/Mirror.h"

#include "KestrowCore/Files/CaseSensitivity.h"
#include "KestrowCore/Mirror/MirrorPath.h"
#include "KestrowCore/Mirror/MirrorStateFile.h"
#include "KestrowCore/Remote/RemoteProcessSnapshot.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/RemoteError.h"

#include <algorithm>
#include <limits>
#include <system_error>

namespace kestrow {

namespace {

MirrorState::Root stateRoot(const MirroredRoot& root) {
    MirrorState::Root converted{std::string(toString(root.provider)), MirrorPath::normal(root.path), {}};
    for (const StoragePattern& pattern : root.patterns) {
        converted.patterns.push_back({pattern.folder, pattern.depth, pattern.name, std::string(toString(pattern.kind))});
    }
    return converted;
}

std::map<std::string, MirrorState::Stat> stateExecutables(const std::map<std::string, FileMetadata>& executables) {
    std::map<std::string, MirrorState::Stat> records;
    for (const auto& [path, metadata] : executables) {
        const std::uint64_t cap = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        records.try_emplace(MirrorPath::normal(path),
                            MirrorState::Stat{metadata.inode, static_cast<std::int64_t>(std::min(metadata.size, cap)),
                                              secondsSince1970(metadata.modified)});
    }
    return records;
}

// The roots of a new connection: the old ones it no longer has are retired, once per path, and
// a retired root whose path comes back is no longer retired.
bool adoptRoots(MirrorState& state, const std::vector<MirrorState::Root>& roots) {
    if (state.roots == roots) return false;
    const auto among = [](const std::vector<MirrorState::Root>& list, const std::string& path) {
        return std::any_of(list.begin(), list.end(), [&](const MirrorState::Root& root) { return root.path == path; });
    };
    std::vector<MirrorState::Root> retired;
    for (const auto& root : state.retiredRoots) {
        if (!among(roots, root.path)) retired.push_back(root);
    }
    for (const auto& root : state.roots) {
        if (!among(roots, root.path) && !among(retired, root.path)) retired.push_back(root);
    }
    state.retiredRoots = std::move(retired);
    state.roots = roots;
    state.hasCompleteListing = false;
    state.isFirstSyncDone = false;
    return true;
}

double latestCopyTimeOf(const MirrorState& state) {
    double latest = MirrorTunables::latestCopyTime;
    for (const auto& [path, entry] : state.files) {
        if (entry.copy && entry.kind != "small") latest = std::max(latest, entry.copy->modified);
    }
    return latest;
}

}  // namespace

MachineMirrorFactory Mirror::factory(Tuning tuning, std::shared_ptr<const ContinuousClock> clock) {
    return [tuning, clock](const MachineID& machine, const std::filesystem::path& folder) -> std::shared_ptr<MachineMirroring> {
        return make(machine, folder, tuning, clock);
    };
}

std::shared_ptr<Mirror> Mirror::make(MachineID machine, std::filesystem::path folder, Tuning tuning,
                                     std::shared_ptr<const ContinuousClock> clock) {
    return std::shared_ptr<Mirror>(new Mirror(std::move(machine), std::move(folder), std::move(tuning), std::move(clock)));
}

Mirror::Mirror(MachineID machine, std::filesystem::path folder, Tuning tuning, std::shared_ptr<const ContinuousClock> clock)
    : machine_(std::move(machine)), folder_(std::move(folder)), tuning_(std::move(tuning)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemContinuousClock>()),
      announcer_(MirrorWatcher::make()), endings_(MirrorSignal::make()),
      snapshot_(std::make_shared<RemoteProcessSnapshot>(clock_)), hostingCast_(std::make_shared<HostingTickCast>()),
      projectFiles_(RemoteFileWatcher::make(
          RemoteWatchLists::make(RemoteWatchLists::Tuning{}, clock_, folder_ / watchListsGenerationFile))) {
    const std::filesystem::path mirrorFolder = folder_ / "mirror";
    MirrorState state = MirrorStateFile::load(machine_.rawValue(), folder_, mirrorFolder);
    const double latest = latestCopyTimeOf(state);
    progressCast_ = MirrorBroadcast<MirrorProgress>::make(state.progress());
    table_ = std::make_shared<MirrorTable>(mirrorFolder, std::move(state));
    fileSystem_ = std::make_shared<MirrorFileSystem>(table_);
    // Where the mirror folder's disk ignores case, two remote names differing only in case would
    // share one copy; elsewhere (ext4 and the like) both are copied.
    const bool caseSensitive = CaseSensitivity::ofFileSystemAt(mirrorFolder.string());
    writer_ = std::make_unique<MirrorWriter>(MirrorWriter::Configuration{
        machine_.rawValue(), table_, caseSensitive,
        [this](MirrorSaveUrgency urgency) { markDirty(urgency); }, nullptr, latest});
}

Mirror::~Mirror() {
    // A task running this destructor on its own thread finishes by itself; any other is
    // cancelled and waited for, so that nothing sleeps on the clock after the mirror.
    stopChannel();
    // The watcher may outlive the mirror (a git service holds it): it writes nothing more.
    projectFiles_->disconnected();
    std::optional<Task> pace = std::move(paceTask_);
    std::optional<Task> filesPace = std::move(filesPaceTask_);
    if (filesPace) filesPace->cancel();
    std::optional<Task> save = std::move(saveTask_);
    std::optional<Task> sync = std::move(syncTask_);
    std::optional<Task> probe = std::move(probeTask_);
    if (probe) probe->cancel();
    if (pace) pace->cancel();
    if (save) save->cancel();
    if (sync) sync->cancel();
}

MirrorState Mirror::state() const {
    return table_->read([](const MirrorState& state, const MirrorLayout&) { return state; });
}

void Mirror::connected(const MirrorSession& session) {
    std::vector<MirrorState::Root> roots;
    for (const MirroredRoot& root : session.roots) roots.push_back(stateRoot(root));
    auto executables = stateExecutables(session.executables);
    {
        std::lock_guard guard(lock_);
        ++sessionGeneration_;
    }
    stopChannel();
    stopSync();
    {
        std::lock_guard guard(lock_);
        session_ = session;
        syncHalted_ = false;
        haltedAt_.reset();
        retryBudget_.reset();
    }
    snapshot_->setStartClock(session.report);
    projectFiles_->connected(session.remote, session.report.runtimeFolder);
    projectFiles_->setWatchingChanged([weak = weak_from_this()] {
        if (auto mirror = weak.lock()) mirror->projectWatchChanged();
    });
    {
        std::lock_guard watching(watching_);
        pace_.watchesFiles = projectFiles_->keepsFastTick();
    }
    const bool changed = table_->update([&](MirrorState& state) {
        state.executables = std::move(executables);
        return adoptRoots(state, roots);
    });
    if (changed) {
        Log::remote.info("mirror {}: its roots changed; everything is pending until a full listing", machine_.rawValue());
    }
    save();
    publishProgress();
    scheduleSync();
    startChannel();
}

void Mirror::disconnected() {
    {
        std::lock_guard guard(lock_);
        ++sessionGeneration_;
        session_.reset();
    }
    stopChannel();
    projectFiles_->disconnected();
    stopSync();
    save();
}


void Mirror::erase() {
    {
        std::lock_guard guard(lock_);
        ++sessionGeneration_;
        session_.reset();
    }
    stopChannel();
    snapshot_->clear();
    projectFiles_->disconnected();
    stopSync();
    {
        std::unique_lock lock(lock_);
        ++sessionGeneration_;
        session_.reset();
        stopSaveTimer(lock);
        writer_->changedPaths.clear();
    }
    table_->update([&](MirrorState& state) { state = MirrorState::fresh(machine_.rawValue()); });
    // The state file goes first: should the copies then stay behind, nothing claims them, and the
    // machine folder's own removal takes what is left.
    for (const std::filesystem::path& path : {folder_ / MirrorStateFile::fileName, table_->mirrorFolder()}) {
        std::error_code error;
        std::filesystem::remove_all(path, error);
        if (error) throw SystemError("remove", path, error.value());
    }
    publishProgress();
    Log::remote.info("mirror {}: deleted", machine_.rawValue());
}

void Mirror::stopSaveTimer(std::unique_lock<std::mutex>& lock) {
    saveDue_.reset();
    std::optional<Task> task = std::move(saveTask_);
    saveTask_.reset();
    lock.unlock();
    if (task) task->cancelAndDetach();
    lock.lock();
}

void Mirror::markDirty(MirrorSaveUrgency urgency) {
    const Duration delay = urgency == MirrorSaveUrgency::routine ? tuning_.routineSave
                           : urgency == MirrorSaveUrgency::soon  ? tuning_.soonSave
                                                                 : Duration::zero();
    const ContinuousClock::Instant deadline = clock_->now() + delay;
    std::unique_lock lock(lock_);
    if (saveDue_ && *saveDue_ <= deadline) return;
    saveDue_ = deadline;
    std::optional<Task> previous = std::move(saveTask_);
    std::weak_ptr<Mirror> weak = weak_from_this();
    const auto clock = clock_;
    saveTask_.emplace(Task::unparented(
        [weak, clock, deadline] {
            try {
                clock->sleepUntil(deadline);
            } catch (...) {
            }
            if (Task::isCancelled()) return;
            if (auto mirror = weak.lock()) mirror->saveIfDue();
        },
        "mirror save"));
    lock.unlock();
    if (previous) previous->cancelAndDetach();
}

void Mirror::saveIfDue() {
    {
        std::lock_guard guard(lock_);
        if (!saveDue_) return;
    }
    save();
}

void Mirror::save() {
    // The flag is the writer's, which a tick or a batch may be setting.
    std::lock_guard changing(changes_);
    claimSave();
    writeState(++saveSequence_, state());
}

void Mirror::claimSave() {
    std::unique_lock lock(lock_);
    saveDue_.reset();
    std::optional<Task> task = std::move(saveTask_);
    saveTask_.reset();
    writer_->copiesChanged = false;
    lock.unlock();
    // The save task itself may be the caller: it is let go, never waited for.
    if (task) task->cancelAndDetach();
}

void Mirror::writeState(std::uint64_t sequence, const MirrorState& state) {
    std::lock_guard saving(saving_);
    // A later state on disk holds all that this one does.
    if (sequence <= savedSequence_) return;
    MirrorStateFile::save(state, folder_);
    savedSequence_ = sequence;
}

void Mirror::publishProgress() {
    progressCast_->send(state().progress());
}

}  // namespace kestrow
