#pragma once

#include <cstdint>
#include <string>

namespace kestrow {

// How an entry was removed, and its physical path.
struct FileRemoval {
    enum class Way : std::uint8_t {
        // Moved to the Trash.
        trashed = 0,
        // Deleted for good (machines only).
        deleted = 1,
    };

    Way way = Way::trashed;
    std::string path = {};

    bool operator==(const FileRemoval&) const = default;
};

}  // namespace kestrow
