#pragma once

#include <exception>
#include <string>

struct sqlite3;

namespace kestrow {

// A failure reported by SQLite: a statement that did not prepare or step, a violated constraint,
// an I/O or locking error. Its description is the one text that reaches users and logs.
class DatabaseError : public std::exception {
public:
    // `file`: the database file the failure met, empty when unknown (or a database in memory).
    DatabaseError(int resultCode, std::string message, std::string sql = {}, std::string file = {});

    // The primary result code (SQLITE_CONSTRAINT, SQLITE_BUSY, ...), without the extended bits.
    int resultCode() const { return extendedResultCode_ & 0xff; }
    int extendedResultCode() const { return extendedResultCode_; }
    const std::string& message() const { return message_; }
    const std::string& sql() const { return sql_; }
    const std::string& file() const { return file_; }

    // "SQLite error 19: UNIQUE constraint failed: projects.machine, projects.path - while executing `INSERT ...`"
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    // What happened, in words for people, by the result code; no SQL and no SQLite message, which
    // go to the log.
    std::string reason() const;

private:
    int extendedResultCode_;
    std::string message_;
    std::string sql_;
    std::string file_;
    std::string description_;
};

// The main database file of an open connection; empty for one in memory.
std::string databaseFileOf(sqlite3* database);

// The reason a failed store operation shows: a DatabaseError's reason(), else what().
std::string shownReason(const std::exception& error);

}  // namespace kestrow
