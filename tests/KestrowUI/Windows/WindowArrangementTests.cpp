#include "KestrowUI/Windows/WindowRegistry.h"

#include "KestrowUI/App/AppModelSessionListHost.h"
#include "KestrowUI/Sessions/OpenSessionMenu.h"
#include "KestrowUI/Sessions/SessionActions.h"
#include "KestrowUI/Windows/MenuBar.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/KestrowUI/App/AppModelWithLocalFiles.h"
#include "tests/support/TempDir.h"

#include <QTest>
#include <QUndoStack>
#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace kestrow {
namespace {

using namespace testing::appmodel;

WindowID windowA() { return WindowID{*Uuid::parse("A0000000-0000-4000-8000-00000000000A"), std::nullopt}; }
WindowID windowB() { return WindowID{*Uuid::parse("B0000000-0000-4000-8000-00000000000B"), std::nullopt}; }

// A display of 1440 x 500 available points, where three windows of 480 fit side by side.
struct Arrangement {
    Fixture f;
    // How a window's model is made; the fixture's own by default.
    std::function<std::shared_ptr<AppModel>(const WindowID&)> make = [this](const WindowID& id) { return f.model(id); };
    std::shared_ptr<WindowRegistry> registry = WindowRegistry::make(
        f.store, {}, false, [this](const WindowID& id) { return make(id)->registryView(); });
    std::unordered_map<WindowID, std::unique_ptr<QWidget>> windows;
    std::vector<WindowID> opened;
    QRect screen{0, 0, 1440, 500};

    Arrangement() {
        registry->factsOf = [this](QWidget* window) {
            WindowRegistry::WindowFacts facts;
            facts.exists = window != nullptr;
            facts.visible = window && window->property("shown").toBool();
            facts.minimised = window && window->property("minimised").toBool();
            facts.screenArea = screen;
            if (window) facts.frame = window->property("frame").toRect();
            return facts;
        };
        registry->openWindow = [this](const WindowID& id) { opened.push_back(id); };
    }
    QUndoStack undo;
    std::shared_ptr<AppModel> window(const WindowID& id, std::optional<std::string> showing = std::nullopt,
                                     QRect frame = {}) {
        auto model = AppModel::of(registry->model(id));
        auto& widget = windows[id];
        widget = std::make_unique<QWidget>();
        widget->setProperty("shown", true);
        widget->setProperty("frame", frame);
        registry->attach(widget.get(), id, &undo);
        if (showing) {
            f.openSessions->add(summaryOf(*showing));
            model->windowSessions().setOpenSession(summaryOf(*showing));
        }
        return model;
    }
    static QRect arranged(const AppModel& model) {
        return model.windowFrame().frameToArrange.get() ? model.windowFrame().frameToArrange.get()->frame : QRect();
    }
};

// Windows take the cells in the open sessions' order; the primary comes first among windows
// that show nothing listed.
TEST(WindowArrangement, ArrangeTilesTheDisplayInOpenSessionsOrder) {
    Arrangement a;
    a.f.openSessions->add(summaryOf("claude:first"));
    auto primary = a.window(WindowID::primary());
    auto second = a.window(windowB(), "claude:second");
    auto first = a.window(windowA());
    first->windowSessions().setOpenSession(summaryOf("claude:first"));
    const auto placement = a.registry->arrangeWindows(*primary->registryView());
    EXPECT_EQ(placement.placed, (std::vector<WindowID>{windowA(), windowB(), WindowID::primary()}));
    EXPECT_EQ(Arrangement::arranged(*first), QRect(0, 0, 480, 500));
    EXPECT_EQ(Arrangement::arranged(*second), QRect(480, 0, 480, 500));
    EXPECT_EQ(Arrangement::arranged(*primary), QRect(960, 0, 480, 500));
    EXPECT_FALSE(primary->windowFrame().arrangementNotice.get());

    // A minimised window is not arranged, and a second request gets a higher serial.
    const int serial = primary->windowFrame().frameToArrange.get()->serial;
    a.windows[windowA()]->setProperty("minimised", true);
    a.registry->arrangeWindows(*primary->registryView());
    EXPECT_EQ(Arrangement::arranged(*primary), QRect(720, 0, 720, 500));
    EXPECT_GT(primary->windowFrame().frameToArrange.get()->serial, serial);
}

TEST(WindowArrangement, ArrangeWithoutAWindowDoesNothing) {
    Arrangement a;
    auto lonely = AppModel::of(a.registry->model(windowA()));
    EXPECT_TRUE(a.registry->arrangeWindows(*lonely->registryView()).placed.empty());
    EXPECT_FALSE(lonely->windowFrame().frameToArrange.get());

    // A window that cannot be arranged leaves nothing to undo.
    auto minimised = a.window(windowB());
    a.windows[windowB()]->setProperty("minimised", true);
    EXPECT_TRUE(a.registry->arrangeWindows(*minimised->registryView()).placed.empty());
    EXPECT_EQ(a.undo.count(), 0);
}

// Arrange in Grid is one undo step: Undo puts every window back at its frame with its session
// list, Redo arranges again, and the two keep toggling; a window closed meanwhile is left out.
TEST(WindowArrangement, UndoPutsEveryWindowBackAndRedoArrangesAgain) {
    Arrangement a;
    const QRect primaryFrame(10, 20, 900, 480);
    const QRect aFrame(300, 0, 800, 400);
    const QRect bFrame(40, 40, 1000, 450);
    auto primary = a.window(WindowID::primary(), std::nullopt, primaryFrame);
    auto first = a.window(windowA(), std::nullopt, aFrame);
    auto second = a.window(windowB(), std::nullopt, bFrame);
    second->shells().setShellPlacement(WorkspaceFiles::Placement::beside);
    // A frame asked for and not yet taken is where the window is going: that is what comes back.
    const QRect asked(50, 60, 700, 400);
    first->registryView()->arrange(asked, std::nullopt, std::nullopt);

    a.registry->arrangeWindows(*primary->registryView());
    ASSERT_EQ(a.undo.count(), 1);
    EXPECT_EQ(a.undo.undoText().toStdString(), WindowRegistry::arrangeTitle);
    // Three cells of 480 are too narrow for the session list.
    const QRect cells[] = {QRect(0, 0, 480, 500), QRect(480, 0, 480, 500), QRect(960, 0, 480, 500)};
    EXPECT_EQ(Arrangement::arranged(*primary), cells[0]);
    EXPECT_FALSE(primary->panes().sidebarVisible.get());
    // The primary's window takes its cell, as the frame keeper would.
    a.windows[WindowID::primary()]->setProperty("frame", cells[0]);
    primary->windowFrame().frameToArrange.set(std::nullopt);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        a.undo.undo();
        EXPECT_EQ(Arrangement::arranged(*primary), primaryFrame);
        EXPECT_EQ(Arrangement::arranged(*first), asked);
        EXPECT_EQ(Arrangement::arranged(*second), bFrame);
        EXPECT_TRUE(primary->panes().sidebarVisible.get() && first->panes().sidebarVisible.get() && second->panes().sidebarVisible.get());
        EXPECT_EQ(second->shells().shellPlacement.get(), WorkspaceFiles::Placement::beside);
        a.undo.redo();
        EXPECT_EQ(Arrangement::arranged(*primary), cells[0]);
        EXPECT_EQ(Arrangement::arranged(*first), cells[1]);
        EXPECT_EQ(Arrangement::arranged(*second), cells[2]);
        EXPECT_FALSE(first->panes().sidebarVisible.get());
    }

