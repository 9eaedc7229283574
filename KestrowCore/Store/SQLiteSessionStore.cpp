#include "KestrowCore/Store/SQLiteSessionStore.h"

#include "KestrowCore/Store/ListActivityCache.h"
#include "KestrowCore/Store/SearchIndexWrites.h"
#include "KestrowCore/Store/SessionRow.h"
#include "KestrowModel/PathKey.h"

#include <filesystem>

namespace kestrow {

namespace {

DatabaseValue pathKeyValue(const std::optional<std::filesystem::path>& path) {
    if (!path) return {};
    return pathKey(*path);
}

std::string machineText(const std::optional<MachineID>& machine) {
    return machine ? machine->rawValue() : std::string();
}

}  // namespace

SQLiteSessionStore::SQLiteSessionStore(KestrowDatabase database, std::shared_ptr<const WallClock> clock)
    : database_(std::move(database)), clock_(std::move(clock)), activity_(std::make_shared<ListActivityCache>()) {
    database_.writer()->addObserver(activity_, ObservationPriority::background);
    activity_->startIfEmpty(*database_.writer());
}

SQLiteSessionStore::~SQLiteSessionStore() { database_.writer()->removeObserver(activity_.get()); }

void SQLiteSessionStore::notePromptTimes(SearchIndexWrites& index) const {
    for (const auto& written : index.takePromptTimes()) {
        activity_->notePromptsWritten(written.sessionID, written.times, written.replaced);
    }
}

void SQLiteSessionStore::forgetNotedPromptTimes() const { activity_->forgetNotedWrites(); }

std::int64_t SQLiteSessionStore::upsertSession(const DiscoveredSession& session, std::optional<std::int64_t> projectID,
                                               const KnownEdges* edges, DatabaseConnection& db) {
    // An incremental read starts past a file's header and mostly carries no folder and no
    // thread, so the merge never lets an absence erase what an earlier full read established.
    const auto id = db.fetchInt64(R"(INSERT INTO sessions (session_key, machine, provider, provider_session_id, project_id, cwd,
    project_dir, transcript_path, provider_title, git_branch, created_at, last_activity_at, origin, availability,
    conversation_id, query_source, first_query, last_query)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
ON CONFLICT(session_key) DO UPDATE SET
    project_id = COALESCE(excluded.project_id, sessions.project_id),
    cwd = COALESCE(excluded.cwd, sessions.cwd),
    project_dir = CASE WHEN excluded.cwd IS NULL THEN sessions.project_dir ELSE excluded.project_dir END,
    transcript_path = excluded.transcript_path,
    provider_title = COALESCE(excluded.provider_title, sessions.provider_title),
    git_branch = COALESCE(excluded.git_branch, sessions.git_branch),
    created_at = CASE
        WHEN sessions.created_at IS NULL THEN excluded.created_at
        WHEN excluded.created_at IS NULL THEN sessions.created_at
        ELSE MIN(sessions.created_at, excluded.created_at) END,
    last_activity_at = MAX(sessions.last_activity_at, excluded.last_activity_at),
    origin = CASE
        WHEN excluded.origin = 'unknown' THEN sessions.origin
        WHEN sessions.origin = 'automated' AND excluded.origin = 'interactive' THEN sessions.origin
        ELSE excluded.origin END,
    availability = CASE
        WHEN excluded.availability = 'transcript_deleted' THEN 'transcript_deleted'
        WHEN excluded.availability = 'nothing_saved' AND (sessions.availability = 'transcript_deleted'
            OR sessions.transcript_path IS NOT NULL) THEN 'transcript_deleted'
        WHEN excluded.cwd IS NULL AND sessions.availability = 'folder_missing' THEN sessions.availability
        ELSE excluded.availability END,
    conversation_id = COALESCE(excluded.conversation_id, sessions.conversation_id),
    query_source = COALESCE(excluded.query_source, sessions.query_source),
    first_query = CASE WHEN excluded.query_source IS NULL THEN sessions.first_query ELSE excluded.first_query END,
    last_query = CASE WHEN excluded.query_source IS NULL THEN sessions.last_query ELSE excluded.last_query END
RETURNING id)",
               {session.key.rawValue(), machineText(session.key.machine()), toString(session.provider), session.id,
                projectID, pathKeyValue(session.workingDirectory), pathKeyValue(session.projectDirectory),
                pathKeyValue(session.transcript), session.title, session.gitBranch, session.createdAt,
                session.lastActivityAt, toString(session.origin), toString(session.availability),
                session.conversationID, edges ? DatabaseValue(edges->sourceKey) : DatabaseValue(),
                edges ? DatabaseValue(edges->edges.first) : DatabaseValue(),
                edges ? DatabaseValue(edges->edges.last) : DatabaseValue()});
    // The upsert inserts or updates, so it answers the row's id.
    if (id) return *id;
    return sessionID(session.key, db).value_or(db.lastInsertedRowID());
}

