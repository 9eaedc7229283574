/*
 * Checks, with small tables and literal values, how overview cards are ordered and how card sizes
 * are converted and stepped. The order tests build sessions and keys from one-letter names and
 * compare the resulting order as one joined string or as a key list. The size tests feed numbers
 * from inside and outside the valid range.
 */
#include "KestrowUI/Overview/OverviewCardOrder.h"
#include "KestrowUI/Overview/OverviewCardSize.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrow {
namespace {

SessionSummary session(const std::string& name, bool pinned = false, bool archived = false) {
    SessionSummary summary{SessionKey::session(ProviderID::claude, name)};
    summary.isPinned = pinned;
    summary.isArchived = archived;
    return summary;
}

std::vector<SessionKey> keys(std::initializer_list<const char*> names) {
    std::vector<SessionKey> result;
    for (const char* name : names) result.push_back(SessionKey::session(ProviderID::claude, name));
    return result;
}

// Joins the identifiers with no separator, so an expected string such as "NAC" is unambiguous only
// while names stay one letter long.
std::string names(const std::vector<SessionSummary>& sessions) {
    std::string text;
    for (const auto& s : sessions) text += s.key.identifier();
    return text;
}

TEST(OverviewCardOrder, CardsKeepTheirPlacesBehindThePinnedHeadAndNewcomers) {
    struct Case {
        std::vector<SessionSummary> sessions;
        std::optional<std::vector<SessionKey>> kept;
        std::string expected;
    };
    // In the fourth case P is the pinned head and comes first, N has no place among the kept keys
    // and follows it, and C and A then take their kept order, giving PNCA. Kept keys with no
    // session, such as X, and repeated keys add no card.
    const Case cases[] = {
        {{session("A"), session("B"), session("C")}, std::nullopt, "ABC"},
        {{session("A"), session("B"), session("C")}, keys({"C", "A", "B"}), "CAB"},
        {{session("N"), session("C"), session("A")}, keys({"A", "C"}), "NAC"},
        {{session("P", true), session("N"), session("C"), session("A")}, keys({"C", "P", "A"}), "PNCA"},
        // A pinned but archived session ends the head: it and those after it go by position.
        {{session("P", true), session("Q", true, true), session("R", true)}, keys({"R", "Q", "P"}), "PRQ"},
        {{session("P", true), session("Q", true)}, keys({"Q", "P"}), "PQ"},
        {{session("A"), session("B")}, keys({"A", "B", "X", "A"}), "AB"},
        {{session("B"), session("A")}, keys({"A", "B", "B"}), "AB"},
        {{}, keys({"A"}), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(names(OverviewCardOrder::cardOrder(c.sessions, c.kept)), c.expected);
}

TEST(OverviewCardOrder, TheKeptOrderIsTheSnapshotUntilFollowingIsSwitched) {
    const auto snapshot = keys({"A", "B"});
    OverviewCardOrder::ListOrder list{true, 3, keys({"B", "A"})};
    // The list's number is 3, so asking with 3 gives the snapshot, while 2 differs and gives the
    // list's own keys. A match without a snapshot gives nothing, not the list's keys.
    EXPECT_EQ(OverviewCardOrder::keeps(list, snapshot, 3), snapshot);
    EXPECT_EQ(OverviewCardOrder::keeps(list, snapshot, 2), keys({"B", "A"}));
    EXPECT_EQ(OverviewCardOrder::keeps(list, std::nullopt, 3), std::nullopt);
    list.ordersByActivity = false;
    EXPECT_EQ(OverviewCardOrder::keeps(list, snapshot, 3), std::nullopt);
}

TEST(OverviewCardSize, RawValuesAndStepsStayWithinTheFiveSizes) {
    EXPECT_EQ(overviewCardSize(0), OverviewCardSize::small);
    EXPECT_EQ(overviewCardSize(4), OverviewCardSize::largest);
    EXPECT_EQ(overviewCardSize(5), std::nullopt);
    EXPECT_EQ(overviewCardSize(-1), std::nullopt);
    // Steps past either end stop there, unlike raw values, where 5 and -1 give no size.
    EXPECT_EQ(stepped(OverviewCardSize::small, -1), OverviewCardSize::small);
    EXPECT_EQ(stepped(OverviewCardSize::larger, 5), OverviewCardSize::largest);
    EXPECT_EQ(stepped(OverviewCardSize::medium, 0), OverviewCardSize::medium);
    EXPECT_EQ(stepped(OverviewCardSize::medium, 1 << 30), OverviewCardSize::largest);
    EXPECT_EQ(measures(OverviewCardSize::medium).height, 198);
    EXPECT_EQ(measures(OverviewCardSize::largest).replyCharacters, 5000);
}

}  // namespace
}  // namespace kestrow
