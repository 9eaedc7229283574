#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Task.h"
#include "KestrowCore/Mirror/FetchScript.h"
#include "KestrowCore/Mirror/MirrorBroadcast.h"
#include "KestrowCore/Mirror/MirrorFileSystem.h"
#include "KestrowCore/Mirror/MirrorSaveUrgency.h"
#include "KestrowCore/Mirror/MirrorTable.h"
#include "KestrowCore/Mirror/MirrorWatcher.h"
#include "KestrowCore/Mirror/MirrorWriter.h"
#include "KestrowCore/Remote/MachineMirroring.h"
#include "KestrowCore/Remote/MachineProviderSetup.h"
#include "KestrowCore/Remote/RemoteWatchTick.h"
#include "KestrowCore/Tunables/MirrorTuning.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/MachineStatus.h"
#include "KestrowModel/RemoteError.h"

#include <condition_variable>
#include <mutex>
#include <map>
#include <set>

#include <filesystem>
#include <memory>
#include <optional>

namespace kestrow {

// The copy of one machine's transcripts on this computer: "mirror-state.json" and the folder
// "mirror" in the machine's folder, read by the machine's providers through its file system and
// watcher with the machine's own paths. One lock guards its own state and is never held across
// a file operation, a remote call or a wait.
//
// Not built yet: the watch channel that lists the machine's files. Until it is, ticks reach the
// mirror only through receive(), the sync fetches what they ask for, and refreshNow() refuses.
class Mirror final : public MachineMirroring, public std::enable_shared_from_this<Mirror> {
public:
    using Tuning = MirrorTuning;

    // Makes a mirror with this tuning for each machine the machine service keeps.
    static MachineMirrorFactory factory(Tuning tuning, std::shared_ptr<const ContinuousClock> clock = nullptr);
    static std::shared_ptr<Mirror> make(MachineID machine, std::filesystem::path folder, Tuning tuning,
                                        std::shared_ptr<const ContinuousClock> clock = nullptr);
    ~Mirror() override;

    void connected(const MirrorSession& session) override;
    void disconnected() override;
    void refreshNow() override;
    void erase() override;

    std::shared_ptr<const FileSystemReading> fileSystem() const override { return fileSystem_; }
    std::shared_ptr<FileSystemWatching> watcher() const override { return announcer_; }
    std::shared_ptr<const ProcessInspecting> processInspector() const override { return processes_; }

    // A new subscription to the mirror's progress; the current progress comes first.
    Stream<MirrorProgress> progress() { return progressCast_->stream(); }
    // Fires each time the watch channel ends.
    Stream<std::monostate> channelEnded() { return endings_->stream(); }
    // The state as a save would write it now (for tests and the machine's views).
    MirrorState state() const;

    void markDirty(MirrorSaveUrgency urgency);
    void save();

    // The machine listed a file (a path in any spelling): a new or changed listing is noted and
    // asks for a sync. Paths no pattern of the roots covers are ignored.
    void noteListing(const std::string& path, const MirrorState::Stat& stat);
    // A complete listing of the roots has been taken in: from now on a file the state does not
    // hold is not there.
    void noteCompleteListing();
    // What the watch state's tables list after a tick: the listed files and the small files with
    // their contents, by remote path in any spelling.
    struct ListedTables {
        std::set<std::string> files{};
        std::map<std::string, std::string> smallFiles{};
    };
    // Takes in one tick of the watch channel: its resolved roots, folders, file records and
    // small files; on a full intact tick the files it no longer lists (all of them when the
    // listing is authoritative, the channel's first full one; otherwise those under folders that
    // can be entered again) and the complete listing; then announces and asks for a sync.
    void receive(const RemoteWatchTick& tick, const ListedTables& tables, bool isAuthoritative);
    // The tick's denied and existing folders; returns the folders that stopped being denied.
    std::set<std::string> noteFolders(const RemoteWatchTick& tick);
    // Declared root to the path under which the machine's kernel names it.
    void noteResolved(const std::map<std::string, std::string>& resolved);
    // The whole small-file table: each file written where it changed, copies it no longer holds dropped.
    void reconcileSmallFiles(const std::map<std::string, std::string>& smallFiles);
    // Starts the sync, or has a running one make one more pass.
    void scheduleSync();
    // Blocks until no sync runs.
    void waitForSync();

    enum class BatchOutcome { again, stop };

private:
    Mirror(MachineID machine, std::filesystem::path folder, Tuning tuning, std::shared_ptr<const ContinuousClock> clock);
    void saveIfDue();
    void publishProgress();
    void stopSaveTimer(std::unique_lock<std::mutex>& lock);
    void stopSync();
    void runSync(std::uint64_t token, std::uint64_t generation);
    bool isCurrent(std::uint64_t token, std::uint64_t generation) const;
    BatchOutcome syncBatch(std::uint64_t generation);
    BatchOutcome failed(const RemoteError& error, std::int64_t budget, const MirrorSession& session);
    std::vector<RemoteFetchChunk> chunks(const Bytes& output, const FetchScript& script);
    void applyLocalNeeds();
    void finishChange();
    void settleFirstSync();
    bool noteListed(const std::string& path, const MirrorState::Stat& stat);
    void removeGone(const ListedTables& tables, bool isAuthoritative, const std::set<std::string>& reopened);
    void noteRate(std::vector<MirrorRateSample>& samples, std::int64_t bytes, double seconds);

    const MachineID machine_;
    const std::filesystem::path folder_;
    const Tuning tuning_;
    const std::shared_ptr<const ContinuousClock> clock_;
    std::shared_ptr<MirrorTable> table_;
    std::shared_ptr<MirrorWatcher> announcer_;
    std::shared_ptr<MirrorSignal> endings_;
    std::shared_ptr<MirrorBroadcast<MirrorProgress>> progressCast_;
    std::shared_ptr<const MirrorFileSystem> fileSystem_;
    std::shared_ptr<const ProcessInspecting> processes_;

    mutable std::mutex lock_;
    // The writer and the change sets it gathers serve one side at a time: a tick, or the local
    // steps of a batch (never held across the fetch itself). Taken before lock_, never after.
    std::recursive_mutex changes_;
    std::unique_ptr<MirrorWriter> writer_;
    std::optional<MirrorSession> session_;
    std::uint64_t sessionGeneration_ = 0;
    std::optional<ContinuousClock::Instant> saveDue_;
    std::optional<Task> saveTask_;
    std::optional<Task> syncTask_;
    std::uint64_t syncToken_ = 0;
    bool syncAgain_ = false;
    bool syncHalted_ = false;
    std::optional<std::int64_t> retryBudget_;
    std::vector<MirrorRateSample> rates_;
    std::vector<MirrorRateSample> linkRates_;
    bool syncLeftWork_ = false;
    std::map<std::string, std::string> resolvedRoots_;
    bool syncRunning_ = false;
    std::condition_variable syncEnded_;
};

}  // namespace kestrow
