#include "KestrowCore/Store/DamagedDatabase.h"

#include "KestrowCore/Store/DatabaseConnection.h"
#include "KestrowCore/Store/DatabaseError.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowModel/Log.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

namespace kestrow {

namespace {

namespace fs = std::filesystem;

constexpr const char* companions[] = {"-wal", "-shm"};

bool isDamage(const DatabaseError& error) {
    return error.resultCode() == SQLITE_CORRUPT || error.resultCode() == SQLITE_NOTADB;
}

bool isPresent(const fs::path& file) {
    struct stat status {};
    return ::lstat(file.c_str(), &status) == 0;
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

void renameKeeping(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        throw SystemError("rename", from, errno);
    }
}

}  // namespace

std::optional<std::string> DamagedDatabase::check(const fs::path& file) {
    if (!isPresent(file)) return std::nullopt;
    try {
        DatabaseConfiguration configuration;
        configuration.foreignKeysEnabled = false;
        DatabaseConnection connection(file.string(), DatabaseConnection::Role::reader, configuration);
        const std::string problems = problemsOf(connection);
        if (problems.empty()) return std::nullopt;
        Log::store.error("the database is damaged: {}", Private{problems});
    } catch (const DatabaseError& error) {
        if (!isDamage(error)) return std::nullopt;
        Log::store.error("the database is damaged: {}", Private{error.description()});
    }
    return DatabaseError(SQLITE_CORRUPT, {}).reason();
}

fs::path DamagedDatabase::asideLocation(const fs::path& file, Date now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    return fs::path(file.string() + ".damaged-" + stamp);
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
    Log::store.notice("the damaged database was set aside as {}", Private{aside.filename().string()});
}

}  // namespace kestrow
