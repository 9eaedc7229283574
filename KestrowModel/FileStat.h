#pragma once

#include "KestrowBase/Time.h"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrow {

// A modification time as the file system keeps it.
struct FileTime {
    // Since 1970.
    std::int64_t seconds = 0;
    std::int32_t nanoseconds = 0;

    // The farthest whole seconds from 1970, either way, that a date holds with any nanoseconds.
    static constexpr std::int64_t maximumSeconds = 9'223'372'035;

    // The time as a date; a time a date cannot hold gives the latest or the earliest date.
    Date date() const;

    auto operator<=>(const FileTime&) const = default;
};

// The state of one entry of a project file system, with symbolic links followed: for a followed
// link every field but linkTarget describes the destination; for a brokenLink they describe the
// link itself.
struct FileStat {
    enum class Kind : std::uint8_t {
        file = 0,
        folder = 1,
        // A device, a socket or a pipe.
        other = 2,
        // A symbolic link whose destination is missing or loops.
        brokenLink = 3,
    };

    Kind kind = Kind::file;
    // None when the path itself is no symbolic link; otherwise the destination text stored in the
    // link, "" when it could not be read.
    std::optional<std::string> linkTarget = std::nullopt;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    FileTime modified = {};
    // The low twelve bits of the mode: permission, set-id and sticky bits.
    std::uint16_t permissions = 0;
    std::int64_t linkCount = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    // The user may write it (always false for brokenLink).
    bool isWritable = false;

    bool operator==(const FileStat&) const = default;
};

}  // namespace kestrow
