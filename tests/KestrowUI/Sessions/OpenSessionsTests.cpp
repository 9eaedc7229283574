/*
 * Drives an OpenSessions list through its public calls and compares the key order, summaries,
 * marks, callbacks and counters that result. Summaries enter by add, append, list, refresh and
 * replace; moves, drags and holds then rearrange them, and order() turns the list into plain
 * identifiers. Two states decide most outcomes: whether the list is in manual order or ordered by
 * activity, and whether a hold keeps the rows in place. Tests that count callbacks attach or clear
 * the record after preparing the list, so the expectation covers the tested call alone.
 */
#include "KestrowUI/Sessions/OpenSessions.h"

#include "tests/KestrowUI/Sessions/OpenSessionsOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrow {
namespace {

using Keys = std::vector<std::string>;

SessionSummary tab(const std::string& id, const std::string& folder = "", bool pinned = false) {
    SessionSummary summary{SessionKey::session(ProviderID::claude, id)};
    summary.isPinned = pinned;
    if (!folder.empty()) summary.project = ProjectRef{.path = folder};
    return summary;
}

SessionSummary pinnedTab(const std::string& id) { return tab(id, "", true); }

SessionKey tabKey(const std::string& id) { return SessionKey::session(ProviderID::claude, id); }

using testing::order;

// Counts the callbacks, in the order they came.
struct Calls {
    std::vector<std::string> seen;
    // The callbacks keep a pointer to this object, so it must stay where it is as long as the list
    // can report. Both write to one vector, which makes their order relative to each other
    // visible.
    void attach(OpenSessions& list) {
        list.onChange = [this] { seen.push_back("change"); };
        list.onReplace = [this](const SessionKey& old, const SessionKey& fresh) {
            seen.push_back("replace " + old.identifier() + ">" + fresh.identifier());
        };
    }
};

// The callbacks are attached before the test body runs, so the appends that prepare a test are
// recorded too and have to be cleared.
class OpenSessionsTest : public ::testing::Test {
protected:
    OpenSessions list;
    Calls calls;
    WindowID window{Uuid::random()};
    WindowID other{Uuid::random()};
    void SetUp() override { calls.attach(list); }
};

// In manual order an arriving tab is placed by its pin first and its project second. For example
// a3 of /w/a goes behind a2, the last tab of that project at index 2, and pushes c1 from index 3
// to 4.
TEST_F(OpenSessionsTest, NewTabsArriveBesideTheirProjectAndPinnedTabsLead) {
    struct Case {
        const char* name;
        std::vector<SessionSummary> before;
        SessionSummary arriving;
        Keys expected;
    };
    // In the last case the arriving a2 has no folder, just like the pinned p, while b1 has one.
    // Were pinned tabs taken as neighbours, a2 would land right behind p instead of behind b1.
    const std::vector<Case> cases{
        {"a pinned tab goes first", {tab("a"), tab("b")}, pinnedTab("p"), {"p", "a", "b"}},
        {"a second pinned tab goes second", {pinnedTab("p"), tab("a")}, pinnedTab("q"), {"p", "q", "a"}},
        {"after the project's last unpinned tab",
         {tab("a1", "/w/a"), tab("b1", "/w/b"), tab("a2", "/w/a"), tab("c1", "/w/c")},
         tab("a3", "/w/a"),
         {"a1", "b1", "a2", "a3", "c1"}},
        {"an unlisted project goes last", {tab("a1", "/w/a"), tab("b1", "/w/b")}, tab("z", "/w/z"), {"a1", "b1", "z"}},
        {"a pinned tab of the project is not a neighbour", {pinnedTab("p"), tab("b1", "/w/b")}, tab("a2", ""), {"p", "b1", "a2"}},
    };
    for (const auto& each : cases) {
        OpenSessions fresh;
        int changes = 0;
        fresh.append(each.before);
        fresh.onChange = [&] { ++changes; };
        fresh.add(each.arriving);
        EXPECT_EQ(order(fresh), each.expected) << each.name;
        EXPECT_EQ(changes, 1) << each.name;
    }
}

// The second add brings a summary equal to the listed one and still reports, whereas refresh stays
// silent in that case.
TEST_F(OpenSessionsTest, AddOverwritesInPlaceAndAlwaysReports) {
    list.append({tab("a"), tab("b")});
    calls.seen.clear();
    auto renamed = tab("a").renamed("A");
    list.add(renamed);
    list.add(renamed);
    EXPECT_EQ(order(list), (Keys{"a", "b"}));
    EXPECT_EQ(list.sessions.get()[0].displayName, "A");
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"change", "change"}));
}

