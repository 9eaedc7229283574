/*
 * Checks which page a main window shows while start-up runs, fails or finishes. A test first
 * scripts the RecordingSteps that the fixture's Bootstrap was built on, and only then opens a
 * MainWindow, because showing the window is what sets the steps going. From there it pumps the Qt
 * event loop until the BootstrapView reports the expected content, then reads labels by object
 * name and saves a screenshot. The windows of one test share one Bootstrap, so a later window
 * picks up whatever state the first has reached. The last test looks only at the size of a fresh
 * window.
 */
#include "Moorwick/BootstrapView.h"

#include "Moorwick/Bootstrap.h"
#include "Moorwick/EmptyRootView.h"
#include "Moorwick/EmptyWindowRegistry.h"
#include "Moorwick/MainWindow.h"
#include "Moorwick/QuitGuard.h"
#include "tests/Moorwick/RecordingSteps.h"
#include "tests/Moorwick/TestOutput.h"
#include "tests/support/DamagedDatabaseFile.h"
#include "tests/support/ManualAwaitableClock.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace kestrow::testing {
namespace {

// The text of the visible label of that name inside the view.
std::string labelText(const QWidget& view, const char* name) {
    // Hidden labels are passed over, so text left on a page that is not showing cannot satisfy a
    // test. isVisibleTo asks about visibility relative to the view, so it also works in a window
    // that was never shown.
    for (QLabel* label : view.findChildren<QLabel*>(name)) {
        if (label->isVisibleTo(&view)) return label->text().toStdString();
    }
    // A missing label and a hidden one both give the empty string.
    return {};
}

// Returns void because the ASSERT needs it. A failed save ends only this helper, and the calling
// test goes on.
void saveShot(QWidget& window, const std::string& name) {
    const QString file = QString::fromStdString((testOutputFolder() / (name + ".png")).string());
    ASSERT_TRUE(window.grab().save(file)) << file.toStdString();
}

class BootstrapViewTests : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the folder outlives the steps and the bootstrap
    // built on them.
    TempDir folder{"bootstrap-view"};
    std::shared_ptr<RecordingSteps> steps = std::make_shared<RecordingSteps>(folder);
    Bootstrap bootstrap{steps};

    // Runs after the test's windows are gone but before any member is destroyed. The steps may
    // hold a bare pointer to the clock, which is the first member to go, so the runner is stopped
    // here.
    void TearDown() override { steps->stopRunner(bootstrap.runner()); }
    QuitGuard guard{std::make_shared<SystemWallClock>()};
    ManualAwaitableClock clock;

    // Null when the central widget is of another type, which is why the first test asserts on it
    // before use.
    BootstrapView* viewOf(MainWindow& window) { return qobject_cast<BootstrapView*>(window.centralWidget()); }
};

TEST_F(BootstrapViewTests, ShowsProgressThenTheRootOnceTheRegistryIsPublished) {
    steps->registry = std::make_shared<EmptyWindowRegistry>();
    // Set before the window is shown: start-up then sleeps on the manual clock, and the progress
    // page stays up for as long as the test needs it.
    steps->pauseLoginEnvironment = &clock;
    MainWindow window(bootstrap, guard);
    window.resize(960, 600);
    window.show();
    BootstrapView* view = viewOf(window);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->shown(), BootstrapView::Content::progress);
    // Shown, the view sets start-up off.
    ASSERT_TRUE(clock.waitForSleepers(1));
    EXPECT_EQ(labelText(*view, "progressTitle"), "Opening your sessions…");
    saveShot(window, "startup-progress");

    // Wakes the sleeper, so start-up can go on to publish the registry. The wait that follows runs
    // the event loop, and its ten seconds are only an upper bound.
    clock.advance(1s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->shown() == BootstrapView::Content::root; }, 10000));
    EXPECT_EQ(labelText(*view, "emptyRootTitle"), "Your sessions will show here.");
    saveShot(window, "startup-empty-root");
    // A window that opens now finds the root at once.
    MainWindow later(bootstrap, guard);
    // No events run between construction and this check, so the view must choose its content while
    // it is being built.
    EXPECT_EQ(viewOf(later)->shown(), BootstrapView::Content::root);
}

