/*
 * Keeps one entry per path in a locked map, which `store` fills, `reading` and `lastReading` copy
 * from, and `keepOnly` prunes.
 */
#include "KestrowProviders/Kit/PlanUsageFiles.h"

#include <utility>

namespace kestrow {

std::optional<PlanUsageFiles::Hit> PlanUsageFiles::reading(const std::filesystem::path& url,
                                                           const FileMetadata& stamp) const {
    return entries_.withLock([&](const Entries& entries) -> std::optional<Hit> {
        auto found = entries.find(url);
        if (found == entries.end() || !(found->second.stamp == stamp)) {
            return std::nullopt;
        }
        // Two kinds of none meet here: no `Hit` means the file has to be read, while a `Hit` with
        // no reading means it was read and held no usage.
        return Hit{found->second.reading};
    });
}

std::optional<PlanUsage> PlanUsageFiles::lastReading(const std::filesystem::path& url) const {
    return entries_.withLock([&](const Entries& entries) -> std::optional<PlanUsage> {
        auto found = entries.find(url);
        if (found == entries.end()) {
            return std::nullopt;
        }
        // Here the two cannot be told apart: a missing entry and an entry without usage both give
        // none.
        return found->second.reading;
    });
}

void PlanUsageFiles::store(const std::filesystem::path& url, Entry entry) {
    entries_.withLock([&](Entries& entries) { entries.insert_or_assign(url, std::move(entry)); });
}

void PlanUsageFiles::keepOnly(const std::set<std::filesystem::path>& urls) {
    entries_.withLock([&](Entries& entries) {
        std::erase_if(entries, [&](const Entries::value_type& entry) { return !urls.contains(entry.first); });
    });
}

}  // namespace kestrow
