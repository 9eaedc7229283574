#pragma once

#include "KestrowBase/Time.h"
#include "KestrowCore/Store/DatabaseProblem.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrow {

// A session database SQLite finds damaged: found at start before the store opens it, and moved
// aside on the person's word so that a new index starts where it was. Nothing is ever deleted:
// the damaged file (with its -wal and -shm) stays beside the new one under a dated name.
namespace DamagedDatabase {

// What keeps the store from using the file: damaged pages or a file that is no database, a
// newer version's migrations, a file that cannot be written, or another program's write lock
// held past a short wait. None for a sound file, for one that does not exist yet, and for any
// other failure, which the store's own open then reports. Reads every page (PRAGMA
// quick_check) unless the file is as its last clean close left it (DatabaseCleanClose): workers
// only.
std::optional<DatabaseProblem> check(const std::filesystem::path& file);

// What a disk failure reading or writing the file is: full when the disk that holds it has
// (almost) no room left or no free inode, otherwise unreadable.
DatabaseProblem::Kind diskProblem(const std::filesystem::path& file);

// The bytes free to this process on the disk that holds the file; none when it cannot be asked.
std::optional<std::uint64_t> roomLeft(const std::filesystem::path& file);

// Where the set-aside file goes: "<name>.damaged-<local date and time>" beside it, e.g.
// "kestrow.sqlite.damaged-2026-12-27-150233"; "<name>.newer-…" for one a newer version wrote,
// which is not damaged and which that version can open again.
std::filesystem::path asideLocation(const std::filesystem::path& file, Date now,
                                    DatabaseProblem::Kind kind = DatabaseProblem::Kind::damaged);

// Renames the file and its -wal and -shm companions to `aside` (with the same suffixes), so
// that SQLite still opens the kept file with its journal. A companion that does not exist is
// skipped. Throws SystemError when the file itself cannot be moved, or when `aside` exists.
void setAside(const std::filesystem::path& file, const std::filesystem::path& aside);

}  // namespace DamagedDatabase

}  // namespace kestrow