TEST_F(OpenSessionsTest, AppendAndListTakeOnlyUnlistedKeys) {
    list.append({tab("a"), tab("b")});
    calls.seen.clear();
    list.append({tab("a")});
    list.list({tab("b")});
    EXPECT_TRUE(calls.seen.empty()) << "nothing new, nothing reported";
    // The first summary of a repeated key wins: c arrives without a name and the one named "twice"
    // is dropped.
    list.list({tab("c"), tab("c").renamed("twice")});
    EXPECT_EQ(order(list), (Keys{"a", "b", "c"}));
    EXPECT_EQ(list.sessions.get()[2].displayName, "") << "a key that comes twice arrives once";
    EXPECT_EQ(calls.seen.size(), 1u);
}

TEST_F(OpenSessionsTest, RefreshSettlesAndReportsOnlyWhenThePinChanged) {
    list.append({pinnedTab("p"), pinnedTab("q"), tab("a")});
    calls.seen.clear();
    list.refresh(pinnedTab("p"));
    EXPECT_TRUE(calls.seen.empty()) << "an equal summary changes nothing";
    list.refresh(tab("a").renamed("renamed"));
    EXPECT_TRUE(calls.seen.empty()) << "a new name is no change of order";
    EXPECT_EQ(list.sessions.get()[2].displayName, "renamed");
    auto archived = pinnedTab("p");
    // isPinned stays true, so the move comes from the archived flag alone. The tab leaves the
    // pinned group and stands right behind it, ahead of a.
    archived.isArchived = true;
    list.refresh(archived);
    EXPECT_EQ(order(list), (Keys{"q", "p", "a"})) << "an archived session never counts as pinned";
    EXPECT_EQ(calls.seen.size(), 1u);
}

// When both keys are listed one tab has to go. In manual order the earlier of the two places
// stays: old, a, new becomes new, a. By activity the old tab's place wins, unless the new tab
// answered later; then new's own tab stays with its own summary.
TEST_F(OpenSessionsTest, ReplaceFollowsWhereTheNewKeyStands) {
    struct Case {
        const char* name;
        bool byActivity;
        Keys before;
        Keys expected;
        // Only its being empty is tested: an empty one means that the tab already listed under
        // "new" survives and the replacing summary is not shown.
        std::string renamedTab;  // the tab that shows the replacing summary
        bool newAnsweredLater = false;
    };
    // The old tab is "old"; the replacing summary has the key "new".
    const std::vector<Case> cases{
        {"new listed before old keeps its tab", false, {"new", "a", "old"}, {"new", "a"}, ""},
        {"new listed after old is removed", false, {"old", "a", "new"}, {"new", "a"}, "new"},
        {"by activity the old tab takes it", true, {"new", "a", "old"}, {"a", "new"}, "new"},
        // A session taken back at a start arrives on top under its launch key, then becomes the
        // tab its conversation had: the list keeps the order of their answers.
        {"by activity a new tab that answered later keeps its place", true, {"a", "new", "old"}, {"a", "new"}, "", true},
        {"by activity and on top, it keeps its place too", true, {"old", "a", "new"}, {"a", "new"}, "", true},
        {"new not listed", false, {"a", "old"}, {"a", "new"}, "new"},
    };
    for (const auto& each : cases) {
        OpenSessions fresh;
        Calls seen;
        for (const auto& id : each.before) {
            SessionSummary made = tab(id);
            if (each.newAnsweredLater && id == "new") made.lastActivityAt = made.lastActivityAt + std::chrono::minutes(5);
            fresh.append({made});
        }
        // False as the second argument switches the mode without sorting, so the tabs still stand
        // in the order of the case when replace runs.
        fresh.setOrdersByActivity(each.byActivity, false);
        seen.attach(fresh);
        fresh.replace(tabKey("old"), tab("new").renamed("replacing"));
        EXPECT_EQ(order(fresh), each.expected) << each.name;
        const auto& tabs = fresh.sessions.get();
        auto shown = std::find_if(tabs.begin(), tabs.end(), [](const auto& t) { return t.key == tabKey("new"); });
        EXPECT_EQ(shown->displayName == "replacing", !each.renamedTab.empty()) << each.name;
        // The key change is reported ahead of the order change, so a listener can move what it
        // keeps under the old key before it reads the new order.
        EXPECT_EQ(seen.seen, (std::vector<std::string>{"replace old>new", "change"})) << each.name;
    }
}

