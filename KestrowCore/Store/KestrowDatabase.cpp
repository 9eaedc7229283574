#include "KestrowCore/Store/KestrowDatabase.h"

#include "KestrowCore/System/PrivateFiles.h"

#include "KestrowBase/Text.h"
#include "KestrowBase/Uuid.h"
#include "KestrowCore/Store/DatabaseError.h"
#include "KestrowCore/Store/DatabasePool.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/UserProject.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

namespace kestrow {

namespace {

constexpr std::string_view dropDerivedTables = R"(
DROP TRIGGER IF EXISTS session_queries_after_insert;
DROP TRIGGER IF EXISTS session_queries_after_delete;
DROP TRIGGER IF EXISTS session_queries_after_update;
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

constexpr std::string_view createDerivedTables = R"(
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
    conversation_id TEXT
);
CREATE INDEX sessions_on_last_activity ON sessions(last_activity_at DESC);
CREATE INDEX sessions_on_project ON sessions(project_id);
CREATE INDEX sessions_on_conversation ON sessions(machine, conversation_id) WHERE conversation_id IS NOT NULL;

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

CREATE TRIGGER session_queries_after_insert AFTER INSERT ON session_queries BEGIN
    INSERT INTO queries_fts(rowid, text_folded) VALUES (new.id, new.text_folded);
END;
CREATE TRIGGER session_queries_after_delete AFTER DELETE ON session_queries BEGIN
    INSERT INTO queries_fts(queries_fts, rowid, text_folded) VALUES ('delete', old.id, old.text_folded);
END;
CREATE TRIGGER session_queries_after_update AFTER UPDATE ON session_queries BEGIN
    INSERT INTO queries_fts(queries_fts, rowid, text_folded) VALUES ('delete', old.id, old.text_folded);
    INSERT INTO queries_fts(rowid, text_folded) VALUES (new.id, new.text_folded);
END;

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

constexpr std::string_view createFirstDurableTables = R"(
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

constexpr std::string_view createThemes = R"(
CREATE TABLE themes (
    id TEXT PRIMARY KEY NOT NULL,
    json TEXT NOT NULL,
    created_at DATETIME NOT NULL
);
ALTER TABLE session_user ADD COLUMN theme_id TEXT;
ALTER TABLE project_user ADD COLUMN theme_id TEXT;
)";

constexpr std::string_view createMachines = R"(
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

constexpr std::string_view createUserProjects = R"(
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

constexpr std::string_view createRemoteControlNames = R"(
CREATE TABLE remote_control_names (
    machine TEXT NOT NULL DEFAULT '',
    conversation_id TEXT NOT NULL,
    name TEXT NOT NULL,
    named_at REAL NOT NULL,
    PRIMARY KEY (machine, conversation_id)
);
)";

std::optional<MachineID> machineOfText(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return MachineID::fromRawValue(text);
}

// The canonical key of a folder path on a machine, or on this computer without one.
ProjectKey canonicalKey(const std::optional<MachineID>& machine, std::string_view path) {
    if (machine) return ProjectKey(machine, ProjectKey::canonicalOnAnotherMachine(path));
    return ProjectKey(std::nullopt, ProjectKey::canonical(std::filesystem::path(path)));
}

std::string fallbackProjectName(const ProjectKey& key) {
    std::string last = std::filesystem::path(key.path()).filename().string();
    return last.empty() ? key.path() : last;
}

std::string uniqueName(const std::string& name, std::set<std::string>& used) {
    std::string candidate = name;
    for (int suffix = 2; used.count(text::caseFolded(candidate)); ++suffix) {
        candidate = name + " " + std::to_string(suffix);
    }
    used.insert(text::caseFolded(candidate));
    return candidate;
}

std::string lowercaseUuidText() {
    std::string id = Uuid::random().text();
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
    return id;
}

