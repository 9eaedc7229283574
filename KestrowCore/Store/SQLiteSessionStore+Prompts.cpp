/*
 * Stores the prompts and pages that sources deliver for sessions, together with how far each
 * source has been read. Prompts are cut, folded and noted before the write; inside it, those of a
 * session with a row are placed, and the others are parked until a drain finds that row. The
 * cursor is recorded in the same write as the prompts it covers. Index changes gather in a
 * SearchIndexWrites that is handed down through the calls, and whoever opens the write must flush
 * it there.
 */
#include "KestrowCore/Store/SQLiteSessionStore.h"

#include "KestrowBase/InParallel.h"
#include "KestrowBase/Utf8Prefix.h"
#include "KestrowCore/Store/SearchIndexWrites.h"
#include "KestrowCore/Tunables/PromptStoreTunables.h"
#include "KestrowModel/AgentCommand.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/PathKey.h"
#include "KestrowModel/SearchText.h"

#include <algorithm>

namespace kestrow {

namespace {

// Whether a session key names the instance's machine and provider.
bool keyNamesInstance(const SessionKey& key, const ProviderInstance& instance) {
    // The prefix has to be an accepted one and also the instance's own provider, so a "codex" key
    // is refused for a "claude" instance even on the same machine.
    const auto prefix = key.prefix();
    return key.machine() == instance.machine && (prefix == "claude" || prefix == "codex") &&
           prefix == toString(instance.provider);
}

std::vector<SQLiteSessionStore::StorableQuery> storable(const std::vector<UserQuery>& queries) {
    std::vector<SQLiteSessionStore::StorableQuery> result;
    result.reserve(queries.size());
    for (const auto& query : queries) {
        // Cut before folding: the fold of a pasted hundred megabytes was most of the indexing's cost.
        const std::string_view searched = text::utf8Prefix(query.searchText, PromptStoreTunables::mostSearchedBytes);
        // The shown text and the searched text come from different fields and are cut to separate
        // limits, so the folded text need not be the fold of the stored one. No prompt is dropped:
        // entry i of the result is entry i of the input.
        result.push_back({query.sequence, std::string(text::utf8Prefix(query.text, PromptStoreTunables::mostTextBytes)),
                          SearchText::fold(searched), query.timestamp});
    }
    return result;
}

void sortBySequence(std::vector<SQLiteSessionStore::StorableQuery>& queries) {
    const auto earlier = [](const auto& left, const auto& right) { return left.sequence < right.sequence; };
    // Readers hand their prompts over in order: the sort would take a buffer and move every
    // prompt's texts for nothing, in the writer's transaction.
    if (std::is_sorted(queries.begin(), queries.end(), earlier)) return;
    // Stable, so prompts with equal sequences keep the order they were given in. edgesOf breaks
    // ties the same way and therefore gives the same answer before and after this sort.
    std::stable_sort(queries.begin(), queries.end(), earlier);
}

// The nearest real prompt from each end of the prompts in sequence order (of equal sequences, in
// the order given), past the agent's own commands, else the command itself: what
// refreshQueryEdges reads back from the stored ones.
SQLiteSessionStore::QueryEdges edgesOf(const std::vector<SQLiteSessionStore::StorableQuery>& queries) {
    using Query = SQLiteSessionStore::StorableQuery;
    const Query* first = nullptr;
    const Query* last = nullptr;
    const Query* firstReal = nullptr;
    const Query* lastReal = nullptr;
    // Strictly less keeps the earliest of equal sequences, while the >= below takes the latest.
    // With sequences 2, 1, 1 the first edge is the second prompt and the last edge is the first
    // one.
    const auto before = [](const Query* held, const Query& query) { return !held || query.sequence < held->sequence; };
    const auto after = [](const Query* held, const Query& query) { return !held || query.sequence >= held->sequence; };
    for (const auto& query : queries) {
        if (before(first, query)) first = &query;
        if (after(last, query)) last = &query;
        // The command has already been counted for the plain ends above; from here on it would
        // only hide a real prompt.
        if (isAgentCommand(query.text)) continue;
        if (before(firstReal, query)) firstReal = &query;
        if (after(lastReal, query)) lastReal = &query;
    }
    // Only an empty list leaves first unset. Otherwise last is set as well, and the fallbacks
    // below never meet a null pointer.
    if (!first) return {};
    return {(firstReal ? firstReal : first)->text, (lastReal ? lastReal : last)->text};
}

std::optional<IngestCursor> decodedOrNone(const std::optional<Bytes>& blob) {
    if (!blob) return std::nullopt;
    return decodedIngestCursor(*blob);
}

// One group of parked prompts for one (source, session) pair, replayed together.
struct Parked {
    std::int64_t sessionID;
    QuerySource::Kind kind;
    // Taken from the group's oldest readable row; park keeps the modes within a pair in agreement.
    QueryChunk::Mode mode;
    std::vector<SQLiteSessionStore::StorableQuery> queries;
    // Row ids in deferred_queries, one for each entry of queries, so that exactly the replayed
    // rows are deleted.
    std::vector<std::int64_t> ids;
    std::string sourceKey;
};

}  // namespace

void SQLiteSessionStore::apply(const QueryChunk& chunk, const ProviderInstance& instance) {
    const Date now = clock_->now();
    // Folding happens before the write opens and so does not lengthen the transaction.
    auto prompts = preparedPrompts({&chunk});
    write([&](DatabaseConnection& db) {
        SearchIndexWrites index;
        // No session ids are known in advance here, so the empty map makes applyChunk look up each
        // session itself.
        applyChunk(chunk, prompts.front(), {}, instance, now, db, index);
        // The gathered index changes have to reach the database inside this write, or prompts
        // could be committed without them.
        index.flush(db);
        notePromptTimes(index);
    });
}

// The result mirrors the input by position: prepared[c][e] belongs to entry e met when iterating
// the queries of chunk c. applyChunk and knownEdges count entries the same way, so the chunks must
// not be modified in between.
std::vector<SQLiteSessionStore::ChunkPrompts> SQLiteSessionStore::preparedPrompts(
    const std::vector<const QueryChunk*>& chunks) {
    std::vector<ChunkPrompts> prepared(chunks.size());
    // Every session's prompts of every chunk, in one list the threads share.
    std::vector<std::pair<const std::vector<UserQuery>*, PreparedPrompts*>> sessions;
    for (std::size_t which = 0; which < chunks.size(); ++which) {
        // Sized in full before any address is taken, because growing the vector later would leave
        // the pointers in sessions dangling. For chunks of 2 and 3 sessions the list gets 5
        // entries, and the fourth points at prepared[1][1].
        prepared[which].resize(chunks[which]->queries.size());
        std::size_t entry = 0;
        for (const auto& [key, queries] : chunks[which]->queries) sessions.emplace_back(&queries, &prepared[which][entry++]);
    }
    inParallelChunks(
        sessions.size(), parallelWorkers(sessions.size(), PromptStoreTunables::preparedInParallelFrom,
                                        PromptStoreTunables::mostPreparingHelpers), 8,
        "store prompts",
        [&](unsigned, std::size_t first, std::size_t last) {
            for (std::size_t index = first; index < last; ++index) {
                auto& [queries, into] = sessions[index];
                // Every entry writes to its own PreparedPrompts and only reads the chunk, so
                // workers on different ranges need no lock.
                into->queries = storable(*queries);
                for (const auto& query : into->queries) into->notes.notePrompt(query.folded);
            }
        },
        [](unsigned) {});
    return prepared;
}

// Works out the first and last prompt of sessions before they are written, for those cases where
// the batch alone decides them. Sessions left out of the result are simply not known ahead, which
// is no error.
std::unordered_map<SessionKey, SQLiteSessionStore::KnownEdges> SQLiteSessionStore::knownEdges(
    const DiscoveryBatch& batch, std::span<const ChunkPrompts> prompts, const ProviderInstance& instance) {
    std::unordered_map<SessionKey, KnownEdges> known;
    std::unordered_map<SessionKey, int> chunksOfSession;
    for (std::size_t which = 0; which < batch.chunks.size(); ++which) {
        const QueryChunk& chunk = batch.chunks[which];
        // What applyChunk places unconditionally: a replacement from a source of this instance
        // other than the shared history, which places only where no transcript owns the prompts.
        const bool placed = chunk.mode == QueryChunk::Mode::replaceAll &&
                            chunk.source.kind != QuerySource::Kind::sharedHistory &&
                            sourceKey(chunk.source.key, instance);
        std::size_t entry = 0;
        for (const auto& [key, queries] : chunk.queries) {
            // The entry advances even for a session that is then skipped; otherwise later sessions
            // would be paired with the wrong prompts.
            const auto& prepared = prompts[which][entry++].queries;
            // Counted before the filters, so that an append or an unplaced chunk also marks the
            // session as touched.
            ++chunksOfSession[key];
            if (!placed || prepared.empty() || !keyNamesInstance(key, instance)) continue;
            known.insert_or_assign(key, KnownEdges{chunk.source.key, edgesOf(prepared)});
        }
    }
    // With more than one chunk for a session, the final edges depend on what the others place. A
    // replacement followed by an append for the same session counts 2 and is dropped here.
    std::erase_if(known, [&](const auto& each) { return chunksOfSession[each.first] > 1; });
    return known;
}

void SQLiteSessionStore::applyChunk(const QueryChunk& chunk, ChunkPrompts& prompts, const SessionIDs& written,
                                    const ProviderInstance& instance, Date now, DatabaseConnection& db,
                                    SearchIndexWrites& index) {
    // Only appends need this check: place puts them after the stored prompts, so applying one
    // twice would store its prompts twice. A replacement clears the old ones first and can be
    // repeated.
    if (chunk.mode == QueryChunk::Mode::append) {
        const auto stored = storedCursor(chunk.source, db);
        // With the same inode and a stored offset of 500, a chunk ending at 400 or 500 is skipped
        // and one ending at 600 is applied. A different inode means another file, whose offsets
        // cannot be compared.
        if (stored && stored->inode == chunk.cursor.inode && stored->offset >= chunk.cursor.offset) {
            Log::indexer.debug("skipped a chunk that had already been applied");
            return;
        }
    }
    if (!sourceKey(chunk.source.key, instance)) {
        Log::store.error("refused a chunk from {} whose source is another instance's", instance.description());
        // Returns before the cursor is written, so the refused chunk does not count as read.
        return;
    }
    std::int64_t parked = 0;
    std::size_t entry = 0;
    for (const auto& [key, queries] : chunk.queries) {
        // Taken before the key is checked, to keep the position in step with the map when a
        // session is refused.
        PreparedPrompts& prepared = prompts[entry++];
        if (!keyNamesInstance(key, instance)) {
            Log::store.error("refused prompts from {} whose key names another instance", instance.description());
            // Only this session is refused. The rest of the chunk is still applied and the cursor
            // below still moves on.
            continue;
        }
        const auto found = written.find(key);
        // An id in written spares the lookup and also tells place, through rowWritten, that the
        // caller supplied this session.
        if (const auto id = found != written.end() ? std::optional(found->second) : sessionID(key, db)) {
            place(prepared.queries, &prepared.notes, *id, chunk.source.key, chunk.source.kind, chunk.mode,
                  found != written.end(), db, index);
        } else {
            if (!prepared.queries.empty()) park(prepared.queries, key, chunk.source, chunk.mode, now, db);
            ++parked;
        }
    }
    if (parked > 0) Log::indexer.notice("{} sessions' prompts were parked until their row exists", parked);
    for (const auto& [key, pages] : chunk.pages) {
        if (!keyNamesInstance(key, instance)) {
            Log::store.error("refused pages from {} whose key names another instance", instance.description());
            continue;
        }
        // Unlike prompts, pages are not parked: those of a session without a row are passed over.
        if (const auto id = sessionID(key, db)) placeArtifacts(pages, *id, chunk.mode, db);
    }
    // Shares the transaction with the prompts, so a failure undoes both and the chunk can be
    // applied again. On a conflict the instance and kind stay as first stored.
    db.execute(R"(INSERT INTO ingest_sources (source_key, instance, kind, path, cursor, updated_at)
VALUES (?, ?, ?, ?, ?, ?)
ON CONFLICT(source_key) DO UPDATE SET
path = excluded.path, cursor = excluded.cursor, updated_at = excluded.updated_at)",
               {chunk.source.key, instance.description(), toString(chunk.source.kind), pathKey(chunk.source.url),
                encodedCursor(chunk.cursor), now});
}