TEST_F(OpenSessionsTest, ReplacePassesMarksAndWaitingPlaceToTheNewKey) {
    list.append({tab("a"), tab("old"), tab("b")});
    list.setOrdersByActivity(true, false);
    list.awaitServer({tabKey("old")});
    list.markProcessLost({{tabKey("old"), {}}});
    // The hold has to be taken before the moves; without it moveToTop would act at once and there
    // would be no queue to pass on to the new key.
    list.hold(OpenSessions::Hold::menu(), true);
    list.moveToTop(tabKey("old"));
    list.moveToTop(tabKey("b"));
    calls.seen.clear();

    list.replace(tabKey("old"), tab("new"));
    list.replace(tabKey("unlisted"), tab("x"));
    list.replace(tabKey("new"), tab("new"));

    EXPECT_TRUE(list.isAwaitingServer(tabKey("new")));
    EXPECT_FALSE(list.isAwaitingServer(tabKey("old")));
    EXPECT_TRUE(list.lostMark(tabKey("new")));
    EXPECT_FALSE(list.lostMark(tabKey("old")));
    EXPECT_EQ(list.waiting(), (std::vector<SessionKey>{tabKey("new"), tabKey("b")}));
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"replace old>new", "change"}))
        << "an unlisted old key or an unchanged key does nothing";
    // The queue is played oldest first: from a, new, b the move of new gives new, a, b, and the
    // move of b then gives b, new, a. The unlisted x was not let in.
    list.hold(OpenSessions::Hold::menu(), false);
    EXPECT_EQ(order(list), (Keys{"b", "new", "a"}));
}

TEST_F(OpenSessionsTest, RemoveClearsMarksButNotFrontsOrWaitingMoves) {
    list.append({tab("a"), tab("b")});
    list.awaitServer({tabKey("a"), tabKey("unlisted")});
    EXPECT_EQ(list.awaitingServer.get(), (std::set<SessionKey>{tabKey("a")})) << "unlisted keys are not awaited";
    list.markProcessLost({{tabKey("a"), {}}, {tabKey("unlisted"), {}}});
    EXPECT_EQ(list.lostProcess.get().size(), 1u);
    list.show(tabKey("a"), std::nullopt, window);
    calls.seen.clear();

    list.remove({tabKey("unlisted")});
    EXPECT_TRUE(calls.seen.empty());
    list.remove({tabKey("a")});
    EXPECT_EQ(order(list), (Keys{"b"}));
    EXPECT_FALSE(list.isAwaitingServer(tabKey("a")));
    EXPECT_FALSE(list.lostMark(tabKey("a")));
    // The marks went with the tab, but the record of the window that showed it outlives the
    // removal.
    EXPECT_EQ(list.window(tabKey("a")), window);
    EXPECT_EQ(calls.seen.size(), 1u);
}

TEST_F(OpenSessionsTest, StopAwaitingGivesExactlyWhatItRemoved) {
    list.append({tab("a"), tab("b"), tab("c")});
    list.awaitServer({tabKey("a"), tabKey("b")});
    // The predicate picks the keys to stop awaiting. It is true for b and c, but c was never
    // awaited, so the result is b alone.
    auto removed = list.stopAwaiting([](const SessionKey& k) { return k.identifier() != "a"; });
    EXPECT_EQ(removed, (std::set<SessionKey>{tabKey("b")}));
    EXPECT_EQ(list.awaitingServer.get(), (std::set<SessionKey>{tabKey("a")}));
    EXPECT_TRUE(list.stopAwaiting([](const SessionKey&) { return false; }).empty());
}

