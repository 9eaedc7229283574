#pragma once

#include "KestrowModel/FileStat.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// One folder's entries as a project file system lists them.
struct FolderListing {
    struct Entry {
        std::string name = {};
        // The listed folder's path as the caller gave it, without trailing "/", then "/" and the
        // name ("/" and the name for the root).
        std::string path = {};
        // The entry's canonical path with links resolved; none for a broken link.
        std::optional<std::string> resolvedPath = std::nullopt;
        FileStat stat = {};
        bool isHidden = false;

        bool operator==(const Entry&) const = default;
    };

    // The most entries one listing holds; a conformer that stops there says so.
    static constexpr std::size_t limit = 20000;

    // Folders first, then by name in the file browsers' order.
    std::vector<Entry> entries = {};
    // Entries left out because their names cannot be shown.
    std::size_t unshownCount = 0;
    // False when the conformer stopped at `limit`.
    bool isComplete = true;
    // The user may create entries in the folder.
    bool isWritable = false;
    // A sentence to show with the listing (why it is incomplete, for example).
    std::optional<std::string> notice = std::nullopt;

    bool operator==(const FolderListing&) const = default;
};

}  // namespace kestrow
