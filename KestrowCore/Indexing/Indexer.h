#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/EventHub.h"
#include "KestrowBase/Task.h"
#include "KestrowBase/TaskGroup.h"
#include "KestrowCore/Indexing/MachineProjectResolvers.h"
#include "KestrowCore/Indexing/ProjectResolver.h"
#include "KestrowCore/Indexing/ProviderRegistry.h"
#include "KestrowModel/IngestionStore.h"
#include "KestrowModel/ParseHealth.h"
#include "KestrowModel/SessionKey.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kestrow {

class BatchWriteQueue;

// Keeps the session database in step with the transcripts every provider instance writes, on this
// computer and on each machine. Providers read, the store writes; the indexer runs index passes,
// one at a time, and folds every request that arrives during a pass into at most one further
// cycle. After start() it follows the registry, the storage roots and a safety timer by itself.
//
// Passes run on the thread of whoever asks for them; the indexer's own work (following changes,
// debouncing file changes, the timer, the backlog pass) runs in tasks of its own group, which
// the destructor closes first. Owned through a shared_ptr (see make); stop() ends its tasks.
class Indexer : public std::enable_shared_from_this<Indexer> {
    struct Key {};

public:
    struct RefreshReason {
        enum class Kind {
            launch,
            backlog,
            fileChange,
            safetyTimer,
            sessionLaunched,
            userRequested,
            instancesChanged,
            projectsResolved,
        };
        Kind kind = Kind::launch;
        // The changed path of a fileChange.
        std::optional<std::filesystem::path> changedPath{};
        // The session of sessionLaunched.
        std::optional<SessionKey> session{};

        static RefreshReason launch() { return {Kind::launch}; }
        static RefreshReason backlog() { return {Kind::backlog}; }
        static RefreshReason fileChange(std::filesystem::path path) { return {Kind::fileChange, std::move(path)}; }
        static RefreshReason safetyTimer() { return {Kind::safetyTimer}; }
        static RefreshReason sessionLaunched(SessionKey key) { return {Kind::sessionLaunched, {}, std::move(key)}; }
        static RefreshReason userRequested() { return {Kind::userRequested}; }
        static RefreshReason instancesChanged() { return {Kind::instancesChanged}; }
        static RefreshReason projectsResolved() { return {Kind::projectsResolved}; }

        // "launch", "backlog", "file change", "safety timer", "session launched", "user requested",
        // "instances changed", "projects resolved".
        std::string_view logText() const;
        // Whether a pass for this reason bootstraps, and whether it sweeps deleted transcripts.
        bool bootstraps() const;
        bool sweeps() const;

        bool operator==(const RefreshReason&) const = default;
    };

    // A burst of file changes less than this apart gives one pass, this long after the last (a
    // change its writer reports whole adds no wait of its own)...
    static constexpr Duration fileChangeQuiet = std::chrono::milliseconds(500);
    // ...but never later than this after the first change no pass has taken yet, so that an agent
    // writing without pause still has its transcript indexed.
    static constexpr Duration fileChangeLatest = std::chrono::seconds(2);
    // Between backlog cycles, once the first indexing has ended (the first one runs without).
    static constexpr Duration backlogPause = std::chrono::milliseconds(50);
    // The most batches the first indexing writes in one transaction: each transaction costs a
    // commit and a segment of the search index (with the merges of segments it leads to), and a
    // longer one keeps other writes waiting (32 pages take about 0.2 s).
    static constexpr std::size_t mostBatchesWrittenTogether = 32;
    static constexpr Duration safetyInterval = std::chrono::seconds(60);
    // How long git has to place a folder on this computer, from when the folder is first asked
    // about, before the pages that hold its sessions go on without them. Those sessions are held
    // back and written once git has answered (or its time-out has passed), so that one folder
    // whose git hangs keeps no other session waiting.
    static constexpr Duration projectsWait = std::chrono::milliseconds(100);
    // While indexing is held back (a full disk, another program's write lock), a pass is tried
    // this often, so that indexing goes on within seconds of the cause going, not at the next
    // safety pass.
    static constexpr Duration heldRetryInterval = std::chrono::seconds(3);
    // Meanwhile the room on the database's disk is looked at this often (a statvfs, not a pass):
    // once it has grown by heldRoomThatCounts since the last try, a pass is tried at once, so a
    // freed disk is noticed within a second.
    static constexpr Duration heldRoomCheckInterval = std::chrono::milliseconds(500);
    static constexpr std::uint64_t heldRoomThatCounts = 1024 * 1024;
    // Memory the allocator holds freed after a pass is given back to the system from this much on.
    static constexpr std::size_t freedMemoryWorthReturning = 64 * 1024 * 1024;

