/*
 * Opens the database, brings its schema up to date and registers the SQL functions its statements
 * use. A file is opened in a fixed order: file mode, connections, tokenizer probe, check for a
 * newer version, then migrations. Derived tables can be dropped and made again by a rebuild, while
 * durable tables are kept across it. The project key function and the conversion of favourites
 * into user projects bring folder paths to the same canonical form, so that keys from different
 * tables can be compared.
 */
#include "KestrowCore/Store/KestrowDatabase.h"

#include "KestrowCore/System/PrivateFiles.h"
#include "KestrowCore/System/SystemError.h"

#include "KestrowBase/Text.h"
#include "KestrowBase/Uuid.h"
#include "KestrowCore/Store/DatabaseError.h"
#include "KestrowCore/Store/DatabaseCleanClose.h"
#include "KestrowCore/Store/DatabaseDamageReports.h"
#include "KestrowCore/Store/DatabasePool.h"
#include "KestrowCore/Store/DatabaseProblem.h"
#include "KestrowCore/Store/KestrowSchema.h"
#include "KestrowCore/Store/PromptRank.h"
#include "KestrowCore/Store/SearchIndexWrites.h"
#include "KestrowCore/Store/SearchQuery.h"
#include "KestrowModel/AgentCommand.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/UserProject.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <set>

namespace kestrow {

namespace {

// Empty text stands for this computer, which has no machine identifier; addUserProjects writes the
// same empty text for it.
std::optional<MachineID> machineOfText(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return MachineID::fromRawValue(text);
}

// The canonical key of a folder path on a machine, or on this computer without one.
ProjectKey canonicalKey(const std::optional<MachineID>& machine, std::string_view path) {
    if (machine) return ProjectKey(machine, ProjectKey::canonicalOnAnotherMachine(path));
    return ProjectKey(std::nullopt, ProjectKey::canonical(std::filesystem::path(path)));
}

// "/home/work/site" gives "site". A path with no last part, such as "/", is used whole, so the
// name does not come out empty.
std::string fallbackProjectName(const ProjectKey& key) {
    std::string last = std::filesystem::path(key.path()).filename().string();
    return last.empty() ? key.path() : last;
}

// Names are compared without regard to case, but keep their own spelling. With "Site" taken,
// "site" becomes "site 2", and a further "SITE" finds both taken and becomes "SITE 3". The chosen
// name is added to `used`, so one set must serve the whole batch.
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
    // The character goes through unsigned char because std::tolower is undefined for negative
    // values.
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
    return id;
}

// Body of kestrow_project_key(value): the canonical key as text. Numbers, NULL, blobs that are not
// UTF-8 and texts that do not parse as a key give NULL rather than an error, so one odd row does
// not stop a statement.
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
        // SQLite returns a null pointer for an empty blob, so an empty text stands in for it.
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
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once; `key` is gone when this function
    // returns.
    sqlite3_result_text64(context, key->data(), key->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// kestrow_agent_command(text): isAgentCommand over all of the value's bytes, past any NUL where
// SQL's own text functions stop; NULL for NULL.
void agentCommandFunction(sqlite3_context* context, int /*argumentCount*/, sqlite3_value** arguments) {
    sqlite3_value* value = arguments[0];
    if (sqlite3_value_type(value) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    // SQLite turns a number or blob into text here. If it has no text to give, the value is judged
    // as an empty prompt.
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    const std::string_view prompt = text ? std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value)))
                                         : std::string_view();
    sqlite3_result_int(context, isAgentCommand(prompt) ? 1 : 0);
}

// Tries the tokenizer by making and dropping a table that uses it, so that a lacking SQLite is
// reported in plain words before any migration starts. The temp schema keeps the probe out of the
// database file.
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