// The side on which a dragged tab lands depends on the direction: a dragged down to c ends behind
// it, c dragged up to a ends before it. Pinned and unpinned tabs do not cross, and ordering by
// activity leaves just the pinned group movable by hand.
TEST_F(OpenSessionsTest, DraggingStaysInsideItsGroup) {
    struct Case {
        const char* name;
        bool byActivity;
        std::string dragged;
        std::string target;
        Keys expected;
    };
    const std::vector<Case> cases{
        {"down lands after the target", false, "a", "c", {"p", "q", "b", "c", "a"}},
        {"up lands before the target", false, "c", "a", {"p", "q", "c", "a", "b"}},
        {"pinned onto unpinned does nothing", false, "p", "a", {"p", "q", "a", "b", "c"}},
        {"unpinned onto pinned does nothing", false, "a", "q", {"p", "q", "a", "b", "c"}},
        {"by activity unpinned tabs stay", true, "a", "c", {"p", "q", "a", "b", "c"}},
        {"by activity pinned tabs move", true, "p", "q", {"q", "p", "a", "b", "c"}},
        {"onto itself", false, "a", "a", {"p", "q", "a", "b", "c"}},
    };
    for (const auto& each : cases) {
        OpenSessions fresh;
        fresh.append({pinnedTab("p"), pinnedTab("q"), tab("a"), tab("b"), tab("c")});
        fresh.setOrdersByActivity(each.byActivity, false);
        int changes = 0;
        fresh.onChange = [&] { ++changes; };
        fresh.move(tabKey(each.dragged), tabKey(each.target));
        EXPECT_EQ(order(fresh), each.expected) << each.name;
        // A drag that leaves the order as it was must be silent, so the expected count is derived
        // from the resulting order.
        EXPECT_EQ(changes, order(fresh) == Keys({"p", "q", "a", "b", "c"}) ? 0 : 1) << each.name;
        EXPECT_EQ(fresh.moves.get(), 0) << each.name;
    }
}

TEST_F(OpenSessionsTest, HeldMovesWaitOldestFirstAndMoveTogether) {
    list.append({pinnedTab("p"), tab("a"), tab("b"), tab("c")});
    list.setOrdersByActivity(true, false);
    list.hold(OpenSessions::Hold::pointer(window), true);
    // The rows stay put while b, c and p queue up. The pinned p is queued as well, though its move
    // will change nothing.
    list.moveToTop(tabKey("b"));
    list.moveToTop(tabKey("c"));
    list.moveToTop(tabKey("p"));
    EXPECT_EQ(order(list), (Keys{"p", "a", "b", "c"}));
    EXPECT_EQ(list.waiting(), (std::vector<SessionKey>{tabKey("b"), tabKey("c"), tabKey("p")}));
    calls.seen.clear();
    const int moves = list.moves.get();

    // On release b goes to the top of the unpinned tabs and c then goes above it: p, a, b, c
    // becomes p, b, a, c and then p, c, b, a. Together they count as one move and raise one
    // callback.
    list.hold(OpenSessions::Hold::pointer(window), false);
    EXPECT_EQ(order(list), (Keys{"p", "c", "b", "a"})) << "the later answer on top, the pinned tab stays";
    EXPECT_EQ(list.moves.get(), moves + 1);
    EXPECT_EQ(calls.seen.size(), 1u);
    EXPECT_TRUE(list.waiting().empty());
}

TEST_F(OpenSessionsTest, ANewTabArrivingUnderAHoldWaitsAtTheEnd) {
    list.append({tab("a")});
    list.setOrdersByActivity(true, false);
    list.add(tab("b"));
    EXPECT_EQ(order(list), (Keys{"b", "a"})) << "without a hold it arrives on top";
    list.hold(OpenSessions::Hold::menu(), true);
    // Under a hold no row may shift, so c goes to the end, where it displaces nothing, and reaches
    // the top on release.
    list.add(tab("c"));
    EXPECT_EQ(order(list), (Keys{"b", "a", "c"}));
    list.hold(OpenSessions::Hold::menu(), false);
    EXPECT_EQ(order(list), (Keys{"c", "b", "a"}));
}

