/*
 * Stores what discovery found in a provider instance, and reads back the folders and the cursor
 * kept from it. The prompts' costly preparation happens outside the transaction, through prepare
 * or, failing that, promptsOf. Inside it, writeBatch goes in order of dependence: projects give
 * the ids that sessions refer to, and sessions give the ids that query chunks refer to. Search
 * rows gather in one SearchIndexWrites, which has to be flushed before the transaction ends.
 */
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/Store/SearchIndexWrites.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/PathKey.h"

namespace kestrow {

namespace {

ProjectRef onMachine(ProjectRef project, const std::optional<MachineID>& machine) {
    project.machine = machine;
    return project;
}

// Both parts must agree: a session of the right provider but from another machine is refused by
// writeBatch too.
bool belongsTo(const DiscoveredSession& session, const ProviderInstance& instance) {
    return session.key.machine() == instance.machine && session.provider == instance.provider;
}

}  // namespace

// Compares shape alone: two chunks of 2 and 3 queries accept prepared lists of 2 and 3, but not of
// 2 and 2. The texts are not compared, so a batch's queries must stay as they are once prepare has
// run.
bool SQLiteSessionStore::preparedFor(const PreparedChunks& prepared, const DiscoveryBatch& batch) {
    if (prepared.chunks.size() != batch.chunks.size()) return false;
    for (std::size_t which = 0; which < batch.chunks.size(); ++which) {
        if (prepared.chunks[which].size() != batch.chunks[which].queries.size()) return false;
    }
    return true;
}

void SQLiteSessionStore::apply(const DiscoveryBatch& batch, const ProviderInstance& instance,
                               const ResolvedProjects& projects, const std::optional<IndexCursor>& cursor) {
    apply(std::vector<ResolvedBatch>{{batch, projects, cursor}}, instance);
}

void SQLiteSessionStore::apply(const std::vector<ResolvedBatch>& batches, const ProviderInstance& instance) {
    if (batches.empty()) return;
    // Read once, so that every batch of the transaction carries the same time.
    const Date now = clock_->now();
    // The prompts' folding and search notes need no database: they are made before the
    // transaction, most often on the thread that read the batch, so that the writer holds the
    // database only for the writes.
    auto prompts = promptsOf(batches);
    write([&](DatabaseConnection& db) {
        // The search rows of every batch are written together at the end: the search index
        // gets one segment for the transaction.
        SearchIndexWrites index;
        // List order matters for the cursor: all batches write the same provider_state row, so the
        // last one that carries a cursor decides what stays.
        for (std::size_t which = 0; which < batches.size(); ++which) {
            const auto& each = batches[which];
            writeBatch(each.batch, prompts[which], instance, each.projects, each.cursor, now, db, index);
        }
        index.flush(db);
        notePromptTimes(index);
    });
    // The prompts' texts were bound as they are: they go with their batches, whose reader lets go of them.
    for (std::size_t which = 0; which < batches.size(); ++which) {
        auto spent = std::make_unique<PreparedChunks>();
        spent->chunks = std::move(prompts[which]);
        batches[which].batch.prepared.keepSpent(std::move(spent));
    }
}

void SQLiteSessionStore::prepare(DiscoveryBatch& batch) const {
    std::vector<const QueryChunk*> chunks;
    for (const auto& chunk : batch.chunks) chunks.push_back(&chunk);
    auto part = std::make_unique<PreparedChunks>();
    // The result has one entry per chunk in the order of the pointers, which is what preparedFor
    // and writeBatch count on when they pair the two by index.
    part->chunks = preparedPrompts(chunks);
    batch.prepared.hold(std::move(part));
}

std::vector<std::vector<SQLiteSessionStore::ChunkPrompts>> SQLiteSessionStore::promptsOf(
    const std::vector<ResolvedBatch>& batches) {
    std::vector<std::vector<ChunkPrompts>> prompts(batches.size());
    // The chunks of the batches nothing was prepared for, made together so that they share the
    // threads.
    std::vector<const QueryChunk*> unprepared;
    std::vector<std::size_t> unpreparedBatches;
    for (std::size_t which = 0; which < batches.size(); ++which) {
        const DiscoveryBatch& batch = batches[which].batch;
        auto part = batch.prepared.take();
        // A batch with no prepared part gives a null pointer here, as does a part of another type;
        // both are then prepared below, like one whose counts do not fit.
        auto* chunks = dynamic_cast<PreparedChunks*>(part.get());
        if (chunks && preparedFor(*chunks, batch)) {
            prompts[which] = std::move(chunks->chunks);
            continue;
        }
        unpreparedBatches.push_back(which);
        for (const auto& chunk : batch.chunks) unprepared.push_back(&chunk);
    }
    if (unprepared.empty()) return prompts;
    auto made = preparedPrompts(unprepared);
    // Runs on across batches, since the results lie in one flat list. With batches of 2, 1 and 3
    // chunks of which the second was prepared, entries 0 and 1 go to the first batch and 2 to 4 to
    // the third.
    std::size_t next = 0;
    for (const std::size_t which : unpreparedBatches) {
        auto& into = prompts[which];
        for (std::size_t chunk = 0; chunk < batches[which].batch.chunks.size(); ++chunk) into.push_back(std::move(made[next++]));
    }
    return prompts;
}

void SQLiteSessionStore::writeBatch(const DiscoveryBatch& batch, std::span<ChunkPrompts> prompts,
                                    const ProviderInstance& instance, const ResolvedProjects& projects,
                                    const std::optional<IndexCursor>& cursor, Date now, DatabaseConnection& db,
                                    SearchIndexWrites& index) {
    // A refused session is logged and left out while the rest of the batch goes on; it gets no row
    // and no entry in sessionIDs.
    std::vector<const DiscoveredSession*> kept;
    for (const auto& session : batch.sessions) {
        if (belongsTo(session, instance)) {
            kept.push_back(&session);
        } else {
            Log::store.error("refused a session from {} whose key names another instance", instance.description());
        }
    }
    std::unordered_map<std::string, std::int64_t> projectIDs;
    for (const auto& [folderKey, project] : projects) {
        projectIDs[folderKey] = upsertProject(onMachine(project, instance.machine), db);
    }
    const auto edges = knownEdges(batch, prompts, instance);
    std::vector<std::string> keys;
    SessionIDs sessionIDs;
    for (const auto* session : kept) {
        // The project folder wins over the working folder, the same choice as
        // COALESCE(project_dir, cwd) in the statements below. A session with neither, or whose
        // folder was not resolved, is written without a project.
        const auto& folder = session->projectDirectory ? session->projectDirectory : session->workingDirectory;
        std::optional<std::int64_t> projectID;
        if (folder) {
            if (const auto found = projectIDs.find(pathKey(*folder)); found != projectIDs.end()) {
                projectID = found->second;
            }
        }
        const auto known = edges.find(session->key);
        const std::int64_t id = upsertSession(*session, projectID, known != edges.end() ? &known->second : nullptr, db);
        index.refreshMetadata(id);
        sessionIDs.insert_or_assign(session->key, id);
        keys.push_back(session->key.rawValue());
    }
    // Comes after all sessions of the batch are written, because a rule looks at the whole thread:
    // its earliest start and the memberships of its other segments. Pruning follows for the same
    // reason, as a new segment can show that a thread began before a rule's date.
    stampFolderRules(db, now, keys, std::nullopt);
    pruneRuleMemberships(db);
    drainDeferredQueries(db, index);
    for (std::size_t which = 0; which < batch.chunks.size(); ++which) {
        applyChunk(batch.chunks[which], prompts[which], sessionIDs, instance, now, db, index);
    }
    // Saved in the transaction that writes the rows, so the cursor cannot move past sessions that
    // were not stored. Without a cursor the stored one stays.
    if (cursor) {
        db.execute(
            "INSERT INTO provider_state (instance, cursor, updated_at) VALUES (?, ?, ?)\n"
            "ON CONFLICT(instance) DO UPDATE SET cursor = excluded.cursor, updated_at = excluded.updated_at",
            {instance.description(), encodedCursor(*cursor), now});
    }
}

// Brings sessions already stored in line with newly resolved projects: their project, availability
// and search metadata. A folder no session uses still gets its project row.
void SQLiteSessionStore::applyProjects(const ResolvedProjects& projects, const std::optional<MachineID>& machine) {
    if (projects.empty()) return;
    const Date now = clock_->now();
    write([&](DatabaseConnection& db) {
        SearchIndexWrites index;
        for (const auto& [folderKey, project] : projects) {
            const auto ref = onMachine(project, machine);
            const std::int64_t projectID = upsertProject(ref, db);
            std::vector<std::int64_t> sessionIDs;
            const std::string machineText = machine ? machine->rawValue() : std::string();
            // The ids are collected before the update, as the search metadata of each changed
            // session has to be refreshed afterwards.
            db.forEachRow("SELECT id FROM sessions WHERE machine = ? AND COALESCE(project_dir, cwd) = ?",
                          {machineText, folderKey},
                          [&](const Row& row) { sessionIDs.push_back(*row.int64(0)); });
            if (sessionIDs.empty()) continue;
            // The first matching case wins. For a missing folder 'ok' becomes 'folder_missing',
            // and turns back to 'ok' once the folder is found; 'transcript_deleted' stays in both
            // cases.
            db.execute(R"(UPDATE sessions SET project_id = ?, availability = CASE
    WHEN availability IN ('transcript_deleted', 'nothing_saved') THEN availability
    WHEN ? THEN 'folder_missing'
    WHEN availability = 'folder_missing' THEN 'ok'
    ELSE availability END
WHERE machine = ? AND COALESCE(project_dir, cwd) = ?)",
                       {projectID, ref.isMissing, machineText, folderKey});
            for (const auto id : sessionIDs) index.refreshMetadata(id);
        }
        index.flush(db);
        // Sessions just linked to a project now show its common git directory, so a rule may match
        // them for the first time. A null machine means this computer in the statements above, but
        // here it means no narrowing: sessions of all machines are considered.
        stampFolderRules(db, now, std::nullopt, machine);
        pruneRuleMemberships(db);
    });
}

