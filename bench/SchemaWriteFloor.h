/*
 * Turns successive reads of a live database into row deltas and replays those deltas under a
 * timer. The recorder keeps the last seen state of the watched tables in memory, reads them again
 * after a commit, and appends what differs to a plan that is moved out at the end. One list of
 * upserted tables supplies the index that ties recorded columns, recorded rows and prepared
 * statements together, so recording and replay have to use the same list. A note has to be taken
 * between two commits of the writer, because two commits read together become one transaction in
 * the plan. The comparison works on finished database files through its own connection.
 */
#pragma once

// The write floor of the store's schema: the rows a run of the store's writes left behind,
// transaction by transaction, written again by bare SQLite into a fresh database of the same
// schema (its triggers, indexes and search tables, the writer's pragmas), one transaction for
// each of the store's and in its order, with statements prepared once and bound per row. What
// it takes is what those rows cost the schema; the store's own writes are measured against it.
//
// `WriteRecorder` watches the store's database from a connection of its own and notes, after
// each of the store's write transactions, what that transaction changed. `writeFloor` writes it
// again; `differences` compares two databases (every table, the search results, the full-text
// indexes' integrity).

#include "KestrowCore/Store/KestrowDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrow::bench {

// One column's value as SQLite holds it.
struct Cell {
    // The SQLite storage class, which decides the field below that carries the value. The others
    // keep their defaults, so that comparing whole cells works.
    int type = SQLITE_NULL;
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes;  // text or blob

    // The type takes part, so an integer 1 and a real 1.0 count as different values.
    friend bool operator==(const Cell&, const Cell&) = default;
};
using CellRow = std::vector<Cell>;

namespace floordetail {

// Runs one or more statements separated by semicolons and drops their rows. A failure is thrown
// with the first 200 characters of the SQL.
inline void exec(sqlite3* database, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(database, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // Copied into a string first, because sqlite3_free releases the buffer that message points
        // to.
        const std::string text = message ? message : sqlite3_errmsg(database);
        sqlite3_free(message);
        throw std::runtime_error(sql.substr(0, 200) + ": " + text);
    }
}

// The caller owns the statement and has to finalize it. SQLITE_PREPARE_PERSISTENT tells SQLite
// that the statement will be kept and run many times, as the floor's inserts are.
inline sqlite3_stmt* prepare(sqlite3* database, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(database, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sql.substr(0, 200) + ": " + sqlite3_errmsg(database));
    }
    return statement;
}

// Copies the value out, since SQLite's pointers last only until the next step. The type is that of
// this row's value, not the column's declared type, so rows of one column may differ in it.
inline Cell cellOf(sqlite3_stmt* statement, int column) {
    Cell cell;
    cell.type = sqlite3_column_type(statement, column);
    switch (cell.type) {
    case SQLITE_INTEGER: cell.integer = sqlite3_column_int64(statement, column); break;
    case SQLITE_FLOAT: cell.real = sqlite3_column_double(statement, column); break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        // The pointer is read before the byte count, the order SQLite asks for. It is null for an
        // empty blob, hence the fallback. The explicit length keeps zero bytes inside the value.
        const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, column));
        cell.bytes.assign(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
        break;
    }
    default: break;
    }
    return cell;
}

// SQLITE_STATIC makes SQLite keep the pointer instead of copying the bytes, so the cell must stay
// alive and unchanged until the statement has been stepped. The plan's rows outlive the replay,
// which keeps copying out of the timed part.
inline void bind(sqlite3_stmt* statement, int index, const Cell& cell) {
    switch (cell.type) {
    case SQLITE_INTEGER: sqlite3_bind_int64(statement, index, cell.integer); break;
    case SQLITE_FLOAT: sqlite3_bind_double(statement, index, cell.real); break;
    case SQLITE_TEXT:
        sqlite3_bind_text(statement, index, cell.bytes.data(), static_cast<int>(cell.bytes.size()), SQLITE_STATIC);
        break;
    case SQLITE_BLOB:
        sqlite3_bind_blob(statement, index, cell.bytes.data(), static_cast<int>(cell.bytes.size()), SQLITE_STATIC);
        break;
    // Null has to be bound explicitly: sqlite3_reset keeps old bindings, so without this the
    // previous row's value would be written again.
    default: sqlite3_bind_null(statement, index); break;
    }
}

