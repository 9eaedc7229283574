/*
 * Turns an SQLite result code into an exception with a technical description and a plain reason
 * for people. Constructing one with a damage code also posts a damage report, which raises the
 * count that DatabaseCleanClose::note compares.
 */
#include "KestrowCore/Store/DatabaseError.h"

#include "KestrowCore/Store/DatabaseDamageReports.h"

#include <fmt/format.h>

#include <sqlite3.h>

namespace kestrow {

namespace {

// The low byte is the primary code: 2067, a broken UNIQUE constraint, is 8 * 256 + 19, so the text
// says 19.
std::string describe(int code, const std::string& message, const std::string& sql) {
    std::string text = fmt::format("SQLite error {}: {}", code & 0xff, message);
    if (!sql.empty()) text += fmt::format(" - while executing `{}`", sql);
    return text;
}

}  // namespace

// The description is built from the members, not the parameters, which are already moved from;
// this relies on description_ being declared last.
DatabaseError::DatabaseError(int resultCode, std::string message, std::string sql, std::string file)
    : extendedResultCode_(resultCode),
      message_(std::move(message)),
      sql_(std::move(sql)),
      file_(std::move(file)),
      description_(describe(extendedResultCode_, message_, sql_)) {
    // Damage is rare and says more than the one statement that met it: the window must hear it.
    const int primary = extendedResultCode_ & 0xff;
    // Copying the exception does not run this constructor, so passing an error on adds no second
    // report.
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) DatabaseDamageReports::post(description_);
}

std::string DatabaseError::reason() const {
    switch (resultCode()) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return "the database file is damaged";
    case SQLITE_FULL:
        return "the disk is full";
    case SQLITE_IOERR:
        return "the disk could not be read or written";
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
        return "the database file cannot be opened for writing";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return "the database is in use by another program";
    case SQLITE_NOMEM:
        return "there is not enough memory";
    default:
        // A statement the file does not fit: another version of Moorwick most likely wrote it.
        return "the database does not have the form this version of Moorwick uses; a newer version may have "
               "written it";
    }
}

std::string databaseFileOf(sqlite3* database) {
    const char* file = database ? sqlite3_db_filename(database, "main") : nullptr;
    return file ? file : "";
}

// Needs an error whose type is polymorphic at run time, so callers must catch by reference; a
// sliced copy would lose the reason.
std::string shownReason(const std::exception& error) {
    if (const auto* database = dynamic_cast<const DatabaseError*>(&error)) {
        return database->reason();
    }
    return error.what();
}

}  // namespace kestrow