    a.registry->windowClosed(windowB());
    a.undo.undo();
    EXPECT_EQ(Arrangement::arranged(*primary), primaryFrame);
    EXPECT_EQ(Arrangement::arranged(*first), asked);
    a.undo.redo();
    EXPECT_EQ(Arrangement::arranged(*first), cells[1]);
}

// A cell too narrow for the files panel and an editor beside the terminal: the arrangement hides
// the panel and the list and puts the editor below; its undo brings all three back.
TEST(WindowArrangement, ANarrowCellHidesTheFilesPanelPutsTheEditorBelowAndUndoBringsThemBack) {
    Arrangement a;
    testing::TempDir work{"kestrow-arranged-files"};
    const auto project = work.makeFolder("project");
    std::ofstream(project / "notes.txt") << "one\n";
    a.make = [&](const WindowID& id) { return modelWithLocalFiles(a.f, work.path(), id); };
    auto primary = a.window(WindowID::primary(), std::nullopt, QRect(0, 0, 1400, 500));
    a.window(windowA(), std::nullopt, QRect(100, 0, 900, 500));
    WorkspaceFiles& files = primary->files;
    files.follow(project, std::nullopt);
    files.setPanelVisible(true);
    files.setPlacement(WorkspaceFiles::Placement::beside);
    files.open(project / "notes.txt", std::nullopt, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return files.editor().has_value(); }, 10000));
    ASSERT_EQ(primary->panes().minimumWindowWidth(), 1140);

    // Two cells of 720: with the panel hidden, the list and the editor beside still need 980,
    // and without the list the editor beside needs 760.
    a.registry->arrangeWindows(*primary->registryView());
    EXPECT_EQ(Arrangement::arranged(*primary), QRect(0, 0, 720, 500));
    EXPECT_FALSE(files.isPanelVisible.get());
    EXPECT_FALSE(primary->panes().sidebarVisible.get());
    EXPECT_EQ(files.placement.get(), WorkspaceFiles::Placement::below);
    EXPECT_LE(primary->panes().minimumWindowWidth(), 720);

    a.undo.undo();
    EXPECT_EQ(Arrangement::arranged(*primary), QRect(0, 0, 1400, 500));
    EXPECT_TRUE(files.isPanelVisible.get());
    EXPECT_TRUE(primary->panes().sidebarVisible.get());
    EXPECT_EQ(files.placement.get(), WorkspaceFiles::Placement::beside);
    a.undo.redo();
    EXPECT_FALSE(files.isPanelVisible.get());
    EXPECT_EQ(files.placement.get(), WorkspaceFiles::Placement::below);
}

