#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/EventHub.h"
#include "KestrowCore/Remote/ListingQueue.h"
#include "KestrowCore/Remote/MachineFiles.h"
#include "KestrowCore/Remote/MachineMirroring.h"
#include "KestrowCore/Remote/RemoteConnectReport.h"
#include "KestrowCore/Remote/RemoteFileDialect.h"
#include "KestrowCore/Remote/RemoteFileRequest.h"
#include "KestrowCore/Remote/RemoteFileScripts.h"
#include "KestrowCore/Tunables/RemoteProjectFileSystemTuning.h"
#include "KestrowModel/MachineState.h"
#include "KestrowModel/ProjectFileSystem.h"
#include "KestrowModel/RemoteRunning.h"

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// The files of one machine, through the ProjectFileSystem every panel uses: each operation one
// short script over the machine's master on a channel of kind "file", written for the machine's
// file dialect. The machine service makes one per machine and hands it every connect; an
// operation runs only while the service calls the machine connecting or connected. Folder
// listings asked at nearly the same moment leave as one script.
class RemoteProjectFileSystem final : public ProjectFileSystem {
public:
    using Tuning = RemoteProjectFileSystemTuning;
    // The machine's state as its service sees it; none for a machine it does not know.
    using Admission = std::function<std::optional<MachineState>()>;

    // What the latest connect left.
    struct Link {
        std::shared_ptr<RemoteRunning> remote;
        std::optional<RemoteFileDialect> dialect;
        // Without a trailing "/"; empty when unknown.
        std::string home;
        bool isCaseSensitive = true;
        // The agents' data folders on the machine, each without a trailing "/".
        std::vector<std::string> roots;
    };

    // Joined listing requests: one script printing a mark line before each part.
    struct Batch {
        RemoteScript script;
        std::vector<std::string> marks;
        Duration timeout{};
        std::int64_t outputLimit = 0;
    };

    RemoteProjectFileSystem(MachineID machine, std::shared_ptr<MachineMirroring> mirror, Tuning tuning,
                            Admission admission, std::shared_ptr<const ContinuousClock> clock,
                            std::optional<MachineFiles> staging = std::nullopt);

    // After every successful connect: the machine's runner, its connect report, the protected roots.
    void connected(std::shared_ptr<RemoteRunning> remote, const RemoteConnectReport& report,
                   std::vector<std::string> roots);
    bool hasConnected() const;
    // The machine's listed staging files a connect may remove now: those of saves still running
    // are left out, so a reconnect never removes a staging file a save is writing.
    std::vector<RemoteStagingFile> stagingFilesToClean() const;
    // The paths written through this file system from now on (the newest 256 kept).
    Stream<std::string> writes() const;

    std::optional<MachineID> machine() const override { return id_; }
    std::string home() const override;
    bool isCaseSensitive() const override;
    std::vector<std::string> protectedRoots() const override;
    std::optional<ReadOnlyCause> readOnlyCause() const override;

    FolderListing list(const std::string& folder, bool showingHidden) const override;
    std::optional<FileStat> stat(const std::string& path) const override;
    std::optional<FilePeek> peek(const std::string& path) const override;
    std::optional<FileReading> read(const std::string& path, std::int64_t limit) const override;
    std::string resolve(const std::string& path) const override;
    SaveOutcome save(const Bytes& data, const std::string& path, const SaveExpectation& expecting,
                     bool splittingHardLinks, bool droppingAccessList) const override;
    FileStat createEmpty(const std::string& path) const override;
    FileStat createFolder(const std::string& path) const override;
    FileMove moveEntry(const std::string& path, const std::string& destination) const override;
    FileRemoval removeEntry(const std::string& path) const override;
    FileCopy copyIn(const std::filesystem::path& source, const std::string& destination, bool replacing,
                    const FileCopyProgressHandler& progress) const override;
    FileCopy copyIn(const FileCopyPlan* plan, const std::filesystem::path& source, const std::string& destination,
                    bool replacing, const FileCopyProgressHandler& progress) const override;
    ProjectFileListing listProject(const std::string& folder, bool showingHidden) const override;
    Stream<ProjectFileEvent> eventsUnder(const std::vector<std::string>& folders) const override;
    Stream<ProjectFileEvent> eventsFiles(const std::vector<std::string>& files) const override;
    std::optional<std::string> folderOfProcess(std::int32_t pid) const override;

