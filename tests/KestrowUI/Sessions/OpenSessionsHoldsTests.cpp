/*
 * These tests drive an open-sessions list directly, and through the object that turns application
 * events into holds on it. While a hold is set, moves to the top are kept back, and releasing the
 * last one applies them together. The fixture starts each case with a, b and c ordered by
 * activity, and results are read back as ids through order(). The last test needs no list and
 * checks the static rule that matches two projects.
 */
#include "KestrowUI/Sessions/OpenSessionsHolds.h"

#include "tests/KestrowUI/Sessions/OpenSessionsOrder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>

namespace kestrow {
namespace {

// The key depends on the id alone, so calling this again with the same id names the same row,
// whatever flags are passed.
SessionSummary flaggedTab(const std::string& id, bool pinned = false, bool archived = false) {
    SessionSummary summary{SessionKey::session(ProviderID::claude, id)};
    summary.isPinned = pinned;
    summary.isArchived = archived;
    return summary;
}

using testing::order;

class Holds : public ::testing::Test {
protected:
    std::shared_ptr<OpenSessions> list = std::make_shared<OpenSessions>();
    void SetUp() override {
        list->ordersByActivity.set(true);
        list->append({flaggedTab("a"), flaggedTab("b"), flaggedTab("c")});
    }
};

TEST_F(Holds, MovesWaitForTheLastHoldAndApplyInOneStep) {
    const auto window = WindowID{Uuid::random()};
    list->hold(OpenSessions::Hold::pointer(window), true);
    list->hold(OpenSessions::Hold::pointer(window), true);
    EXPECT_EQ(list->holds.get().size(), 1u) << "the same window twice is one hold";
    list->hold(OpenSessions::Hold::menu(), true);
    // The list stands still while held, so positions 2 and 1 still mean c and b on each of these
    // lines.
    list->moveToTop(list->sessions.get()[2].key);  // c
    list->moveToTop(list->sessions.get()[1].key);  // b
    list->moveToTop(list->sessions.get()[2].key);  // c again: its latest arrival counts
    EXPECT_EQ(order(*list), (std::vector<std::string>{"a", "b", "c"}));
    list->releasePointers();
    EXPECT_EQ(order(*list), (std::vector<std::string>{"a", "b", "c"})) << "the menu hold stays";
    // Played in order, the kept moves give c a b, then b c a, then c b a. The counter goes up by
    // one for all three.
    const int before = list->moves.get();
    list->hold(OpenSessions::Hold::menu(), false);
    EXPECT_EQ(order(*list), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(list->moves.get(), before + 1);
}

TEST_F(Holds, MenusAreCountedAndAStrayOrLostHideCannotFreezeTheList) {
    OpenSessionsHolds holds(list, *qApp);
    holds.menuShown();
    holds.menuShown();
    // The argument says whether a menu is still visible. With true the count only steps from 2 to
    // 1, and the hold stays.
    holds.menuHidden(true);
    EXPECT_EQ(holds.menus(), 1);
    EXPECT_TRUE(list->holds.get().contains(OpenSessions::Hold::menu()));
    // The second menu was destroyed without a hide; no menu is visible when the first hides.
    holds.menuShown();
    // Two menus are counted here, yet false clears both at once, since no visible menu is left to
    // send the missing hide.
    holds.menuHidden(false);
    EXPECT_EQ(holds.menus(), 0);
    EXPECT_TRUE(list->holds.get().empty());
    holds.menuHidden(false);
    EXPECT_EQ(holds.menus(), 0) << "never below zero";

    list->hold(OpenSessions::Hold::pointer(WindowID{Uuid::random()}), true);
    // Losing the application's focus also drops a pointer hold that was set on the list itself,
    // not just menu holds.
    holds.applicationActive(false);
    EXPECT_TRUE(list->holds.get().empty());
}

TEST_F(Holds, RealMenusHoldThroughTheEventFilter) {
    OpenSessionsHolds holds(list, *qApp);
    QMenu menu;
    menu.addAction("Item");
    // popup() returns at once, unlike exec(), so the test can go on to look at the hold while the
    // menu is open.
    menu.popup(QPoint(10, 10));
    QApplication::processEvents();
    EXPECT_TRUE(list->holds.get().contains(OpenSessions::Hold::menu()));
    menu.hide();
    QApplication::processEvents();
    EXPECT_TRUE(list->holds.get().empty());
    EXPECT_EQ(holds.menus(), 0);
}

TEST_F(Holds, PinnedCountDropsAndMovesKeepThePinnedBoundary) {
    // The fixture's three unpinned rows go first, so that the pinned rows stand at the top.
    list->remove({flaggedTab("a").key, flaggedTab("b").key, flaggedTab("c").key});
    list->append(
        {flaggedTab("p1", true), flaggedTab("p2", true), flaggedTab("pa", true, true), flaggedTab("x"), flaggedTab("y")});
    EXPECT_EQ(list->pinnedCount(), 2) << "a pinned but archived session ends the count";
    EXPECT_TRUE(list->acceptsDrop(flaggedTab("p1", true)));
    EXPECT_FALSE(list->acceptsDrop(flaggedTab("x")));
    list->move(flaggedTab("y").key, flaggedTab("x").key);
    EXPECT_EQ(order(*list), (std::vector<std::string>{"p1", "p2", "pa", "x", "y"})) << "ordering by activity";
    list->ordersByActivity.set(false);
    list->move(flaggedTab("y").key, flaggedTab("x").key);
    EXPECT_EQ(order(*list), (std::vector<std::string>{"p1", "p2", "pa", "y", "x"}));
    // x is unpinned and p1 pinned, so this move is ignored, while p2 onto p1 below stays among the
    // pinned rows and is carried out.
    list->move(flaggedTab("x").key, flaggedTab("p1").key);
    EXPECT_EQ(order(*list), (std::vector<std::string>{"p1", "p2", "pa", "y", "x"})) << "never across the boundary";
    list->move(flaggedTab("p2").key, flaggedTab("p1").key);
    EXPECT_EQ(order(*list), (std::vector<std::string>{"p2", "p1", "pa", "y", "x"}));
}

TEST(OpenSessionsRules, SameProjectIsOneWayForPlainFoldersInsideRepositories) {
    auto repo = ProjectRef{"/src/web/", std::filesystem::path("/src/web/"), "/src/web/.git/", "/src/web/.git/"};
    auto worktree = ProjectRef{"/src/web-b/", std::filesystem::path("/src/web-b/"), "/src/web/.git/worktrees/web-b/",
                               "/src/web/.git/"};
    ProjectRef plainInside{"/src/web/docs"};
    // It shares the leading text /src/web with the repository but is no folder inside it, so
    // comparing bare text prefixes would wrongly match it.
    ProjectRef sibling{"/src/webby"};
    // A copy that differs in its machine alone, which shows that equal paths on two computers are
    // two projects.
    ProjectRef remote = repo;
    remote.machine = MachineID::fromRawValue("a1b2c3d4e5f60718");
    EXPECT_TRUE(OpenSessions::sameProject(worktree, repo));
    EXPECT_TRUE(OpenSessions::sameProject(plainInside, repo));
    EXPECT_FALSE(OpenSessions::sameProject(repo, plainInside));
    EXPECT_FALSE(OpenSessions::sameProject(sibling, repo));
    EXPECT_FALSE(OpenSessions::sameProject(remote, repo));
    EXPECT_FALSE(OpenSessions::sameProject(std::nullopt, repo));
    OpenSessions::LostProcess none;
    EXPECT_EQ(none, OpenSessions::LostProcess{});
}

}  // namespace
}  // namespace kestrow