    Indexer(Key, std::shared_ptr<IngestionStore> store, std::shared_ptr<ProviderRegistry> registry,
            std::shared_ptr<ProjectResolver> projects, std::shared_ptr<MachineProjectResolvers> machineProjects,
            std::shared_ptr<const ContinuousClock> clock);
    ~Indexer();
    Indexer(const Indexer&) = delete;
    Indexer& operator=(const Indexer&) = delete;

    // `machineProjects` may be null: machines then get plain projects only.
    static std::shared_ptr<Indexer> make(std::shared_ptr<IngestionStore> store,
                                         std::shared_ptr<ProviderRegistry> registry,
                                         std::shared_ptr<ProjectResolver> projects,
                                         std::shared_ptr<MachineProjectResolvers> machineProjects,
                                         std::shared_ptr<const ContinuousClock> clock);
    // This computer alone: a private registry of the providers over one set of ports.
    static std::shared_ptr<Indexer> makeForProviders(std::shared_ptr<IngestionStore> store,
                                                     const std::vector<std::shared_ptr<const SessionProvider>>& providers,
                                                     std::shared_ptr<FileSystemWatching> watcher,
                                                     std::shared_ptr<const FileSystemReading> fileSystem,
                                                     std::shared_ptr<ProjectResolver> projects,
                                                     std::shared_ptr<const ProcessInspecting> processInspector,
                                                     std::shared_ptr<const ContinuousClock> clock);

    // The first indexing (a bootstrap of every instance and a sweep), then the following: registry
    // changes, file watches, the safety timer and a backlog pass. Does nothing while a pass runs.
    // Declared throwing for its callers; none of its steps throws.
    void start();
    // Returns once no pass runs and the first backlog pass after start() has ended; at once when
    // the calling task is cancelled. A backlog pass that no thread could be started for runs on
    // the calling thread.
    void settle();
    // Cancels every task of the indexer. A pass run by one of them ends before its next instance;
    // a pass in a caller's own thread runs to its end.
    void stop();
    // stop(), then waits for the running pass, if any.
    void stopAndSettle();
    // Runs a pass on the calling thread, or folds the request into the running pass and returns
    // at once. Never throws.
    void refresh(const RefreshReason& reason);
    // Drops every derived row and indexes everything again. Throws the store's error, leaving the
    // indexer stopped.
    void rebuild();
    std::unordered_map<ProviderInstance, ParseHealth> parseHealth() const;
    // Why indexing is held back: the last whole cycle could not write a batch because the disk is
    // full or failed ("the disk is full"). None once a later cycle has run without such a failure.
    std::optional<std::string> heldBack() const;
    // Every change of heldBack(), posted from the pass's thread as it happens; nothing is replayed,
    // so subscribe before start().
    Stream<std::optional<std::string>> heldBackChanges() { return holds_.subscribe(); }

private:
    using Entry = ProviderRegistry::Entry;
    static constexpr const char* taskLabel = "co.hollowbay.Kestrow.indexer";
    struct Cycle {
        bool bootstraps = false;
        bool sweeps = false;
        // Nothing but the last cycle's backlog asked for it: the providers' listings of that
        // cycle still hold, and so does a batch read ahead.
        bool continuesBacklog = false;
    };
    // The next batches of an instance, read while its last ones were being written.
    struct ReadAhead {
        Entry entry;
        std::vector<ResolvedBatch> batches;
    };
    struct Watch {
        std::unordered_map<ProviderInstance, std::uint64_t> generations;
        std::shared_ptr<Task> task;
    };
    // Each instance's cursors as the store holds them after this indexer's last write, so that
    // a cycle does not read them again; dropped when a write fails, an instance goes, or the
    // derived data is rebuilt.
    struct KnownCursors {
        using Sources = std::unordered_map<std::string, IngestCursor>;
        std::optional<IndexCursor> provider;
        // Shared with the reads that use them, so that a read takes them without a copy; changed
        // in place only while no read holds them (see rememberCursors).
        std::shared_ptr<Sources> sources;
    };
    // What a read takes of an instance's cursors.
    struct CursorsRead {
        std::optional<IndexCursor> provider;
        std::shared_ptr<const KnownCursors::Sources> sources;
    };