// Takes the open connection so that applyChunk can read the cursor within its own write; cursor()
// wraps the same query in a read.
std::optional<IngestCursor> SQLiteSessionStore::storedCursor(const QuerySource& source, DatabaseConnection& db) {
    return decodedOrNone(db.fetchBlob("SELECT cursor FROM ingest_sources WHERE source_key = ?", {source.key}));
}

std::optional<IngestCursor> SQLiteSessionStore::cursor(const QuerySource& source) const {
    return read([&](DatabaseConnection& db) { return storedCursor(source, db); });
}

std::unordered_map<std::string, IngestCursor> SQLiteSessionStore::sourceCursors(const ProviderInstance& instance) const {
    return read([&](DatabaseConnection& db) {
        std::unordered_map<std::string, IngestCursor> cursors;
        db.forEachRow("SELECT source_key, cursor FROM ingest_sources WHERE instance = ?", {instance.description()},
                      [&](const Row& row) {
                          auto key = row.text(0);
                          auto cursor = decodedOrNone(row.blob(1));
                          // A row without a usable key or cursor is left out, which to the caller
                          // looks like a source that was never read.
                          if (key && cursor) cursors.emplace(std::move(*key), std::move(*cursor));
                      });
        return cursors;
    });
}

// The text before the first slash counts as a machine only if it is a valid machine id, and then
// it must be the instance's own. Any other key, with or without a slash, belongs only to an
// instance that has no machine.
bool SQLiteSessionStore::sourceKey(std::string_view key, const ProviderInstance& instance) {
    const auto slash = key.find('/');
    const auto machine = slash == std::string_view::npos ? std::nullopt : MachineID::fromRawValue(key.substr(0, slash));
    if (!machine) return !instance.machine;
    return instance.machine && *instance.machine == *machine;
}

