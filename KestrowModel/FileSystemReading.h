#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Time.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <optional>
#include <vector>

namespace kestrow {

// Paths stand for file URLs. A path that names a folder as such ends with a separator
// (`folder / ""`, so `has_filename()` is false), the way a folder URL differs from a file URL;
// listings and configurations mark their folders so.
inline std::filesystem::path asFolderPath(const std::filesystem::path& path) {
    return path.has_filename() ? path / "" : path;
}

inline bool isFolderPath(const std::filesystem::path& path) {
    return !path.empty() && !path.has_filename();
}

// The state of one file, used as a stamp: a file is read again only when its stamp changed.
struct FileMetadata {
    // The file's identity on its volume (the inode number).
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    // Last modification, with sub-second precision.
    Date modified{};

    bool operator==(const FileMetadata&) const = default;
};

// Lists folders and reads files, on this computer or on a machine's mirror.
// Every requirement may be called from any thread at the same time; each blocks the caller.
class FileSystemReading {
public:
    virtual ~FileSystemReading() = default;

    // The entries of one folder, not recursive: hidden entries included, "." and ".." left out, in
    // the order the file system returns them. Each is the folder with the entry's name appended,
    // marked as a folder (see asFolderPath) when the entry is one; a symbolic link is never
    // marked. Throws when the folder cannot be opened or read to its end.
    virtual std::vector<std::filesystem::path> contentsOfDirectory(const std::filesystem::path& folder) const = 0;

    // Follows symbolic links. None when nothing exists at the path or a component of the path is
    // not a folder; throws on every other failure.
    virtual std::optional<FileMetadata> metadata(const std::filesystem::path& path) const = 0;

    // The whole file.
    virtual Bytes read(const std::filesystem::path& path) const = 0;

    // At most `upTo` bytes from byte offset `from`: fewer when the file ends first, empty when
    // `upTo` is 0 or less (the file is then not touched) or the offset is at or past the end.
    // Used to read only what was appended to a growing file, so callers bound `upTo`.
    virtual Bytes read(const std::filesystem::path& path, std::uint64_t from, std::int64_t upTo) const = 0;
};

}  // namespace kestrow