inline void bindRow(sqlite3_stmt* statement, const CellRow& row) {
    // SQLite numbers parameters from 1, while row positions start at 0.
    for (std::size_t column = 0; column < row.size(); ++column) bind(statement, static_cast<int>(column + 1), row[column]);
}

// For statements whose rows nobody reads. The reset on both paths leaves the statement ready for
// new bindings and another run.
inline void stepToEnd(sqlite3* database, sqlite3_stmt* statement) {
    const int code = sqlite3_step(statement);
    if (code != SQLITE_DONE && code != SQLITE_ROW) {
        const std::string sql = sqlite3_sql(statement);
        // Resetting a failed statement reports the step's error again, so sqlite3_errmsg still
        // describes it in the throw below.
        sqlite3_reset(statement);
        throw std::runtime_error(sql.substr(0, 200) + ": " + sqlite3_errmsg(database));
    }
    sqlite3_reset(statement);
}

// Calls `body` with each row `sql` answers.
template <class Body>
void forEachRow(sqlite3* database, const std::string& sql, Body&& body) {
    sqlite3_stmt* statement = prepare(database, sql);
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) body(statement);
    // Finalized before the result is checked, so a failed step does not leave the statement open.
    // The step's own code was kept in the loop and decides whether to throw.
    sqlite3_finalize(statement);
    if (code != SQLITE_DONE) throw std::runtime_error(sql.substr(0, 200) + ": " + sqlite3_errmsg(database));
}

// Collects the first column of the answer as text, with null turned into an empty string.
inline std::vector<std::string> column(sqlite3* database, const std::string& sql) {
    std::vector<std::string> values;
    forEachRow(database, sql, [&](sqlite3_stmt* statement) {
        const auto* text = sqlite3_column_text(statement, 0);
        values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    });
    return values;
}

inline std::string joined(const std::vector<std::string>& names, const std::string& separator) {
    std::string text;
    // The separator is left out while the text is still empty, so "a" and "b" with ", " give "a,
    // b".
    for (const auto& name : names) text += (text.empty() ? "" : separator) + name;
    return text;
}

// Builds the text under which a row is remembered between transactions. The type is part of it, so
// integer 1 gives "1:1:" and text "1" gives "3:0:1", both followed by the separator byte. The real
// value does not enter, so key columns should hold integers or text.
inline std::string keyOf(const CellRow& row, const std::vector<int>& keyColumns) {
    std::string key;
    for (const int index : keyColumns) {
        const Cell& cell = row[static_cast<std::size_t>(index)];
        key += std::to_string(cell.type) + ':' + std::to_string(cell.integer) + ':' + cell.bytes + '\x1f';
    }
    return key;
}

// A JSON string of `text`: the floor's search rows are handed to SQLite as JSON built before
// the writes are timed.
inline std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // An escape takes six characters and the terminator, seven of the eight bytes.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + '"';
}

}  // namespace floordetail

// A table the store writes row by row; the floor upserts each row a transaction changed.
struct UpsertedTable {
    std::string name;
    // They form the ON CONFLICT target of the floor's upsert, so the schema needs a primary key or
    // unique index on exactly these columns. None of them may be listed as derived.
    std::vector<std::string> keyColumns;
    // Columns the schema's triggers keep: neither compared for a change nor written.
    std::set<std::string> derivedColumns;
};

// In the order the floor writes them; projects and sessions come before the prompts that name
// them.
inline const std::vector<UpsertedTable>& upsertedTables() {
    // A table's position here is its index in the plan's columns, in a transaction's upserts and
    // in the floor's prepared statements.
    static const std::vector<UpsertedTable> tables{
        {"projects", {"id"}, {}},
        {"sessions",
         {"id"},
         {"listed", "listed_head", "listed_segments", "listed_earlier", "thread_pinned", "thread_user_name",
          "thread_tags", "memberships", "listed_pinned"}},
        {"session_artifacts", {"session_id", "url"}, {}},
        {"ingest_sources", {"source_key"}, {}},
        {"provider_state", {"instance"}, {}},
    };
    return tables;
}
// Splits the list above: projects and sessions are written before the prompts, the remaining
// tables at the end of the transaction. It has to change when a table is added to or moved across
// that split.
constexpr std::size_t tablesBeforePrompts = 2;