void SQLiteSessionStore::park(const std::vector<StorableQuery>& queries, const SessionKey& key,
                              const QuerySource& source, QueryChunk::Mode mode, Date now, DatabaseConnection& db) {
    std::string_view modeText = toString(QueryChunk::Mode::append);
    if (mode == QueryChunk::Mode::replaceAll) {
        // A newer replacement makes whatever this source had parked for the session obsolete,
        // earlier appends included.
        db.execute("DELETE FROM deferred_queries WHERE source_key = ? AND session_key = ?", {source.key, key.rawValue()});
        modeText = toString(QueryChunk::Mode::replaceAll);
    } else {
        // An append to a parked replacement extends that replacement.
        const bool extendsReplacement =
            db.fetchInt64("SELECT EXISTS(SELECT 1 FROM deferred_queries "
                          "WHERE source_key = ? AND session_key = ? AND mode = ?)",
                          {source.key, key.rawValue(), toString(QueryChunk::Mode::replaceAll)})
                .value_or(0) != 0;
        // Gives the rows of one pair a single mode. The drain reads the mode from the oldest row,
        // which the limit may have dropped by then, so a later row must be able to speak for the
        // group. Three prompts parked as a replacement and two appended afterwards are replayed as
        // one replacement of five.
        if (extendsReplacement) modeText = toString(QueryChunk::Mode::replaceAll);
    }
    auto sorted = queries;
    // Inserting in sequence order gives ascending ids, and the drain orders by id among rows
    // parked at the same time.
    sortBySequence(sorted);
    for (const auto& query : sorted) {
        db.execute("INSERT INTO deferred_queries "
                   "(source_key, source_kind, session_key, mode, seq, text, text_folded, ts, deferred_at) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   {source.key, toString(source.kind), key.rawValue(), modeText, query.sequence, query.text,
                    query.folded, query.timestamp, now});
    }
    enforceParkedQueryLimit(db);
}