void projectKeyFunction(sqlite3_context* context, int /*argumentCount*/, sqlite3_value** arguments) {
    sqlite3_value* value = arguments[0];
    std::string_view text;
    switch (sqlite3_value_type(value)) {
    case SQLITE_TEXT:
        text = std::string_view(reinterpret_cast<const char*>(sqlite3_value_text(value)),
                                static_cast<std::size_t>(sqlite3_value_bytes(value)));
        break;
    case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(sqlite3_value_blob(value));
        text = std::string_view(data ? data : "", static_cast<std::size_t>(sqlite3_value_bytes(value)));
        if (!text::isValidUtf8(text)) {
            sqlite3_result_null(context);
            return;
        }
        break;
    }
    default:
        sqlite3_result_null(context);
        return;
    }
    const auto key = KestrowDatabase::canonicalProjectKey(text);
    if (!key) {
        sqlite3_result_null(context);
        return;
    }
    sqlite3_result_text64(context, key->data(), key->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void requireTrigramTokenizer(DatabaseWriter& writer) {
    try {
        writer.writeWithoutTransaction([](DatabaseConnection& connection) {
            connection.executeScript(
                "CREATE VIRTUAL TABLE temp.kestrow_trigram_probe USING fts5(probe, tokenize='trigram');"
                "DROP TABLE temp.kestrow_trigram_probe;");
        });
    } catch (const DatabaseError& error) {
        throw KestrowError::store("the installed SQLite lacks FTS5 full-text search with the trigram tokenizer (" +
                                  error.message() + ")");
    }
}

DatabaseMigrator makeMigrator() {
    const auto script = [](std::string_view sql) {
        return [sql](DatabaseConnection& connection) { connection.executeScript(sql); };
    };
    const auto rebuild = [](DatabaseConnection& connection) { KestrowDatabase::rebuildDerivedTables(connection); };
    DatabaseMigrator migrator;
    migrator.registerMigration("v1.durable", script(createFirstDurableTables));
    migrator.registerMigration("v1.derived", rebuild);
    migrator.registerMigration("v2.derived", rebuild);
    migrator.registerMigration("v3.derived", rebuild);
    migrator.registerMigration("v4.derived", rebuild);
    migrator.registerMigration("v5.derived", rebuild);
    migrator.registerMigration("v2.durable", script(createThemes));
    migrator.registerMigration("v6.derived", rebuild);
    migrator.registerMigration("v7.derived", rebuild);
    migrator.registerMigration("v3.durable", script(createMachines));
    migrator.registerMigration("v8.derived", rebuild);
    migrator.registerMigration("v4.durable", &KestrowDatabase::addUserProjects);
    migrator.registerMigration("v5.durable", script(createRemoteControlNames));
    migrator.registerMigration("v9.derived", rebuild);
    migrator.registerMigration("v10.derived", rebuild);
    migrator.registerMigration("v11.derived", rebuild);
    return migrator;
}

}  // namespace

const std::array<std::string_view, 9>& KestrowDatabase::derivedTableNames() {
    static const std::array<std::string_view, 9> names{"projects",        "sessions",         "ingest_sources",
                                                       "session_queries", "queries_fts",      "meta_fts",
                                                       "provider_state",  "deferred_queries", "session_artifacts"};
    return names;
}

const std::array<std::string_view, 8>& KestrowDatabase::durableTableNames() {
    static const std::array<std::string_view, 8> names{
        "session_user",  "project_user",         "ui_state",             "machines",
        "user_projects", "user_project_folders", "user_project_members", "remote_control_names"};
    return names;
}

DatabaseConfiguration KestrowDatabase::configuration() {
    DatabaseConfiguration configuration;
    configuration.prepareDatabase = &KestrowDatabase::registerProjectKeyFunction;
    return configuration;
}

const DatabaseMigrator& KestrowDatabase::migrator() {
    static const DatabaseMigrator migrator = makeMigrator();
    return migrator;
}

