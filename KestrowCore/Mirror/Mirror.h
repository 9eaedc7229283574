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
#include "KestrowCore/Remote/HostingTickCast.h"
#include "KestrowCore/Remote/MachineProviderSetup.h"
#include "KestrowCore/Remote/RemoteFileWatcher.h"
#include "KestrowCore/Remote/RemoteProcessSnapshot.h"
#include "KestrowCore/Remote/RemoteWatchLists.h"
#include "KestrowCore/Remote/RemoteWatchState.h"
#include "KestrowCore/Remote/RemoteWatchTick.h"
#include "KestrowCore/Remote/WatchChannel.h"
#include "KestrowModel/RemoteChannel.h"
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
// While connected it reads the machine's watch channel, which says tick by tick what changed
// there, and feeds each tick to its listing, its process snapshot and the machine's hosting
// ticks; a channel that ends is opened again after a back-off.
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
    std::shared_ptr<const ProcessInspecting> processInspector() const override { return snapshot_; }
    Stream<HostingTick> hostingTicks() override { return hostingCast_->stream(); }
    std::shared_ptr<RemoteFileWatcher> fileWatcher() const override { return projectFiles_; }
    // The folders and files watched on the machine, written there for its watch channel.
    std::shared_ptr<RemoteWatchLists> watchLists() const { return projectFiles_->lists(); }
    // The tick the running channel was started with; none while no channel was started.
    std::optional<Duration> channelInterval() const;

    // A new subscription to the mirror's progress; the current progress comes first.
    Stream<MirrorProgress> progress() override { return progressCast_->stream(); }
    void setViewerAttached(bool attached) override;
    void setHostsSessions(bool hosts) override;
    std::optional<TransferPace> beginTransfer(std::int64_t allowance) override;
    void endTransfer(const std::shared_ptr<OutputPace>& pace) override;
    std::map<std::string, std::string> physicalRoots() const override;
    // Fires each time the watch channel ends.
    Stream<std::monostate> channelEnded() override { return endings_->stream(); }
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

    // Named after the generation file beside the state file.
    static constexpr const char* watchListsGenerationFile = "watch-lists-generation";

