#pragma once

#include "KestrowCore/Store/KestrowDatabase.h"
#include "KestrowModel/DiscoveredSession.h"
#include "KestrowModel/IngestionStore.h"
#include "KestrowModel/MachineStore.h"
#include "KestrowModel/ProjectRef.h"
#include "KestrowModel/RemoteControlNameStore.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/WallClock.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrow {

// The only code that runs SQL. Every operation is one read or one write transaction of the
// database's pool, run on the calling thread (callers are workers, never the interface's
// thread); errors of the database reach the caller unchanged and a failed write leaves nothing
// behind. Copies share the pool. The static routines run inside a caller's transaction on its
// connection and never open one of their own.
class SQLiteSessionStore final : public SessionStore,
                                 public IngestionStore,
                                 public MachineStore,
                                 public RemoteControlNameStore {
public:
    SQLiteSessionStore(KestrowDatabase database, std::shared_ptr<const WallClock> clock);

    const KestrowDatabase& database() const { return database_; }

    // SessionStore
    std::vector<SessionSummary> sessions(const SessionFilter& filter) const override;
    std::optional<SessionSummary> session(const SessionKey& key) const override;
    std::vector<ProjectRef> projects() const override;
    std::vector<UserQuery> queries(const SessionKey& key, int limit) const override;
    std::optional<std::filesystem::path> transcriptPath(const SessionKey& key) const override;
    std::vector<SessionTranscript> threadTranscripts(const SessionKey& key) const override;
    std::optional<SessionSummary> newestSegment(const SessionKey& key) const override;
    ListActivity listActivity() const override;
    Stream<SessionListResult> observeSessions(const SessionFilter& filter) const override;

    // IngestionStore
    void apply(const DiscoveryBatch& batch, const ProviderInstance& instance, const ResolvedProjects& projects,
               const std::optional<IndexCursor>& cursor) override;
    void applyProjects(const ResolvedProjects& projects, const MachineID& machine) override;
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

    // The listing statement of a filter and its arguments. Pure.
    static std::pair<std::string, StatementArguments> query(const SessionFilter& filter);

    // Session and project rows.
    static std::int64_t upsertSession(const DiscoveredSession& session, std::optional<std::int64_t> projectID,
                                      DatabaseConnection& db);
    static std::optional<std::int64_t> sessionID(const SessionKey& key, DatabaseConnection& db);
    static std::int64_t upsertProject(const ProjectRef& project, DatabaseConnection& db);
    static void refreshMetaSearchRow(std::int64_t sessionID, DatabaseConnection& db);
    static void refreshQueryEdges(std::int64_t sessionID, DatabaseConnection& db);

    // One prompt ready to be written.
    struct StorableQuery {
        std::int64_t sequence = 0;
        std::string text;
        std::string folded;
        std::optional<Date> timestamp;
    };

    // Prompt chunks, parked prompts and their placement.
    static void applyChunk(const QueryChunk& chunk, const ProviderInstance& instance, Date now, DatabaseConnection& db);
    static std::optional<IngestCursor> storedCursor(const QuerySource& source, DatabaseConnection& db);
    static bool sourceKey(std::string_view key, const ProviderInstance& instance);
    static void park(const std::vector<StorableQuery>& queries, const SessionKey& key, const QuerySource& source,
                     QueryChunk::Mode mode, Date now, DatabaseConnection& db);
    static void drainDeferredQueries(DatabaseConnection& db);
    static void place(std::vector<StorableQuery> queries, std::int64_t sessionID, const std::string& sourceKey,
                      QuerySource::Kind sourceKind, QueryChunk::Mode mode, DatabaseConnection& db);
    static void placeArtifacts(const std::vector<PublishedArtifact>& artifacts, std::int64_t sessionID,
                               QueryChunk::Mode mode, DatabaseConnection& db);
    // The most parked prompts kept after each parking.
    static constexpr std::int64_t parkedQueryLimit = 20000;

    // Machines.
    static std::optional<Machine> machine(const Row& row);

private:
    static std::string orderBy(SessionFilter::Sort sort, bool pinnedFirst);
    static void enforceParkedQueryLimit(DatabaseConnection& db);
    // The folder-rule pass every write that can change user-project membership ends with.
    static void stampFolderRules(DatabaseConnection& db, Date now, const std::optional<std::vector<std::string>>& keys,
                                 const std::optional<MachineID>& machine);
    static void pruneRuleMemberships(DatabaseConnection& db);
    std::unordered_map<SessionKey, std::filesystem::path> resumableTranscripts(const std::string& condition,
                                                                               const StatementArguments& arguments) const;
    std::optional<SessionSummary> readSession(const SessionKey& key) const;

    template <class Body>
    auto read(Body&& body) const {
        return database_.writer()->read(std::forward<Body>(body));
    }
    template <class Body>
    auto write(Body&& body) const {
        return database_.writer()->write(std::forward<Body>(body));
    }

    KestrowDatabase database_;
    std::shared_ptr<const WallClock> clock_;
};

}  // namespace kestrow
