#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Task.h"
#include "KestrowCore/Mirror/MirrorBroadcast.h"
#include "KestrowCore/Mirror/MirrorFileSystem.h"
#include "KestrowCore/Mirror/MirrorSaveUrgency.h"
#include "KestrowCore/Mirror/MirrorTable.h"
#include "KestrowCore/Mirror/MirrorWatcher.h"
#include "KestrowCore/Mirror/MirrorWriter.h"
#include "KestrowCore/Remote/MachineMirroring.h"
#include "KestrowCore/Remote/MachineProviderSetup.h"
#include "KestrowCore/Tunables/MirrorTuning.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/MachineStatus.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrow {

// The copy of one machine's transcripts on this computer: "mirror-state.json" and the folder
// "mirror" in the machine's folder, read by the machine's providers through its file system and
// watcher with the machine's own paths. One lock guards its own state and is never held across
// a file operation, a remote call or a wait.
//
// Not built yet: the watch channel that lists the machine's files and the sync batches that
// fetch them. Until then a connection records the roots and executables, the copies on disk
// stay readable, and refreshNow() refuses.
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

private:
    Mirror(MachineID machine, std::filesystem::path folder, Tuning tuning, std::shared_ptr<const ContinuousClock> clock);
    void saveIfDue();
    void publishProgress();
    void stopSaveTimer(std::unique_lock<std::mutex>& lock);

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
    std::unique_ptr<MirrorWriter> writer_;
    std::optional<MirrorSession> session_;
    std::uint64_t sessionGeneration_ = 0;
    std::optional<ContinuousClock::Instant> saveDue_;
    std::optional<Task> saveTask_;
};

}  // namespace kestrow