// What one of the store's write transactions changed.
struct WrittenTransaction {
    // The first index is the table, the second the changed row. A table without changes has an
    // empty list.
    std::vector<std::vector<CellRow>> upserts;  // by upsertedTables(), in their written columns
    // The floor takes the first and last id as the range to index, so the ascending order is
    // required.
    std::vector<CellRow> prompts;               // session_queries rows it added, ids ascending
    // An array of arrays such as [[7,"a",...],[9,"b",...]], or an empty string when no row
    // changed.
    std::string metaRows;                       // JSON of its changed meta_fts rows, rowid first
    std::vector<std::string> newGrams;
    // The difference from the count noted before, so it can be negative; sorted by word.
    std::vector<std::pair<std::string, std::int64_t>> wordChanges;  // prompts gained per word
};

// What the floor writes: the recorded transactions and the written columns of each upserted
// table.
struct FloorPlan {
    std::vector<std::vector<std::string>> columns;
    std::vector<WrittenTransaction> transactions;
};

// Notes each write transaction of a database's writer, from a connection of its own.
class WriteRecorder {
public:
    // Reads the column lists but none of the rows. The remembered state starts empty, so the first
    // noted transaction holds everything the watched tables contain at that moment.
    explicit WriteRecorder(const std::filesystem::path& database) {
        if (sqlite3_open_v2(database.c_str(), &connection_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            throw std::runtime_error("the recorder cannot open " + database.string());
        }
        for (const auto& table : upsertedTables()) {
            Table noted;
            // The columns come from the database itself, in declared order, so a column added to
            // the schema is recorded and replayed without a change here.
            for (const auto& name : floordetail::column(
                     connection_, "SELECT name FROM pragma_table_info('" + table.name + "') ORDER BY cid")) {
                if (!table.derivedColumns.contains(name)) noted.columns.push_back(name);
            }
            for (const auto& key : table.keyColumns) {
                // The position counts within the filtered list, because the rows read later hold
                // just those columns.
                const auto at = std::find(noted.columns.begin(), noted.columns.end(), key);
                noted.keyColumns.push_back(static_cast<int>(at - noted.columns.begin()));
            }
            // The plan gets its copy before the next line moves the list away.
            plan_.columns.push_back(noted.columns);
            tables_.push_back(std::move(noted));
        }
    }
    ~WriteRecorder() { sqlite3_close(connection_); }
    WriteRecorder(const WriteRecorder&) = delete;
    WriteRecorder& operator=(const WriteRecorder&) = delete;

    // Called after each of the writer's transactions has committed.
    void noteTransaction() {
        using namespace floordetail;
        WrittenTransaction written;
        // Makes the reads below share one snapshot. Without it, a commit landing between two of
        // them could split one store transaction over two notes.
        exec(connection_, "BEGIN");
        for (std::size_t which = 0; which < tables_.size(); ++which) written.upserts.push_back(changedRows(which));
        // New prompts are recognised by id alone: after a note that ended at 40, the next one
        // reads from 41. Edits to prompts already noted are not picked up.
        forEachRow(connection_,
                   "SELECT id, session_id, seq, text, text_folded, ts FROM session_queries WHERE id > " +
                       std::to_string(lastPrompt_) + " ORDER BY id",
                   [&](sqlite3_stmt* statement) {
                       CellRow row;
                       for (int index = 0; index < 6; ++index) row.push_back(cellOf(statement, index));
                       lastPrompt_ = row[0].integer;
                       written.prompts.push_back(std::move(row));
                   });
        written.metaRows = changedMetaRows();
        forEachRow(connection_, "SELECT gram FROM query_grams", [&](sqlite3_stmt* statement) {
            // The set stores a copy, so the gram can still be moved into the list when it is new.
            auto gram = cellOf(statement, 0).bytes;
            if (grams_.insert(gram).second) written.newGrams.push_back(std::move(gram));
        });
        written.wordChanges = changedWords();
        // Ends the snapshot. Held open, it would keep checkpoints from moving past it and let the
        // store's log grow.
        exec(connection_, "COMMIT");
        // Added even when nothing changed, so the floor also pays for a begin and commit there.
        plan_.transactions.push_back(std::move(written));
    }

    // Leaves the recorder's plan empty, its column lists included, so it is meant to be called
    // once, after the last transaction has been noted.
    FloorPlan takePlan() { return std::move(plan_); }

private:
    struct Table {
        std::vector<std::string> columns;
        std::vector<int> keyColumns;
        // The last seen version of each row, under its keyOf text.
        std::unordered_map<std::string, CellRow> rows;
    };

    // Reads the whole table and keeps the rows that are new or differ from the remembered version.
    // With three rows, the first call returns three; if one is then updated, the next call returns
    // that one. A deleted row simply stops appearing and is not reported.
    std::vector<CellRow> changedRows(std::size_t which) {
        using namespace floordetail;
        Table& table = tables_[which];
        std::vector<CellRow> changed;
        forEachRow(connection_, "SELECT " + joined(table.columns, ", ") + " FROM " + upsertedTables()[which].name,
                   [&](sqlite3_stmt* statement) {
                       CellRow row;
                       for (int index = 0; index < static_cast<int>(table.columns.size()); ++index) {
                           row.push_back(cellOf(statement, index));
                       }
                       auto [found, isNew] = table.rows.try_emplace(keyOf(row, table.keyColumns), row);
                       if (isNew || found->second != row) {
                           // The memory is brought up to date before the row is moved into the
                           // result.
                           found->second = row;
                           changed.push_back(std::move(row));
                       }
                   });
        return changed;
    }

    // Compares by rowid, and by bytes alone, so a null and an empty text count as equal and are
    // both written as "".
    std::string changedMetaRows() {
        using namespace floordetail;
        std::string meta;
        forEachRow(connection_,
                   "SELECT rowid, display_name, project_name, project_path, repo_name, branch, cwd FROM meta_fts "
                   "ORDER BY rowid",
                   [&](sqlite3_stmt* statement) {
                       std::vector<std::string> values;
                       for (int index = 1; index < 7; ++index) values.push_back(cellOf(statement, index).bytes);
                       const std::int64_t rowid = sqlite3_column_int64(statement, 0);
                       auto [found, isNew] = meta_.try_emplace(rowid, values);
                       if (!isNew && found->second == values) return;
                       found->second = values;
                       // The first changed row opens the outer array and later ones add a comma:
                       // rows 7 and 9 build "[[7,...]" and then ",[9,...]". The outer bracket is
                       // closed on return.
                       meta += (meta.empty() ? "[[" : ",[") + std::to_string(rowid);
                       for (const auto& value : values) meta += "," + jsonString(value);
                       meta += "]";
                   });
        // Stays empty when nothing changed, which is how the floor knows to skip the statement.
        return meta.empty() ? meta : meta + "]";
    }

    // Reads the full word counts and subtracts those of the previous note. A word going from 5 to
    // 8 gives 3, and a word first seen with 2 gives 2.
    std::vector<std::pair<std::string, std::int64_t>> changedWords() {
        using namespace floordetail;
        std::unordered_map<std::string, std::int64_t> words;
        forEachRow(connection_, "SELECT word, prompts FROM prompt_words", [&](sqlite3_stmt* statement) {
            words.emplace(cellOf(statement, 0).bytes, sqlite3_column_int64(statement, 1));
        });
        std::vector<std::pair<std::string, std::int64_t>> changes;
        for (const auto& [word, count] : words) {
            const auto before = words_.find(word);
            const std::int64_t change = count - (before == words_.end() ? 0 : before->second);
            if (change != 0) changes.emplace_back(word, change);
        }
        // Has to run before the old counts are replaced. A vanished word stops the recording,
        // because the replay could not reproduce it and the databases would differ.
        for (const auto& [word, count] : words_) {
            if (!words.contains(word)) throw std::runtime_error("a word left prompt_words; the floor writes no removal");
        }
        // The map's iteration order is unspecified; sorting gives the replay a fixed order of
        // writes.
        std::sort(changes.begin(), changes.end());
        words_ = std::move(words);
        return changes;
    }

    sqlite3* connection_ = nullptr;
    std::vector<Table> tables_;
    FloorPlan plan_;
    // The highest prompt id noted so far.
    std::int64_t lastPrompt_ = 0;
    std::unordered_map<std::int64_t, std::vector<std::string>> meta_;
    std::set<std::string> grams_;
    std::unordered_map<std::string, std::int64_t> words_;
};

// Copies the log into the file on a thread of its own, from a connection of its own, once a
// commit leaves `pages` pages in it, so that no commit waits for the copy.
class AsideCheckpointer {
public:
    // The same threshold as SQLite's default automatic checkpoint.
    static constexpr int pages = 1000;