    // Sessions of a page, with their transcripts' chunks, held back until git has placed their
    // folders. Written after the pages around them, so the store's cursor of the instance stays
    // before the oldest of them until they are in: should they be lost (a failed write, a quit),
    // the pages that held them are read again.
    struct UnplacedPart {
        Entry entry;
        ResolvedBatch part;  // no cursor; the projects of the folders already placed
        // The folders waited for (those of earlier parts too where this part follows them).
        std::vector<std::pair<std::string, ProjectResolver::Answer>> awaited;
    };
    struct Unplaced {
        std::deque<UnplacedPart> parts;
        // What the parts hold: a later page's session or source among them waits behind them.
        std::unordered_map<SessionKey, int> keys;
        std::unordered_map<std::string, int> sources;
        // The newest cursor of the pages written while parts waited.
        std::optional<IndexCursor> withheldCursor;
    };

    // What each instance's provider listed once for a pass, by instance.
    using Listings = std::unordered_map<ProviderInstance, std::unique_ptr<IndexPass>>;

    // Scheduling (Indexer.cpp).
    // refresh(), with what the instances listed just before it: its first cycle reads with
    // those listings unless something asked for a bootstrap meanwhile.
    void refresh(const RefreshReason& reason, Listings listed);
    void runPass(const RefreshReason& reason, Listings listed);
    // `continuing`: a cycle after the pass's first.
    Cycle beginCycle(const RefreshReason& reason, bool continuing);
    // True when a request or a backlog asks for another cycle; otherwise ends the pass under the
    // same lock, so that a request arriving from then on runs a pass of its own instead of being
    // folded into one that has already decided to end.
    bool continuesOrEndsPass();
    // start()'s work once this caller holds the pass.
    void startClaimed();
    void endPass();
    void claimPassing();
    void wakeSettleWaitersLocked();
    void finishBacklog();
    // At the end of a whole cycle: what the cycle's writes met becomes heldBack().
    void concludeHold();
    // Starts `body` on a task of the indexer's group; none once the group is closed.
    std::shared_ptr<Task> spawn(std::function<void()> body);
    // Keeps a task of the indexer until stop(); the caller holds the lock.
    void keepLocked(std::shared_ptr<Task> task);
    // Cancels a task and leaves it to end on its own; the caller holds the lock.
    static void retireLocked(const std::shared_ptr<Task>& task);

    // Per-instance work (Indexer+Passes.cpp).
    void runBootstrap(const Entry& entry, IndexPass& pass);
    // A discovery in two halves, so that one instance's batch is written while the next
    // instance's is read: the read (none when it failed, which it logs), which also prepares the
    // batch and resolves its projects, then the write.
    std::optional<ResolvedBatch> readDiscovery(const Entry& entry, IndexPass& pass);
    // The batches after the one being written, read from the cursors it leaves: one, or in the
    // first indexing as many as are read while the write runs (up to a bound).
    std::vector<ResolvedBatch> readAhead(const Entry& entry, IndexPass& pass, const Task& writing);
    // True when the store took the batches, which it writes in one transaction.
    // `remembered`: the pass took the batches' cursors as known before the write, to read
    // ahead from them; the write must not take them again, behind the reads ahead.
    // `notesBacklog`: a last batch with more behind it asks for another cycle.
    // The batches written are left in `batches`, for the caller to let go of.
    bool writeDiscovery(std::vector<ResolvedBatch>& batches, const Entry& entry, bool remembered,
                        bool notesBacklog = true);
    // The first indexing's cycle: turn by turn, each instance's next pages (up to a write's
    // worth, the first ones those read ahead) are read and handed to a writer as each is read,
    // which writes them a write's worth at a time, or what a turn left, while the reads go on.
    // The turns go on until every instance is read to its end or a request asks for a cycle.
    void readAndWriteInOrder(const std::vector<Entry>& entries,
                             const std::function<IndexPass&(const ProviderInstance&)>& passOf,
                             std::unordered_map<ProviderInstance, ReadAhead>& aheads);
    struct TurnEnd {
        bool hasMore = false;  // the last page handed over leaves more to read
        bool readsOn = false;  // ...and its cursors are known: the next turn reads from them
    };
    // One instance's turn: its pages (`ahead` first), each handed over as it is read.
    TurnEnd handTurn(const Entry& entry, IndexPass& pass, std::vector<ResolvedBatch> ahead, BatchWriteQueue& queue);
    bool wantsAnotherCycle();
    void sweepDeletedTranscripts(const std::vector<Entry>& entries);
    // Folders of this computer's sessions that were missing and are there again, and folders of
    // listed ones that have gone: their sessions are listed again, or marked as a new index would
    // mark them. Their transcripts may not change, so no discovery would tell either.
    void followFolders(const std::vector<Entry>& entries);
    bool storageRootsArePresent(const Entry& entry) const;
    // The projects of a batch's folders (git runs for those not seen before), with its sessions
    // whose folder is missing marked so: made where the batch is read, so that neither the writer
    // nor what it writes waits on git.
    // Sessions whose folder's project carries the missing mark are marked so.
    static void markMissingFolders(std::vector<DiscoveredSession>& sessions, const ResolvedProjects& projects);
    // `epoch`: the instance's cursor epoch when the batch's read took its cursors.
    ResolvedBatch resolved(DiscoveryBatch batch, const Entry& entry, std::uint64_t epoch);