// Lists the schema's whole history in the order it must run. Identifiers already recorded in
// databases must stay in the list: isFromNewerVersion takes any recorded name missing here for a
// newer version's, and a renamed migration would run again. New steps go at the end. The clock is
// held by reference, so it must outlive the migrator if the bodies are to run.
DatabaseMigrator makeMigrator(const WallClock& clock) {
    const auto script = [](std::string_view sql) {
        // The body holds only a view of the SQL, whose text must live as long as the migrator.
        return [sql](DatabaseConnection& connection) { connection.executeScript(sql); };
    };
    // One body serves every rebuild and makes the tables as the schema describes them now. A new
    // identifier is what makes existing databases run it again: one that stopped at v14.derived
    // still runs v15.derived, while one that has v15.derived does not.
    const auto rebuild = [](DatabaseConnection& connection) { KestrowDatabase::rebuildDerivedTables(connection); };
    DatabaseMigrator migrator;
    migrator.registerMigration("v1.durable", script(KestrowSchema::createFirstDurableTables()));
    migrator.registerRebuild("v1.derived", rebuild);
    migrator.registerRebuild("v2.derived", rebuild);
    migrator.registerRebuild("v3.derived", rebuild);
    migrator.registerRebuild("v4.derived", rebuild);
    migrator.registerRebuild("v5.derived", rebuild);
    migrator.registerMigration("v2.durable", script(KestrowSchema::createThemes()));
    migrator.registerRebuild("v6.derived", rebuild);
    migrator.registerRebuild("v7.derived", rebuild);
    migrator.registerMigration("v3.durable", script(KestrowSchema::createMachines()));
    migrator.registerRebuild("v8.derived", rebuild);
    // In a new file the earlier rebuilds are passed over, so there is no projects table yet. The
    // body copes because it returns before reading that table when there are no favourites.
    migrator.registerMigration("v4.durable", [&clock](DatabaseConnection& connection) {
        KestrowDatabase::addUserProjects(connection, clock);
    });
    migrator.registerMigration("v5.durable", script(KestrowSchema::createRemoteControlNames()));
    migrator.registerRebuild("v9.derived", rebuild);
    migrator.registerRebuild("v10.derived", rebuild);
    migrator.registerRebuild("v11.derived", rebuild);
    migrator.registerRebuild("v12.derived", rebuild);
    migrator.registerMigration("v6.durable", script(KestrowSchema::addFolderThemeWriteOrder()));
    migrator.registerRebuild("v13.derived", rebuild);
    migrator.registerRebuild("v14.derived", rebuild);
    migrator.registerRebuild("v15.derived", rebuild);  // titles and last prompts pass over agents' commands
    // From here on the steps are plain migrations that work on the derived tables as they stand,
    // without dropping them. A new file runs them as well, after the last rebuild.
    migrator.registerMigration("v16.derived", script(KestrowSchema::addPromptTimeIndex()));
    migrator.registerMigration("v17.derived", script(KestrowSchema::addPromptSessionTimeIndex()));
    // The table is made first and then filled from the prompts already stored, in the same
    // transaction, so it is never committed without its counts.
    migrator.registerMigration("v18.derived", [](DatabaseConnection& connection) {
        connection.executeScript(KestrowSchema::addPromptWords());
        SearchIndexWrites::recountPromptWords(connection);
    });
    migrator.registerMigration("v19.derived", script(KestrowSchema::setPromptIndexMerging()));
    migrator.registerMigration("v20.derived", [](DatabaseConnection& connection) {
        SearchIndexWrites::foldStoredNULsAsSpaces(connection);
    });
    migrator.registerMigration("v21.derived", [](DatabaseConnection& connection) {
        SearchIndexWrites::foldStoredTextsWithoutBidirectionalControls(connection);
    });
    return migrator;
}

}  // namespace

// The array's size is part of its type, so a name added here needs a higher count in the
// declaration too. A count set too high would leave empty names at the end.
const std::array<std::string_view, 11>& KestrowDatabase::derivedTableNames() {
    static const std::array<std::string_view, 11> names{
        "projects",       "sessions",         "ingest_sources",    "session_queries",   "queries_fts", "meta_fts",
        "provider_state", "deferred_queries", "session_artifacts", "query_grams",       "prompt_words"};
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
    // The list activity reads again only the sessions that commits changed (ListActivityCache).
    configuration.tableWithTrackedRows = "sessions";
    configuration.prepareDatabase = [](DatabaseConnection& connection) {
        registerProjectKeyFunction(connection);
        registerAgentCommandFunction(connection);
        SearchQuery::registerContainsFunction(connection);
        SearchQuery::registerWalkFunction(connection);
        PromptRank::registerFunction(connection);
        // No mapped file: a read that follows another connection's commit unmaps all of it,
        // and faulting the pages back in (with the unmapping's cross-processor flushes) cost
        // the list's refetch more than reading them. The cache holds a listing's pages (the
        // sessions, their user rows and memberships) between commits.
        connection.execute("PRAGMA mmap_size = 0");
        // A negative size is in KiB: 16384 KiB is 16 MiB, for each connection.
        connection.execute("PRAGMA cache_size = -16384");
    };
    return configuration;
}

DatabaseMigrator KestrowDatabase::migrator(const WallClock& clock) {
    return makeMigrator(clock);
}

