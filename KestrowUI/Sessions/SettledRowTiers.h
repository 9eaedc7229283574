#pragma once

#include "KestrowModel/ListTier.h"
#include "KestrowModel/SessionList.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Sessions/ThreadSet.h"

#include <memory>
#include <optional>
#include <vector>

namespace kestrow {

// The tier one settle gave each row of the window's list, found by the row itself. Every commit
// hands the window the whole list again, with the rows that did not change as the very objects
// of the list before: a row's tier is then carried over by its address, and only the rows new to
// the list are looked up by their conversation, instead of every row on every render. It holds
// the list it was given, so no row it knows by address can be freed and its address reused by
// another. Main thread only.
class SettledRowTiers {
public:
    using Tiers = std::shared_ptr<const ThreadMap<ListTier>>;

    // The list the window shows now.
    void takeRows(const SessionList& rows);
    // The tier `tiers` gives the row's conversation; none when it was not listed at that settle.
    // A row of the list taken costs a search by its address, any other summary a look-up.
    std::optional<ListTier> settledTier(const SessionSummary& row, const Tiers& tiers);

private:
    struct Entry {
        const SessionSummary* row;
        std::optional<ListTier> tier;
        bool operator<(const Entry& other) const { return row < other.row; }
    };
    static std::optional<ListTier> lookUp(const ThreadMap<ListTier>& tiers, const SessionSummary& row);
    const Entry* entryOf(const SessionSummary* row) const;
    void lookUpEveryRow(const Tiers& tiers);

    SessionList rows_;
    Tiers tiers_;
    std::vector<Entry> byAddress_;  // sorted by address
};

}  // namespace kestrow
