#pragma once

#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"

#include <optional>
#include <vector>

namespace kestrow {

// While the open-session list orders itself by activity, the overview keeps each card where it
// stood when the overview came on screen, so answering sessions do not jump around under the
// person's eyes. Sessions opened since stand after the pinned head; closed ones drop out.
struct OverviewCardOrder {
    // What the list tells about its order.
    struct ListOrder {
        bool ordersByActivity = false;
        // Goes up each time ordering by activity is switched on or off.
        int followingTurns = 0;
        // The keys in list order just before the last such switch.
        std::vector<SessionKey> orderBeforeFollowing{};
    };

    // The order the cards keep, or none when they follow the list: the snapshot taken when the
    // overview came on screen, or the list's order before a switch made since.
    static std::optional<std::vector<SessionKey>> keeps(const ListOrder& list,
                                                        const std::optional<std::vector<SessionKey>>& snapshot,
                                                        int snapshotFollowingTurns);
    // The sessions in card order: the leading run of pinned (and not archived) sessions as they
    // stand, then the sessions the kept order does not know, in list order, then the known ones
    // by their first kept position.
    static std::vector<SessionSummary> cardOrder(const std::vector<SessionSummary>& sessions,
                                                 const std::optional<std::vector<SessionKey>>& kept);
};

}  // namespace kestrow
