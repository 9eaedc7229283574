/*
 * Drives a widget and an app model together: a test sets the model's frame fields, the keeper acts
 * on the window while the event loop runs, and the test reads the window's opacity and size. The
 * keeper empties a frame field once it has applied it, so the tests wait for that before they look
 * at the window. Two tests need no window and call the static geometry functions with fixed
 * rectangles.
 */
#include "KestrowUI/Windows/WindowFrameKeeper.h"

#include "tests/KestrowUI/App/AppModelFixture.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using namespace testing::appmodel;

// The frame text of a window put at a place, as a restore would read it from the saved state.
std::string savedFrame(const QRect& geometry) {
    // The donor is destroyed on return, so only its text outlives the call. A failed exposure is
    // reported with EXPECT because gtest's ASSERT macros cannot be used in a function that returns
    // a value.
    QWidget donor;
    donor.setGeometry(geometry);
    donor.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&donor));
    return WindowFrameKeeper::frameText(donor);
}

TEST(WindowFrameKeeper, AWindowIsHeldUntilItsPlacementIsKnownAndThenPutAtItsSavedFrame) {
    Fixture f;
    auto model = f.model();
    const std::string saved = savedFrame(QRect(40, 50, 420, 310));
    QWidget window;
    auto* keeper = new WindowFrameKeeper(&window, model->windowFrameHost());
    window.show();
    EXPECT_TRUE(keeper->isHolding());
    EXPECT_EQ(window.windowOpacity(), 0.0);

    model->windowFrame().frameToRestore.set(saved);
    model->windowFrame().placementKnown.set(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->windowFrame().frameToRestore.get(); }, 5000)) << "the applied frame is handed back";
    EXPECT_FALSE(keeper->isHolding());
    EXPECT_EQ(window.windowOpacity(), 1.0);
    EXPECT_EQ(window.geometry().size(), QSize(420, 310));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->windowFrame().frame.get().has_value(); }, 5000)) << "a shown window reports its frame";

    // The same text again is not applied again.
    window.resize(300, 300);
    // The size was changed by hand first: had the keeper applied the text a second time, the
    // window would be 420x310 again.
    model->windowFrame().frameToRestore.set(saved);
    // Nothing signals that a frame was ignored, so the event loop gets a fixed time instead of a
    // condition to wait for.
    QTest::qWait(50);
    EXPECT_EQ(window.size(), QSize(300, 300));
}

TEST(WindowFrameKeeper, ArrangementsApplyOncePerSerial) {
    Fixture f;
    auto model = f.model();
    model->windowFrame().placementKnown.set(true);
    QWidget window;
    new WindowFrameKeeper(&window, model->windowFrameHost());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    model->windowFrame().frameToArrange.set(FrameRequest{QRect(10, 20, 500, 400), 100});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->windowFrame().frameToArrange.get(); }, 5000));
    EXPECT_EQ(window.frameGeometry().size(), QSize(500, 400));
    model->windowFrame().frameToArrange.set(FrameRequest{QRect(10, 20, 640, 480), 100});
    QTest::qWait(50);
    EXPECT_EQ(window.frameGeometry().size(), QSize(500, 400)) << "a serial already applied is ignored";
    model->registryView()->arrange(QRect(0, 0, 640, 480), std::nullopt, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.frameGeometry().size() == QSize(640, 480); }, 5000));
}

TEST(WindowFrameKeeper, AWindowWhosePlacementNeverComesShowsAfterASecond) {
    Fixture f;
    auto model = f.model();
    QWidget window;
    auto* keeper = new WindowFrameKeeper(&window, model->windowFrameHost());
    window.show();
    EXPECT_TRUE(keeper->isHolding());
    // placementKnown is never set here, so the keeper has to end the hold by itself. Ten seconds
    // is the upper limit of the wait, not the expected time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !keeper->isHolding(); }, 10000));
    EXPECT_EQ(window.windowOpacity(), 1.0);
}

TEST(WindowFrameKeeper, AFrameOnADisplayNoLongerThereMeetsNoScreen) {
    // The screens cover x from 0 to 3199 side by side. The frame at x 3100 shares its first 100
    // columns with the second screen; the one at 3300 starts past it, and the one at y -900 ends
    // at -300, above both.
    const std::vector<QRect> screens{QRect(0, 0, 1920, 1050), QRect(1920, 0, 1280, 1024)};
    EXPECT_TRUE(WindowFrameKeeper::meetsAScreen(QRect(100, 100, 800, 600), screens));
    EXPECT_TRUE(WindowFrameKeeper::meetsAScreen(QRect(3100, 900, 800, 600), screens)) << "in part is enough";
    EXPECT_FALSE(WindowFrameKeeper::meetsAScreen(QRect(3300, 100, 800, 600), screens));
    EXPECT_FALSE(WindowFrameKeeper::meetsAScreen(QRect(0, -900, 800, 600), screens));
}

TEST(WindowFrameKeeper, AFrameIsFittedIntoAScreensArea) {
    // The area ends at x 1280 and y 800. The second frame would reach 1700 and 1100, so it moves
    // to 1280 - 800 = 480 and 800 - 600 = 200 at its full size. Only a frame larger than the area
    // loses size.
    const QRect area(0, 30, 1280, 770);
    const struct {
        QRect frame;
        QRect fitted;
        const char* why;
    } cases[] = {
        {QRect(100, 100, 800, 600), QRect(100, 100, 800, 600), "inside: unchanged"},
        {QRect(900, 500, 800, 600), QRect(480, 200, 800, 600), "hanging over the corner: moved in"},
        {QRect(-50, 0, 800, 600), QRect(0, 30, 800, 600), "above and left of the area: moved in"},
        {QRect(200, 100, 1600, 1000), QRect(0, 30, 1280, 770), "larger than the area: cut to it"},
    };
    for (const auto& c : cases) EXPECT_EQ(WindowFrameKeeper::fittedInto(c.frame, area), c.fitted) << c.why;
}

TEST(WindowFrameKeeper, ARestoredFrameLargerThanTheScreenIsFittedToIt) {
    Fixture f;
    auto model = f.model();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The frame is 300 wider and 200 taller than the usable area, so moving it is not enough to
    // make it fit.
    const std::string saved = savedFrame(QRect(area.topLeft() + QPoint(40, 40), area.size() + QSize(300, 200)));
    QWidget window;
    new WindowFrameKeeper(&window, model->windowFrameHost());
    window.show();
    model->windowFrame().frameToRestore.set(saved);
    model->windowFrame().placementKnown.set(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->windowFrame().frameToRestore.get(); }, 5000));
    EXPECT_TRUE(area.contains(window.frameGeometry()))
        << "frame " << window.frameGeometry().width() << "x" << window.frameGeometry().height() << " at "
        << window.frameGeometry().x() << "," << window.frameGeometry().y() << " within " << area.width() << "x"
        << area.height();
}

}  // namespace
}  // namespace kestrow
