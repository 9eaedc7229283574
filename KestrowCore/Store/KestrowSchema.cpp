#include "KestrowCore/Store/KestrowSchema.h"

namespace kestrow {

namespace {

constexpr std::string_view derivedTables = R"(
CREATE TABLE projects (
    id INTEGER PRIMARY KEY,
    machine TEXT NOT NULL DEFAULT '',
    path TEXT NOT NULL,
    name TEXT NOT NULL,
    repo_root TEXT,
    git_dir TEXT,
    common_git_dir TEXT,
    last_activity_at DATETIME,
    missing INTEGER NOT NULL DEFAULT 0,
    UNIQUE(machine, path)
);
CREATE INDEX projects_on_common_git_dir ON projects(common_git_dir);

CREATE TABLE sessions (
    id INTEGER PRIMARY KEY,
    session_key TEXT NOT NULL UNIQUE,
    machine TEXT NOT NULL DEFAULT '',
    provider TEXT NOT NULL,
    provider_session_id TEXT,
    project_id INTEGER REFERENCES projects(id) ON DELETE SET NULL,
    cwd TEXT,
    project_dir TEXT,
    transcript_path TEXT,
    provider_title TEXT,
    inferred_title TEXT,
    git_branch TEXT,
    created_at DATETIME,
    last_activity_at DATETIME NOT NULL,
    first_query TEXT,
    last_query TEXT,
    query_source TEXT,
    origin TEXT NOT NULL,
    availability TEXT NOT NULL,
    conversation_id TEXT,
    listed INTEGER NOT NULL DEFAULT 0,
    listed_head INTEGER NOT NULL DEFAULT 0,
    listed_segments INTEGER,
    listed_earlier TEXT,
    thread_pinned INTEGER,
    thread_user_name TEXT,
    thread_tags TEXT,
    memberships TEXT,
    listed_pinned INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX sessions_on_last_activity ON sessions(last_activity_at DESC, session_key);
CREATE INDEX sessions_listed_on_last_activity ON sessions(last_activity_at DESC, session_key) WHERE listed_head = 1;
CREATE INDEX sessions_listed_on_pin_and_activity ON sessions(listed_pinned DESC, last_activity_at DESC, session_key)
    WHERE listed_head = 1;
CREATE INDEX sessions_on_project ON sessions(project_id);
CREATE INDEX sessions_on_conversation ON sessions(machine, conversation_id) WHERE conversation_id IS NOT NULL;
CREATE INDEX sessions_with_memberships ON sessions(last_activity_at DESC, session_key) WHERE memberships IS NOT NULL;

CREATE TABLE provider_state (
    instance TEXT PRIMARY KEY NOT NULL,
    cursor BLOB,
    updated_at DATETIME NOT NULL
);

CREATE TABLE ingest_sources (
    source_key TEXT PRIMARY KEY NOT NULL,
    instance TEXT NOT NULL,
    kind TEXT NOT NULL,
    path TEXT NOT NULL,
    cursor BLOB,
    updated_at DATETIME NOT NULL
);

CREATE TABLE session_queries (
    id INTEGER PRIMARY KEY,
    session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    seq INTEGER NOT NULL,
    text TEXT NOT NULL,
    text_folded TEXT NOT NULL,
    ts DATETIME
);
CREATE UNIQUE INDEX session_queries_on_session_seq ON session_queries(session_id, seq);
CREATE INDEX session_queries_on_time ON session_queries(ts);
CREATE INDEX session_queries_on_session_time ON session_queries(session_id, ts);

CREATE TABLE deferred_queries (
    id INTEGER PRIMARY KEY,
    source_key TEXT NOT NULL,
    source_kind TEXT NOT NULL,
    session_key TEXT NOT NULL,
    mode TEXT NOT NULL,
    seq INTEGER NOT NULL,
    text TEXT NOT NULL,
    text_folded TEXT NOT NULL,
    ts DATETIME,
    deferred_at DATETIME NOT NULL
);
CREATE INDEX deferred_queries_on_session ON deferred_queries(session_key);
CREATE INDEX deferred_queries_on_pair ON deferred_queries(source_key, session_key);

CREATE VIRTUAL TABLE queries_fts USING fts5(
    text_folded,
    content='session_queries',
    content_rowid='id',
    tokenize='trigram'
);

CREATE TABLE query_grams (
    gram TEXT PRIMARY KEY NOT NULL
) WITHOUT ROWID;

CREATE TABLE prompt_words (
    word TEXT PRIMARY KEY NOT NULL,
    prompts INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX prompt_words_frequent ON prompt_words(word, prompts) WHERE prompts > 1000;

CREATE VIRTUAL TABLE meta_fts USING fts5(
    display_name,
    project_name,
    project_path,
    repo_name,
    branch,
    cwd,
    tokenize='unicode61 remove_diacritics 2',
    prefix='2 3 4'
);

CREATE TABLE session_artifacts (
    session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    url TEXT NOT NULL,
    title TEXT NOT NULL,
    published_at DATETIME,
    opened INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (session_id, url)
);
)";

// The collapse of one thread (machine, conversation id given as SQL expressions): the head
// first, then its count and earlier titles. The subqueries read only columns these statements
// leave alone, so the rows they update do not change what later rows see.
std::string collapseThread(const std::string& machine, const std::string& conversation, const std::string& also = "") {
    const std::string thread = "machine = " + machine + " AND conversation_id = " + conversation + also;
    const std::string segments = "FROM sessions h WHERE h.machine = " + machine + " AND h.conversation_id = " +
                                 conversation + " AND h.listed = 1";
    return "UPDATE sessions SET listed_head = (id IS (SELECT h.id " + segments +
           " ORDER BY h.last_activity_at || char(31) || h.session_key DESC LIMIT 1))\n  WHERE " + thread +
           ";\n"
           "  UPDATE sessions SET listed_segments = (SELECT COUNT(*) " +
           segments +
           "),\n"
           "    listed_earlier = (SELECT group_concat(title, char(31)) FROM (SELECT h.provider_title AS title " +
           segments +
           " AND h.id <> sessions.id AND h.provider_title IS NOT NULL AND TRIM(h.provider_title) <> ''"
           " ORDER BY h.created_at, h.session_key))\n  WHERE " +
           thread + " AND listed_head = 1;\n";
}

// A session outside any thread stands for itself.
std::string collapseSingle(const std::string& id) {
    return "UPDATE sessions SET listed_head = listed, listed_segments = 1, listed_earlier = NULL\n  WHERE id = " + id +
           " AND conversation_id IS NULL;\n";
}

std::string relist(const std::string& rows) {
    return "UPDATE sessions SET listed = " + KestrowSchema::listedExpression() + "\n  WHERE " + rows + ";\n";
}

// Everything a change to the session (given by its key, as SQL) asks of the collapse.
std::string recollapseSessionOfKey(const std::string& key) {
    const auto column = [&](const std::string& name) {
        return "(SELECT " + name + " FROM sessions WHERE session_key = " + key + ")";
    };
    return "  " + relist("session_key = " + key) + "  " + collapseSingle(column("id")) + "  " +
           collapseThread(column("machine"), column("conversation_id"));
}

// The user state of one thread (machine, conversation id given as SQL expressions) that
// session_user gives, written on each of its segments: the greatest pin, the newest segment's
// non-null name, the newest segment's tags that are not "[]" (else the newest segment's). The
// subqueries name no column of the updated row, so each runs once.
std::string threadUserState(const std::string& machine, const std::string& conversation) {
    const std::string segments = "FROM sessions s2 JOIN session_user u2 ON u2.session_key = s2.session_key "
                                 "WHERE s2.machine = " +
                                 machine + " AND s2.conversation_id = " + conversation;
    return "    thread_pinned = (SELECT MAX(u2.pinned) " + segments +
           "),\n"
           "    thread_user_name = (SELECT u2.user_name " +
           segments +
           " AND u2.user_name IS NOT NULL ORDER BY s2.last_activity_at DESC, s2.session_key DESC LIMIT 1),\n"
           "    thread_tags = (SELECT u2.tags " +
           segments + " ORDER BY COALESCE(u2.tags, '[]') = '[]', s2.last_activity_at DESC, s2.session_key DESC LIMIT 1)";
}

// The memberships of one thread: per user project the latest row of any segment, kept when it
// is a membership (entries of since, char(30) and project id, joined by char(31)).
std::string threadMemberships(const std::string& machine, const std::string& conversation) {
    return "    memberships = (SELECT group_concat(since || char(30) || project_id, char(31)) FROM ("
           "SELECT m.project_id AS project_id, m.member AS member, m.since AS since, "
           "ROW_NUMBER() OVER (PARTITION BY m.project_id ORDER BY m.since DESC, m.session_key DESC) AS rn "
           "FROM sessions s2 JOIN user_project_members m ON m.session_key = s2.session_key "
           "WHERE s2.machine = " +
           machine + " AND s2.conversation_id = " + conversation + ") WHERE rn = 1 AND member = 1)";
}

// `assignments` written on every segment of one thread.
std::string updateThread(const std::string& machine, const std::string& conversation, const std::string& assignments,
                         const std::string& also = "") {
    return "UPDATE sessions SET\n" + assignments + "\n  WHERE machine = " + machine +
           " AND conversation_id = " + conversation + also + ";\n";
}

std::string threadState(const std::string& machine, const std::string& conversation, const std::string& also = "") {
    return updateThread(machine, conversation,
                        threadUserState(machine, conversation) + ",\n" + threadMemberships(machine, conversation), also);
}

// A session outside any thread is its own thread of one: no thread user state (its own is read
// from its user row), and its own memberships, of the same encoding.
std::string ownMemberships() {
    return "(SELECT group_concat(m.since || char(30) || m.project_id, char(31)) FROM user_project_members m "
           "WHERE m.session_key = sessions.session_key AND m.member = 1)";
}

std::string singleMemberships(const std::string& rows) {
    return "UPDATE sessions SET memberships = " + ownMemberships() + "\n  WHERE " + rows +
           " AND conversation_id IS NULL;\n";
}

std::string singleState(const std::string& rows) {
    return "UPDATE sessions SET thread_pinned = NULL, thread_user_name = NULL, thread_tags = NULL, memberships = " +
           ownMemberships() + "\n  WHERE " + rows + " AND conversation_id IS NULL;\n";
}

// The state of the thread, or of the single session, of the session whose key is given (as
// SQL): `part` gives the assignments of a thread's machine and conversation id.
using ThreadPart = std::string (*)(const std::string&, const std::string&);
std::string threadPartOfKey(ThreadPart part, const std::string& key) {
    const std::string machine = "(SELECT machine FROM sessions WHERE session_key = " + key + ")";
    const std::string conversation = "(SELECT conversation_id FROM sessions WHERE session_key = " + key + ")";
    return "  " + updateThread(machine, conversation, part(machine, conversation));
}

// Triggers that keep one part of the thread state in step with one durable table; `single` is
// what a change asks of a session outside any thread, given the rows of a key (or nothing).
std::string threadStateTriggersOn(const std::string& table, const std::string& columns, const std::string& name,
                                  ThreadPart part, std::string (*single)(const std::string&)) {
    const auto ofKey = [&](const std::string& key) {
        return threadPartOfKey(part, key) + (single ? "  " + single("session_key = " + key) : std::string());
    };
    return "CREATE TRIGGER " + table + "_" + name + "_after_insert AFTER INSERT ON " + table + " BEGIN\n" +
           ofKey("new.session_key") + "END;\n" + "CREATE TRIGGER " + table + "_" + name +
           "_after_update AFTER UPDATE OF " + columns + " ON " + table + " BEGIN\n" + ofKey("new.session_key") +
           ofKey("old.session_key") + "END;\n" + "CREATE TRIGGER " + table + "_" + name +
           "_after_delete AFTER DELETE ON " + table + " BEGIN\n" + ofKey("old.session_key") + "END;\n";
}

// A session that moves (a new key, machine or conversation id) is recomputed in the thread it
// joins and the one it leaves; once outside any thread it holds its own state again.
std::string threadStateTriggers() {
    const std::string moved = "(old.session_key IS NOT new.session_key OR old.machine IS NOT new.machine "
                              "OR old.conversation_id IS NOT new.conversation_id)";
    std::string text =
        "CREATE TRIGGER sessions_thread_state_after_update AFTER UPDATE OF session_key, machine, conversation_id, "
        "last_activity_at ON sessions\nWHEN " +
        moved + " OR old.last_activity_at IS NOT new.last_activity_at BEGIN\n  " +
        threadState("new.machine", "new.conversation_id") + "  " +
        threadState("old.machine", "old.conversation_id",
                    " AND (old.machine IS NOT new.machine OR old.conversation_id IS NOT new.conversation_id)") +
        "  " + singleState("id = new.id AND " + moved) + "END;\n";
    return text + threadStateTriggersOn("session_user", "session_key, pinned, user_name, tags", "thread_state",
                                        &threadUserState, nullptr);
}

// The pin a listing orders by, of the sessions `rows` selects: the session's own or its thread's.
std::string repin(const std::string& rows) {
    return "UPDATE sessions SET listed_pinned = MAX(COALESCE((SELECT u.pinned FROM session_user u WHERE u.session_key = "
           "sessions.session_key), 0), COALESCE(sessions.thread_pinned, 0))\n  WHERE " +
           rows + ";\n";
}

// A session's own pin lives in session_user and its thread's in thread_pinned (kept by the thread
// state triggers, whose updates fire the first trigger here); whichever changes, the pin on the
// session row follows.
std::string pinTriggers() {
    return "CREATE TRIGGER sessions_pin_after_insert AFTER INSERT ON sessions BEGIN\n  " + repin("id = new.id") +
           "END;\n"
           "CREATE TRIGGER sessions_pin_after_update AFTER UPDATE OF session_key, thread_pinned ON sessions BEGIN\n  " +
           repin("id = new.id") +
           "END;\n"
           "CREATE TRIGGER session_user_pin_after_insert AFTER INSERT ON session_user BEGIN\n  " +
           repin("session_key = new.session_key") +
           "END;\n"
           "CREATE TRIGGER session_user_pin_after_update AFTER UPDATE OF session_key, pinned ON session_user BEGIN\n  " +
           repin("session_key = new.session_key") + "  " + repin("session_key = old.session_key") +
           "END;\n"
           "CREATE TRIGGER session_user_pin_after_delete AFTER DELETE ON session_user BEGIN\n  " +
           repin("session_key = old.session_key") + "END;\n";
}

std::string collapseTriggers() {
    const std::string sessionInputs =
        "session_key, machine, conversation_id, origin, availability, first_query, last_activity_at, created_at, "
        "provider_title";
    const std::string sessionChanged =
        "old.session_key IS NOT new.session_key OR old.machine IS NOT new.machine OR old.conversation_id IS NOT "
        "new.conversation_id OR old.origin IS NOT new.origin OR old.availability IS NOT new.availability OR "
        "old.first_query IS NOT new.first_query OR old.last_activity_at IS NOT new.last_activity_at OR "
        "old.created_at IS NOT new.created_at OR old.provider_title IS NOT new.provider_title";
    const std::string movedThread = " AND (old.machine IS NOT new.machine OR old.conversation_id IS NOT new.conversation_id)";
    // Memberships outlive the derived tables, so a session found again after a rebuild can be a
    // member already; only then is its new row written again.
    const std::string memberedBeforeFound =
        "id = new.id AND EXISTS (SELECT 1 FROM user_project_members m WHERE m.session_key = new.session_key)";
    return "CREATE TRIGGER sessions_collapse_after_insert AFTER INSERT ON sessions BEGIN\n  " +
           relist("id = new.id") + "  " + collapseSingle("new.id") + "  " +
           collapseThread("new.machine", "new.conversation_id") + "  " +
           threadState("new.machine", "new.conversation_id") + "  " + singleMemberships(memberedBeforeFound) +
           "END;\n"
           "CREATE TRIGGER sessions_collapse_after_update AFTER UPDATE OF " +
           sessionInputs + " ON sessions\nWHEN " + sessionChanged + " BEGIN\n  " + relist("id = new.id") + "  " +
           collapseSingle("new.id") + "  " + collapseThread("new.machine", "new.conversation_id") + "  " +
           collapseThread("old.machine", "old.conversation_id", movedThread) +
           "END;\n"
           "CREATE TRIGGER sessions_collapse_after_delete AFTER DELETE ON sessions BEGIN\n  " +
           collapseThread("old.machine", "old.conversation_id") + "  " +
           threadState("old.machine", "old.conversation_id") +
           "END;\n"
           "CREATE TRIGGER session_user_collapse_after_insert AFTER INSERT ON session_user BEGIN\n" +
           recollapseSessionOfKey("new.session_key") +
           "END;\n"
           "CREATE TRIGGER session_user_collapse_after_update AFTER UPDATE OF session_key, archived, project_override "
           "ON session_user\nWHEN old.session_key IS NOT new.session_key OR old.archived IS NOT new.archived OR "
           "old.project_override IS NOT new.project_override BEGIN\n" +
           recollapseSessionOfKey("new.session_key") + recollapseSessionOfKey("old.session_key") +
           "END;\n"
           "CREATE TRIGGER session_user_collapse_after_delete AFTER DELETE ON session_user BEGIN\n" +
           recollapseSessionOfKey("old.session_key") + "END;\n";
}

}  // namespace

std::string_view KestrowSchema::dropDerivedTables() {
    static constexpr std::string_view text = R"(
DROP TRIGGER IF EXISTS session_queries_after_insert;
DROP TRIGGER IF EXISTS session_queries_after_delete;
DROP TRIGGER IF EXISTS session_queries_after_update;
DROP TRIGGER IF EXISTS sessions_collapse_after_insert;
DROP TRIGGER IF EXISTS sessions_collapse_after_update;
DROP TRIGGER IF EXISTS sessions_collapse_after_delete;
DROP TRIGGER IF EXISTS session_user_collapse_after_insert;
DROP TRIGGER IF EXISTS session_user_collapse_after_update;
DROP TRIGGER IF EXISTS session_user_collapse_after_delete;
DROP TRIGGER IF EXISTS sessions_pin_after_insert;
DROP TRIGGER IF EXISTS sessions_pin_after_update;
DROP TRIGGER IF EXISTS session_user_pin_after_insert;
DROP TRIGGER IF EXISTS session_user_pin_after_update;
DROP TRIGGER IF EXISTS session_user_pin_after_delete;
DROP TRIGGER IF EXISTS sessions_thread_state_after_update;
DROP TRIGGER IF EXISTS session_user_thread_state_after_insert;
DROP TRIGGER IF EXISTS session_user_thread_state_after_update;
DROP TRIGGER IF EXISTS session_user_thread_state_after_delete;
DROP TRIGGER IF EXISTS user_project_members_thread_state_after_insert;
DROP TRIGGER IF EXISTS user_project_members_thread_state_after_update;
DROP TRIGGER IF EXISTS user_project_members_thread_state_after_delete;
DROP TRIGGER IF EXISTS user_project_members_memberships_after_insert;
DROP TRIGGER IF EXISTS user_project_members_memberships_after_update;
DROP TRIGGER IF EXISTS user_project_members_memberships_after_delete;
DROP TABLE IF EXISTS query_grams;
DROP TABLE IF EXISTS prompt_words;
DROP TABLE IF EXISTS meta_fts;
DROP TABLE IF EXISTS queries_fts;
DROP TABLE IF EXISTS deferred_queries;
DROP TABLE IF EXISTS session_artifacts;
DROP TABLE IF EXISTS session_queries;
DROP TABLE IF EXISTS provider_state;
DROP TABLE IF EXISTS ingest_sources;
DROP TABLE IF EXISTS sessions;
DROP TABLE IF EXISTS projects;
)";
    return text;
}

const std::string& KestrowSchema::createDerivedTables() {
    static const std::string text = std::string(derivedTables) + std::string(setPromptIndexMerging()) +
                                    collapseTriggers() + threadStateTriggers() + pinTriggers();
    return text;
}

const std::string& KestrowSchema::createMembershipTriggers() {
    static const std::string text = threadStateTriggersOn("user_project_members", "session_key, project_id, member, since",
                                                          "memberships", &threadMemberships, &singleMemberships);
    return text;
}

// The user row is looked up only for a session whose folder is missing, for the override that
// lists it, so that a statement reading no user column (the search's walk of every session)
// needs no join for it.
std::string KestrowSchema::listingVisibilityRuleOn(std::string_view row) {
    const std::string s(row);
    return s + ".origin <> 'automated'\n"
               "AND (" + s + ".availability = 'ok'\n"
               "  OR (" + s + ".availability = 'folder_missing' AND EXISTS (\n"
               "    SELECT 1 FROM session_user o WHERE o.session_key = " + s + ".session_key AND o.project_override IS NOT NULL)))\n"
               "AND " + s + ".first_query IS NOT NULL";
}

const std::string& KestrowSchema::listedExpression() {
    static const std::string text = "(" + listingVisibilityRuleOn("sessions") +
                                    "\nAND NOT EXISTS (SELECT 1 FROM session_user u WHERE u.session_key = sessions.session_key"
                                    " AND COALESCE(u.archived, 0) <> 0))";
    return text;
}

std::string_view KestrowSchema::createFirstDurableTables() {
    static constexpr std::string_view text = R"(
CREATE TABLE session_user (
    session_key TEXT PRIMARY KEY NOT NULL,
    user_name TEXT,
    pinned INTEGER NOT NULL DEFAULT 0,
    archived INTEGER NOT NULL DEFAULT 0,
    tags TEXT NOT NULL DEFAULT '[]',
    last_opened_at DATETIME,
    project_override TEXT
);
CREATE TABLE project_user (
    path TEXT PRIMARY KEY NOT NULL,
    favorite INTEGER NOT NULL DEFAULT 0,
    display_name_override TEXT,
    group_override TEXT
);
CREATE TABLE ui_state (
    key TEXT PRIMARY KEY NOT NULL,
    json TEXT NOT NULL
);
)";
    return text;
}

