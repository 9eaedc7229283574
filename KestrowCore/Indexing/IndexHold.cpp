#include "KestrowCore/Indexing/IndexHold.h"

#include "KestrowCore/Store/DamagedDatabase.h"
#include "KestrowCore/Store/DatabaseError.h"

#include <sqlite3.h>

namespace kestrow {

std::optional<std::string> indexHoldReason(const std::exception& error) {
    const auto* database = dynamic_cast<const DatabaseError*>(&error);
    if (!database) return std::nullopt;
    switch (database->resultCode()) {
    case SQLITE_IOERR:
        // A full disk often fails as a plain I/O error (the journal's shared memory cannot grow):
        // the room left on the disk that holds the file says which it was.
        if (!database->file().empty()) {
            return DatabaseProblem::of(DamagedDatabase::diskProblem(database->file())).reason;
        }
        return database->reason();
    case SQLITE_FULL:
    // Another program's write lock: the pass after it lets go writes what this one could not.
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return database->reason();
    default:
        return std::nullopt;
    }
}

std::optional<std::filesystem::path> indexHoldFile(const std::exception& error) {
    const auto* database = dynamic_cast<const DatabaseError*>(&error);
    if (!database || database->file().empty()) return std::nullopt;
    return std::filesystem::path(database->file());
}

}  // namespace kestrow
