#pragma once

#include "KestrowBase/FileDescriptor.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

// Files replaced whole, so that a reader sees the old contents or the new ones and never a part,
// and a crash right after leaves one of the two on disk.
//
// Each write goes to a temporary file beside the target, created with O_EXCL | O_NOFOLLOW under
// a random name (nobody can plant it in advance or guess it), given `mode` regardless of the
// umask, written, flushed to disk, renamed over the target, and then the folder itself is flushed
// so that the rename is durable too. On failure the temporary file is removed and SystemError
// is thrown; the target is untouched.
namespace kestrow::AtomicFile {

inline constexpr mode_t privateMode = 0600;

// Into the folder of `file`, which must exist.
void write(const std::filesystem::path& file, std::string_view contents, mode_t mode = privateMode);

// Under `name` (one plain path component) inside the open folder `folder`; `folderPath` only
// names it in errors.
void writeAt(int folder, const std::string& name, std::string_view contents, mode_t mode,
             const std::filesystem::path& folderPath);

// Creates `name` fresh inside the open folder (never through an existing entry or a link), with
// `mode` and the contents, flushed to disk; nothing stays behind on failure.
void createAt(int folder, const std::string& name, std::string_view contents, mode_t mode,
              const std::filesystem::path& folderPath);

// Opens the folder for the calls above (O_DIRECTORY); throws SystemError.
UniqueFd openFolder(const std::filesystem::path& folder);

}  // namespace kestrow::AtomicFile
