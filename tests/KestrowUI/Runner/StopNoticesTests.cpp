/*
 * Runs a stop notice through its whole life, first on the model alone and then through a widget
 * that gets pointer and click events. Time comes from a clock the tests move by hand, so deadlines
 * are checked to the millisecond without waiting for them. Posting starts an 8 s countdown, a hold
 * suspends it, and letting go either keeps the old deadline or grants 3 s. The view is given the
 * same model as the test, so a change made on either side shows on the other once events have been
 * processed.
 */
#include "KestrowUI/Runner/StopNotices.h"
#include "KestrowUI/Window/StopNoticeView.h"
#include "tests/support/ManualAwaitableClock.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

SessionSummary stopped() {
    SessionSummary summary{*SessionKey::fromRawValue("claude:a")};
    summary.displayName = "Parser fix";
    return summary;
}

// A model on its own clock. The destructor lets go of the model first and then runs the event loop
// until nothing sleeps on the clock, so no countdown outlives its test. A test with a view
// declares this before the window, so the window and its view are destroyed first.
struct Notices {
    std::shared_ptr<ManualAwaitableClock> clock = std::make_shared<ManualAwaitableClock>();
    std::shared_ptr<StopNotices> notices = std::make_shared<StopNotices>(clock);
    ~Notices() {
        notices.reset();
        EXPECT_TRUE(QTest::qWaitFor([&] { return clock->sleepers() == 0; }, 10000));
    }
    bool shown() const { return notices->latest().has_value(); }
    // Moving the clock is not enough by itself: the events pass lets work queued on this thread
    // run before the caller checks the result.
    void wait(Duration by) {
        clock->advance(by);
        QCoreApplication::processEvents();
    }
};

TEST(StopNotices, HideAfterEightSecondsAndHoldWhileThePointerRests) {
    struct Case {
        const char* name;
        // Duration::max() stands for a pointer that never enters.
        Duration enterAt;  // after posting
        Duration leaveAfter;
        Duration goneAfterPost;
    };
    // Leaving with more than 3 s of the 8 left keeps the first deadline; else 3 s from leaving.
    const std::vector<Case> cases{
        {"left alone", Duration::max(), Duration::zero(), 8s},
        {"entered at 2 s, left a second later", 2s, 1s, 8s},
        {"entered at 7 s, left a second later", 7s, 1s, 11s},
        {"rested a minute", 1s, 60s, 64s},
    };
    for (const auto& each : cases) {
        Notices n;
        n.notices->post("Stopped", stopped());
        Duration elapsed = Duration::zero();
        if (each.enterAt != Duration::max()) {
            n.wait(each.enterAt);
            n.notices->hold(true);
            n.wait(each.leaveAfter);
            EXPECT_TRUE(n.shown()) << each.name << ": never goes under the pointer";
            n.notices->hold(false);
            // Time already spent since posting. For "rested a minute" it is 1 + 60 = 61 s, and 3 s
            // from leaving makes 64 s.
            elapsed = each.enterAt + each.leaveAfter;
        }
        // Stops 1 ms short of the deadline, so the pair of checks pins the exact moment: a notice
        // left alone is still there at 7.999 s and gone at 8 s.
        n.wait(each.goneAfterPost - elapsed - 1ms);
        EXPECT_TRUE(n.shown()) << each.name;
        n.wait(1ms);
        EXPECT_FALSE(n.shown()) << each.name;
    }
}

TEST(StopNotices, ASecondPostReplacesAndRestartsAndEveryPostIsNew) {
    Notices n;
    n.notices->post("Stopped one", std::nullopt);
    n.wait(5s);
    n.notices->post("Stopped one", std::nullopt);
    EXPECT_EQ(n.notices->latest()->serial, 2) << "the same text and session is still a new notice";
    // Now 12 s after the first post but 7 s after the second, so the first deadline, at 8 s, has
    // passed without taking the newer notice away.
    n.wait(7s);
    EXPECT_TRUE(n.shown()) << "the 8 s began again";
    n.wait(1s);
    EXPECT_FALSE(n.shown());

    n.notices->hold(true);
    n.notices->hold(false);
    EXPECT_FALSE(n.notices->isHidePending()) << "hovering where a notice was arms nothing";

    n.notices->post("Stopped two", stopped());
    // Dismissing must also cancel the countdown, or it would stay pending with nothing to hide.
    n.notices->dismiss();
    EXPECT_FALSE(n.shown());
    EXPECT_FALSE(n.notices->isHidePending());
}

TEST(StopNotices, PlaceInList) {
    // With a group name the place reads "under" it and "in" the section; without one, only the
    // section is named.
    StoppedConversation grouped{true, true, "moorwick", "Recent Folders", std::nullopt};
    EXPECT_EQ(grouped.placeInList(), "under moorwick in Recent Folders");
    StoppedConversation loose{true, true, std::nullopt, "Pinned", std::nullopt};
    EXPECT_EQ(loose.placeInList(), "in Pinned");
}

TEST(StopNoticeView, ShowsTheNoticeOffersResumeOnlyWithASessionAndHoldsUnderThePointer) {
    Notices n;
    QWidget window;
    window.resize(560, 60);
    auto* view = new StopNoticeView(n.notices, &window);
    view->setGeometry(0, 0, 560, 48);
    std::vector<std::string> resumed;
    // Reads the session unchecked, which holds only while Resume can't be pressed on a notice
    // without one. The dismissal checked at the end is done here, not by the view.
    view->onResume = [&](const StopNotices::Notice& notice) {
        n.notices->dismiss();
        resumed.push_back(notice.resumable->displayName);
    };
    window.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->isVisible());

    n.notices->post("Stopped \u201CParser fix\u201D. Its conversation is kept.", std::nullopt);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }, 5000));
    EXPECT_FALSE(view->resumeButton()->isVisible());

    n.notices->post("Stopped \u201CParser fix\u201D. Its conversation is under moorwick in Recent Folders.", stopped());
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->resumeButton()->isVisible(); }, 5000));
    EXPECT_EQ(view->textLabel()->text().toStdString(),
              "Stopped \u201CParser fix\u201D. Its conversation is under moorwick in Recent Folders.");
    const auto directory = std::filesystem::current_path() / "screenshots";
    std::filesystem::create_directories(directory);
    window.grab().save(QString::fromStdString((directory / "stop-notice.png").string()));

    // The events are sent straight to the view, so the real cursor's position doesn't matter.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(view, &enter);
    n.wait(30s);
    EXPECT_TRUE(view->isVisible()) << "held while the pointer rests on it";
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view, &leave);
    // The 8 s ran out during the 30 s hold, so leaving grants the 3 s.
    n.wait(3s);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->isVisible(); }, 5000));

    n.notices->post("Stopped again", stopped());
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->resumeButton()->isVisible(); }, 5000));
    QTest::mouseClick(view->resumeButton(), Qt::LeftButton);
    EXPECT_EQ(resumed, std::vector<std::string>{"Parser fix"});
    EXPECT_FALSE(n.shown()) << "the notice goes before the resume";
}

}  // namespace
}  // namespace kestrow