    // Unplaced sessions (Indexer+Unplaced.cpp).
    // The batch without the sessions (and their transcripts' chunks) of folders git has not
    // placed by now, or that follow sessions held back before; those are held back.
    ResolvedBatch holdUnplaced(DiscoveryBatch batch, ResolvedProjects placed,
                               const std::unordered_map<std::string, ProjectResolver::Answer>& unplaced,
                               const Entry& entry, std::uint64_t epoch);
    // The held-back parts of the entry's instance whose folders are placed, to be written after
    // `batches` in the same transaction. While parts still wait, the batches' cursors are kept
    // back from the store.
    std::vector<ResolvedBatch> releasePlaced(std::vector<ResolvedBatch>& batches, const Entry& entry);
    // Writes what waits of each entry's instance: the parts placed by now, or with `waits` every
    // part once git has placed its folders.
    void writeUnplaced(const std::vector<Entry>& entries, bool waits);
    // Counts what a part holds into, or (`by` -1) out of, what waits.
    static void countPart(Unplaced& unplaced, const ResolvedBatch& part, int by);
    std::uint64_t cursorEpoch(const ProviderInstance& instance);
    // True when the store took the batches (in one transaction); false when their instance had gone.
    // The batches written are left in `batches`, for the caller to let go of.
    bool apply(std::vector<ResolvedBatch>& batches, const Entry& entry, bool remembered = false);
    // Whether this pass writes what it has read ahead together: the first indexing after a
    // start, which fills the database as fast as the files can be read. Later backlogs write
    // a batch per cycle and leave the store a breath between cycles.
    bool writesReadAheadTogether();
    CursorsRead knownCursors(const ProviderInstance& instance);
    // True when the instance's cursors are known from here on (they stay read from the store).
    bool rememberCursors(const ProviderInstance& instance, const DiscoveryBatch& batch);
    void forgetCursors(const ProviderInstance& instance);
    // Each chunk with its cursor as the store gives it back.
    static std::vector<std::pair<const QueryChunk*, std::optional<IngestCursor>>> storedSources(
        const std::vector<QueryChunk>& chunks);
    // The chunks' cursors as the store takes them; the caller holds the lock.
    static void rememberSourcesLocked(KnownCursors& known,
                                      std::vector<std::pair<const QueryChunk*, std::optional<IngestCursor>>>& sources);
    // Lets go of pages read ahead and never written. The cursors they left were taken as known,
    // so their instances' cursors are read from the store again: the next read starts where the
    // store stands, not past the dropped pages.
    void dropReadAheads(std::unordered_map<ProviderInstance, ReadAhead>& aheads);

    // Project folders (Indexer+Projects.cpp).
    ResolvedProjects projects(const std::vector<std::filesystem::path>& folders,
                              const std::optional<MachineID>& machine);
    void foldersResolved(const ResolvedProjects& projects, const MachineID& machine);
    void applyResolvedFolders(const std::vector<Entry>& entries);
    void keepPending(const MachineID& machine, const ResolvedProjects& projects);
    bool claimResolvedPass(std::uint64_t serial);

