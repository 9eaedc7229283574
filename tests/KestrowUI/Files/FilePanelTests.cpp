#include "KestrowUI/Files/FilePanel.h"

#include "KestrowUI/Base/ElidedLabel.h"
#include "KestrowUI/FileTree/FileTreeModel.h"

#include "KestrowUI/Machines/MachineIcon.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include "tests/KestrowUI/Files/WorkspaceTesting.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrow::testing {
namespace {

// A root on another computer leads the panel's title with that computer's own icon at size 10, in
// its badge's look and with its badge's help; a root here has none.
TEST(FilePanel, ARootOnAnotherComputerShowsThatComputersIcon) {
    WorkspaceFixture fixture;
    FilesEnvironment environment = fixture.environmentWithTheBoxNamed("walkbox");
    const MachineBadge badge{WorkspaceFixture::box(), "walkbox", "laptopcomputer", MachineBadge::Look::dimmedWithBadge,
                             "walkbox · not connected", MachineState::unreachable({}, "gone")};
    environment.knownBadge = [badge](const MachineID&) -> std::optional<MachineBadge> { return badge; };
    fixture.files->follow(std::filesystem::path("/home/user"), std::nullopt);
    FilePanel panel(environment);
    panel.resize(260, 300);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    auto* icon = panel.findChild<MachineIcon*>("filePanelMachine");
    ASSERT_NE(icon, nullptr);
    ASSERT_TRUE(turnUntil([&] { return icon->isHidden(); })) << "a root here shows a computer's icon";

    fixture.files->followMachineRoot(FileLocation{WorkspaceFixture::box(), "/srv/app/"});
    ASSERT_TRUE(turnUntil([&] { return icon->isVisible(); }));
    EXPECT_EQ(icon->badge(), badge);
    EXPECT_EQ(icon->toolTip().toStdString(), badge.tooltip) << "the icon carries its computer's own help";
    EXPECT_EQ(icon->pixmap().toImage(),
              MachineSymbols::badgePixmap(badge, FilePanel::machineIconSize, icon->palette().color(QPalette::PlaceholderText),
                                          icon->devicePixelRatioF()).toImage());
    EXPECT_TRUE(icon->text().isEmpty());
    const auto* title = panel.findChild<QLabel*>("filePanelTitle");
    EXPECT_EQ(title->text(), "app");
    EXPECT_LT(icon->geometry().left() - title->geometry().right(), 16) << "the icon does not follow the title";
    saveGrab(panel, "file-panel-root-on-a-computer.png");
}

// The panel's folder removed from disk under it: as soon as the tree's own read finds it gone, the
// panel says the folder has moved, names no folder and offers no new file, as it does once the
// index marks the folder missing: its title has no help and its menu only the hidden files'
// toggle; back in place, its tree shows again.
TEST(FilePanel, AFolderGoneUnderThePanelIsSaidAtTheTreesFirstReadOfIt) {
    WorkspaceFixture fixture(true);
    TempDir temp;
    const std::filesystem::path root = temp.makeFolder("s38");
    temp.write("s38/notes.txt", "x");
    fixture.files->makeTree = FileTreeModel::maker(fixture.clock);
    fixture.files->setPanelVisible(true);
    fixture.files->follow(root / "", std::nullopt);
    FilePanel panel(fixture.environmentWithTheBoxNamed("walkbox"));
    panel.resize(260, 300);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    auto* tree = dynamic_cast<FileTreeModel*>(fixture.files->tree.get().get());
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(turnUntil([&] { return tree->rootNode()->children && !tree->rootNode()->children->empty(); }));
    const auto* title = panel.findChild<ElidedLabel*>("filePanelTitle");
    const auto* newFile = panel.findChild<QWidget*>("newFileButton");
    EXPECT_EQ(title->fullText(), "s38");
    EXPECT_EQ(title->toolTip().toStdString(), (root / "").string());
    EXPECT_TRUE(newFile->isEnabled());
    EXPECT_TRUE(panel.sentence().isEmpty());
    const auto titles = [&] {
        std::vector<std::string> shown;
        for (const QAction* item : panel.optionsButton()->menu()->actions()) {
            shown.push_back(item->isSeparator() ? "-" : item->text().toStdString());
        }
        return shown;
    };
    EXPECT_EQ(titles(), (std::vector<std::string>{"Show Hidden Files", "-", "Reveal in Files"}));

    std::filesystem::rename(root, temp / "moved");
    tree->refreshEverything();
    ASSERT_TRUE(turnUntil([&] { return !panel.sentence().isEmpty(); }));
    EXPECT_EQ(panel.sentence().toStdString(), WorkspaceFiles::movedFolderSentence);
    EXPECT_EQ(panel.sentence().toStdString(), "The project folder has moved.");
    EXPECT_EQ(title->fullText(), "Files");
    EXPECT_TRUE(title->toolTip().isEmpty()) << "no help naming a folder that is gone";
    EXPECT_EQ(titles(), std::vector<std::string>{"Show Hidden Files"}) << "no gone folder to reveal";
    EXPECT_FALSE(newFile->isEnabled());
    saveGrab(panel, "file-panel-folder-gone.png");

    std::filesystem::rename(temp / "moved", root);
    tree->refreshEverything();
    ASSERT_TRUE(turnUntil([&] { return panel.sentence().isEmpty(); }));
    EXPECT_EQ(title->fullText(), "s38");
    EXPECT_EQ(titles(), (std::vector<std::string>{"Show Hidden Files", "-", "Reveal in Files"}));
}

}  // namespace
}  // namespace kestrow::testing
