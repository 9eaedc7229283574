/*
 * Checks how a pane is divided between a primary view, a thin handle and an editor, first as plain
 * arithmetic and then on live widgets. A length and a set of fields give the editor's size,
 * SplitLayout turns that size into rectangles, and a drag on SplitHandle travels back through a
 * callback as a new share. The widget test feeds mouse events to the handle and reads the
 * resulting geometry, so the split has to be sized, given its fields and shown first. The cursor
 * test watches state shared by the whole application, which has to be back to nothing when it
 * ends.
 */
#include "KestrowUI/Files/EditorSplit.h"
#include "KestrowUI/Files/SplitHandle.h"
#include "KestrowUI/Files/SplitLayout.h"

#include <QEnterEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace kestrow::testing {
namespace {

using Placement = WorkspaceFiles::Placement;

// The editor's share, held between its minimum and what the primary's minimum leaves; a split
// too short for the primary's minimum gives the editor nothing rather than a negative length.
TEST(EditorSplit, TheEditorGetsItsShareWithinBothMinimums) {
    struct Case {
        const char* name;
        Placement placement;
        double fraction;
        bool shows;
        double total;
        double trailing;
    };
    // Beside, 0.15 of 1000 is 150 and is raised to 280, while 0.85 is cut to 680 so that 320
    // remain. At a total of 500 the two limits collide: the share of 225 rises to 280, but 500 -
    // 320 = 180 wins, so the primary's minimum has the last word. Below, the limits are 110 and
    // 120: a total of 100 would leave -20, which becomes 0.
    const Case cases[] = {
        {"no tab open", Placement::beside, 0.45, false, 1000, 0},
        {"beside, its share", Placement::beside, 0.45, true, 1000, 450},
        {"beside, share under its minimum", Placement::beside, 0.15, true, 1000, 280},
        {"beside, the primary keeps 320", Placement::beside, 0.85, true, 1000, 680},
        {"beside, both minimums do not fit", Placement::beside, 0.45, true, 500, 180},
        {"below, its share", Placement::below, 0.45, true, 600, 270},
        {"below, share under its minimum", Placement::below, 0.15, true, 600, 110},
        {"below, the primary keeps 120", Placement::below, 0.85, true, 600, 480},
        {"below, shorter than the primary's minimum", Placement::below, 0.45, true, 100, 0},
        {"zero length", Placement::beside, 0.45, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 280 is the editor's minimum when beside; the cases below get 110 without it being
        // passed in. The last field is the share a reset below returns to and has no part in these
        // results.
        EXPECT_DOUBLE_EQ(EditorSplit::trailing({c.placement, c.fraction, c.shows, 280, 0.45}, c.total), c.trailing);
    }
    // The position is measured from the leading edge and the share belongs to the trailing side:
    // (1000 - 600) / 1000 = 0.4. With no length this is 0 / 1, hence 0.
    EXPECT_DOUBLE_EQ(EditorSplit::fractionAt(600, 1000), 0.4);
    EXPECT_DOUBLE_EQ(EditorSplit::fractionAt(0, 0), 0) << "a split of no length divides by one";
}

TEST(EditorSplit, TheLayoutGivesThePrimaryWhatTheHandleAndEditorLeave) {
    const QRect bounds(10, 20, 300, 200);
    // The handle takes one pixel, so the primary is 300 - 100 - 1 = 199 wide, the handle starts at
    // 10 + 199 = 209 and the editor at 210, ending flush with the bounds.
    const auto across = SplitLayout{true, 100}.place(bounds, 3);
    // Stops the test here if the count is wrong, since the lines after it index into the result.
    ASSERT_EQ(across.size(), 3u);
    EXPECT_EQ(across[0], QRect(10, 20, 199, 200));
    EXPECT_EQ(across[1], QRect(209, 20, 1, 200));
    EXPECT_EQ(across[2], QRect(210, 20, 100, 200));
    // The same sum runs down the height: 200 - 50 - 1 = 149, which puts the editor at 20 + 149 + 1
    // = 170.
    const auto stacked = SplitLayout{false, 50}.place(bounds, 3);
    EXPECT_EQ(stacked[0], QRect(10, 20, 300, 149));
    EXPECT_EQ(stacked[2], QRect(10, 170, 300, 50));
    const SplitLayout wide{true, 100};
    const SplitLayout tooWide{true, 500};
    EXPECT_EQ(wide.place(bounds, 1), std::vector<QRect>{bounds}) << "a lone primary fills the bounds";
    // 300 - 1 - 500 is negative, and the primary's width is held at 0.
    EXPECT_EQ(tooWide.place(bounds, 3)[0].width(), 0) << "never below nothing";
    EXPECT_TRUE(wide.place(bounds, 0).empty());
}

// The split drives what it shows from its fields, reports drags as shares, resets to half beside
// and to its own share below, and hides an editor it has no room for.
TEST(EditorSplit, DragsReportSharesAndDoubleClicksReset) {
    // Declared before the split, whose callback holds a reference to it, so that it outlives the
    // split.
    std::vector<double> reported;
    auto* primary = new QWidget;
    auto* editor = new QWidget;
    // The callback just records the share; nothing here passes it back through set, so a report
    // and a change of fields stay separate.
    EditorSplit split(primary, editor, [&](double share) { reported.push_back(share); });
    split.resize(1000, 600);
    split.set({Placement::beside, 0.45, true, 280, 0.4});
    split.show();
    // 0.45 of 1000 is 450, so the editor starts at 550, and the handle's pixel leaves the primary
    // 549.
    EXPECT_EQ(editor->geometry(), QRect(550, 0, 450, 600));
    EXPECT_EQ(primary->width(), 549);
    SplitHandle* handle = split.handle();
    ASSERT_TRUE(handle->isVisible());
    const QPoint middle = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, middle);
    QTest::mouseMove(handle, middle + QPoint(0, 0));
    EXPECT_TRUE(reported.empty()) << "no movement, no drag";
    // Built by hand so that it carries the left button as held and matching local and global
    // positions. sendEvent delivers it before returning, so the report can be checked at once.
    QMouseEvent move(QEvent::MouseMove, QPointF(middle + QPoint(-150, 0)), handle->mapToGlobal(QPointF(middle + QPoint(-150, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &move);
    ASSERT_EQ(reported.size(), 1u);
    // The handle goes from about 550 to about 400, which leaves the editor 600 of 1000. The
    // tolerance of 0.002 is two pixels, enough for where on the handle the press landed.
    EXPECT_NEAR(reported.back(), 0.6, 0.002);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, middle + QPoint(-150, 0));
    QTest::mouseDClick(handle, Qt::LeftButton, {}, middle);
    // Beside, the reset is half, whatever the last field says; it is 0.4 here to tell the two
    // apart.
    EXPECT_DOUBLE_EQ(reported.back(), 0.5);
    split.set({Placement::below, 0.45, true, 280, 0.4});
    QTest::mouseDClick(split.handle(), Qt::LeftButton, {}, split.handle()->rect().center());
    EXPECT_DOUBLE_EQ(reported.back(), 0.4);
    // A height of 100 is less than the 120 the primary keeps when below, so the editor's length is
    // 0. The handle goes with it and gives up its pixel, which is why the primary has the full
    // 100.
    split.resize(1000, 100);
    EXPECT_FALSE(editor->isVisible()) << "no room under the primary's minimum";
    EXPECT_FALSE(split.handle()->isVisible());
    EXPECT_EQ(primary->height(), 100);
}

// The resize cursor a handle pushed is popped when the pointer leaves, and when the handle is
// hidden or destroyed under the pointer.
TEST(EditorSplit, TheCursorComesBackWhenItsHandleGoes) {
    // Override cursors form one stack for the application, so one left behind earlier would spoil
    // each check for nullptr below.
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
    const auto enter = [](QWidget* widget) {
        QEnterEvent event(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QCoreApplication::sendEvent(widget, &event);
    };
    {
        SplitHandle handle(SplitHandle::Axis::horizontal, [] { return 0.0; }, [](double) {}, [] {});
        handle.show();
        enter(&handle);
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::SizeHorCursor);
        // A second enter with no leave between must not push again: the single leave that follows
        // would pop one cursor and leave the other in place.
        enter(&handle);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&handle, &leave);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "one push, one pop";
        enter(&handle);
        handle.hide();
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        handle.show();
        // Leaves a cursor pushed when the block ends, so that the destructor is what has to pop
        // it.
        enter(&handle);
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "gone with the handle";
}

}  // namespace
}  // namespace kestrow::testing
