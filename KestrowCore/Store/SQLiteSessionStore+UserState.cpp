/*
 * Writes and reads the marks a user puts on a session: name, tags, pin, archive flag, last opening
 * and project override, held in `session_user` by session key. Setters work out and check their
 * value first, then change rows inside one write transaction. Names, tags and flags go to every
 * segment of the conversation, found by `threadKeys`, while an opening or a project override stays
 * on the one key. Name, tag and override changes, and a rebind that finds marks, also refresh the
 * search row of the keys they touch. A rebind merges one key's marks and project memberships onto
 * another's conversation, then clears the source.
 */
#include "KestrowBase/Json.h"
#include "KestrowBase/Text.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/PathKey.h"

#include <unordered_set>

namespace kestrow {

namespace {

// Names only the column it sets, as do the three statements below: a mark can be stored before any
// row exists for the key, and an existing row keeps its other marks.
constexpr const char* nameUpsert =
    "INSERT INTO session_user (session_key, user_name) VALUES (?, ?)\n"
    "ON CONFLICT(session_key) DO UPDATE SET user_name = excluded.user_name";
constexpr const char* tagsUpsert =
    "INSERT INTO session_user (session_key, tags) VALUES (?, ?)\n"
    "ON CONFLICT(session_key) DO UPDATE SET tags = excluded.tags";
constexpr const char* openedUpsert =
    "INSERT INTO session_user (session_key, last_opened_at) VALUES (?, ?)\n"
    "ON CONFLICT(session_key) DO UPDATE SET last_opened_at = excluded.last_opened_at";
constexpr const char* overrideUpsert =
    "INSERT INTO session_user (session_key, project_override) VALUES (?, ?)\n"
    "ON CONFLICT(session_key) DO UPDATE SET project_override = excluded.project_override";

// The merge of one key's marks onto another: `excluded` is the row being moved, `session_user`
// the target's own. The target keeps its theme; the mover's name, tags and override win.
constexpr const char* mergeUserRow =
    "INSERT INTO session_user (session_key, user_name, pinned, archived, tags, last_opened_at, project_override, "
    "theme_id)\n"
    "SELECT ?, user_name, pinned, archived, tags, last_opened_at, project_override, theme_id\n"
    "FROM session_user WHERE session_key = ?\n"
    "ON CONFLICT(session_key) DO UPDATE SET\n"
    "user_name = COALESCE(excluded.user_name, session_user.user_name),\n"
    "pinned = MAX(excluded.pinned, session_user.pinned),\n"
    "archived = MAX(excluded.archived, session_user.archived),\n"
    "tags = CASE WHEN excluded.tags = '[]' THEN session_user.tags ELSE excluded.tags END,\n"
    "last_opened_at = MAX(\n"
    "COALESCE(excluded.last_opened_at, session_user.last_opened_at),\n"
    "COALESCE(session_user.last_opened_at, excluded.last_opened_at)\n"
    "),\n"
    "project_override = COALESCE(excluded.project_override, session_user.project_override),\n"
    "theme_id = COALESCE(session_user.theme_id, excluded.theme_id)";

// Copies one row per project. Where the target is already in the project, the moved row's values
// replace its own, even with NULL.
constexpr const char* copyMemberships =
    "INSERT INTO user_project_members (project_id, session_key, member, since, rule_included_at)\n"
    "SELECT project_id, ?, member, since, rule_included_at FROM user_project_members WHERE session_key = ?\n"
    "ON CONFLICT(project_id, session_key) DO UPDATE SET\n"
    "member = excluded.member, since = excluded.since, rule_included_at = excluded.rule_included_at";

// No name, an empty one and one of blanks only all give the empty value, which clears the name; "
// Ada " is stored as "Ada".
DatabaseValue nameValue(const std::optional<std::string>& name) {
    if (!name) return {};
    std::string trimmed = text::trimmed(*name);
    if (trimmed.empty()) return {};
    return trimmed;
}

// Trimmed, blanks dropped, and of tags that differ only in letter case the first spelling kept.
std::string tagsText(const std::vector<std::string>& tags) {
    Json kept = Json::array();
    std::unordered_set<std::string> seen;
    for (const auto& tag : tags) {
        // The stored list is JSON text, which holds only UTF-8.
        if (!text::isValidUtf8(tag)) throw KestrowError::store("a tag is not valid UTF-8 text");
        std::string trimmed = text::trimmed(tag);
        // The folded text serves only for comparison, so " Work", "work", "" and "Home" leave
        // "Work" and "Home", in the order given.
        if (trimmed.empty() || !seen.insert(text::caseFolded(trimmed)).second) continue;
        kept.push_back(std::move(trimmed));
    }
    // An empty list must come out as exactly `[]`, the text `mergeUserRow` compares with to tell
    // that the moved row has no tags.
    return json::compactText(kept);
}

}  // namespace

// The key itself is returned even if it has no session row or no conversation, so callers always
// have at least one key to write. Comparing the machine too keeps equal conversation ids on two
// machines apart; local sessions store an empty text there rather than NULL, so they still match
// one another.
std::vector<std::string> SQLiteSessionStore::threadKeys(const SessionKey& key, DatabaseConnection& db) {
    std::vector<std::string> keys{key.rawValue()};
    db.forEachRow(
        "SELECT session_key FROM sessions\n"
        "WHERE conversation_id IS NOT NULL\n"
        "AND (machine, conversation_id) = (SELECT machine, conversation_id FROM sessions WHERE session_key = ?)\n"
        "ORDER BY session_key",
        {key.rawValue()}, [&](const Row& row) {
            auto other = row.text(0);
            if (other && *other != key.rawValue()) keys.push_back(std::move(*other));
        });
    return keys;
}

void SQLiteSessionStore::refreshSearchRowOf(const std::string& key, DatabaseConnection& db) {
    const auto parsed = SessionKey::fromRawValue(key);
    // Marks may sit under a key that doesn't parse or has no session row; there is then no search
    // row to refresh, and the write still stands.
    if (!parsed) return;
    if (const auto id = sessionID(*parsed, db)) refreshMetaSearchRow(*id, db);
}

void SQLiteSessionStore::acrossThread(const SessionKey& key, DatabaseConnection& db,
                                      const std::function<void(const std::string&)>& body) {
    // The keys are all collected before the first write, so `body` never changes tables under a
    // running query. Each refresh comes after its key's write, on the same connection.
    for (const auto& threadKey : threadKeys(key, db)) {
        body(threadKey);
        refreshSearchRowOf(threadKey, db);
    }
}

std::optional<SessionUserMarks> SQLiteSessionStore::userMarks(const SessionKey& key) const {
    return read([&](DatabaseConnection& db) {
        std::optional<SessionUserMarks> marks;
        // Nothing is returned only when the key has no row; a row without a name still gives
        // marks. Reading the one key is enough for a conversation's name and pin, as their setters
        // write every segment.
        db.withFirstRow("SELECT user_name, pinned FROM session_user WHERE session_key = ?", {key.rawValue()},
                        [&](const Row& row) { marks = SessionUserMarks{row.text(0), row.flag(1).value_or(false)}; });
        return marks;
    });
}

void SQLiteSessionStore::setUserName(const std::optional<std::string>& name, const SessionKey& key) {
    const DatabaseValue value = nameValue(name);
    write([&](DatabaseConnection& db) {
        acrossThread(key, db, [&](const std::string& threadKey) { db.execute(nameUpsert, {threadKey, value}); });
    });
}

void SQLiteSessionStore::setPinned(bool pinned, const SessionKey& key) {
    setFlag("pinned", pinned, {key});
}

void SQLiteSessionStore::setArchived(bool archived, const SessionKey& key) {
    setFlag("archived", archived, {key});
}

void SQLiteSessionStore::setArchived(bool archived, const std::vector<SessionKey>& keys) {
    // An empty list opens no transaction.
    if (keys.empty()) return;
    setFlag("archived", archived, keys);
}

void SQLiteSessionStore::setPinned(bool pinned, const std::vector<SessionKey>& keys) {
    if (keys.empty()) return;
    setFlag("pinned", pinned, keys);
}

void SQLiteSessionStore::setFlag(std::string_view column, bool value, const std::vector<SessionKey>& keys) {
    const std::string name(column);  // only "pinned" or "archived", never outside text
    // A column name can't be bound as a parameter, so it is joined into the text; the key and
    // value are still bound.
    const std::string sql = "INSERT INTO session_user (session_key, " + name + ") VALUES (?, ?)\n" +
                            "ON CONFLICT(session_key) DO UPDATE SET " + name + " = excluded." + name;
    write([&](DatabaseConnection& db) {
        std::unordered_set<std::string> written;
        for (const auto& key : keys) {
            for (const auto& threadKey : threadKeys(key, db)) {
                // Keys of one conversation expand to the same segments: given A and B of a thread
                // A, B, the first pass writes both and the second writes nothing.
                if (written.insert(threadKey).second) db.execute(sql, {threadKey, value});
            }
        }
    });
}

void SQLiteSessionStore::setTags(const std::vector<std::string>& tags, const SessionKey& key) {
    // Runs before the transaction, so a tag that is refused throws with nothing written.
    const std::string value = tagsText(tags);
    write([&](DatabaseConnection& db) {
        acrossThread(key, db, [&](const std::string& threadKey) { db.execute(tagsUpsert, {threadKey, value}); });
    });
}

void SQLiteSessionStore::recordOpened(const SessionKey& key, Date at) {
    // Replaces the stored time even when `at` is earlier.
    write([&](DatabaseConnection& db) { db.execute(openedUpsert, {key.rawValue(), at}); });
}

bool SQLiteSessionStore::hasOpenedAnySession() const {
    return read([](DatabaseConnection& db) {
        return db.fetchInt64("SELECT EXISTS (SELECT 1 FROM session_user WHERE last_opened_at IS NOT NULL)")
                   .value_or(0) != 0;
    });
}

void SQLiteSessionStore::setProjectOverride(const std::optional<std::filesystem::path>& folder,
                                            const SessionKey& key) {
    DatabaseValue value;
    if (folder) {
        // For a session on another machine the override holds the machine along with the folder,
        // since the path alone would not tell whose folder it is. With no folder the value stays
        // empty and clears the override.
        if (const auto machine = key.machine()) {
            value = ProjectKey(machine, ProjectKey::canonicalOnAnotherMachine(folder->string())).rawValue();
        } else {
            value = pathKey(*folder);
        }
    }
    write([&](DatabaseConnection& db) {
        db.execute(overrideUpsert, {key.rawValue(), value});
        refreshSearchRowOf(key.rawValue(), db);
    });
}

void SQLiteSessionStore::rebind(const SessionKey& from, const SessionKey& to) {
    // Needed for more than speed: merging a row onto itself and then clearing the source would
    // lose the marks.
    if (from.rawValue() == to.rawValue()) return;
    write([&](DatabaseConnection& db) {
        // Comes before the check below, which returns early for a session that has memberships but
        // no marks.
        rebindProjects(from.rawValue(), to, db);
        if (!db.fetchInt64("SELECT 1 FROM session_user WHERE session_key = ?", {from.rawValue()})) return;
        for (const auto& threadKey : threadKeys(to, db)) {
            // Flags merge by MAX, so a pin on either side survives. SQLite's two-argument MAX is
            // NULL if either side is, hence the crossed COALESCEs for the opening time: 100 and
            // NULL become MAX(100, 100) = 100.
            db.execute(mergeUserRow, {threadKey, from.rawValue()});
            refreshSearchRowOf(threadKey, db);
        }
        // A row that carries a theme stays, with only its theme.
        db.execute("DELETE FROM session_user WHERE session_key = ? AND theme_id IS NULL", {from.rawValue()});
        // Reaches a row only if its theme kept it from the delete. The values set are those the
        // merge reads as absent, so rebinding this key again would not override a target's marks.
        db.execute(
            "UPDATE session_user\n"
            "SET user_name = NULL, pinned = 0, archived = 0, tags = '[]', last_opened_at = NULL,\n"
            "project_override = NULL\n"
            "WHERE session_key = ?",
            {from.rawValue()});
    });
}

void SQLiteSessionStore::rebindProjects(const std::string& from, const SessionKey& to, DatabaseConnection& db) {
    const auto any = db.fetchInt64("SELECT EXISTS (SELECT 1 FROM user_project_members WHERE session_key = ?)", {from});
    if (any.value_or(0) == 0) return;
    // Every segment copies from the source rows, so they may be deleted only after the loop.
    for (const auto& threadKey : threadKeys(to, db)) db.execute(copyMemberships, {threadKey, from});
    db.execute("DELETE FROM user_project_members WHERE session_key = ?", {from});
}

}  // namespace kestrow