// Four sessions to open, room for three, two other windows: the sessions take the cells, the
// notice counts what was left, and the new windows get their cells and the notice once made.
TEST(WindowArrangement, OpenInGridOpensWhatFitsAndSaysWhatDidNot) {
    Arrangement a;
    auto primary = a.window(WindowID::primary());
    auto other = a.window(windowA());
    std::vector<SessionSummary> sessions;
    for (const char* name : {"claude:s1", "claude:s2", "claude:s3", "claude:s4"}) {
        sessions.push_back(summaryOf(name));
        a.f.openSessions->add(sessions.back());
    }
    primary->tabs().tabSelection.set({sessions[0].key, sessions[1].key});
    a.registry->openInGrid(sessions, *primary->registryView());
    ASSERT_EQ(a.opened.size(), 3u);
    EXPECT_EQ(a.opened[0].openingKey(), sessions[0].key);
    EXPECT_EQ(a.opened[2].openingKey(), sessions[2].key);
    EXPECT_FALSE(primary->windowFrame().frameToArrange.get()) << "the other windows were left where they were";
    EXPECT_TRUE(primary->tabs().tabSelection.get().empty());
    EXPECT_EQ(a.registry->pendingFrames().at(a.opened[1]), QRect(480, 0, 480, 500));
    EXPECT_EQ(a.registry->pendingNotices().at(a.opened[0]),
              "Only 3 windows fit on this display: 1 session was not opened and 2 windows were left where they were.");

    auto first = AppModel::of(a.registry->model(a.opened[0]));
    EXPECT_EQ(Arrangement::arranged(*first), QRect(0, 0, 480, 500));
    EXPECT_TRUE(first->windowFrame().arrangementNotice.get());
    EXPECT_TRUE(a.registry->pendingNotices().empty());
    (void)other;
}

// A session in front of a usable window keeps that window; nothing is opened for it.
TEST(WindowArrangement, OpenInGridReusesTheWindowShowingTheSession) {
    Arrangement a;
    auto primary = a.window(WindowID::primary(), "claude:here");
    auto other = a.window(windowA(), "claude:there");
    a.registry->openInGrid({summaryOf("claude:there")}, *primary->registryView());
    EXPECT_TRUE(a.opened.empty());
    EXPECT_EQ(Arrangement::arranged(*primary), QRect(0, 0, 720, 500));
    EXPECT_EQ(Arrangement::arranged(*other), QRect(720, 0, 720, 500));
    a.registry->openInGrid({}, *primary->registryView());
    EXPECT_TRUE(a.opened.empty());
}

// The row menu's Open in New Window does what the window's command does: it moves the session to
// a window of its own, or brings forward the window already showing it.
TEST(WindowArrangement, TheRowMenusOpenInNewWindowMovesTheSessionOrBringsItsWindow) {
    Arrangement a;
    auto primary = a.window(WindowID::primary(), "claude:moving");
    a.window(windowA(), "claude:there");
    AppModelSessionListHost host(primary, &a.undo);
    const auto openInNewWindow = [&](const std::string& key) {
        for (const auto& item : SessionActions::menu(host, summaryOf(key), false)) {
            if (item.title == WindowRegistry::openInNewWindowTitle) return item.action();
        }
        FAIL() << "no Open in New Window on " << key;
    };
    openInNewWindow("claude:moving");
    ASSERT_EQ(a.opened.size(), 1u);
    EXPECT_EQ(a.opened.front().openingKey(), summaryOf("claude:moving").key) << "a new window onto the session";
    EXPECT_FALSE(primary->windowSessions().holds(summaryOf("claude:moving").key));
    openInNewWindow("claude:there");
    EXPECT_EQ(a.opened.back(), windowA());
}

