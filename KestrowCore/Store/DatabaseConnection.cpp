/*
 * Runs SQL on one SQLite handle and records what statements read and what transactions change.
 * Preparing a statement makes SQLite call authorize, which fills the footprint that willRun uses
 * later; running it makes SQLite call rowDidChange for changed rows. These records gather until
 * willCommit moves them into committing_, where takeCommittedChanges picks them up, or until a
 * rollback drops them. Single statements come from cache_ through lease, while executeScript
 * prepares its own.
 */
#include "KestrowCore/Store/DatabaseConnection.h"

#include "KestrowCore/Store/DatabaseError.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace kestrow {

namespace {

// SQL table names ignore case, so recorded names take this one form. The lambda takes an unsigned
// char because std::tolower is undefined for negative values.
std::string lowercased(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
    return result;
}

bool isInternalTable(std::string_view table) {
    return table.rfind("sqlite_", 0) == 0;
}

// SQLite counts every allocation of every connection under one process-wide mutex unless told
// not to; nothing here reads those counts, and with several lists read at once on their own
// connections that mutex made each wait for the others. It must be said before SQLite starts.
void configureSQLiteOnce() {
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
}

}  // namespace

// Names are compared exactly, so `region` must be lower-case like `tables`: with "projects"
// changed, a region holding "Projects" is not touched. After a schema change even an empty region
// is.
bool DatabaseChanges::touches(const std::set<std::string>& region) const {
    if (everything) return true;
    for (const auto& table : tables) {
        if (region.count(table)) return true;
    }
    return false;
}

// A cached statement handed out for one run; it is reset and given back at the end of the scope.
class DatabaseConnection::Lease {
public:
    Lease(CachedStatement* cached, std::unique_ptr<Statement> owned)
        : cached_(cached), owned_(std::move(owned)) {}
    // The source gives up its pointer, so its destructor does not reset the statement or mark it
    // free while the new lease still uses it.
    Lease(Lease&& other) noexcept : cached_(std::exchange(other.cached_, nullptr)), owned_(std::move(other.owned_)) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
        if (cached_) {
            cached_->statement->reset();
            cached_->inUse = false;
        }
    }
    Statement& operator*() const { return cached_ ? *cached_->statement : *owned_; }
    Statement* operator->() const { return &**this; }

private:
    CachedStatement* cached_;
    std::unique_ptr<Statement> owned_;
};

