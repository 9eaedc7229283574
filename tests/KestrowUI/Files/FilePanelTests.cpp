#include "KestrowUI/Files/FilePanel.h"

#include "KestrowUI/Machines/MachineIcon.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include "tests/KestrowUI/Files/WorkspaceTesting.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"

#include <QLabel>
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

}  // namespace
}  // namespace kestrow::testing