KestrowDatabase KestrowDatabase::open(const std::filesystem::path& file, const WallClock& clock) {
    try {
        // Every prompt is in it: 0600 before SQLite creates it, which gives its -wal and -shm
        // files the same mode.
        PrivateFiles::makeFile(file);
        // SQLite passes the mode on only to companions it creates itself; ones left from an
        // earlier run are handled here.
        for (const char* companion : {"-wal", "-shm"}) PrivateFiles::tightenFile(file.string() + companion);
        // Read before the first connection opens, so damage reported during the opening also falls
        // after this mark.
        const std::uint64_t damageBefore = DatabaseDamageReports::count();
        auto pool = std::make_unique<DatabasePool>(file.string(), configuration());
        requireTrigramTokenizer(*pool);
        // Its tables are not the ones this build reads: every statement would fail on them.
        if (pool->read([](DatabaseConnection& connection) { return isFromNewerVersion(connection); })) {
            Log::store.error("the database records a migration this version does not know");
            throw KestrowError::store(DatabaseProblem::of(DatabaseProblem::Kind::newer).reason);
        }
        // Must follow the check above, so that a file from a newer version is refused before its
        // tables are changed.
        migrator(clock).migrate(*pool);
        // Once the last copy lets go, every connection is closed and the log copied in: the next
        // start need not read every page of a file that has not changed since.
        auto closing = [file, damageBefore](DatabasePool* closed) {
            delete closed;
            DatabaseCleanClose::note(file, damageBefore);
        };
        // If the shared pointer cannot be built it calls `closing` on the pool, so the released
        // pointer is not leaked.
        return KestrowDatabase(std::shared_ptr<DatabasePool>(pool.release(), closing));
    } catch (const KestrowError&) {
        // Errors already worded for the person go on as they are, ahead of the handlers that log
        // and reword.
        throw;
    } catch (const SystemError& error) {
        Log::store.error("the database could not be opened: {}", Private{std::string(error.what())});
        // A full disk gets its own text, because the person can act on it and try again.
        if (error.code() == ENOSPC) throw KestrowError::store(DatabaseProblem::of(DatabaseProblem::Kind::full).reason);
        throw KestrowError::store(shownReason(error));
    } catch (const std::exception& error) {
        Log::store.error("the database could not be opened: {}", Private{std::string(error.what())});
        throw KestrowError::store(shownReason(error));
    }
}

// True as soon as one recorded identifier is not in this build's list. A database that records
// "v22.derived" while the list ends at "v21.derived" is newer. One that merely lacks the last few
// is older, and migrate() brings it up to date.
bool KestrowDatabase::isFromNewerVersion(DatabaseConnection& connection) {
    // The clock is a temporary that ends with this statement, so only the identifiers may be used,
    // not the bodies.
    const DatabaseMigrator known = migrator(SystemWallClock());
    const std::vector<std::string>& identifiers = known.identifiers();
    for (const std::string& applied : DatabaseMigrator::appliedIdentifiers(connection)) {
        if (std::find(identifiers.begin(), identifiers.end(), applied) == identifiers.end()) return true;
    }
    return false;
}

KestrowDatabase KestrowDatabase::inMemory(const WallClock& clock) {
    // One connection serves everything, since each connection to ":memory:" would get a separate
    // empty database.
    auto queue = std::make_shared<DatabaseQueue>(":memory:", configuration());
    requireTrigramTokenizer(*queue);
    migrator(clock).migrate(*queue);
    return KestrowDatabase(std::move(queue));
}

// One write transaction covers the drop and the remake, so pool readers see either the old tables
// or the new ones, never a gap. The old rows are not carried over.
void KestrowDatabase::rebuildDerivedTables() const {
    writer_->write([](DatabaseConnection& connection) { rebuildDerivedTables(connection); });
}

// For callers already inside a transaction, such as the migrations; it opens none itself.
void KestrowDatabase::rebuildDerivedTables(DatabaseConnection& connection) {
    connection.executeScript(KestrowSchema::dropDerivedTables());
    connection.executeScript(KestrowSchema::createDerivedTables());
    // Rebuilds that come before v4.durable run without the membership table, so its triggers are
    // left out then. A later rebuild finds the table and makes them.
    if (connection.fetchInt64("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'user_project_members'")) {
        connection.executeScript(KestrowSchema::createMembershipTriggers());
    }
}

