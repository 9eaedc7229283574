/*
 * Decides whether the cards keep an earlier order, then applies it to the current sessions. The
 * result of keeps is meant for cardOrder, where none leaves the list's order untouched.
 */
#include "KestrowUI/Overview/OverviewCardOrder.h"

#include <algorithm>
#include <unordered_map>

namespace kestrow {

std::optional<std::vector<SessionKey>> OverviewCardOrder::keeps(const ListOrder& list,
                                                                const std::optional<std::vector<SessionKey>>& snapshot,
                                                                int snapshotFollowingTurns) {
    if (!list.ordersByActivity || !snapshot) return std::nullopt;
    // An equal count means no switch since the snapshot. A snapshot taken at 3 holds while the
    // list says 3; at 4 the order before the switch applies.
    if (list.followingTurns == snapshotFollowingTurns) return snapshot;
    return list.orderBeforeFollowing;
}

std::vector<SessionSummary> OverviewCardOrder::cardOrder(const std::vector<SessionSummary>& sessions,
                                                         const std::optional<std::vector<SessionKey>>& kept) {
    if (!kept) return sessions;
    std::unordered_map<SessionKey, std::size_t> position;
    // try_emplace keeps the first position of a repeated key.
    for (std::size_t i = 0; i < kept->size(); ++i) position.try_emplace((*kept)[i], i);

    const auto head = std::find_if(sessions.begin(), sessions.end(),
                                   [](const SessionSummary& session) { return !session.isPinned || session.isArchived; });
    std::vector<SessionSummary> ordered(sessions.begin(), head);
    std::vector<std::pair<std::size_t, const SessionSummary*>> known;
    // With pinned P, list P, A, N, B and kept order B, A, the new N follows P at once, and the
    // result is P, N, B, A.
    for (auto session = head; session != sessions.end(); ++session) {
        if (auto found = position.find(session->key); found != position.end()) {
            known.emplace_back(found->second, &*session);
        } else {
            ordered.push_back(*session);
        }
    }
    std::stable_sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [at, session] : known) ordered.push_back(*session);
    return ordered;
}

}  // namespace kestrow