// The bound covers the whole table, not one session: with 3 rows too many, the 3 oldest go,
// whichever source they came from. Rows of one park call share a time, so the id decides among
// them.
void SQLiteSessionStore::enforceParkedQueryLimit(DatabaseConnection& db) {
    const std::int64_t count = db.fetchInt64("SELECT COUNT(*) FROM deferred_queries").value_or(0);
    if (count <= parkedQueryLimit) return;
    const std::int64_t excess = count - parkedQueryLimit;
    db.execute("DELETE FROM deferred_queries WHERE id IN ("
               "SELECT id FROM deferred_queries ORDER BY deferred_at ASC, id ASC LIMIT ?)",
               {excess});
    Log::indexer.error("dropped {} parked prompts: nothing claimed them and the table was full", excess);
}

void SQLiteSessionStore::drainDeferredQueries(DatabaseConnection& db, SearchIndexWrites& index) {
    // Spares the join and the grouping in the usual case of nothing parked.
    if (db.fetchInt64("SELECT EXISTS(SELECT 1 FROM deferred_queries)").value_or(0) == 0) return;
    std::vector<Parked> groups;
    std::unordered_map<std::string, std::size_t> groupOfPair;
    bool foundRows = false;
    // The inner join selects only prompts whose session row now exists; the others stay parked for
    // a later drain.
    db.forEachRow(R"(SELECT d.id, d.source_key, d.source_kind, d.session_key, d.mode, d.seq,
d.text, d.text_folded, d.ts, s.id AS session_id
FROM deferred_queries d
JOIN sessions s ON s.session_key = d.session_key
ORDER BY d.deferred_at ASC, d.id ASC)",
                  {}, [&](const Row& row) {
                      foundRows = true;
                      const auto id = row.int64("id");
                      const auto sessionID = row.int64("session_id");
                      const auto source = row.textView("source_key");
                      const auto sessionKey = row.textView("session_key");
                      const auto kindText = row.textView("source_kind");
                      const auto kind = kindText ? fromString<QuerySource::Kind>(*kindText) : std::nullopt;
                      const auto modeText = row.textView("mode");
                      const auto mode = modeText ? fromString<QueryChunk::Mode>(*modeText) : std::nullopt;
                      const auto sequence = row.int64("seq");
                      auto text = row.text("text");
                      auto folded = row.text("text_folded");
                      if (!id || !sessionID || !source || !sessionKey || !kind || !mode || !sequence || !text ||
                          !folded) {
                          return;  // stays parked; only a replacement, the bound or a rebuild removes it
                      }
                      // One unreadable time must not fail every later batch: the prompt goes
                      // back without it.
                      auto timestamp = row.date("ts");
                      if (!timestamp && !row.isNull("ts")) {
                          Log::indexer.error("parked prompt {} has an unreadable time; it is replayed without one",
                                             *id);
                      }
                      // The zero byte keeps different pairs from running together: without it,
                      // "ab" with "c" and "a" with "bc" would share a group.
                      std::string pair = std::string(*source) + '\0' + std::string(*sessionKey);
                      auto [found, isNew] = groupOfPair.try_emplace(std::move(pair), groups.size());
                      // Groups are kept by index because this vector can move its elements as it
                      // grows. They stand in the order of their oldest row, so what was parked
                      // first is replayed first.
                      if (isNew) groups.push_back(Parked{*sessionID, *kind, *mode, {}, {}, std::string(*source)});
                      Parked& group = groups[found->second];
                      group.queries.push_back({*sequence, std::move(*text), std::move(*folded), timestamp});
                      group.ids.push_back(*id);
                  });
    if (!foundRows) return;
    std::int64_t replayed = 0;
    // Placing and deleting wait until the scan above has ended, so deferred_queries is not changed
    // while it is being read.
    for (auto& group : groups) {
        const auto count = static_cast<std::int64_t>(group.queries.size());
        // No notes were prepared for parked prompts; the null makes place note each one from its
        // stored folded text.
        place(group.queries, nullptr, group.sessionID, group.sourceKey, group.kind, group.mode, false, db, index);
        std::string placeholders;
        StatementArguments ids;
        for (const auto id : group.ids) {
            placeholders += placeholders.empty() ? "?" : ",?";
            ids.emplace_back(id);
        }
        // Deleting by id leaves the unreadable rows of the same pair parked. Prompts that place
        // declined, because a transcript owns the session, are removed here as well.
        db.execute("DELETE FROM deferred_queries WHERE id IN (" + placeholders + ")", ids);
        replayed += count;
    }
    Log::indexer.notice("replayed {} parked prompts across {} sources", replayed,
                        static_cast<std::int64_t>(groups.size()));
}

