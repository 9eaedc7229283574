#pragma once

#include "KestrowCore/Store/KestrowDatabase.h"
#include "KestrowCore/Store/PromptNotes.h"
#include "KestrowCore/Store/SearchQuery.h"
#include "KestrowModel/DiscoveredSession.h"
#include "KestrowModel/IngestionStore.h"
#include "KestrowModel/MachineStore.h"
#include "KestrowModel/ProjectRef.h"
#include "KestrowModel/RemoteControlNameStore.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/SessionThread.h"
#include "KestrowModel/ThreadActivityStore.h"
#include "KestrowModel/WallClock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kestrow {

class FolderCache;
class ListActivityCache;

class SearchIndexWrites;

// A hit of a search on its way to the caller (SQLiteSessionStore+Search.cpp).
struct FoundHit;

// The only code that runs SQL. Every operation is one read or one write transaction of the
// database's pool, run on the calling thread (callers are workers, never the interface's
// thread); errors of the database reach the caller unchanged and a failed write leaves nothing
// behind. Copies share the pool. The static routines run inside a caller's transaction on its
// connection and never open one of their own.
class SQLiteSessionStore final : public SessionStore,
                                 public IngestionStore,
                                 public MachineStore,
                                 public RemoteControlNameStore,
                                 public ThreadActivityStore {
public:
    SQLiteSessionStore(KestrowDatabase database, std::shared_ptr<const WallClock> clock);
    ~SQLiteSessionStore() override;

    const KestrowDatabase& database() const { return database_; }
    const ListActivityCache& listActivityCache() const { return *activity_; }

    // SessionStore
    std::vector<SessionSummary> sessions(const SessionFilter& filter) const override;
    std::optional<SessionSummary> session(const SessionKey& key) const override;
    std::optional<SessionUserMarks> userMarks(const SessionKey& key) const override;
    // In one read transaction.
    std::vector<std::optional<SessionSummary>> sessionsByKey(const std::vector<SessionKey>& keys) const override;
    std::optional<std::uint64_t> changeCount() const override { return database_.writer()->changingCommits(); }
    std::vector<ProjectRef> projects() const override;
    std::vector<UserQuery> queries(const SessionKey& key, int limit) const override;
    std::optional<std::filesystem::path> transcriptPath(const SessionKey& key) const override;
    std::vector<SessionTranscript> threadTranscripts(const SessionKey& key) const override;
    std::optional<SessionSummary> newestSegment(const SessionKey& key) const override;
    using SessionStore::search;
    std::vector<SearchHit> search(const std::string& text, int limit,
                                  const std::optional<ProjectKey>& folder) const override;
    std::vector<SessionArtifact> artifacts(const std::vector<SessionKey>& threads) const override;
    std::vector<ArtifactHit> artifactHits(const std::optional<ProjectKey>& folder) const override;
    ListActivity listActivity() const override;
    using SessionStore::observeSessions;
    Stream<SessionListResult> observeSessions(const SessionFilter& filter, ObservationPriority priority) const override;
    void setUserName(const std::optional<std::string>& name, const SessionKey& key) override;
    void setPinned(bool pinned, const SessionKey& key) override;
    void setArchived(bool archived, const SessionKey& key) override;
    void setArchived(bool archived, const std::vector<SessionKey>& keys) override;
    void setPinned(bool pinned, const std::vector<SessionKey>& keys) override;
    void setTags(const std::vector<std::string>& tags, const SessionKey& key) override;
    void recordOpened(const SessionKey& key, Date at) override;
    bool hasOpenedAnySession() const override;
    void setProjectOverride(const std::optional<std::filesystem::path>& folder, const SessionKey& key) override;
    std::vector<UserProject> userProjects() const override;
    void saveUserProject(const UserProject& project) override;
    std::optional<UserProject> updateUserProject(const UserProjectID& id,
                                                 const std::function<void(UserProject&)>& change) override;
    void deleteUserProject(const UserProjectID& id) override;
    void setMembership(bool isMember, const std::vector<SessionKey>& keys, const UserProjectID& project,
                       Date at) override;
    std::optional<UserProjectSnapshot> snapshot(const UserProjectID& id) const override;
    void revertUserProject(const UserProjectID& id, const std::optional<UserProjectSnapshot>& from,
                           const std::optional<UserProjectSnapshot>& to) override;
    void applyFolderRules() override;
    std::int64_t folderMatchCount(const std::vector<ProjectFolderRule>& rules,
                                  const std::optional<UserProjectID>& besides) const override;
    void setTheme(const std::optional<ThemeID>& theme, const UserProjectID& project) override;
    void rebind(const SessionKey& from, const SessionKey& to) override;
    std::optional<Bytes> uiState(const std::string& key) const override;
    void setUIState(const std::optional<Bytes>& document, const std::string& key) override;
    ThemeLibrary themeLibrary() const override;
    void saveTheme(const TerminalTheme& theme) override;
    void deleteTheme(const ThemeID& theme) override;
    void setTheme(const std::optional<ThemeID>& theme, const SessionKey& key) override;
    void setTheme(const std::optional<ThemeID>& theme, const ProjectKey& folder) override;
    void setAppThemeChoice(const ThemeChoice& choice) override;

    // IngestionStore
    void apply(const std::vector<ResolvedBatch>& batches, const ProviderInstance& instance) override;
    // Cuts, folds and notes for search the batch's prompts.
    void prepare(DiscoveryBatch& batch) const override;
    // One batch in a transaction of its own.
    void apply(const DiscoveryBatch& batch, const ProviderInstance& instance, const ResolvedProjects& projects,
               const std::optional<IndexCursor>& cursor);
    void applyProjects(const ResolvedProjects& projects, const std::optional<MachineID>& machine) override;
    std::vector<std::filesystem::path> missingFolders() const override;
    std::vector<std::filesystem::path> listedFolders() const override;
    std::optional<IndexCursor> providerCursor(const ProviderInstance& instance) const override;
    void apply(const QueryChunk& chunk, const ProviderInstance& instance) override;
    std::optional<IngestCursor> cursor(const QuerySource& source) const override;
    std::unordered_map<std::string, IngestCursor> sourceCursors(const ProviderInstance& instance) const override;
    std::unordered_map<SessionKey, std::filesystem::path> resumableTranscripts() const override;
    std::unordered_map<SessionKey, std::filesystem::path> resumableTranscripts(
        const ProviderInstance& instance) const override;
    void markTranscriptsDeleted(const std::vector<SessionKey>& keys) override;
    void rebuildDerivedData() override;

    // MachineStore
    std::vector<Machine> machines() const override;
    void saveMachine(const Machine& machine) override;
    void removeMachine(const MachineID& id) override;
    std::int64_t listedSessionCount(const MachineID& id) const override;
    void forgetDerivedRows(const MachineID& id) override;

    // RemoteControlNameStore
    std::optional<std::string> remoteControlName(const std::string& conversationID,
                                                 const std::optional<MachineID>& machine) const override;
    void recordRemoteControlName(const std::string& name, const std::string& conversationID,
                                 const std::optional<MachineID>& machine, Date at, bool replacing) override;

    // ThreadActivityStore
    ListActivity listActivity(const std::vector<ActivityThread>& threads, int workingDays,
                              const DayCalendar& calendar) const override;
    std::vector<ActivityThread> threadsPromptedSince(Date since, int limit) const override;
    std::unordered_map<ActivityThread, Date> lastPrompts(const std::vector<ActivityThread>& threads) const override;

    // The canonical text of a folder key, as rules and last folders are stored and compared.
    static std::string canonicalFolderText(const ProjectKey& key);
    // The listing statement of a filter and its arguments. Pure.
    static std::pair<std::string, StatementArguments> query(const SessionFilter& filter);
    // The statement of `newestSegments`: the newest listed segment of each thread, with the
    // session row's columns or only those of its identity (SessionRow::identityColumns).
    enum class SegmentColumns { whole, identity };
    static std::pair<std::string, StatementArguments> newestSegmentsStatement(
        const std::unordered_set<SessionThread>& threads, const std::optional<ProjectKey>& folder,
        SegmentColumns columns = SegmentColumns::whole);
    // The statement of `lastPrompts`, each thread asked once; empty when none is asked.
    static std::pair<std::string, StatementArguments> lastPromptsStatement(const std::vector<ActivityThread>& threads);
    // Whether the filter's listing reads the thread collapse kept on the rows at write time.
    static bool collapsedAtWriteTime(const SessionFilter& filter);

    // The first and last prompts of a session, as refreshQueryEdges takes them.
    struct QueryEdges {
        std::optional<std::string> first, last;
    };
    // The first and last prompts a batch leaves a session with, and their source, known before
    // its prompts are placed.
    struct KnownEdges {
        std::string sourceKey;
        QueryEdges edges;
    };

    // Session and project rows. A session written with the edges its batch's prompts will give it
    // is written once with them: placing the prompts then changes nothing its listing is made of.
    static std::int64_t upsertSession(const DiscoveredSession& session, std::optional<std::int64_t> projectID,
                                      const KnownEdges* edges, DatabaseConnection& db);
    static std::optional<std::int64_t> sessionID(const SessionKey& key, DatabaseConnection& db);
    static std::int64_t upsertProject(const ProjectRef& project, DatabaseConnection& db);
    static void refreshMetaSearchRow(std::int64_t sessionID, DatabaseConnection& db);
    static void refreshQueryEdges(std::int64_t sessionID, const std::string& sourceKey, DatabaseConnection& db);
    // With `rowWritten` (the transaction wrote the session's row already, so its commit names
    // it), a row that holds these edges is not written again.
    static void setQueryEdges(std::int64_t sessionID, const std::string& sourceKey, const QueryEdges& edges,
                              bool rowWritten, DatabaseConnection& db);

    // One prompt ready to be written.
    struct StorableQuery {
        std::int64_t sequence = 0;
        std::string text;
        std::string folded;
        std::optional<Date> timestamp;
    };

    // A session's prompts of one chunk, cut, folded and noted before the write transaction.
    struct PreparedPrompts {
        std::vector<StorableQuery> queries;
        PromptNotes notes;
    };
    // A chunk's prepared prompts, one entry for each of its sessions in the order of its queries.
    using ChunkPrompts = std::vector<PreparedPrompts>;
    // The prepared prompts of each chunk, in the chunks' order; the chunks' sessions are shared
    // among a few threads when there are many.
    static std::vector<ChunkPrompts> preparedPrompts(const std::vector<const QueryChunk*>& chunks);
    // A batch's prepared prompts, made by prepare() and taken by its write.
    struct PreparedChunks final : PreparedWrite::Part {
        std::vector<ChunkPrompts> chunks;
    };
    // Whether `prepared` holds an entry for each session of each of the batch's chunks.
    static bool preparedFor(const PreparedChunks& prepared, const DiscoveryBatch& batch);
    // The prepared prompts of each batch's chunks: those prepare() made, the others made now.
    static std::vector<std::vector<ChunkPrompts>> promptsOf(const std::vector<ResolvedBatch>& batches);

    // One batch's rows, its prompts' search rows left to `index`; `prompts` holds its chunks'
    // prepared prompts, which are bound from where they are and let go of by the caller.
    static void writeBatch(const DiscoveryBatch& batch, std::span<ChunkPrompts> prompts, const ProviderInstance& instance,
                           const ResolvedProjects& projects, const std::optional<IndexCursor>& cursor, Date now,
                           DatabaseConnection& db, SearchIndexWrites& index);
    // The edges of each session whose prompts the batch replaces in one chunk of its own
    // transcript and touches in no other: what placing that chunk will set.
    static std::unordered_map<SessionKey, KnownEdges> knownEdges(const DiscoveryBatch& batch,
                                                                 std::span<const ChunkPrompts> prompts,
                                                                 const ProviderInstance& instance);
    // The row ids of the sessions a batch has just written, by key.
    using SessionIDs = std::unordered_map<SessionKey, std::int64_t>;
    // Prompt chunks, parked prompts and their placement, from the chunk's prepared prompts.
    // A session's row is looked up unless it is among those `written`.
    static void applyChunk(const QueryChunk& chunk, ChunkPrompts& prompts, const SessionIDs& written,
                           const ProviderInstance& instance, Date now, DatabaseConnection& db,
                           SearchIndexWrites& index);
    static std::optional<IngestCursor> storedCursor(const QuerySource& source, DatabaseConnection& db);
    static bool sourceKey(std::string_view key, const ProviderInstance& instance);
    static void park(const std::vector<StorableQuery>& queries, const SessionKey& key, const QuerySource& source,
                     QueryChunk::Mode mode, Date now, DatabaseConnection& db);
    static void drainDeferredQueries(DatabaseConnection& db, SearchIndexWrites& index);
    // `notes`, when given, are those of `queries`, made beforehand. `queries` are left in sequence
    // order, their texts in place: the statements bind them without a copy. `rowWritten`: the
    // transaction upserted the session's row.
    static void place(std::vector<StorableQuery>& queries, const PromptNotes* notes, std::int64_t sessionID,
                      const std::string& sourceKey, QuerySource::Kind sourceKind, QueryChunk::Mode mode,
                      bool rowWritten, DatabaseConnection& db, SearchIndexWrites& index);
    static void placeArtifacts(const std::vector<PublishedArtifact>& artifacts, std::int64_t sessionID,
                               QueryChunk::Mode mode, DatabaseConnection& db);
    // The most parked prompts kept after each parking.
    static constexpr std::int64_t parkedQueryLimit = 20000;

    // Machines.
    static std::optional<Machine> machine(const Row& row);

    // Search: every listed segment that stands for its thread (the most recently active one that
    // is not archived, passes the listing visibility rule and, given a folder, lies in it). A
    // thread without one has no entry.
    std::unordered_map<SessionThread, SessionSummary> newestSegments(const std::unordered_set<SessionThread>& threads,
                                                                     const std::optional<ProjectKey>& folder) const;
    // The same on a caller's connection, each segment's summary holding only its identity
    // (SessionRow::IdentityReader), and leaving out each thread whose segment is one of the
    // `standing` keys: a hit already on it keeps its own summary. `rows` gains each segment's row.
    static std::unordered_map<SessionThread, SessionSummary> newestSegmentIdentities(
        DatabaseConnection& db, const std::unordered_set<SessionThread>& threads, const std::optional<ProjectKey>& folder,
        const std::unordered_set<std::string>& standing, SearchQuery::DeferredRows& rows);

    // Session user state. The keys of a session's conversation: its own text first, then every
    // other segment's key in text order.
    static std::vector<std::string> threadKeys(const SessionKey& key, DatabaseConnection& db);

    // User projects, inside a caller's transaction.
    static std::vector<UserProject> readUserProjects(DatabaseConnection& db, const std::optional<UserProjectID>& only);
    // Checks the name and upserts the project with its folders; the row keeps its creation date
    // and theme.
    static void writeUserProject(const UserProject& project, DatabaseConnection& db);
    static void writeFolders(const std::vector<ProjectFolderRule>& folders, const UserProjectID& project,
                             DatabaseConnection& db);
    static void writeFolder(const ProjectFolderRule& folder, const UserProjectID& project, DatabaseConnection& db);
    static void writeMember(const UserProjectMember& member, const UserProjectID& project, DatabaseConnection& db);
    // Removes the project with its members and folders.
    static void eraseUserProject(const UserProjectID& id, DatabaseConnection& db);
    static std::optional<UserProjectSnapshot> snapshot(const UserProjectID& id, DatabaseConnection& db);
    // The folder-rule pass over every session: stamp, then prune.
    static void runFolderRules(DatabaseConnection& db, Date now);

    // Which sessions count as started for the folder rules: every one that passes the origin
    // and availability filters, or only those that also have a first prompt.
    enum class Started { anySession, withPrompt };
    // SQL texts of the folder rules (pure).
    static std::string startedSessions(Started started, const std::vector<std::string>& narrowing);
    static std::string folderMatch(std::string_view rule, std::string_view commonGitDir, std::string_view started);
    static std::string anyRow(std::string_view project, std::string_view started);
    // The most keys a stamp binds; a larger batch stamps over every session.
    static constexpr std::size_t stampKeyLimit = 500;

private:
    // `pin`: the SQL of the pin pinned-first orders by.
    static std::string orderBy(SessionFilter::Sort sort, bool pinnedFirst, const std::string& pin);
    static void enforceParkedQueryLimit(DatabaseConnection& db);
    // The folder-rule pass every write that can change user-project membership ends with.
    static void stampFolderRules(DatabaseConnection& db, Date now, const std::optional<std::vector<std::string>>& keys,
                                 const std::optional<MachineID>& machine);
    static void pruneRuleMemberships(DatabaseConnection& db);
    // `rows`: the deferred hits' rows (SearchQuery::matchQueries), to which it adds those of the
    // segments it moves hits onto.
    static std::vector<FoundHit> collapseByThread(std::vector<FoundHit> hits, const std::optional<ProjectKey>& folder,
                                                  DatabaseConnection& db, SearchQuery::DeferredRows& rows);
    // Runs `body` with every thread key, then refreshes the search row of each that has a
    // session row.
    static void acrossThread(const SessionKey& key, DatabaseConnection& db,
                             const std::function<void(const std::string&)>& body);
    // Sets a flag column ("pinned" or "archived") on every thread key of the keys, each once.
    void setFlag(std::string_view column, bool value, const std::vector<SessionKey>& keys);
    static void rebindProjects(const std::string& from, const SessionKey& to, DatabaseConnection& db);
    static void refreshSearchRowOf(const std::string& key, DatabaseConnection& db);
    std::unordered_map<SessionKey, std::filesystem::path> resumableTranscripts(const std::string& condition,
                                                                               const StatementArguments& arguments) const;
    std::optional<SessionSummary> readSession(const SessionKey& key) const;

    template <class Body>
    auto read(Body&& body) const {
        return database_.writer()->read(std::forward<Body>(body));
    }
    template <class Body>
    auto write(Body&& body) const {
        try {
            return database_.writer()->write(std::forward<Body>(body));
        } catch (...) {
            // What the transaction told the list activity it wrote was not committed.
            forgetNotedPromptTimes();
            throw;
        }
    }
    // Tells the list activity the times of the prompts the transaction wrote, before it commits.
    void notePromptTimes(SearchIndexWrites& index) const;
    void forgetNotedPromptTimes() const;

    KestrowDatabase database_;
    std::shared_ptr<const WallClock> clock_;
    // Told of every commit, so that a read of the list activity reads only what changed.
    std::shared_ptr<ListActivityCache> activity_;
    // How many sessions the last listing gave, to make room for the next at once.
    mutable std::atomic<std::size_t> listedCount_{0};
    // The folders the last listing or search made, lent to one of them at a time (one running
    // beside it makes its own): a search shows the folders the lists name.
    mutable std::mutex listingFoldersLock_;
    mutable std::shared_ptr<FolderCache> listingFolders_;
    std::shared_ptr<FolderCache> borrowFolders() const;
    void giveBackFolders(std::shared_ptr<FolderCache> folders) const;
};

}  // namespace kestrow