    // The writer keeps a pointer to this object in its hook, and the destructor does not take it
    // back, so the writer must make no commit after this object is gone.
    AsideCheckpointer(const std::filesystem::path& database, sqlite3* writer) {
        if (sqlite3_open_v2(database.c_str(), &connection_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            throw std::runtime_error("the checkpointer cannot open " + database.string());
        }
        // SQLite opens a database lazily. This first read makes it touch the file and load the
        // schema here, not during the first copy.
        floordetail::exec(connection_, "SELECT 1 FROM sqlite_master LIMIT 1");
        floordetail::exec(writer, "PRAGMA wal_autocheckpoint = 0");
        sqlite3_wal_hook(writer, &AsideCheckpointer::committed, this);
        // Started last, once the connection it uses is ready.
        thread_ = std::thread([this] { copyWhileAsked(); });
    }
    ~AsideCheckpointer() {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex, so the thread cannot miss it between testing its condition and
            // going to sleep.
            stopping_ = true;
        }
        asked_.notify_one();
        // The thread may be in the middle of a copy, so the connection is closed only after it has
        // ended.
        thread_.join();
        sqlite3_close(connection_);
    }
    AsideCheckpointer(const AsideCheckpointer&) = delete;
    AsideCheckpointer& operator=(const AsideCheckpointer&) = delete;

private:
    // SQLite calls this on the writer's thread after a commit, with the number of pages now in the
    // log. It just raises a flag, so the commit pays for a short lock and a wake-up. Further
    // commits during one copy fold into a single pending request.
    static int committed(void* self, sqlite3*, const char*, int logPages) {
        if (logPages < pages) return SQLITE_OK;
        auto* checkpointer = static_cast<AsideCheckpointer*>(self);
        {
            std::lock_guard lock(checkpointer->mutex_);
            checkpointer->pending_ = true;
        }
        checkpointer->asked_.notify_one();
        return SQLITE_OK;
    }