void SQLiteSessionStore::place(std::vector<StorableQuery>& queries, const PromptNotes* notes, std::int64_t sessionID,
                               const std::string& sourceKey, QuerySource::Kind sourceKind, QueryChunk::Mode mode,
                               bool rowWritten, DatabaseConnection& db, SearchIndexWrites& index) {
    if (sourceKind == QuerySource::Kind::sharedHistory) {
        // The session's own transcript, once it placed prompts, owns them.
        const auto owner = db.fetchText("SELECT query_source FROM sessions WHERE id = ?", {sessionID});
        // The shared history may place prompts only while no source is recorded for the session or
        // it is itself that source.
        if (owner && *owner != sourceKey) return;
    }
    // Every prompt goes after the stored ones (none left after a replacement), so no sequence
    // is taken twice.
    std::int64_t base = 0;
    if (mode == QueryChunk::Mode::replaceAll) {
        index.deletePrompts(sessionID, db);
    } else {
        // The sources' own sequence numbers only decide the order; the stored ones are assigned
        // here. With 0 to 4 stored, base is 5 and two new prompts become 5 and 6. An empty session
        // starts at 0.
        base = db.fetchInt64("SELECT COALESCE(MAX(seq) + 1, 0) FROM session_queries WHERE session_id = ?", {sessionID})
                   .value_or(0);
    }
    sortBySequence(queries);
    // A replacement leaves the session these prompts alone: its edges are taken from them, not
    // read back.
    std::optional<QueryEdges> edges;
    if (mode == QueryChunk::Mode::replaceAll) edges = edgesOf(queries);
    // Prepared notes cover the whole list at once; without them the loop below notes each prompt
    // singly. Doing both would note the prompts twice.
    if (notes) index.addNotes(*notes);
    // The texts are bound as they are, neither copied (as a list written in braces would) nor
    // let go of here: they outlive the statements.
    StatementArguments arguments;
    arguments.reserve(5);
    std::vector<std::int64_t> rows;
    rows.reserve(queries.size());
    std::vector<Date> times;
    times.reserve(queries.size());
    for (std::size_t position = 0; position < queries.size(); ++position) {
        auto& query = queries[position];
        if (!notes) index.notePrompt(query.folded);
        if (query.timestamp) times.push_back(*query.timestamp);
        // Clearing keeps the reserved room, so the one list serves every insert.
        arguments.clear();
        arguments.emplace_back(sessionID);
        arguments.emplace_back(base + static_cast<std::int64_t>(position));
        arguments.push_back(DatabaseValue::borrowed(query.text));
        arguments.push_back(DatabaseValue::borrowed(query.folded));
        arguments.emplace_back(query.timestamp);
        db.execute("INSERT INTO session_queries (session_id, seq, text, text_folded, ts) VALUES (?, ?, ?, ?, ?)",
                   arguments);
        // Has to be read before any other insert on this connection. rows[i] is then the row of
        // sequence base + i, the pairing that addedPrompts is given.
        rows.push_back(db.lastInsertedRowID());
    }
    if (!queries.empty()) index.addedPrompts(sessionID, base, rows);
    // A session without a stored prompt (base 0) now holds only these.
    index.notePromptTimes(sessionID, std::move(times), mode == QueryChunk::Mode::replaceAll || base == 0);
    if (edges) {
        setQueryEdges(sessionID, sourceKey, *edges, rowWritten, db);
    } else {
        // An append may leave the first prompt as it was and change only the last, so the edges
        // are read back from everything stored.
        refreshQueryEdges(sessionID, sourceKey, db);
    }
    index.refreshMetadata(sessionID);
}

void SQLiteSessionStore::placeArtifacts(const std::vector<PublishedArtifact>& artifacts, std::int64_t sessionID,
                                        QueryChunk::Mode mode, DatabaseConnection& db) {
    if (mode == QueryChunk::Mode::replaceAll) {
        db.execute("DELETE FROM session_artifacts WHERE session_id = ?", {sessionID});
    }
    // An open never overwrites a publish; a publish always wins and keeps a known date.
    for (const auto& artifact : artifacts) {
        // An open arriving on a stored publish fails the WHERE and changes nothing. An open on an
        // open refreshes the title, and a publish on an open turns opened to 0. A publish without
        // a date keeps the date already stored.
        db.execute(R"(INSERT INTO session_artifacts (session_id, url, title, published_at, opened)
VALUES (?, ?, ?, ?, ?)
ON CONFLICT(session_id, url) DO UPDATE SET
title = excluded.title,
published_at = COALESCE(excluded.published_at, session_artifacts.published_at),
opened = excluded.opened
WHERE excluded.opened = 0 OR session_artifacts.opened = 1)",
                   {sessionID, artifact.url, artifact.title, artifact.publishedAt, artifact.opened});
    }
}

}  // namespace kestrow
