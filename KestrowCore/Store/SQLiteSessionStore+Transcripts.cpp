/*
 * Finds the transcript files of sessions and of the threads they belong to, and records when
 * transcripts are deleted. A transcript counts as live while its row has a path and its
 * availability is not the deleted mark; the lookups here test both. The thread queries share one
 * row condition and differ in direction: threadTranscripts walks from the oldest segment up to the
 * given key, newestSegment takes the first from the other end.
 */
#include "KestrowCore/Store/SQLiteSessionStore.h"

namespace kestrow {

namespace {

// Compared with `<>` in the queries, which in SQL also leaves out a row whose availability is
// NULL.
constexpr const char* transcriptDeleted = "transcript_deleted";

// The rows of the key's thread (the key's own row, and the rows sharing its machine and
// non-NULL conversation id) that still have a live transcript.
constexpr const char* threadRows =
    "FROM sessions\n"
    "WHERE (session_key = ? OR (conversation_id IS NOT NULL AND (machine, conversation_id) = "
    "(SELECT machine, conversation_id FROM sessions WHERE session_key = ?)))\n"
    "AND transcript_path IS NOT NULL AND availability <> ?";

}  // namespace

std::optional<std::filesystem::path> SQLiteSessionStore::transcriptPath(const SessionKey& key) const {
    const auto path = read([&](DatabaseConnection& db) {
        return db.fetchText(
            "SELECT transcript_path FROM sessions\n"
            "WHERE session_key = ? AND transcript_path IS NOT NULL AND availability <> ?",
            {key.rawValue(), transcriptDeleted});
    });
    if (!path) return std::nullopt;
    return std::filesystem::path(*path);
}

// Gives the thread's transcripts up to and including the key's own, oldest first: for segments A,
// B, C and key B, the result is A, B.
std::vector<SessionTranscript> SQLiteSessionStore::threadTranscripts(const SessionKey& key) const {
    static const std::string sql =
        std::string("SELECT session_key, transcript_path ") + threadRows + "\nORDER BY last_activity_at, session_key";
    return read([&](DatabaseConnection& db) {
        std::vector<SessionTranscript> transcripts;
        bool reachedKey = false;
        // The key is bound twice, once to match its own row and once for the subquery that finds
        // its machine and conversation.
        db.forEachRow(sql, {key.rawValue(), key.rawValue(), transcriptDeleted}, [&](const Row& row) {
            if (reachedKey) return;
            auto segment = SessionKey::fromRawValue(row.textView(0).value_or(""));
            if (!segment) return;
            reachedKey = *segment == key;
            transcripts.push_back(SessionTranscript{std::move(*segment), row.text(1).value_or("")});
        });
        // The key's own row was not met, because it is not stored or has no live transcript, so
        // the segments collected do not lead to it and are dropped.
        if (!reachedKey) transcripts.clear();
        return transcripts;
    });
}

// Falls back to the key's own session when the thread has no live transcript, when the key is
// already the newest, or when the newer segment cannot be read.
std::optional<SessionSummary> SQLiteSessionStore::newestSegment(const SessionKey& key) const {
    static const std::string sql =
        std::string("SELECT session_key ") + threadRows + "\nORDER BY last_activity_at DESC, session_key DESC\nLIMIT 1";
    const auto newest = read([&](DatabaseConnection& db) {
        return db.fetchText(sql, {key.rawValue(), key.rawValue(), transcriptDeleted});
    });
    if (newest) {
        const auto newer = SessionKey::fromRawValue(*newest);
        if (newer && *newer != key) {
            if (auto summary = readSession(*newer)) return summary;
        }
    }
    return readSession(key);
}

std::unordered_map<SessionKey, std::filesystem::path> SQLiteSessionStore::resumableTranscripts() const {
    // The condition "1" is true for every row, so only the tests for a live transcript remain.
    return resumableTranscripts("1", {});
}

std::unordered_map<SessionKey, std::filesystem::path> SQLiteSessionStore::resumableTranscripts(
    const ProviderInstance& instance) const {
    // A missing machine is bound as text and not as NULL, since `machine = NULL` matches no row.
    return resumableTranscripts("machine = ? AND provider = ?",
                                {instance.machine ? instance.machine->rawValue() : std::string(),
                                 toString(instance.provider)});
}

// The condition is spliced into the SQL text, so values belong in `arguments`, one for each `?`
// and in the same order.
std::unordered_map<SessionKey, std::filesystem::path> SQLiteSessionStore::resumableTranscripts(
    const std::string& condition, const StatementArguments& arguments) const {
    const std::string sql = "SELECT session_key, transcript_path FROM sessions\n"
                            "WHERE transcript_path IS NOT NULL AND availability <> ? AND " +
                            condition;
    // The deleted mark goes first because its placeholder stands before those of the condition.
    StatementArguments all{transcriptDeleted};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return read([&](DatabaseConnection& db) {
        std::unordered_map<SessionKey, std::filesystem::path> transcripts;
        db.forEachRow(sql, all, [&](const Row& row) {
            if (auto key = SessionKey::fromRawValue(row.textView(0).value_or(""))) {
                transcripts.insert_or_assign(std::move(*key), std::filesystem::path(row.text(1).value_or("")));
            }
        });
        return transcripts;
    });
}

void SQLiteSessionStore::markTranscriptsDeleted(const std::vector<SessionKey>& keys) {
    if (keys.empty()) return;
    write([&](DatabaseConnection& db) {
        for (const auto& key : keys) {
            // The row itself stays; only its path is cleared and its availability marked, so the
            // session can still be read without a transcript.
            db.execute("UPDATE sessions SET availability = ?, transcript_path = NULL\nWHERE session_key = ?",
                       {transcriptDeleted, key.rawValue()});
        }
    });
}

void SQLiteSessionStore::rebuildDerivedData() {
    database_.rebuildDerivedTables();
}

}  // namespace kestrow
