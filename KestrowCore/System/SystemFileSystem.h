#pragma once

#include "KestrowModel/FileSystemReading.h"

namespace kestrow {

// This computer's file system, straight through the POSIX calls. Stateless: every call opens and
// closes what it uses, on every path, and may run on any thread. Failures throw SystemError
// naming the failing call ("opendir", "readdir", "stat", "read", "open", "pread").
class SystemFileSystem final : public FileSystemReading {
public:
    std::vector<std::filesystem::path> contentsOfDirectory(const std::filesystem::path& folder) const override;
    std::optional<FileMetadata> metadata(const std::filesystem::path& path) const override;
    Bytes read(const std::filesystem::path& path) const override;
    // Offsets at or above 2^63 cannot be served (file offsets are signed 64-bit here) and throw
    // "pread" with EOVERFLOW.
    Bytes read(const std::filesystem::path& path, std::uint64_t from, std::int64_t upTo) const override;
};

}  // namespace kestrow