TEST_F(BootstrapViewTests, AFailureBeforeTheRegistryReplacesTheProgress) {
    // The registry is left unset, and the throw comes before one could be published, so there is
    // no root to fall back on.
    steps->servicesFail = [] { throw KestrowError::store("database disk image is malformed"); };
    MainWindow window(bootstrap, guard);
    window.resize(960, 600);
    window.show();
    BootstrapView* view = viewOf(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->shown() == BootstrapView::Content::failure; }, 10000));
    // The same error is built again and the labels are compared with its own texts, so a change of
    // wording in KestrowError does not break the test.
    const KestrowError error = KestrowError::store("database disk image is malformed");
    EXPECT_EQ(labelText(*view, "failureTitle"), error.message());
    // An error without a suggestion becomes the empty string here, which is also what labelText
    // gives for a hidden label.
    EXPECT_EQ(labelText(*view, "failureDetail"), error.recoverySuggestion().value_or(""));
    saveShot(window, "startup-failure");
    // Every window opened later shows it too.
    MainWindow later(bootstrap, guard);
    EXPECT_EQ(viewOf(later)->shown(), BootstrapView::Content::failure);
}

// The damaged database's page says what happened and what the button does; the button is the way
// on to the root.
TEST_F(BootstrapViewTests, ADamagedDatabaseShowsItsWayForwardAndTheButtonGoesOn) {
    steps->registry = std::make_shared<EmptyWindowRegistry>();
    // Has to be the path start-up itself opens, so it comes from CoreConfiguration rather than
    // being spelled out. Its folder must be made by hand because nothing has run yet.
    const std::filesystem::path file = CoreConfiguration::standard(folder / "data", std::nullopt).databaseURL();
    std::filesystem::create_directories(file.parent_path());
    writeDatabaseWithDamagedPages(file);
    MainWindow window(bootstrap, guard);
    window.resize(960, 600);
    window.show();
    BootstrapView* view = viewOf(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->shown() == BootstrapView::Content::damagedDatabase; }, 10000));
    EXPECT_EQ(labelText(*view, "damagedTitle"), "Moorwick can’t read its session database: the database file is damaged.");
    const std::string detail = labelText(*view, "damagedDetail");
    // No private tmux server runs here: no session is said to go on there, nor to be taken back.
    EXPECT_TRUE(detail.starts_with("A new index is made again from the agents’ transcripts. The damaged file is kept as"))
        << detail;
    EXPECT_EQ(detail.find("tmux"), std::string::npos) << detail;
    // The page above covers only the case without a running server. The text function is called
    // directly for both values of its last argument: tmux is mentioned for true and not for false,
    // whatever the kind of problem.
    for (const auto kind : {DatabaseProblem::Kind::damaged, DatabaseProblem::Kind::newer, DatabaseProblem::Kind::folderInTheWay}) {
        const std::filesystem::path aside = bootstrap.damagedDatabase()->aside;
        EXPECT_NE(BootstrapView::damagedDetail(aside, kind, true).find("sessions go on running in tmux, and "),
                  std::string::npos)
            << BootstrapView::damagedDetail(aside, kind, true);
        EXPECT_EQ(BootstrapView::damagedDetail(aside, kind, false).find("tmux"), std::string::npos)
            << BootstrapView::damagedDetail(aside, kind, false);
    }
    // The detail gives the bare file name in quotes and then the folder, not one joined path.
    EXPECT_NE(detail.find("“" + bootstrap.damagedDatabase()->aside.filename().string() + "” in " + file.parent_path().string()),
              std::string::npos)
        << detail;
    auto* button = view->findChild<QPushButton*>("startNewIndexButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text().toStdString(), BootstrapView::newIndexTitle);
    EXPECT_TRUE(button->isVisibleTo(view) && button->isEnabled());
    saveShot(window, "startup-damaged-database");

    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->shown() == BootstrapView::Content::root; }, 10000));
    // The click must leave a database at the original path in which the check finds no problem;
    // reaching the root alone would not show that.
    EXPECT_EQ(DamagedDatabase::check(file), std::nullopt);
}