// Two holds are taken, the pointer of one window and the menu, and the queued move runs only when
// neither is left. Hiding or closing the window ends its pointer hold, but the menu hold needs its
// own release.
TEST_F(OpenSessionsTest, WhichReleaseEndsTheHolds) {
    struct Case {
        const char* name;
        std::function<void(OpenSessions&, const WindowID&)> release;
        bool moved;
    };
    // The last case releases the pointer of a random other window, which must not end the holds
    // that were taken.
    const std::vector<Case> cases{
        {"releasing pointers leaves the menu hold",
         [](OpenSessions& l, const WindowID&) { l.releasePointers(); }, false},
        {"releasing pointers then closing the menu",
         [](OpenSessions& l, const WindowID&) {
             l.releasePointers();
             l.hold(OpenSessions::Hold::menu(), false);
         },
         true},
        {"hiding the window and closing the menu",
         [](OpenSessions& l, const WindowID& w) {
             l.hold(OpenSessions::Hold::menu(), false);
             l.setVisible(false, w);
         },
         true},
        {"closing the window and the menu",
         [](OpenSessions& l, const WindowID& w) {
             l.hold(OpenSessions::Hold::menu(), false);
             l.windowClosed(w);
         },
         true},
        {"releasing a hold never taken",
         [](OpenSessions& l, const WindowID&) { l.hold(OpenSessions::Hold::pointer(WindowID{Uuid::random()}), false); },
         false},
    };
    for (const auto& each : cases) {
        OpenSessions fresh;
        fresh.append({tab("a"), tab("b")});
        fresh.setOrdersByActivity(true, false);
        fresh.hold(OpenSessions::Hold::pointer(window), true);
        fresh.hold(OpenSessions::Hold::menu(), true);
        fresh.moveToTop(tabKey("b"));
        each.release(fresh, window);
        EXPECT_EQ(order(fresh) == Keys({"b", "a"}), each.moved) << each.name;
    }
}

// Sorted while ordering by activity, newest first past the pinned tabs; a tab whose date is not
// known yet keeps its place, and nothing moves in manual order.
TEST_F(OpenSessionsTest, SortingByActivityLeavesTheUndatedInPlace) {
    auto at = [](const std::string& id, int seconds, bool pinned = false) {
        auto summary = tab(id, "", pinned);
        summary.lastActivityAt = Date{} + std::chrono::seconds(seconds);
        return summary;
    };
    list.append({at("p", 1, true), at("a", 10), at("b", 5), at("c", 30), at("d", 20)});
    list.sortByActivity({});
    EXPECT_EQ(order(list), (Keys{"p", "a", "b", "c", "d"})) << "manual order";
    list.setOrdersByActivity(true, false);
    // b is named as undated and keeps index 2, whatever its date field says. The other unpinned
    // tabs fill indexes 1, 3 and 4 newest first: c at 30, d at 20, a at 10. p stays in front
    // although its date is the oldest.
    list.sortByActivity({tabKey("b")});
    EXPECT_EQ(order(list), (Keys{"p", "c", "b", "d", "a"}));
    EXPECT_EQ(list.moves.get(), 1);
}

// Tabs a start restored before their dates were known (a computer's sessions while its first
// copy runs) are sorted in once the store's rows date them: by a refresh, or by the stored tab
// that replaces a stand-in; while the pointer rests on the list the sort waits for it to leave.
// A refresh that brings no new date, or one of a tab that was dated all along, sorts nothing.
TEST_F(OpenSessionsTest, TabsRestoredUndatedAreSortedInOnceTheirDatesCome) {
    auto at = [](const std::string& id, int seconds) {
        auto summary = tab(id);
        summary.lastActivityAt = Date{} + std::chrono::seconds(seconds);
        return summary;
    };
    list.setOrdersByActivity(true, false);
    list.append({at("a", 10), at("u", 100), at("v", 100), at("b", 20)});
    // u and v are undated because this call names them; their 100 seconds would otherwise put them
    // on top. Only a and b trade places, at indexes 0 and 3.
    list.sortByActivity({tabKey("u"), tabKey("v")});
    ASSERT_EQ(order(list), (Keys{"b", "u", "v", "a"}));

    list.refresh(at("a", 15).renamed("a again"));
    EXPECT_EQ(order(list), (Keys{"b", "u", "v", "a"})) << "a dated tab's refresh reorders nothing";
    list.refresh(at("u", 100).renamed("named"));
    EXPECT_EQ(order(list), (Keys{"b", "u", "v", "a"})) << "no date came";

    // Now u has a date other than the listed 100, so it is sorted with b at 20 and a at 15 into
    // indexes 0, 1 and 3, while v keeps index 2.
    list.refresh(at("u", 5));
    EXPECT_EQ(order(list), (Keys{"b", "a", "v", "u"})) << "dated, it goes where its answer puts it; the undated one stays";

    list.hold(OpenSessions::Hold::pointer(window), true);
    // w takes the place of v and brings a date, which makes a sort due, but the hold puts it off.
    // The release then orders all four: w 30, b 20, a 15, u 5.
    list.replace(tabKey("v"), at("w", 30));
    EXPECT_EQ(order(list), (Keys{"b", "a", "w", "u"})) << "under the pointer rows stay";
    const int moves = list.moves.get();
    list.hold(OpenSessions::Hold::pointer(window), false);
    EXPECT_EQ(order(list), (Keys{"w", "b", "a", "u"}));
    EXPECT_EQ(list.moves.get(), moves + 1);

    // This date is older than all the others, yet b keeps its place, since it is not a tab still
    // waiting to be dated.
    list.refresh(at("b", 1));
    EXPECT_EQ(order(list), (Keys{"w", "b", "a", "u"})) << "once sorted in, a refresh is a refresh again";
}