std::optional<std::int64_t> SQLiteSessionStore::sessionID(const SessionKey& key, DatabaseConnection& db) {
    return db.fetchInt64("SELECT id FROM sessions WHERE session_key = ?", {key.rawValue()});
}

std::int64_t SQLiteSessionStore::upsertProject(const ProjectRef& project, DatabaseConnection& db) {
    const std::string machine = machineText(project.machine);
    const std::string path = pathKey(project.path);
    // A pass that could not run git must not rename a worktree back to its folder's name.
    db.execute(R"(INSERT INTO projects (machine, path, name, repo_root, git_dir, common_git_dir, missing)
VALUES (?, ?, ?, ?, ?, ?, ?)
ON CONFLICT(machine, path) DO UPDATE SET
    repo_root = COALESCE(excluded.repo_root, projects.repo_root),
    git_dir = COALESCE(excluded.git_dir, projects.git_dir),
    common_git_dir = COALESCE(excluded.common_git_dir, projects.common_git_dir),
    name = CASE WHEN excluded.git_dir IS NULL AND projects.git_dir IS NOT NULL THEN projects.name ELSE excluded.name END,
    missing = excluded.missing)",
               {machine, path, project.displayName(), pathKeyValue(project.repositoryRoot),
                pathKeyValue(project.gitDirectory), pathKeyValue(project.commonGitDirectory), project.isMissing});
    return db.fetchInt64("SELECT id FROM projects WHERE machine = ? AND path = ?", {machine, path})
        .value_or(db.lastInsertedRowID());
}

void SQLiteSessionStore::refreshMetaSearchRow(std::int64_t sessionID, DatabaseConnection& db) {
    SearchIndexWrites index;
    index.refreshMetadata(sessionID);
    index.flush(db);
}

// The first and last prompts as titles and last lines show them: the nearest real prompt, past
// the agent's own commands (isAgentCommand itself, over all of a text's bytes), else the command
// itself. One statement with the source that placed them, as a first indexing does it for every
// session.
void SQLiteSessionStore::refreshQueryEdges(std::int64_t sessionID, const std::string& sourceKey, DatabaseConnection& db) {
    db.execute(R"(UPDATE sessions SET
    query_source = ?2,
    first_query = COALESCE(
        (SELECT text FROM session_queries WHERE session_id = ?1 AND NOT kestrow_agent_command(text) ORDER BY seq ASC LIMIT 1),
        (SELECT text FROM session_queries WHERE session_id = ?1 ORDER BY seq ASC LIMIT 1)),
    last_query = COALESCE(
        (SELECT text FROM session_queries WHERE session_id = ?1 AND NOT kestrow_agent_command(text) ORDER BY seq DESC LIMIT 1),
        (SELECT text FROM session_queries WHERE session_id = ?1 ORDER BY seq DESC LIMIT 1))
WHERE id = ?1)",
               {sessionID, sourceKey});
}

void SQLiteSessionStore::setQueryEdges(std::int64_t sessionID, const std::string& sourceKey, const QueryEdges& edges,
                                       bool rowWritten, DatabaseConnection& db) {
    // A first indexing's upsert wrote these already: the row, with its prompts' texts (often on
    // overflow pages), is then not written a second time. An update that changes nothing still
    // names the row to the commit's observers, which a transaction that wrote no row of the
    // session needs.
    if (rowWritten) {
        db.execute("UPDATE sessions SET query_source = ?1, first_query = ?2, last_query = ?3\n"
                   "WHERE id = ?4 AND (query_source IS NOT ?1 OR first_query IS NOT ?2 OR last_query IS NOT ?3)",
                   {sourceKey, edges.first, edges.last, sessionID});
        return;
    }
    db.execute("UPDATE sessions SET query_source = ?, first_query = ?, last_query = ? WHERE id = ?",
               {sourceKey, edges.first, edges.last, sessionID});
}

}  // namespace kestrow