    static Batch batch(const std::vector<RemoteFileRequest<FolderListing>>& requests);
    static std::vector<std::optional<RemoteRunResult>> parts(const RemoteRunResult& result,
                                                             const std::vector<std::string>& marks,
                                                             const std::vector<std::int64_t>& limits);
    // A short word per error for log lines.
    static std::string kind(const std::exception_ptr& error);
    // The notice shown in place of a machine's file list that could not be had.
    static std::string unlisted(const std::exception_ptr& error);

private:
    Link admitted() const;
    ProjectFileError notAdmitted() const;
    // The error an operation reports for a failed run.
    std::exception_ptr mapped(std::exception_ptr error) const;
    template <class T>
    T answer(const RemoteFileRequest<T>& request, const Link& link, std::shared_ptr<OutputPace> outputPace = nullptr) const;
    ListingQueue::Answer runListings(const std::vector<ListingAsk>& asks) const;
    const RemoteFileDialect& usableDialect(const Link& link) const;
    // The protected roots with their real paths on the machine, resolved once per connect.
    std::vector<std::string> currentProtectedRoots() const;
    std::vector<std::string> protectedRootsLocked() const;
    // Runs an act that may land without its answer; a lost or cut answer is settled by the look.
    template <class T>
    T answerOrLook(const RemoteFileRequest<T>& act, const RemoteFileRequest<std::optional<T>>& look,
                   const Link& link) const;
    FileStat create(const std::string& path, bool folder) const;
    void publish(const std::string& path) const;
    SaveOutcome sent(const RemoteFileRequest<RemoteFileScripts::RemoteSaveAnswer>& request, const std::string& path,
                     std::size_t bytes, const Link& link, ContinuousClock::Instant started) const;
    void forget(const RemoteStagingFile& entry) const;

    // --- Uploads (RemoteProjectFileSystem+Upload.cpp).
    // A copy request whose run failed, and whether its script may have run on the machine.
    struct CopyStepFailure {
        std::exception_ptr error;
        bool mayHaveRun = false;
    };
    // Runs one request of a copy; a failed run throws CopyStepFailure, the reader's error passes.
    template <class T>
    T copyStep(const RemoteFileRequest<T>& request, std::shared_ptr<OutputPace> inputPace = nullptr) const;
    // Writes the plan into the staging folder in chunks; the number of chunks.
    std::int64_t send(const FileCopyPlan& plan, const std::string& staging, const RemoteFileDialect& dialect,
                      const FileCopyProgressHandler& progress) const;
    // Removes a staging folder, even for a cancelled copy, and forgets it once it is gone.
    void abandon(const RemoteStagingFile& staging) const;
    FileCopy landed(const RemoteCopyLanding& landing, const RemoteStagingFile& used, const FileCopyPlan& plan,
                    std::int64_t chunks, ContinuousClock::Instant started) const;

    const MachineID id_;
    const std::shared_ptr<MachineMirroring> mirror_;
    const Tuning tuning_;
    const Admission admission_;
    const std::shared_ptr<const ContinuousClock> clock_;
    mutable std::mutex mutex_;
    std::optional<Link> link_;
    std::vector<std::string> physical_;
    mutable std::optional<std::vector<std::string>> resolvedRoots_;
    // The resolution under way and the connect it belongs to.
    mutable std::optional<std::pair<int, std::shared_future<std::vector<std::string>>>> resolvingRoots_;
    int connects_ = 0;
    const std::optional<MachineFiles> staging_;
    // The staging files of the saves and copies running now.
    mutable std::vector<RemoteStagingFile> inFlight_;
    mutable EventHub<std::string> writes_;
    // Last: its drain calls back into this object, so it goes first.
    std::unique_ptr<ListingQueue> listings_;
};

}  // namespace kestrow