private:
    // Starts a channel for the current session (when `ifStill` is given, only while the session
    // and channel generations are those and no channel runs).
    void startChannel(std::optional<std::pair<std::uint64_t, std::uint64_t>> ifStill = std::nullopt);
    void stopChannel();
    void keepPace();
    // The project-file watcher's subscriptions changed whether it wants the fast tick.
    void projectWatchChanged();
    void setChannelInterval(std::optional<Duration> interval);
    void channelEnded(std::uint64_t generation, const std::optional<RemoteError>& error);
    bool adoptChannel(const std::shared_ptr<RemoteChannel>& channel, std::uint64_t generation);
    // False when the channel is no longer current.
    bool readChunk(const Bytes& chunk, RemoteWatchRecordParser& parser, std::uint64_t generation);
    void receiveTick(const RemoteWatchTick& tick, std::uint64_t generation);
    void resumeHaltedSync(const RemoteWatchTick& tick);
    Duration tickInterval() const;
    static void runChannel(std::weak_ptr<Mirror> weak, std::shared_ptr<RemoteRunning> remote, WatchChannelScript script,
                           std::uint64_t generation);

    Mirror(MachineID machine, std::filesystem::path folder, Tuning tuning, std::shared_ptr<const ContinuousClock> clock);
    void saveIfDue();
    // Takes the pending save for the caller, who writes it: the timer goes and the copies count as saved.
    void claimSave();
    void publishProgress();
    void stopSaveTimer(std::unique_lock<std::mutex>& lock);
    void stopSync();
    void runSync(std::uint64_t token, std::uint64_t generation);
    bool isCurrent(std::uint64_t token, std::uint64_t generation) const;
    BatchOutcome syncBatch(std::uint64_t generation);
    BatchOutcome failed(const RemoteError& error, std::int64_t budget, const MirrorSession& session);
    void applyLocalNeeds();
    // Announces the changed copies (as whole), saving the state first when copies came or went;
    // once per tick or batch, since each save waits for the disk.
    void finishChange();
    // The same at the end of a batch, `changing` held: the changes are taken now, then changes_ is
    // let go and they are saved and announced on a task of their own while the next batch is
    // fetched (after the last batch's).
    void finishChangeAside(std::unique_lock<std::recursive_mutex>& changing);
    void waitForPublish();
    // Writes the state taken as the `sequence`th save, unless a later one is already on disk.
    void writeState(std::uint64_t sequence, const MirrorState& state);
    void settleFirstSync();
    bool noteListed(const std::string& path, const MirrorState::Stat& stat);
    void removeGone(const ListedTables& tables, bool isAuthoritative, const std::set<std::string>& reopened);
    void noteRate(std::vector<MirrorRateSample>& samples, std::int64_t bytes, double seconds);
    // The pace of a batch about to run: unpaced while the link is being measured (a probe then
    // sets its rate after a while) or no viewer is attached, else the viewer's share of the link.
    std::shared_ptr<OutputPace> paceBatch();
    void endProbe(const std::shared_ptr<OutputPace>& pace);
    // `carried`: the bytes the link brought (compressed, after the start mark).
    void noteBatchLink(const std::shared_ptr<OutputPace>& pace, std::int64_t carried, const RemoteRunResult& result);
    void endBatchPace(const std::shared_ptr<OutputPace>& pace);
    std::optional<double> attachedRate() const;

    const MachineID machine_;
    const std::filesystem::path folder_;
    const Tuning tuning_;
    const std::shared_ptr<const ContinuousClock> clock_;
    std::shared_ptr<MirrorTable> table_;
    std::shared_ptr<MirrorWatcher> announcer_;
    std::shared_ptr<MirrorSignal> endings_;
    std::shared_ptr<MirrorBroadcast<MirrorProgress>> progressCast_;
    std::shared_ptr<const MirrorFileSystem> fileSystem_;
    std::shared_ptr<RemoteProcessSnapshot> snapshot_;
    std::shared_ptr<HostingTickCast> hostingCast_;
    std::shared_ptr<RemoteFileWatcher> projectFiles_;

    mutable std::mutex lock_;
    // The writer and the change sets it gathers serve one side at a time: a tick, or the local
    // steps of a batch (never held across the fetch itself). Taken before lock_, never after.
    mutable std::recursive_mutex changes_;
    std::unique_ptr<MirrorWriter> writer_;
    // Under changes_: the number of the latest state taken for a save.
    std::uint64_t saveSequence_ = 0;
    // Taken after changes_ (or alone): writes of the state file, and the number of the last one written.
    std::mutex saving_;
    std::uint64_t savedSequence_ = 0;
    // Under lock_: the save and announcement of the last batch's changes.
    std::optional<Task> publishTask_;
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
    // The same samples by how their batch was fetched.
    std::vector<MirrorRateSample> gzipRates_;
    std::vector<MirrorRateSample> plainRates_;
    FetchScript::Encoding fetchEncoding_ = FetchScript::Encoding::gzip;
    std::vector<MirrorRateSample> linkRates_;
    bool syncLeftWork_ = false;
    std::map<std::string, std::string> resolvedRoots_;
    bool syncRunning_ = false;
    std::condition_variable syncEnded_;
    // When the sync halted, for ending the halt after the channel's back-off.
    std::optional<ContinuousClock::Instant> haltedAt_;
    // Under lock_: pacing of the running batch and of the transfers begun and not yet ended.
    bool viewerAttached_ = false;
    std::shared_ptr<OutputPace> batchPace_;
    bool batchProbing_ = false;
    std::optional<Task> probeTask_;
    std::vector<std::shared_ptr<OutputPace>> transferPaces_;

    // The watch state and what is read off it, one tick at a time. Taken before changes_.
    mutable std::mutex watching_;
    RemoteWatchState watch_;
    WatchChannel::Pace pace_;
    std::optional<RemoteWatchTables> cachedTables_;
    std::int64_t reportedMalformed_ = 0;
    std::optional<Task> paceTask_;
    // Under lock_: the task that takes a change of the project-file watcher's wish for the fast
    // tick, and whether another change came while it ran.
    std::optional<Task> filesPaceTask_;
    bool filesPaceRunning_ = false;
    bool filesPaceAgain_ = false;
    // Under lock_.
    std::uint64_t channelGeneration_ = 0;
    std::shared_ptr<RemoteChannel> channel_;
    std::optional<Task> channelTask_;
    std::optional<Task> reopenTask_;
    std::size_t channelFailures_ = 0;
    std::optional<Duration> channelInterval_;
};

}  // namespace kestrow