// A file that cannot be written offers another try, not a new index; the try goes on once the
// cause is gone (here the check, scripted once, finds the file sound the second time).
TEST_F(BootstrapViewTests, AnUnwritableDatabaseOffersAnotherTryThatGoesOn) {
    steps->registry = std::make_shared<EmptyWindowRegistry>();
    steps->databaseDamage = DatabaseProblem::of(DatabaseProblem::Kind::unwritable);
    MainWindow window(bootstrap, guard);
    window.resize(960, 600);
    window.show();
    BootstrapView* view = viewOf(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->shown() == BootstrapView::Content::damagedDatabase; }, 10000));
    EXPECT_EQ(labelText(*view, "damagedTitle"),
              "Moorwick can’t use its session database: the database file cannot be opened for writing.");
    const std::string detail = labelText(*view, "damagedDetail");
    EXPECT_NE(detail.find("then try again"), std::string::npos) << detail;
    auto* retry = view->findChild<QPushButton*>("retryDatabaseButton");
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(retry->isVisibleTo(view) && retry->isDefault());
    // The button exists on the same page but stays hidden, so a user is not offered a new index
    // for a file that may be sound.
    EXPECT_FALSE(view->findChild<QPushButton*>("startNewIndexButton")->isVisibleTo(view));
    saveShot(window, "startup-unwritable-database");

    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->shown() == BootstrapView::Content::root; }, 10000));
    // One check found the problem and the other came from the click: another try repeats the check
    // instead of skipping past it.
    EXPECT_EQ(std::ranges::count(steps->calls, std::string("check database")), 2);
}

TEST_F(BootstrapViewTests, AFailureAfterTheRegistryLeavesTheRootInPlace) {
    steps->registry = std::make_shared<EmptyWindowRegistry>();
    steps->indexerFails = [] { throw std::runtime_error("the transcripts folder vanished"); };
    MainWindow window(bootstrap, guard);
    window.resize(960, 600);
    window.show();
    BootstrapView* view = viewOf(window);
    // Waits on the bootstrap and not on the view, since the page is expected not to change and
    // would give nothing to wait for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bootstrap.failure().has_value(); }, 10000));
    // Gives the view a chance to handle the failure before the test claims that it kept the root.
    QCoreApplication::processEvents();
    EXPECT_EQ(view->shown(), BootstrapView::Content::root);
    // The page stays but its title changes: the plain exception's text arrives wrapped in a
    // KestrowError.
    EXPECT_EQ(labelText(*view, "emptyRootTitle"), KestrowError::wrapped("the transcripts folder vanished").message());
}

// The offscreen screen is smaller than a window's first size: the window keeps within it, with
// room left for the frame a window manager puts around it.
TEST_F(BootstrapViewTests, AWindowWithoutASavedFrameFitsItsScreen) {
    MainWindow window(bootstrap, guard);
    const QSize available = window.screen()->availableGeometry().size();
    // On a screen at least as wide as the default the checks below would prove nothing, so the
    // test stops here.
    ASSERT_LT(available.width(), MainWindow::defaultWidth);
    EXPECT_EQ(window.size(), MainWindow::firstSize(available));
    EXPECT_LT(window.width(), available.width());
    EXPECT_LT(window.height(), available.height());
    EXPECT_EQ(MainWindow::firstSize(QSize(2560, 1440)), QSize(MainWindow::defaultWidth, MainWindow::defaultHeight));
    // Nine tenths of each side: 1280 × 0.9 = 1152 and 800 × 0.9 = 720. The screen above is large
    // enough for the default size to be used unchanged.
    EXPECT_EQ(MainWindow::firstSize(QSize(1280, 800)), QSize(1152, 720)) << "125 % text on a 1600 × 1000 screen";
}

}  // namespace
}  // namespace kestrow::testing