KestrowDatabase KestrowDatabase::open(const std::filesystem::path& file) {
    try {
        // Every prompt is in it: 0600 before SQLite creates it, which gives its -wal and -shm
        // files the same mode.
        PrivateFiles::makeFile(file);
        for (const char* companion : {"-wal", "-shm"}) PrivateFiles::tightenFile(file.string() + companion);
        auto pool = std::make_shared<DatabasePool>(file.string(), configuration());
        requireTrigramTokenizer(*pool);
        migrator().migrate(*pool);
        return KestrowDatabase(std::move(pool));
    } catch (const KestrowError&) {
        throw;
    } catch (const std::exception& error) {
        throw KestrowError::store(error.what());
    }
}

KestrowDatabase KestrowDatabase::inMemory() {
    auto queue = std::make_shared<DatabaseQueue>(":memory:", configuration());
    requireTrigramTokenizer(*queue);
    migrator().migrate(*queue);
    return KestrowDatabase(std::move(queue));
}

void KestrowDatabase::rebuildDerivedTables() const {
    writer_->write([](DatabaseConnection& connection) { rebuildDerivedTables(connection); });
}

void KestrowDatabase::rebuildDerivedTables(DatabaseConnection& connection) {
    connection.executeScript(dropDerivedTables);
    connection.executeScript(createDerivedTables);
}

void KestrowDatabase::registerProjectKeyFunction(DatabaseConnection& connection) {
    const int code = sqlite3_create_function_v2(connection.handle(), "kestrow_project_key", 1, SQLITE_UTF8, nullptr,
                                                &projectKeyFunction, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
        throw DatabaseError(code, "could not register kestrow_project_key: " +
                                      std::string(sqlite3_errmsg(connection.handle())));
    }
}

std::optional<std::string> KestrowDatabase::canonicalProjectKey(std::string_view rawValue) {
    const auto key = ProjectKey::fromRawValue(rawValue);
    if (!key) return std::nullopt;
    return canonicalKey(key->machine(), key->path()).rawValue();
}

void KestrowDatabase::addUserProjects(DatabaseConnection& connection) {
    connection.executeScript(createUserProjects);

    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> favorites;
    connection.forEachRow("SELECT path, theme_id FROM project_user WHERE favorite = 1 ORDER BY path", {},
                          [&](const Row& row) { favorites.emplace_back(row.text(0), row.text(1)); });
    if (favorites.empty()) return;

    std::map<std::string, std::string> projectNames;
    connection.forEachRow("SELECT machine, path, name FROM projects", {}, [&](const Row& row) {
        const auto path = row.text(1);
        const auto name = row.text(2);
        if (!path || !name) return;
        const auto machine = machineOfText(row.textView(0).value_or(""));
        projectNames[canonicalKey(machine, *path).rawValue()] = *name;
    });

    const Date now = std::chrono::system_clock::now();
    std::set<std::string> usedNames;
    int converted = 0;
    for (const auto& [path, themeID] : favorites) {
        const auto key = path ? ProjectKey::fromRawValue(*path) : std::nullopt;
        if (!key) continue;
        std::optional<std::string> name;
        if (const auto found = projectNames.find(key->rawValue()); found != projectNames.end()) {
            name = UserProject::normalizedName(found->second);
        }
        const std::string chosen = uniqueName(name.value_or(fallbackProjectName(*key)), usedNames);
        const std::string id = lowercaseUuidText();
        connection.execute("INSERT INTO user_projects (id, name, created_at, theme_id) VALUES (?, ?, ?, ?)",
                           {id, chosen, now, themeID});
        connection.execute(
            "INSERT INTO user_project_folders (project_id, machine, folder, included_at) VALUES (?, ?, ?, ?)",
            {id, key->machine() ? key->machine()->rawValue() : std::string(), key->rawValue(),
             ProjectFolderRule::includesExisting});
        ++converted;
    }
    if (converted > 0) {
        connection.execute("INSERT OR REPLACE INTO ui_state (key, json) VALUES (?, ?)",
                           {favoritesBecameProjectsKey, std::to_string(converted)});
    }
}

}  // namespace kestrow
