/*
 * Keeps an array of row addresses, sorted for binary search, with the tier last found for each.
 * `takeRows` rebuilds it when the list changes, and `settledTier` refills it when asked with
 * another tier map, so the two may be called in either order.
 */
#include "KestrowUI/Sessions/SettledRowTiers.h"

#include "KestrowUI/Base/InBackground.h"

#include <algorithm>
#include <utility>

namespace kestrow {

std::optional<ListTier> SettledRowTiers::lookUp(const ThreadMap<ListTier>& tiers, const SessionSummary& row) {
    const auto found = tiers.find(ThreadOf(row));
    return found == tiers.end() ? std::nullopt : std::optional(found->second);
}

const SettledRowTiers::Entry* SettledRowTiers::entryOf(const SessionSummary* row) const {
    const auto found = std::lower_bound(byAddress_.begin(), byAddress_.end(), Entry{row, std::nullopt});
    return found != byAddress_.end() && found->row == row ? &*found : nullptr;
}

void SettledRowTiers::takeRows(const SessionList& rows) {
    if (rows.isSameListAs(rows_)) return;
    std::vector<Entry> taken;
    taken.reserve(rows.size());
    for (const auto& row : rows) {
        const Entry* kept = entryOf(&row);
        // A kept row's empty tier is carried over as well: it already means that the current map
        // does not list the conversation.
        taken.push_back({&row, kept ? kept->tier : tiers_ ? lookUp(*tiers_, row) : std::nullopt});
    }
    std::sort(taken.begin(), taken.end());
    byAddress_ = std::move(taken);
    // The list before may hold the last of rows that went: they are freed on a worker, as the
    // browser frees its own.
    background::startOnPool([retired = std::exchange(rows_, rows)] {});
}

void SettledRowTiers::lookUpEveryRow(const Tiers& tiers) {
    tiers_ = tiers;
    for (auto& entry : byAddress_) entry.tier = tiers_ ? lookUp(*tiers_, *entry.row) : std::nullopt;
}

std::optional<ListTier> SettledRowTiers::settledTier(const SessionSummary& row, const Tiers& tiers) {
    // Compares the pointers, not the maps: a new map with equal contents still refills every
    // entry.
    if (tiers != tiers_) lookUpEveryRow(tiers);
    if (const Entry* entry = entryOf(&row)) return entry->tier;
    return tiers ? lookUp(*tiers, row) : std::nullopt;
}

}  // namespace kestrow
