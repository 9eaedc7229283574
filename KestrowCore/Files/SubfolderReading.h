#pragma once

#include "KestrowBase/Time.h"
#include "KestrowCore/Files/FolderEntries.h"

#include <filesystem>
#include <optional>

namespace kestrow {

// Reads the subfolders of one folder while the user types; a folder that cannot be read in time
// answers none, the same as one that cannot be read at all. Safe to share between threads.
class SubfolderReading {
public:
    virtual ~SubfolderReading() = default;

    virtual std::optional<FolderEntries> entries(const std::filesystem::path& folder) = 0;
    // How long the folder completion of one keystroke may keep asking for folders.
    virtual Duration keystrokeBudget() const { return seconds(1.5); }
};

}  // namespace kestrow
