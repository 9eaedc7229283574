#pragma once

#include "KestrowBase/Locked.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/PlanUsage.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>

namespace kestrow {

// Per file, the plan usage last read from it together with the file's stamp at that moment, so
// that an unchanged file is never parsed twice and a file that cannot be parsed right now still
// answers with its last good reading. A provider owns one, shared by its copies; every operation
// holds the lock for itself alone and none reads a file.
class PlanUsageFiles {
public:
    struct Entry {
        FileMetadata stamp{};
        // None when the file was read and held no usage; cached like any other reading.
        std::optional<PlanUsage> reading{};
    };

    // A hit: the reading stored for the file while it had this very stamp.
    struct Hit {
        std::optional<PlanUsage> reading{};
    };

    // A hit when the entry for `url` has this stamp (same inode, size and modification time);
    // none otherwise, and the caller reads the file.
    std::optional<Hit> reading(const std::filesystem::path& url, const FileMetadata& stamp) const;
    // The entry's reading whatever its stamp; none without an entry.
    std::optional<PlanUsage> lastReading(const std::filesystem::path& url) const;
    void store(const std::filesystem::path& url, Entry entry);
    // Drops every entry whose URL is not among `urls`.
    void keepOnly(const std::set<std::filesystem::path>& urls);

private:
    using Entries = std::map<std::filesystem::path, Entry>;
    Locked<Entries> entries_;
};

}  // namespace kestrow