// Not marked deterministic, unlike kestrow_agent_command, so SQLite refuses this function in an
// index expression or a partial index.
void KestrowDatabase::registerProjectKeyFunction(DatabaseConnection& connection) {
    const int code = sqlite3_create_function_v2(connection.handle(), "kestrow_project_key", 1, SQLITE_UTF8, nullptr,
                                                &projectKeyFunction, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
        throw DatabaseError(code, "could not register kestrow_project_key: " +
                                      std::string(sqlite3_errmsg(connection.handle())));
    }
}

// SQLITE_DETERMINISTIC promises the same answer for the same text, which lets SQLite reuse results
// and accept the function in indexes. Changing what isAgentCommand accepts does not update values
// already stored.
void KestrowDatabase::registerAgentCommandFunction(DatabaseConnection& connection) {
    const int code = sqlite3_create_function_v2(connection.handle(), "kestrow_agent_command", 1,
                                                SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &agentCommandFunction,
                                                nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
        throw DatabaseError(code, "could not register kestrow_agent_command: " +
                                      std::string(sqlite3_errmsg(connection.handle())));
    }
}

// Takes a raw key apart, brings its path to canonical form by the rule for its machine and joins
// it again. Text that is not a key gives nullopt, which the SQL function turns into NULL.
std::optional<std::string> KestrowDatabase::canonicalProjectKey(std::string_view rawValue) {
    const auto key = ProjectKey::fromRawValue(rawValue);
    if (!key) return std::nullopt;
    return canonicalKey(key->machine(), key->path()).rawValue();
}

// Makes one user project, with one folder, from each favourite whose path parses as a key. It runs
// inside the migration's transaction, so a failure part way leaves neither the new tables nor some
// of the projects.
void KestrowDatabase::addUserProjects(DatabaseConnection& connection, const WallClock& clock) {
    connection.executeScript(KestrowSchema::createUserProjects());

    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> favorites;
    // Path order decides who keeps the plain name: with no stored names, "/a/site" becomes "site"
    // and "/b/site" becomes "site 2".
    connection.forEachRow("SELECT path, theme_id FROM project_user WHERE favorite = 1 ORDER BY path", {},
                          [&](const Row& row) { favorites.emplace_back(row.text(0), row.text(1)); });
    if (favorites.empty()) return;

    std::map<std::string, std::string> projectNames;
    connection.forEachRow("SELECT machine, path, name FROM projects", {}, [&](const Row& row) {
        const auto path = row.text(1);
        const auto name = row.text(2);
        // Rows without a path or a name are passed over, and their favourites fall back to the
        // folder's name.
        if (!path || !name) return;
        const auto machine = machineOfText(row.textView(0).value_or(""));
        // Stored under the canonical key, because the projects table holds machine and path apart
        // while a favourite holds one joined key. If two rows reach the same key, the one read
        // last gives the name.
        projectNames[canonicalKey(machine, *path).rawValue()] = *name;
    });

    // Read once, so all converted projects carry the same creation time.
    const Date now = clock.now();
    std::set<std::string> usedNames;
    int converted = 0;
    for (const auto& [path, themeID] : favorites) {
        const auto key = path ? ProjectKey::fromRawValue(*path) : std::nullopt;
        // A missing path or one that does not parse is skipped and not counted; the other
        // favourites are still converted.
        if (!key) continue;
        std::optional<std::string> name;
        if (const auto found = projectNames.find(key->rawValue()); found != projectNames.end()) {
            name = UserProject::normalizedName(found->second);
        }
        const std::string chosen = uniqueName(name.value_or(fallbackProjectName(*key)), usedNames);
        const std::string id = lowercaseUuidText();
        connection.execute("INSERT INTO user_projects (id, name, created_at, theme_id) VALUES (?, ?, ?, ?)",
                           {id, chosen, now, themeID});
        // Refers to the project by the id just inserted. The folder column takes the whole raw
        // key, not the bare path, while the machine is also written to its own column.
        connection.execute(
            "INSERT INTO user_project_folders (project_id, machine, folder, included_at) VALUES (?, ?, ?, ?)",
            {id, key->machine() ? key->machine()->rawValue() : std::string(), key->rawValue(),
             ProjectFolderRule::includesExisting});
        ++converted;
    }
    // Written only when something was converted, so the entry's presence means at least one
    // project was made. The count is stored as a JSON number: three projects give "3".
    if (converted > 0) {
        connection.execute("INSERT OR REPLACE INTO ui_state (key, json) VALUES (?, ?)",
                           {favoritesBecameProjectsKey, std::to_string(converted)});
    }
}

}  // namespace kestrow
