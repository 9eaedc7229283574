#pragma once

#include "KestrowBase/TextHash.h"
#include "KestrowCore/Store/DatabaseValue.h"
#include "KestrowCore/Store/Statement.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct sqlite3;

namespace kestrow {

class DatabaseConnection;

// Settings every connection of a pool or queue is opened with.
struct DatabaseConfiguration {
    bool foreignKeysEnabled = true;
    int maximumReaderCount = 5;
    int busyTimeoutMilliseconds = 5000;
    // Runs on every new connection (the writer and each reader) before anyone uses it.
    std::function<void(DatabaseConnection&)> prepareDatabase;
    // A rowid table whose changed rows each committed transaction names (DatabaseChanges::rows).
    std::string tableWithTrackedRows;
};

// The tables one committed transaction changed; `everything` when its schema changed.
struct DatabaseChanges {
    bool everything = false;
    std::set<std::string> tables;  // lower-case
    // The rowids inserted, updated or deleted in the configuration's table with tracked rows,
    // by statements and by the triggers they fired.
    std::unordered_set<std::int64_t> rows;

    bool isEmpty() const { return !everything && tables.empty(); }
    bool touches(const std::set<std::string>& region) const;
};

// One SQLite connection. It belongs to one thread at a time (the pool hands it out), so it
// takes no lock of its own.
class DatabaseConnection {
public:
    enum class Role { writer, reader };

    DatabaseConnection(const std::string& path, Role role, const DatabaseConfiguration& configuration);
    ~DatabaseConnection();
    DatabaseConnection(const DatabaseConnection&) = delete;
    DatabaseConnection& operator=(const DatabaseConnection&) = delete;

    sqlite3* handle() const { return handle_; }
    Role role() const { return role_; }

    // Runs one statement (cached) to its end.
    void execute(std::string_view sql, const StatementArguments& arguments = {});
    // Runs every statement of a script in order, uncached; stops at the first error.
    void executeScript(std::string_view sql);
    // Runs one statement (cached) and calls `body` for each row in order.
    void forEachRow(std::string_view sql, const StatementArguments& arguments,
                    const std::function<void(const Row&)>& body);
    // The same, stopping at the first row for which `body` answers false.
    void forEachRowWhile(std::string_view sql, const StatementArguments& arguments,
                         const std::function<bool(const Row&)>& body);
    // Calls `body` with the first row, if any; answers whether there was one.
    bool withFirstRow(std::string_view sql, const StatementArguments& arguments,
                      const std::function<void(const Row&)>& body);
    std::optional<std::int64_t> fetchInt64(std::string_view sql, const StatementArguments& arguments = {});
    std::optional<std::string> fetchText(std::string_view sql, const StatementArguments& arguments = {});
    std::optional<Bytes> fetchBlob(std::string_view sql, const StatementArguments& arguments = {});

    std::int64_t lastInsertedRowID() const;
    int changesCount() const;
    bool isInsideTransaction() const;

    void beginTransaction(bool immediate);
    void commit();
    void rollback() noexcept;

    // While a tracking scope is open, every statement run adds the tables it reads to `region`.
    class RegionTracking {
    public:
        RegionTracking(DatabaseConnection& connection, std::set<std::string>& region);
        ~RegionTracking();
        RegionTracking(const RegionTracking&) = delete;
        RegionTracking& operator=(const RegionTracking&) = delete;

    private:
        DatabaseConnection& connection_;
        std::set<std::string>* previous_;
    };

    // While a pausing scope is open, every statement run calls `pause` now and then between its
    // steps (every thousand or so virtual machine instructions). `pause` may block; it must not
    // throw.
    class Pausing {
    public:
        Pausing(DatabaseConnection& connection, std::function<void()> pause);
        ~Pausing();
        Pausing(const Pausing&) = delete;
        Pausing& operator=(const Pausing&) = delete;

    private:
        static int progress(void* context);

        DatabaseConnection& connection_;
        std::function<void()> pause_;
    };

    // The changes of the last committed transaction; empties the record.
    DatabaseChanges takeCommittedChanges();
    void discardChanges();

private:
    struct CachedStatement {
        std::unique_ptr<Statement> statement;
        bool inUse = false;
    };
    class Lease;

    std::unique_ptr<Statement> prepare(std::string_view sql, std::string_view* tail = nullptr);
    Lease lease(std::string_view sql);
    void willRun(const Statement& statement);
    void runToEnd(Statement& statement);

    static int authorize(void* context, int action, const char* first, const char* second, const char* database,
                         const char* trigger);
    static void rowDidChange(void* context, int operation, const char* database, const char* table,
                             long long rowID);
    static int willCommit(void* context);
    static void didRollBack(void* context);

    sqlite3* handle_ = nullptr;
    Role role_;
    // Looked up by the statement's text as given, without copying it: the store's longest
    // statements run once for every row it writes.
    std::unordered_map<std::string, CachedStatement, TextHash, std::equal_to<>> cache_;
    StatementFootprint* preparing_ = nullptr;
    bool droppingTable_ = false;
    std::set<std::string>* trackedRegion_ = nullptr;

    // Change tracking of the open transaction. The update hook hands table names as pointers
    // into the schema, so the last few are remembered by pointer to keep the hook cheap.
    std::vector<std::pair<const char*, std::string>> changedTables_;
    bool schemaChanged_ = false;
    std::string tableWithTrackedRows_;
    std::unordered_set<std::int64_t> changedRows_;
    DatabaseChanges committing_;
};

}  // namespace kestrow