TEST_F(OpenSessionsTest, SwitchingOrderingByActivity) {
    auto at = [](const std::string& id, int seconds, bool pinned = false) {
        auto summary = tab(id, "", pinned);
        summary.lastActivityAt = Date{} + std::chrono::seconds(seconds);
        return summary;
    };
    list.append({at("p", 1, true), at("a", 10), at("b", 30), at("c", 10), at("d", 20)});
    calls.seen.clear();
    // True as the second argument sorts at the switch: b at 30, d at 20, then a and c, which share
    // 10 and must not swap. The order from before the sort stays readable in orderBeforeFollowing.
    list.setOrdersByActivity(true, true);
    EXPECT_EQ(order(list), (Keys{"p", "b", "d", "a", "c"})) << "newest first, ties keep their order";
    EXPECT_EQ(list.moves.get(), 1);
    EXPECT_EQ(list.followingTurns.get(), 1);
    EXPECT_EQ(list.orderBeforeFollowing, (std::vector<SessionKey>{tabKey("p"), tabKey("a"), tabKey("b"), tabKey("c"), tabKey("d")}));
    EXPECT_EQ(calls.seen.size(), 1u);

    list.setOrdersByActivity(true, true);
    EXPECT_EQ(list.followingTurns.get(), 1) << "the same value again changes nothing";

    list.hold(OpenSessions::Hold::menu(), true);
    list.moveToTop(tabKey("c"));
    // Switching off empties the queue while the hold is still on; otherwise the release below
    // would carry c to the top of a list that is in manual order by then.
    list.setOrdersByActivity(false, true);
    EXPECT_TRUE(list.waiting().empty());
    EXPECT_EQ(order(list), (Keys{"p", "b", "d", "a", "c"})) << "switching off keeps the sorted order";
    EXPECT_EQ(list.followingTurns.get(), 2);
    list.hold(OpenSessions::Hold::menu(), false);
    list.moveToTop(tabKey("c"));
    EXPECT_EQ(order(list), (Keys{"p", "b", "d", "a", "c"})) << "no moves in manual order";
}

TEST_F(OpenSessionsTest, FrontsOfWindows) {
    list.show(tabKey("a"), std::nullopt, window);
    list.show(tabKey("a"), std::nullopt, other);
    // The second argument names the tab this window showed before. The entry of a has gone over to
    // the other window by now, so it must not be cleared from here.
    list.show(tabKey("b"), tabKey("a"), window);
    EXPECT_EQ(list.window(tabKey("a")), other) << "an entry of another window stays";
    EXPECT_EQ(list.window(tabKey("b")), window);

    auto isB = [](const SessionKey& k) { return k == tabKey("b"); };
    EXPECT_TRUE(list.isInVisibleFront(isB));
    // Hiding keeps the entry and only leaves it out of the answer, which is why showing the window
    // again brings b back. A window counts as visible until it is hidden.
    list.setVisible(false, window);
    EXPECT_FALSE(list.isInVisibleFront(isB)) << "a hidden window's front does not count";
    list.setVisible(true, window);
    EXPECT_TRUE(list.isInVisibleFront(isB));
    list.windowClosed(window);
    EXPECT_FALSE(list.window(tabKey("b")));
    EXPECT_EQ(list.window(tabKey("a")), other);
    EXPECT_FALSE(OpenSessions{}.isInVisibleFront([](const SessionKey&) { return true; })) << "no window shows anything";
}

// Nothing is listed here, so the answer depends on the mode and the target's pin alone. It agrees
// with move, which leaves unpinned tabs in place while ordering by activity.
TEST(OpenSessionsDrops, OnlyPinnedTargetsWhileOrderingByActivity) {
    OpenSessions list;
    EXPECT_TRUE(list.acceptsDrop(tab("a")));
    list.setOrdersByActivity(true, false);
    EXPECT_FALSE(list.acceptsDrop(tab("a")));
    EXPECT_TRUE(list.acceptsDrop(pinnedTab("p")));
}

}  // namespace
}  // namespace kestrow
