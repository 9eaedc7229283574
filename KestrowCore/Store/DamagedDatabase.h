#pragma once

#include "KestrowBase/Time.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestrow {

// A session database SQLite finds damaged: found at start before the store opens it, and moved
// aside on the person's word so that a new index starts where it was. Nothing is ever deleted:
// the damaged file (with its -wal and -shm) stays beside the new one under a dated name.
namespace DamagedDatabase {

// What is wrong with the file, in words ("the database file is damaged"), or none for a sound
// file, for one that does not exist yet, and for a failure that is not damage (a busy or
// unreadable file), which the store's own open then reports. Reads every page (PRAGMA
// quick_check): workers only.
std::optional<std::string> check(const std::filesystem::path& file);

// Where the damaged file goes: "<name>.damaged-<local date and time>" beside it, e.g.
// "kestrow.sqlite.damaged-2026-12-27-150233".
std::filesystem::path asideLocation(const std::filesystem::path& file, Date now);

// Renames the file and its -wal and -shm companions to `aside` (with the same suffixes), so
// that SQLite still opens the kept file with its journal. A companion that does not exist is
// skipped. Throws SystemError when the file itself cannot be moved, or when `aside` exists.
void setAside(const std::filesystem::path& file, const std::filesystem::path& aside);

}  // namespace DamagedDatabase

}  // namespace kestrow
