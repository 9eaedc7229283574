/*
 * Checks the widths the panes report to the window: how wide the session list is drawn, which
 * width is kept when one is set, and how narrow the window may get. The minimum is a sum of parts:
 * 480 to start with, 220 for the list, 160 for the files panel and 280 for an editor beside the
 * terminal. A last test covers the preview when no transcript is read.
 */
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/KestrowUI/App/AppModelWithLocalFiles.h"
#include "tests/support/TempDir.h"

#include <fstream>

namespace kestrow::testing::appmodel {
namespace {

TEST(AppModelPanes, TheSessionListKeepsWithinWhatTheWindowLeavesIt) {
    struct Case {
        double chosen;
        double window;
        double drawn;
    };
    // Minimum 700 with the list shown: the list may take the window width less 480, never under 220.
    const Case cases[] = {{500, 900, 420}, {300, 900, 300}, {500, 700, 220}, {500, 300, 220}, {720, 100000, 720}};
    Fixture f;
    auto model = f.model();
    for (const Case& each : cases) {
        // Written straight to the property, past the clamping in setSidebarWidth, so the result
        // shows the limit of sidebarWidthInWindow alone. A width of 500 in a window of 900 is
        // drawn at 900 - 480 = 420; in a window of 300 the difference is negative and the floor of
        // 220 holds.
        model->panes().sidebarWidth.set(each.chosen);
        EXPECT_EQ(model->panes().sidebarWidthInWindow(each.window), each.drawn) << each.chosen << " in " << each.window;
    }
}

TEST(AppModelPanes, SettingTheWidthClampsMarksAndSavesOnlyOnAChange) {
    Fixture f;
    auto model = f.model();
    model->panes().setSidebarWidth(RootViewHost::defaultSidebarWidth, 5000);
    EXPECT_FALSE(model->panes().sidebarWidthTouched.get());  // the width it already has
    // A window of 5000 would leave 4520, so the 720 kept here is the list's own upper limit and
    // not the window's.
    model->panes().setSidebarWidth(1000, 5000);
    EXPECT_EQ(model->panes().sidebarWidth.get(), 720);
    EXPECT_TRUE(model->panes().sidebarWidthTouched.get());
    model->panes().setSidebarWidth(100, 5000);
    EXPECT_EQ(model->panes().sidebarWidth.get(), 220);
    model->panes().setSidebarWidth(600, 900);  // a window of 900 leaves the list 420
    EXPECT_EQ(model->panes().sidebarWidth.get(), 420);
}

TEST(AppModelPanes, MinimumWidthCountsTheListAndShellsBeside) {
    Fixture f;
    auto model = f.model();
    EXPECT_EQ(model->panes().minimumWindowWidth(), 700);
    model->panes().sidebarVisible.set(false);
    EXPECT_EQ(model->panes().minimumWindowWidth(), 480);
}

// The files panel takes 160 of the window, and an editor open beside the terminal 280 more.
TEST(AppModelPanes, MinimumWidthCountsTheFilesPanelAndAnOpenEditorBeside) {
    Fixture f;
    TempDir work{"kestrow-panes"};
    const auto project = work.makeFolder("project");
    std::ofstream(project / "notes.txt") << "one\n";
    auto model = modelWithLocalFiles(f, work.path());
    model->files.follow(project, std::nullopt);
    model->files.setPanelVisible(true);
    EXPECT_EQ(model->panes().minimumWindowWidth(), 860);
    model->files.setPlacement(WorkspaceFiles::Placement::beside);
    EXPECT_EQ(model->panes().minimumWindowWidth(), 860) << "no editor is open";
    model->files.open(project / "notes.txt", std::nullopt, false);
    // The file opens asynchronously, and its 280 counts only once the editor exists: 860 + 280 =
    // 1140.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->files.editor().has_value(); }, 10000));
    EXPECT_EQ(model->panes().minimumWindowWidth(), 1140);
    model->files.setPlacement(WorkspaceFiles::Placement::below);
    EXPECT_EQ(model->panes().minimumWindowWidth(), 860) << "an editor below takes no width";
    model->files.setPanelVisible(false);
    EXPECT_EQ(model->panes().minimumWindowWidth(), 700);
}

TEST(AppModelPreview, WithoutAReaderOrWithALiveTerminalNothingIsRead) {
    Fixture f;
    auto model = f.model();
    // Starts with a turn in place, so the empty preview below proves that loadPreview cleared it.
    model->sessionPreview().preview.set({ConversationTurn{0, ConversationTurn::Role::user, "old", {}, 0}});
    model->sessionPreview().loadPreview(summaryOf("claude:a"));
    EXPECT_EQ(model->sessionPreview().previewedSession.get(), key("claude:a"));
    EXPECT_FALSE(model->sessionPreview().isLoadingPreview.get());
    EXPECT_TRUE(model->sessionPreview().preview.get().empty());

    model->windowSessions().setOpenSession(std::nullopt);
    model->windowSessions().listSelection.set({key("claude:a")});
    // The preview still names claude:a from the first half; with no open session both that and the
    // list selection must go.
    model->sessionPreview().showPreviewForOpenSession();
    EXPECT_FALSE(model->sessionPreview().previewedSession.get());
    EXPECT_TRUE(model->windowSessions().listSelection.get().empty());
}

}  // namespace
}  // namespace kestrow::testing::appmodel
