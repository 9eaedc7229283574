#pragma once

#include "KestrowBase/Bytes.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace kestrow {

// The mirror's operations on files in its own folder. Failing system calls throw SystemError
// naming the call ("open", "ftruncate", "pwrite", "rename") and the file; files it creates are
// private (0600).
namespace MirrorFiles {

struct Check {
    enum class Kind { intact, trimmed, unusable };
    Kind kind = Kind::unusable;
    // The file's inode, for trimmed.
    std::uint64_t inode = 0;
    bool operator==(const Check&) const = default;
};

// Whether the regular file at `file` holds `bytes` recorded bytes (and, when given, is of
// `inode`): a longer file is cut back to them; a missing, other, shorter or uncuttable one is
// unusable.
Check check(const std::filesystem::path& file, std::int64_t bytes, std::optional<std::uint64_t> inode);
// Deletes every regular file under `folder` whose path (or resolved path) is not in `keep`, then
// the folders left empty, deepest first; never the folder itself. Never fails.
void removeEverything(const std::filesystem::path& folder, const std::set<std::string>& keep);

// Leaves the file exactly `offset` + size bytes long with `data` at `offset`; `creating` makes
// the file and its folders when missing.
void write(const Bytes& data, const std::filesystem::path& file, std::int64_t offset, bool creating);
// Renames `source` over `destination` in one step, its folder made first.
void move(const std::filesystem::path& source, const std::filesystem::path& destination);
// Replaces the whole content through a hidden temporary file beside it.
void replace(const std::filesystem::path& file, const Bytes& data);
// Sets the modification time (seconds since 1970, fractions kept), leaving the access time;
// silently does nothing when it cannot.
void setModified(const std::filesystem::path& file, double time);

}  // namespace MirrorFiles

}  // namespace kestrow