// An item that stands both in an open row's menu and in the menu bar follows one rule: for the
// session in front, New Terminal and Open in Grid are offered and act in both, and neither is
// offered for a session that has no folder to open a terminal in.
TEST(WindowArrangement, TheRowMenuAndTheMenuBarOfferTheSameItemsForTheFrontSession) {
    Arrangement a;
    auto front = summaryOf("claude:front");
    front.workingDirectory = "/work/";
    a.f.openSessions->add(front);
    auto primary = a.window(WindowID::primary());
    primary->windowSessions().setOpenSession(front);
    ASSERT_TRUE(QTest::qWaitFor([&] { return primary->menus().menuState.get().openSession.has_value(); }, 5000));
    AppModelSessionListHost host(primary, &a.undo);
    const auto find = [](const std::vector<MenuItem>& items, const std::string& title) -> const MenuItem* {
        for (const MenuItem* item : MenuBar::allItems(items)) {
            if (item->title == title) return item;
        }
        return nullptr;
    };
    const auto bar = MenuBar::menus(primary->menuBarHost(), a.registry, {});
    const auto row = OpenSessionMenu::items(host, front);
    for (const std::string title : {"New Terminal", "Open in Grid"}) {
        ASSERT_TRUE(find(bar, title) && find(row, title)) << title;
        EXPECT_TRUE(find(bar, title)->enabled) << title;
        EXPECT_EQ(find(row, title)->enabled, find(bar, title)->enabled) << title;
    }
    EXPECT_FALSE(find(bar, "Move Editor Beside Terminal")->enabled) << "no editor to move";
    find(row, "Open in Grid")->action();
    EXPECT_EQ(Arrangement::arranged(*primary), QRect(0, 0, 1440, 500)) << "the row's Open in Grid did nothing";

    const auto nowhere = summaryOf("claude:nowhere");
    a.f.openSessions->add(nowhere);
    primary->windowSessions().setOpenSession(nowhere);
    ASSERT_TRUE(QTest::qWaitFor([&] { return primary->menus().menuState.get().openSession == nowhere; }, 5000));
    EXPECT_FALSE(find(MenuBar::menus(primary->menuBarHost(), a.registry, {}), "New Terminal")->enabled);
    EXPECT_FALSE(find(OpenSessionMenu::items(host, nowhere), "New Terminal")->enabled);
}

TEST(WindowArrangement, TheNoticeWording) {
    EXPECT_EQ(WindowRegistry::arrangementNotice(6, 2, 1),
              "Only 6 windows fit on this display: 2 sessions were not opened and 1 window was left where it was.");
    EXPECT_EQ(WindowRegistry::arrangementNotice(2, 0, 3), "Only 2 windows fit on this display: 3 windows were left where they were.");
    EXPECT_EQ(WindowRegistry::arrangementNotice(2, 1, 0), "Only 2 windows fit on this display: 1 session was not opened.");
    EXPECT_EQ(WindowRegistry::arrangementNotice(4, 0, 0), "");
    EXPECT_EQ(WindowRegistry::gridTitle(0), "Open in Grid");
    EXPECT_EQ(WindowRegistry::gridTitle(1), "Open in Grid");
    EXPECT_EQ(WindowRegistry::gridTitle(2), "Open 2 Sessions in Grid");
}

TEST(WindowArrangement, CloseOthersSparesTheCallerAndThePrimary) {
    Arrangement a;
    a.window(WindowID::primary());
    auto first = a.window(windowA());
    a.window(windowB());
    for (auto& [id, widget] : a.windows) widget->show();
    a.registry->closeOtherWindows(*first->registryView());
    EXPECT_TRUE(a.windows[WindowID::primary()]->isVisible());
    EXPECT_TRUE(a.windows[windowA()]->isVisible());
    EXPECT_FALSE(a.windows[windowB()]->isVisible());
}

TEST(WindowArrangement, AttachingKeepsOneHandlePerWindow) {
    Arrangement a;
    QWidget one;
    QWidget two;
    a.registry->attach(&one, windowA());
    a.registry->attach(&one, windowA());
    EXPECT_EQ(a.registry->window(windowA()), &one);
    a.registry->attach(&two, windowA());
    EXPECT_EQ(a.registry->window(windowA()), &two);
    {
        QWidget gone;
        a.registry->attach(&gone, windowB());
    }
    EXPECT_EQ(a.registry->window(windowB()), nullptr);
}

}  // namespace
}  // namespace kestrow