namespace {

// This computer's session folders (project folder, else working folder) of sessions with the
// availability, each once.
std::vector<std::filesystem::path> foldersOfSessions(DatabaseConnection& db, const char* availability) {
    std::vector<std::filesystem::path> folders;
    db.forEachRow("SELECT DISTINCT COALESCE(project_dir, cwd) FROM sessions\n"
                  "WHERE machine = '' AND availability = ? AND COALESCE(project_dir, cwd) IS NOT NULL",
                  {std::string(availability)}, [&](const Row& row) {
                      if (auto folder = row.text(0)) folders.emplace_back(*folder);
                  });
    return folders;
}

}  // namespace

// A folder moves between this list and listedFolders when applyProjects changes the availability
// of its sessions.
std::vector<std::filesystem::path> SQLiteSessionStore::missingFolders() const {
    return read([&](DatabaseConnection& db) { return foldersOfSessions(db, "folder_missing"); });
}

std::vector<std::filesystem::path> SQLiteSessionStore::listedFolders() const {
    // Sessions whose transcript is gone, or that saved nothing, keep that mark whatever their folder.
    return read([&](DatabaseConnection& db) { return foldersOfSessions(db, "ok"); });
}

// Null when no cursor was saved under the instance's description, the key writeBatch stores it by.
std::optional<IndexCursor> SQLiteSessionStore::providerCursor(const ProviderInstance& instance) const {
    const auto blob = read([&](DatabaseConnection& db) {
        return db.fetchBlob("SELECT cursor FROM provider_state WHERE instance = ?", {instance.description()});
    });
    if (!blob) return std::nullopt;
    return decodedIndexCursor(*blob);
}

}  // namespace kestrow