    // Following (Indexer+Following.cpp).
    void followChange(const ProviderRegistry::Change& change);
    void watchRoots(const std::optional<MachineID>& machine, const std::vector<Entry>& entries);
    void note(const FileChange& change);
    std::optional<ContinuousClock::Instant> debounceDeadline(std::uint64_t serial);
    void flushPendingChange(std::uint64_t serial);
    void follow(Stream<ProviderRegistry::Change>& changes);
    void consume(Stream<FileChange>& changes);
    void debounce(std::uint64_t serial);
    void runSafetyTimer();
    // Tries a pass every heldRetryInterval, or sooner once the database's disk has room again,
    // until indexing is no longer held back.
    void retryWhileHeld();
    // The room on the disk of the file the hold met; none when unknown.
    std::optional<std::uint64_t> roomOfHeldDisk() const;
    // The pass each of those tries runs: it bootstraps once and sweeps nothing.
    void retryHeldPass();

    const std::shared_ptr<IngestionStore> store_;
    const std::shared_ptr<ProviderRegistry> registry_;
    const std::shared_ptr<ProjectResolver> projects_;
    const std::shared_ptr<MachineProjectResolvers> machineProjects_;
    const std::shared_ptr<const ContinuousClock> clock_;

    mutable std::mutex mutex_;
    std::condition_variable_any settled_;
    std::uint64_t wakeCount_ = 0;
    std::unordered_map<ProviderInstance, ParseHealth> health_;
    std::map<MachineID, ResolvedProjects> resolvedFolders_;
    bool isPassing_ = false;
    bool wantsAnotherPass_ = false;
    bool queuedBootstrap_ = false;
    bool queuedSweep_ = false;
    bool hasBacklog_ = false;
    bool backlogPending_ = false;
    // The task of the backlog pass start() began, while no thread could be started for it: the
    // first settle() runs it.
    std::shared_ptr<Task> strandedBacklog_;
    // The first indexing after start() was held back before it had read everything: what it left
    // goes on at its speed (pages handed to the writer as they are read, no breath between
    // cycles) once a pass writes again, until a pass ends with nothing left.
    bool firstIndexingHeld_ = false;
    std::optional<std::filesystem::path> pendingChange_;
    std::optional<ContinuousClock::Instant> firstUnhandledChange_;
    // When the quiet period of the changes not yet handled ends (none for changes reported whole).
    std::optional<ContinuousClock::Instant> quietUntil_;
    // Raised whenever the debounce task or the resolved-projects task is replaced or stopped, so
    // that a task that woke late knows it is no longer the one in charge.
    std::uint64_t debounceSerial_ = 0;
    std::uint64_t resolvedSerial_ = 0;
    // The latest arming of each machine's watch (see watchRoots); stop() forgets them all.
    std::uint64_t armingSerial_ = 0;
    std::map<std::optional<MachineID>, std::uint64_t> armingTickets_;
    std::unordered_map<ProviderInstance, KnownCursors> knownCursors_;  // see KnownCursors
    // Raised for an instance whenever its known cursors are forgotten: what was read from them
    // before is no longer what the store will hold.
    std::unordered_map<ProviderInstance, std::uint64_t> cursorEpochs_;
    std::unordered_map<ProviderInstance, Unplaced> unplaced_;
    // The instances whose bootstrap waits for their machine's mirror, said once each until one
    // bootstraps or the instance goes.
    std::unordered_set<ProviderInstance> bootstrapsWaiting_;
    // The hold met by a write of the running cycle, and the one the last whole cycle ended with.
    std::optional<std::string> cycleHold_;
    std::optional<std::string> heldBack_;
    // The database file of the last write that met a hold, when its failure named one.
    std::optional<std::filesystem::path> holdFile_;
    EventHub<std::optional<std::string>> holds_;

    // The tasks stop() cancels; finished ones are dropped.
    std::vector<std::shared_ptr<Task>> background_;
    std::map<std::optional<MachineID>, Watch> watches_;
    std::shared_ptr<Task> debounceTask_;
    std::shared_ptr<Task> resolvedPass_;
    // Every task of the indexer, stopped or not: closed first thing in the destructor, so that
    // from then on none touches the indexer. Callbacks that may come after it has gone (a
    // machine's resolver) reach it only through the group.
    std::shared_ptr<TaskGroup> tasks_ = std::make_shared<TaskGroup>();
    // The retries of the current hold, if any.
    std::shared_ptr<Task> holdRetry_;
};

}  // namespace kestrow