    void copyWhileAsked() {
        std::unique_lock lock(mutex_);
        for (;;) {
            asked_.wait(lock, [this] { return pending_ || stopping_; });
            // Stopping wins over a pending request, so a copy that was asked for but not begun is
            // dropped.
            if (stopping_) return;
            // Cleared before the copy begins, so a commit that arrives during it raises the flag
            // again and gets another round.
            pending_ = false;
            // The copy runs unlocked; otherwise a commit's hook would wait for it at the mutex.
            lock.unlock();
            // Passive mode copies what it can without waiting for readers or the writer. Its
            // result is not needed: what stays behind is left to a later request.
            sqlite3_wal_checkpoint_v2(connection_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            lock.lock();
        }
    }

    sqlite3* connection_ = nullptr;
    std::mutex mutex_;
    std::condition_variable asked_;
    bool pending_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// Writes `plan` into a fresh database of the schema at `fresh` and answers the seconds from the
// first transaction's start to the last one's commit. With `checkpointAside` the log is copied by
// an AsideCheckpointer; otherwise SQLite copies it inside the commit that fills it.
inline double writeFloor(const FloorPlan& plan, const std::filesystem::path& fresh, bool checkpointAside) {
    using namespace floordetail;
    // The side files go too, so no log of an earlier run remains beside the new database. Removing
    // a file that does not exist is not an error.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(fresh.string() + suffix);
    KestrowDatabase::open(fresh);  // the schema, then closed
    sqlite3* database = nullptr;
    if (sqlite3_open(fresh.c_str(), &database) != SQLITE_OK) throw std::runtime_error("cannot open the floor's database");
    // The writer's pragmas.
    exec(database, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON; "
                   "PRAGMA mmap_size = 0; PRAGMA cache_size = -16384");
    std::optional<AsideCheckpointer> checkpointer;
    // Comes after the switch to WAL mode, since it works on that log.
    if (checkpointAside) checkpointer.emplace(fresh, database);

    // Holds every statement prepared through the helper below, so that one loop can finalize them.
    std::vector<sqlite3_stmt*> statements;
    const auto prepared = [&](const std::string& sql) { return statements.emplace_back(prepare(database, sql)); };
    std::vector<sqlite3_stmt*> upserts;
    for (std::size_t which = 0; which < upsertedTables().size(); ++which) {
        const auto& table = upsertedTables()[which];
        const auto& columns = plan.columns[which];
        std::vector<std::string> assignments;
        for (const auto& name : columns) {
            // Key columns stay out of the update, as they already match when the conflict arises.
            // For key k and columns k, a, b the clause becomes "a = excluded.a, b = excluded.b".
            if (std::find(table.keyColumns.begin(), table.keyColumns.end(), name) == table.keyColumns.end()) {
                assignments.push_back(name + " = excluded." + name);
            }
        }
        const std::vector<std::string> marks(columns.size(), "?");
        upserts.push_back(prepared("INSERT INTO " + table.name + " (" + joined(columns, ", ") + ") VALUES (" +
                                   joined(marks, ", ") + ") ON CONFLICT (" + joined(table.keyColumns, ", ") +
                                   ") DO UPDATE SET " + joined(assignments, ", ")));
    }
    sqlite3_stmt* prompt =
        prepared("INSERT INTO session_queries (id, session_id, seq, text, text_folded, ts) VALUES (?, ?, ?, ?, ?, ?)");
    // Indexes a transaction's prompts in one statement by reading them back from session_queries,
    // instead of binding their text a second time.
    sqlite3_stmt* promptIndex = prepared("INSERT INTO queries_fts (rowid, text_folded) "
                                         "SELECT id, text_folded FROM session_queries WHERE id BETWEEN ? AND ? ORDER BY id");
    // json_each yields one inner array per row, and ->> picks its elements by position, rowid
    // first. A row already indexed under that rowid is replaced.
    sqlite3_stmt* metaIndex =
        prepared("INSERT OR REPLACE INTO meta_fts (rowid, display_name, project_name, project_path, repo_name, branch, "
                 "cwd) SELECT value ->> 0, value ->> 1, value ->> 2, value ->> 3, value ->> 4, value ->> 5, "
                 "value ->> 6 FROM json_each(?)");
    sqlite3_stmt* gram = prepared("INSERT OR IGNORE INTO query_grams (gram) VALUES (?)");
    // Adds the recorded difference to the stored count: 5 with a change of 3 becomes 8. A new word
    // starts at its change.
    sqlite3_stmt* word = prepared("INSERT INTO prompt_words (word, prompts) VALUES (?, ?) "
                                  "ON CONFLICT (word) DO UPDATE SET prompts = prompts + excluded.prompts");
    // Takes the write lock at the start, not at the first insert.
    sqlite3_stmt* begin = prepared("BEGIN IMMEDIATE");
    sqlite3_stmt* commit = prepared("COMMIT");
    const auto writeUpserts = [&](std::size_t from, std::size_t to, const WrittenTransaction& written) {
        for (std::size_t which = from; which < to; ++which) {
            for (const auto& row : written.upserts[which]) {
                bindRow(upserts[which], row);
                stepToEnd(database, upserts[which]);
            }
        }
    };

    const auto start = std::chrono::steady_clock::now();
    for (const auto& written : plan.transactions) {
        stepToEnd(database, begin);
        writeUpserts(0, tablesBeforePrompts, written);
        for (const auto& row : written.prompts) {
            bindRow(prompt, row);
            stepToEnd(database, prompt);
        }
        // front and back need at least one prompt. For ids 41 to 45 the range is bound as 41 and
        // 45. The rows must already be inserted, since the statement selects them from the table.
        if (!written.prompts.empty()) {
            sqlite3_bind_int64(promptIndex, 1, written.prompts.front()[0].integer);
            sqlite3_bind_int64(promptIndex, 2, written.prompts.back()[0].integer);
            stepToEnd(database, promptIndex);
        }
        // An empty string is not valid JSON, and json_each would fail on it.
        if (!written.metaRows.empty()) {
            sqlite3_bind_text(metaIndex, 1, written.metaRows.data(), static_cast<int>(written.metaRows.size()),
                              SQLITE_STATIC);
            stepToEnd(database, metaIndex);
        }
        for (const auto& each : written.newGrams) {
            sqlite3_bind_text(gram, 1, each.data(), static_cast<int>(each.size()), SQLITE_STATIC);
            stepToEnd(database, gram);
        }
        for (const auto& [text, change] : written.wordChanges) {
            sqlite3_bind_text(word, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
            sqlite3_bind_int64(word, 2, change);
            stepToEnd(database, word);
        }
        writeUpserts(tablesBeforePrompts, upsertedTables().size(), written);
        stepToEnd(database, commit);
    }
    // Read before the cleanup, so finalizing, stopping the checkpointer and closing are not timed.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Statements go first, because sqlite3_close refuses to close a connection that still has
    // some. The checkpointer goes next, while the writer it is hooked to still exists.
    for (auto* statement : statements) sqlite3_finalize(statement);
    checkpointer.reset();
    sqlite3_close(database);
    return seconds;
}

// How the database at `subject` differs from the one at `reference`, in words: the rows of every
// table (the full-text tables by their rows and the rows each of `searchedTerms` finds in them;
// their segments, which follow how the writes were grouped, are not compared), and each
// full-text index's integrity check. Empty when both hold the same.
inline std::vector<std::string> differences(const std::filesystem::path& subject, const std::filesystem::path& reference,
                                            const std::vector<std::string>& searchedTerms) {
    using namespace floordetail;
    std::vector<std::string> found;
    sqlite3* database = nullptr;
    if (sqlite3_open(subject.c_str(), &database) != SQLITE_OK) throw std::runtime_error("cannot open " + subject.string());
    // Attached under a fixed name, so one query can read both databases.
    exec(database, "ATTACH DATABASE '" + reference.string() + "' AS reference");
    const auto count = [&](const std::string& sql) {
        std::int64_t value = 0;
        forEachRow(database, sql, [&](sqlite3_stmt* statement) { value = sqlite3_column_int64(statement, 0); });
        return value;
    };
    // EXCEPT compares distinct rows and so misses repeats. Rows a, a, b against a, b give 0 extra
    // and 0 missing; the totals, 3 against 2, reveal the difference.
    const auto compare = [&](const std::string& name, const std::string& subjectRows, const std::string& referenceRows) {
        const auto extra = count("SELECT COUNT(*) FROM (" + subjectRows + " EXCEPT " + referenceRows + ")");
        const auto missing = count("SELECT COUNT(*) FROM (" + referenceRows + " EXCEPT " + subjectRows + ")");
        const auto subjectCount = count("SELECT COUNT(*) FROM (" + subjectRows + ")");
        const auto referenceCount = count("SELECT COUNT(*) FROM (" + referenceRows + ")");
        if (extra || missing || subjectCount != referenceCount) {
            found.push_back(name + ": " + std::to_string(extra) + " rows not in the reference, " +
                            std::to_string(missing) + " missing, " + std::to_string(subjectCount) + " against " +
                            std::to_string(referenceCount));
        }
    };
    // The table names come from the reference. A table found only in the subject is not reported,
    // and one the subject lacks makes the query throw.
    const auto fullText = column(database, "SELECT name FROM reference.sqlite_master WHERE type = 'table' "
                                           "AND sql LIKE 'CREATE VIRTUAL TABLE%fts5%'");
    for (const auto& table : column(database, "SELECT name FROM reference.sqlite_master WHERE type = 'table' "
                                              "AND name NOT LIKE 'sqlite_%' ORDER BY name")) {
        const bool isFullText = std::find(fullText.begin(), fullText.end(), table) != fullText.end();
        // FTS5 keeps its segments in shadow tables with these two suffixes. Its other shadow
        // tables are compared like ordinary ones.
        const bool isSegments = std::any_of(fullText.begin(), fullText.end(), [&](const std::string& index) {
            return table == index + "_data" || table == index + "_idx";
        });
        if (isSegments) continue;
        // A star does not include the rowid of a full-text table, so it is asked for by name;
        // equal text under different rowids would otherwise pass.
        const std::string rows = isFullText ? "SELECT rowid, * FROM " : "SELECT * FROM ";
        compare(table, rows + "main." + table, rows + "reference." + table);
    }
    for (const auto& index : fullText) {
        char* message = nullptr;
        // FTS5 takes commands as inserts into the column named after the table itself. This one
        // fails when the index is inconsistent.
        const std::string check = "INSERT INTO main." + index + " (" + index + ") VALUES ('integrity-check')";
        if (sqlite3_exec(database, check.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            found.push_back(index + " fails its integrity check: " + std::string(message ? message : ""));
        }
        sqlite3_free(message);
        for (const auto& term : searchedTerms) {
            // The inner double quotes make the term a phrase, so a word such as OR is searched for
            // and not read as an operator.
            const std::string match = " WHERE " + index + " MATCH '\"" + term + "\"'";
            compare(index + " searched for \"" + term + "\"", "SELECT rowid FROM main." + index + match,
                    "SELECT rowid FROM reference." + index + match);
        }
    }
    sqlite3_close(database);
    return found;
}

}  // namespace kestrow::bench
