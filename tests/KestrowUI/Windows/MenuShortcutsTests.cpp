/*
 * Checks which menu item holds the close shortcut as the choice moves between Close File and Close
 * Session View. A claim works on one menu bar: it gives the keys to the chosen item and clears
 * them from the other close items. A kept bar is also claimed again when an item is added or the
 * placement changes. That placement is static state shared by the tests in a process, while each
 * test builds its own menu bar.
 */
#include "KestrowUI/Windows/MenuShortcuts.h"

#include "tests/support/LogCapture.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

const QKeySequence closeKeys = MenuShortcuts::closeShortcut();

// A bar with a File menu holding the window's own close item and Close File, a Session menu
// holding Close Session View, and an unrelated item that also holds the shortcut.
struct Bar {
    // Must stay the first member: the initialisers below run in declaration order and call into
    // the bar and then its menus.
    QMenuBar bar;
    QMenu* file = bar.addMenu("File");
    QMenu* session = bar.addMenu("Session");
    QAction* windowClose = file->addAction("Close");
    QAction* closeFile = file->addAction(QString::fromStdString(MenuShortcuts::closeFileTitle));
    QAction* closeView = session->addAction(QString::fromStdString(MenuShortcuts::closeSessionViewTitle));
    QAction* shifted = session->addAction("Close Window");
    QAction* unrelated = session->addAction("Something Else");

    Bar() {
        // Marks the window's own close item; `unrelated` holds the same keys without this mark and
        // keeps them through a claim.
        windowClose->setProperty(MenuShortcuts::windowCloseProperty, true);
        windowClose->setShortcut(closeKeys);
        closeFile->setShortcut(closeKeys);
        shifted->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_W));
        unrelated->setShortcut(closeKeys);
    }
};

TEST(MenuShortcuts, TheClaimGivesTheShortcutToTheChosenItemAlone) {
    Bar b;
    MenuShortcuts::claim(&b.bar, false, false);
    EXPECT_EQ(b.closeView->shortcut(), closeKeys);
    EXPECT_TRUE(b.windowClose->shortcut().isEmpty()) << "the window's close item gives it up";
    EXPECT_TRUE(b.closeFile->shortcut().isEmpty()) << "so does the other close item";
    EXPECT_EQ(b.shifted->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_W));
    EXPECT_EQ(b.unrelated->shortcut(), closeKeys) << "other items are left alone";

    MenuShortcuts::claim(&b.bar, true, false);
    EXPECT_EQ(b.closeFile->shortcut(), closeKeys);
    EXPECT_TRUE(b.closeView->shortcut().isEmpty());

    // Deleting a QAction also takes it out of its menu, so the next claim finds no Close File
    // although the file is still asked for.
    delete b.closeFile;
    MenuShortcuts::claim(&b.bar, true, false);
    EXPECT_EQ(b.closeView->shortcut(), closeKeys) << "without Close File the session item takes it";
}

TEST(MenuShortcuts, AMissingItemIsLoggedAndClaimedOnceItAppears) {
    QMenuBar bar;
    QMenu* session = bar.addMenu("Session");
    QAction* windowClose = session->addAction("Close");
    windowClose->setProperty(MenuShortcuts::windowCloseProperty, true);
    windowClose->setShortcut(closeKeys);
    testing::LogCapture log;
    MenuShortcuts::claimCloseShortcut(&bar);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], "no 'Close Session View' menu item; Ctrl+Shift+W stays with the window");
    EXPECT_EQ(windowClose->shortcut(), closeKeys);

    // The Session item is still absent here, yet the log count below stays at one.
    MenuShortcuts::keepCloseShortcut(&bar);
    QAction* view = session->addAction(QString::fromStdString(MenuShortcuts::closeSessionViewTitle));
    EXPECT_EQ(view->shortcut(), closeKeys) << "the added item is claimed at once";
    EXPECT_TRUE(windowClose->shortcut().isEmpty());
    EXPECT_EQ(log.messages().size(), 1u) << "the kept claim is quiet";

    // A menu outside the bar makes no claim.
    QMenu context;
    context.addAction(QString::fromStdString(MenuShortcuts::closeSessionViewTitle))->setShortcut(QKeySequence());
    EXPECT_EQ(view->shortcut(), closeKeys);
}

TEST(MenuShortcuts, PlacingMovesTheShortcutInKeptBarsOnlyOnAChange) {
    Bar b;
    MenuShortcuts::keepCloseShortcut(&b.bar);
    // Placing does nothing when the value is unchanged, so the explicit claim that follows gives
    // Close Session View the keys whatever placement an earlier test left.
    MenuShortcuts::placeClose(false);
    MenuShortcuts::claimCloseShortcut(&b.bar);
    MenuShortcuts::placeClose(true);
    EXPECT_TRUE(MenuShortcuts::closesFile());
    EXPECT_EQ(b.closeFile->shortcut(), closeKeys);
    EXPECT_TRUE(b.closeView->shortcut().isEmpty());
    // A marker set by hand: a claim for Close File would clear it, so its survival shows that the
    // repeated placement made none.
    b.closeView->setShortcut(closeKeys);
    MenuShortcuts::placeClose(true);
    EXPECT_EQ(b.closeView->shortcut(), closeKeys) << "the same placement again does nothing";
    MenuShortcuts::placeClose(false);
    EXPECT_TRUE(b.closeFile->shortcut().isEmpty());
    EXPECT_FALSE(MenuShortcuts::closesFile());
}

}  // namespace
}  // namespace kestrow