std::string_view KestrowSchema::createThemes() {
    static constexpr std::string_view text = R"(
CREATE TABLE themes (
    id TEXT PRIMARY KEY NOT NULL,
    json TEXT NOT NULL,
    created_at DATETIME NOT NULL
);
ALTER TABLE session_user ADD COLUMN theme_id TEXT;
ALTER TABLE project_user ADD COLUMN theme_id TEXT;
)";
    return text;
}

std::string_view KestrowSchema::createMachines() {
    static constexpr std::string_view text = R"(
CREATE TABLE machines (
    id TEXT PRIMARY KEY NOT NULL,
    identity TEXT NOT NULL,
    name TEXT NOT NULL,
    destination TEXT NOT NULL,
    icon TEXT NOT NULL,
    auto_connect INTEGER NOT NULL DEFAULT 1,
    executables TEXT,
    added_at REAL NOT NULL
);
)";
    return text;
}

std::string_view KestrowSchema::createUserProjects() {
    static constexpr std::string_view text = R"(
CREATE TABLE user_projects (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    created_at DATETIME NOT NULL,
    archived_at DATETIME,
    folds_older INTEGER NOT NULL DEFAULT 1,
    theme_id TEXT,
    last_folder TEXT
);
CREATE UNIQUE INDEX user_projects_on_name ON user_projects(name COLLATE NOCASE);
CREATE TABLE user_project_folders (
    project_id TEXT NOT NULL REFERENCES user_projects(id) ON DELETE CASCADE,
    machine TEXT NOT NULL DEFAULT '',
    folder TEXT NOT NULL,
    common_git_dir TEXT,
    included_at DATETIME NOT NULL,
    PRIMARY KEY (project_id, folder)
);
CREATE TABLE user_project_members (
    project_id TEXT NOT NULL REFERENCES user_projects(id) ON DELETE CASCADE,
    session_key TEXT NOT NULL,
    member INTEGER NOT NULL,
    since DATETIME NOT NULL,
    rule_included_at DATETIME,
    PRIMARY KEY (project_id, session_key)
);
CREATE INDEX user_project_members_on_session ON user_project_members(session_key);
)";
    return text;
}

