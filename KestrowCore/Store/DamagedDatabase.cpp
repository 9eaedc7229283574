#include "KestrowCore/Store/DamagedDatabase.h"

#include "KestrowCore/Store/DatabaseCleanClose.h"
#include "KestrowCore/Store/DatabaseConnection.h"
#include "KestrowCore/Store/DatabaseError.h"
#include "KestrowCore/Store/KestrowDatabase.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowModel/Log.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/statvfs.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

namespace kestrow {

namespace {

namespace fs = std::filesystem;

constexpr const char* companions[] = {"-wal", "-shm"};

// How long the check waits for another program's write lock before it calls the file busy.
constexpr int busyPatienceMilliseconds = 2000;

// Whether the disk that holds the file has (almost) no room left: too few bytes for the journal
// and its shared memory, or no inode for a new file.
bool isOutOfRoom(const fs::path& file) {
    // Less than this is no room for the journal and its shared memory.
    constexpr unsigned long long leastRoom = 1024 * 1024;
    struct statvfs disk {};
    if (::statvfs(file.parent_path().c_str(), &disk) != 0) return false;
    // A file system without a fixed count of inodes (f_files 0) never runs out of them.
    const bool noInodes = disk.f_files > 0 && disk.f_favail == 0;
    return noInodes || DamagedDatabase::roomLeft(file).value_or(leastRoom) < leastRoom;
}

// The problem an SQLite failure on opening or reading the file is; none for one the store's own
// open reports as it stands.
std::optional<DatabaseProblem::Kind> kindOf(const DatabaseError& error, const fs::path& file) {
    switch (error.resultCode()) {
        case SQLITE_FULL:
            return DatabaseProblem::Kind::full;
        case SQLITE_IOERR:
            // A full disk often shows only as an I/O error (the journal's shared memory cannot
            // grow when WAL is turned on): the room left tells the two apart.
            return DamagedDatabase::diskProblem(file);
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return DatabaseProblem::Kind::damaged;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return DatabaseProblem::Kind::busy;
        case SQLITE_CANTOPEN:
            // The journal's files cannot be made on a disk without room for them either (no free
            // bytes or no free inodes), which is no matter of access rights.
            return isOutOfRoom(file) ? DatabaseProblem::Kind::full : DatabaseProblem::Kind::unwritable;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return DatabaseProblem::Kind::unwritable;
        default:
            return std::nullopt;
    }
}

// The first problems quick_check names; empty for a sound file.
std::string problemsOf(DatabaseConnection& connection) {
    std::string problems;
    connection.forEachRow("PRAGMA quick_check(4)", {}, [&](const Row& row) {
        const std::string line = row.text(0).value_or("");
        if (line == "ok") return;
        if (!problems.empty()) problems += "; ";
        problems += line;
    });
    return problems;
}

std::optional<DatabaseProblem::Kind> problemOf(DatabaseConnection& connection, const fs::path& file,
                                               bool closedCleanly) {
    if (const std::string problems = closedCleanly ? std::string() : problemsOf(connection); !problems.empty()) {
        Log::store.error("the database is damaged: {}", Private{problems});
        return DatabaseProblem::Kind::damaged;
    }
    if (KestrowDatabase::isFromNewerVersion(connection)) return DatabaseProblem::Kind::newer;
    if (sqlite3_db_readonly(connection.handle(), "main") == 1) {
        return isOutOfRoom(file) ? DatabaseProblem::Kind::full : DatabaseProblem::Kind::unwritable;
    }
    // The write lock the store's first migration takes.
    connection.beginTransaction(true);
    connection.rollback();
    return std::nullopt;
}

bool isPresent(const fs::path& file) {
    struct stat status {};
    return ::lstat(file.c_str(), &status) == 0;
}

void renameKeeping(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        throw SystemError("rename", from, errno);
    }
}

bool isFolder(const fs::path& file) {
    struct stat status {};
    return ::lstat(file.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::optional<DatabaseProblem> DamagedDatabase::check(const fs::path& file) {
    // Its pages were sound when the last run closed it cleanly, and nothing has written it since.
    const bool closedCleanly = DatabaseCleanClose::takeNote(file);
    if (!isPresent(file)) return std::nullopt;
    // SQLite would only say it cannot open it, which reads as a matter of access rights.
    if (isFolder(file)) return DatabaseProblem::of(DatabaseProblem::Kind::folderInTheWay);
    if (closedCleanly) Log::store.info("the database is as its last clean close left it: its pages are not read");
    std::optional<DatabaseProblem::Kind> kind;
    try {
        DatabaseConfiguration configuration;
        configuration.foreignKeysEnabled = false;
        configuration.busyTimeoutMilliseconds = busyPatienceMilliseconds;
        DatabaseConnection connection(file.string(), DatabaseConnection::Role::writer, configuration);
        kind = problemOf(connection, file, closedCleanly);
    } catch (const DatabaseError& error) {
        kind = kindOf(error, file);
        if (kind) Log::store.error("the database cannot be used: {}", Private{error.description()});
    }
    if (!kind) return std::nullopt;
    return DatabaseProblem::of(*kind);
}

std::optional<std::uint64_t> DamagedDatabase::roomLeft(const fs::path& file) {
    struct statvfs disk {};
    if (::statvfs(file.parent_path().c_str(), &disk) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
}

DatabaseProblem::Kind DamagedDatabase::diskProblem(const fs::path& file) {
    return isOutOfRoom(file) ? DatabaseProblem::Kind::full : DatabaseProblem::Kind::unreadable;
}

fs::path DamagedDatabase::asideLocation(const fs::path& file, Date now, DatabaseProblem::Kind kind) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    const char* name = kind == DatabaseProblem::Kind::newer ? ".newer-" : ".damaged-";
    return fs::path(file.string() + name + stamp);
}

void DamagedDatabase::setAside(const fs::path& file, const fs::path& aside) {
    for (const char* companion : companions) {
        if (isPresent(aside.string() + companion)) throw SystemError("rename", aside.string() + companion, EEXIST);
    }
    renameKeeping(file, aside);
    for (const char* companion : companions) {
        const fs::path from = file.string() + companion;
        if (isPresent(from)) renameKeeping(from, aside.string() + companion);
    }
    Log::store.notice("the database was set aside as {}", Private{aside.filename().string()});
}

}  // namespace kestrow