DatabaseConnection::DatabaseConnection(const std::string& path, Role role, const DatabaseConfiguration& configuration)
    : role_(role), tableWithTrackedRows_(configuration.tableWithTrackedRows) {
    configureSQLiteOnce();
    // Without SQLite's own mutex on the handle, two threads must not use this connection at once.
    // SQLITE_OPEN_URI lets a path that begins with "file:" be read as a URI.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
    const int code = sqlite3_open_v2(path.c_str(), &handle_, flags, nullptr);
    if (code != SQLITE_OK) {
        std::string message = handle_ ? sqlite3_errmsg(handle_) : sqlite3_errstr(code);
        const int extended = handle_ ? sqlite3_extended_errcode(handle_) : code;
        sqlite3_close_v2(handle_);
        handle_ = nullptr;
        throw DatabaseError(extended, message + " (" + path + ")", {}, path);
    }
    sqlite3_extended_result_codes(handle_, 1);
    sqlite3_busy_timeout(handle_, configuration.busyTimeoutMilliseconds);
    // The hooks come before the first statement, so that what prepareDatabase runs is watched as
    // well. SQLite keeps `this`, so the object must keep its address.
    sqlite3_set_authorizer(handle_, &DatabaseConnection::authorize, this);
    sqlite3_update_hook(handle_, &DatabaseConnection::rowDidChange, this);
    sqlite3_commit_hook(handle_, &DatabaseConnection::willCommit, this);
    sqlite3_rollback_hook(handle_, &DatabaseConnection::didRollBack, this);
    try {
        execute(configuration.foreignKeysEnabled ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
        if (configuration.prepareDatabase) configuration.prepareDatabase(*this);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the handle is closed here, after
        // the cached statements are gone.
        cache_.clear();
        sqlite3_close_v2(handle_);
        throw;
    }
}

DatabaseConnection::~DatabaseConnection() {
    cache_.clear();
    sqlite3_close_v2(handle_);
}

std::unique_ptr<Statement> DatabaseConnection::prepare(std::string_view sql, std::string_view* tail) {
    StatementFootprint footprint;
    preparing_ = &footprint;
    // A drop that failed to prepare may have left this set; the next DELETE would then pass with
    // the truncate optimisation on, and its rows would go unreported.
    droppingTable_ = false;
    sqlite3_stmt* handle = nullptr;
    const char* end = nullptr;
    const int code = sqlite3_prepare_v3(handle_, sql.data(), static_cast<int>(sql.size()),
                                        tail ? 0 : SQLITE_PREPARE_PERSISTENT, &handle, &end);
    preparing_ = nullptr;
    if (code != SQLITE_OK) {
        throw DatabaseError(sqlite3_extended_errcode(handle_), sqlite3_errmsg(handle_), std::string(sql),
                            databaseFileOf(handle_));
    }
    std::string_view text = sql;
    if (tail) {
        // For "BEGIN; COMMIT" `end` stands after the semicolon, so `used` is 6, the statement's
        // text is "BEGIN;" and the tail is " COMMIT".
        const auto used = static_cast<std::size_t>(end - sql.data());
        text = sql.substr(0, used);
        *tail = sql.substr(used);
    }
    return std::make_unique<Statement>(handle_, text, std::move(footprint), handle);
}

// Prepares on the first use of a text; if that throws, nothing has entered the cache. The lease
// points into the map, whose elements keep their address when others are added, so a row's body
// may run further statements.
DatabaseConnection::Lease DatabaseConnection::lease(std::string_view sql) {
    auto found = cache_.find(sql);
    if (found == cache_.end()) {
        found = cache_.emplace(std::string(sql), CachedStatement{prepare(sql), false}).first;
    }
    if (found->second.inUse) return Lease(nullptr, prepare(sql));  // the same text runs nested
    found->second.inUse = true;
    return Lease(&found->second, nullptr);
}

void DatabaseConnection::willRun(const Statement& statement) {
    if (trackedRegion_) {
        trackedRegion_->insert(statement.footprint().readTables.begin(), statement.footprint().readTables.end());
    }
    // Set before the first step: outside a transaction the statement commits within its own step,
    // and willCommit must find the flag already there.
    if (statement.footprint().changesSchema) schemaChanged_ = true;
}

void DatabaseConnection::runToEnd(Statement& statement) {
    willRun(statement);
    while (statement.step()) {
    }
}

void DatabaseConnection::execute(std::string_view sql, const StatementArguments& arguments) {
    auto statement = lease(sql);
    statement->bind(arguments);
    runToEnd(*statement);
}

void DatabaseConnection::executeScript(std::string_view sql) {
    std::string_view remaining = sql;
    while (true) {
        const auto start = remaining.find_first_not_of(" \t\r\n;");
        if (start == std::string_view::npos) return;
        remaining.remove_prefix(start);
        // Each statement is prepared only after the one before has run, since it may name a table
        // that one created. `remaining` can be both argument and tail because prepare takes its
        // own copy of the view.
        auto statement = prepare(remaining, &remaining);
        if (!statement->handle()) continue;  // only a comment was left
        runToEnd(*statement);
    }
}

void DatabaseConnection::forEachRow(std::string_view sql, const StatementArguments& arguments,
                                    const std::function<void(const Row&)>& body) {
    forEachRowWhile(sql, arguments, [&](const Row& row) {
        body(row);
        return true;
    });
}

void DatabaseConnection::forEachRowWhile(std::string_view sql, const StatementArguments& arguments,
                                         const std::function<bool(const Row&)>& body) {
    auto statement = lease(sql);
    statement->bind(arguments);
    willRun(*statement);
    // One Row serves the whole loop and shows whichever row the statement stands on, so `body`
    // must not keep it past its call.
    const Row row(*statement);
    while (statement->step() && body(row)) {
    }
}

// Takes a single step; the lease then resets the statement, which drops the remaining rows and
// ends the read, also when `body` throws.
bool DatabaseConnection::withFirstRow(std::string_view sql, const StatementArguments& arguments,
                                      const std::function<void(const Row&)>& body) {
    auto statement = lease(sql);
    statement->bind(arguments);
    willRun(*statement);
    if (!statement->step()) return false;
    body(Row(*statement));
    return true;
}

std::optional<std::int64_t> DatabaseConnection::fetchInt64(std::string_view sql, const StatementArguments& arguments) {
    std::optional<std::int64_t> value;
    withFirstRow(sql, arguments, [&](const Row& row) { value = row.int64(0); });
    return value;
}

std::optional<std::string> DatabaseConnection::fetchText(std::string_view sql, const StatementArguments& arguments) {
    std::optional<std::string> value;
    withFirstRow(sql, arguments, [&](const Row& row) { value = row.text(0); });
    return value;
}

std::optional<Bytes> DatabaseConnection::fetchBlob(std::string_view sql, const StatementArguments& arguments) {
    std::optional<Bytes> value;
    withFirstRow(sql, arguments, [&](const Row& row) { value = row.blob(0); });
    return value;
}

std::int64_t DatabaseConnection::lastInsertedRowID() const {
    return sqlite3_last_insert_rowid(handle_);
}

int DatabaseConnection::changesCount() const {
    return sqlite3_changes(handle_);
}

bool DatabaseConnection::isInsideTransaction() const {
    return sqlite3_get_autocommit(handle_) == 0;
}

// IMMEDIATE takes the write lock at once, so a wait for another writer happens here and not at the
// first write.
void DatabaseConnection::beginTransaction(bool immediate) {
    execute(immediate ? "BEGIN IMMEDIATE TRANSACTION" : "BEGIN DEFERRED TRANSACTION");
}

void DatabaseConnection::commit() {
    execute("COMMIT TRANSACTION");
}

void DatabaseConnection::rollback() noexcept {
    if (!isInsideTransaction()) return;  // SQLite may already have rolled back (a full disk, for example)
    try {
        execute("ROLLBACK TRANSACTION");
    } catch (...) {
    }
    // A COMMIT that failed may already have moved its changes into committing_, where they must
    // not stay to be reported as committed.
    discardChanges();
}

// Scopes nest like a stack: an inner one alone receives the tables until it ends and the outer
// region is put back, so they must end in reverse order.
DatabaseConnection::RegionTracking::RegionTracking(DatabaseConnection& connection, std::set<std::string>& region)
    : connection_(connection), previous_(std::exchange(connection.trackedRegion_, &region)) {}

DatabaseConnection::RegionTracking::~RegionTracking() {
    connection_.trackedRegion_ = previous_;
}

DatabaseConnection::Pausing::Pausing(DatabaseConnection& connection, std::function<void()> pause)
    : connection_(connection), pause_(std::move(pause)) {
    sqlite3_progress_handler(connection_.handle_, 1000, &Pausing::progress, this);
}

DatabaseConnection::Pausing::~Pausing() { sqlite3_progress_handler(connection_.handle_, 0, nullptr, nullptr); }

int DatabaseConnection::Pausing::progress(void* context) {
    static_cast<Pausing*>(context)->pause_();
    return 0;  // go on
}

DatabaseChanges DatabaseConnection::takeCommittedChanges() {
    DatabaseChanges changes = std::move(committing_);
    // Moving copies the flag `everything` without clearing it, so the record is assigned afresh;
    // otherwise one schema change would be reported again at each later call.
    committing_ = DatabaseChanges();
    // Clearing destroys the statements that leases point to, so no lease may be alive here.
    if (changes.everything) cache_.clear();  // column lists of cached statements may be stale now
    return changes;
}

void DatabaseConnection::discardChanges() {
    changedTables_.clear();
    changedRows_.clear();
    schemaChanged_ = false;
    committing_ = DatabaseChanges();
}

int DatabaseConnection::authorize(void* context, int action, const char* first, const char* /*second*/,
                                  const char* /*database*/, const char* /*trigger*/) {
    auto* connection = static_cast<DatabaseConnection*>(context);
    // Null when SQLite prepares a statement again by itself during a step, after a schema change;
    // the footprint from the first preparation then stands.
    StatementFootprint* footprint = connection->preparing_;
    switch (action) {
    case SQLITE_READ:
        if (footprint && first && !isInternalTable(first)) {
            std::string table = lowercased(first);
            auto& tables = footprint->readTables;
            if (std::find(tables.begin(), tables.end(), table) == tables.end()) tables.push_back(std::move(table));
        }
        return SQLITE_OK;
    case SQLITE_DELETE:
        // Ignoring a delete keeps it but turns off the truncate optimisation, which would
        // otherwise empty a table without telling the update hook. The check that DROP TABLE
        // makes right after its own must pass, or the drop would be skipped.
        if (std::exchange(connection->droppingTable_, false) || (first && isInternalTable(first))) return SQLITE_OK;
        return SQLITE_IGNORE;
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_VTABLE:
    case SQLITE_DROP_TEMP_TABLE:
        // Lets just the next SQLITE_DELETE check through, the one for the dropped table itself;
        // std::exchange then clears the flag.
        connection->droppingTable_ = true;
        if (footprint) footprint->changesSchema = true;
        return SQLITE_OK;
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_ALTER_TABLE:
    case SQLITE_CREATE_INDEX:
    case SQLITE_DROP_INDEX:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_DROP_VIEW:
        if (footprint) footprint->changesSchema = true;
        return SQLITE_OK;
    default:
        return SQLITE_OK;
    }
}

void DatabaseConnection::rowDidChange(void* context, int /*operation*/, const char* /*database*/, const char* table,
                                      long long rowID) {
    auto* connection = static_cast<DatabaseConnection*>(context);
    // Compared in the schema's own spelling, so the configuration must write the name as CREATE
    // TABLE did.
    if (!connection->tableWithTrackedRows_.empty() && connection->tableWithTrackedRows_ == table) {
        connection->changedRows_.insert(rowID);
    }
    auto& seen = connection->changedTables_;
    // A repeated table usually ends here on a pointer comparison, with no string made; the second
    // loop catches the same table under another pointer.
    for (const auto& entry : seen) {
        if (entry.first == table) return;
    }
    std::string name = lowercased(table);
    for (const auto& entry : seen) {
        if (entry.second == name) return;
    }
    seen.emplace_back(table, std::move(name));
}

int DatabaseConnection::willCommit(void* context) {
    auto* connection = static_cast<DatabaseConnection*>(context);
    DatabaseChanges& changes = connection->committing_;
    // Adds to the record instead of replacing it, so statements that commit by themselves gather
    // until the changes are taken: if one changes "projects" and the next "sessions", both names
    // are kept.
    changes.everything = changes.everything || connection->schemaChanged_;
    for (auto& entry : connection->changedTables_) changes.tables.insert(std::move(entry.second));
    changes.rows.merge(connection->changedRows_);
    connection->changedTables_.clear();
    connection->changedRows_.clear();
    connection->schemaChanged_ = false;
    return 0;
}

void DatabaseConnection::didRollBack(void* context) {
    auto* connection = static_cast<DatabaseConnection*>(context);
    connection->changedTables_.clear();
    connection->changedRows_.clear();
    connection->schemaChanged_ = false;
    connection->committing_ = DatabaseChanges();
}

}  // namespace kestrow