// Two folder rows can name one folder once canonical paths change (a link moved, a folder
// renamed): the latest theme written then wins, so every write is numbered.
std::string_view KestrowSchema::addFolderThemeWriteOrder() {
    static constexpr std::string_view text = R"(
ALTER TABLE project_user ADD COLUMN theme_written INTEGER NOT NULL DEFAULT 0;
)";
    return text;
}

// The prompts by time, newest first, for the quarter hours a listing of a few sessions needs
// (SQLiteSessionStore+Activity.cpp): made in place on a file that lacks it, its rows kept.
std::string_view KestrowSchema::addPromptTimeIndex() {
    static constexpr std::string_view text = R"(
CREATE INDEX IF NOT EXISTS session_queries_on_time ON session_queries(ts);
)";
    return text;
}

// Each session's prompts by time, so a thread's last prompt is read from the index alone, without
// a table row a prompt (SQLiteSessionStore::lastPrompts): made in place, its rows kept.
std::string_view KestrowSchema::addPromptSessionTimeIndex() {
    static constexpr std::string_view text = R"(
CREATE INDEX IF NOT EXISTS session_queries_on_session_time ON session_queries(session_id, ts);
)";
    return text;
}

// How many prompts hold each word, which a search reads instead of counting the prompts of a word
// found in many (SearchQuery::matchCounts); made in place and filled from the prompts kept.
std::string_view KestrowSchema::addPromptWords() {
    static constexpr std::string_view text = R"(
CREATE TABLE IF NOT EXISTS prompt_words (
    word TEXT PRIMARY KEY NOT NULL,
    prompts INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS prompt_words_frequent ON prompt_words(word, prompts) WHERE prompts > 1000;
)";
    return text;
}

// A first indexing adds the prompts of a home in a few dozen transactions, each a segment of the
// trigram index; merging four at a time rewrote those segments so often that it cost about a
// fifth of the index's writing. Eight at a time leaves about as many segments as building the
// index at once does, and searches read them as fast. A setting of the index, kept in its
// configuration table, not a row: made in place on a file that lacks it.
std::string_view KestrowSchema::setPromptIndexMerging() {
    static constexpr std::string_view text = R"(
INSERT INTO queries_fts (queries_fts, rank) VALUES ('automerge', 8);
)";
    return text;
}

std::string_view KestrowSchema::createRemoteControlNames() {
    static constexpr std::string_view text = R"(
CREATE TABLE remote_control_names (
    machine TEXT NOT NULL DEFAULT '',
    conversation_id TEXT NOT NULL,
    name TEXT NOT NULL,
    named_at REAL NOT NULL,
    PRIMARY KEY (machine, conversation_id)
);
)";
    return text;
}

}  // namespace kestrow
