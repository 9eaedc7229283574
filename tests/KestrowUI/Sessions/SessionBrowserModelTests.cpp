/*
 * Runs the browser model on the fixture's real store: a test writes rows, then spins the event
 * loop until the model's observation delivers a new list. Lists arrive asynchronously, so the
 * tests wait on a condition, with 10 seconds as the limit, before they check anything. The waits
 * between retries use a manual clock instead, and pass only when a test advances it.
 */
#include "KestrowUI/Sessions/SessionBrowserModel.h"

#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Sessions/SessionListTunables.h"
#include "tests/KestrowCore/Store/StoreTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualAwaitableClock.h"

#include <gtest/gtest.h>

#include <QTest>

namespace kestrow::testing {
namespace {

class BrowserOnStore : public StoreTest {
protected:
    // Shares no ownership: built from an empty pointer, it refers to the fixture's store without
    // ever deleting it. The store must therefore outlive the browsers, which it does because they
    // are locals of the test bodies.
    std::shared_ptr<SessionStore> shared{std::shared_ptr<SessionStore>(), &store};
    std::shared_ptr<ManualAwaitableClock> timers = std::make_shared<ManualAwaitableClock>();

    static std::vector<std::string> ids(const SessionList& rows) {
        std::vector<std::string> result;
        for (const auto& row : rows) result.push_back(row.key.identifier());
        return result;
    }
};

TEST_F(BrowserOnStore, AWriteShowsAfterObservationGroupedAndNotifiedOnlyWhenItChanges) {
    addListed({discovered("a", 10)});
    SessionBrowserModel browser(shared, {}, false, timers);
    int lists = 0;
    browser.onRows = [&](const SessionList&) { ++lists; };
    browser.start();
    // A repeated start must change nothing; the count of lists at the end would show a second
    // subscription delivering its own.
    browser.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lists == 1; }, 10000));
    EXPECT_EQ(ids(browser.rows()), (std::vector<std::string>{"a"}));
    ASSERT_EQ(browser.groups().size(), 1u);
    EXPECT_EQ(browser.groups()[0].displayName(), "No folder") << "these sessions have no resolved project";
    EXPECT_EQ(browser.status(browser.rows()[0].key), std::nullopt);

    int redraws = 0;
    withObservationTracking([&] { (void)browser.rows(); }, [&] { ++redraws; });
    addListed({discovered("b", 20)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.rows().size() == 2; }, 10000));
    EXPECT_EQ(ids(browser.rows()), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(redraws, 1);

    EXPECT_EQ(lists, 2) << "one subscription despite two starts";
}

TEST_F(BrowserOnStore, AFilterChangeResubscribesOnceAndKeepsTheOldRowsMeanwhile) {
    addListed({discovered("a", 10), discovered("b", 20)});
    // Archives b behind the model's back, so the default filter lists only a: one row of the two.
    execute("INSERT INTO session_user (session_key, archived) VALUES (?, 1)", {claudeKey("b").rawValue()});
    SessionBrowserModel browser(shared, {}, false, timers);
    int filterChanges = 0;
    browser.onFilterChange = [&] {
        ++filterChanges;
        EXPECT_TRUE(browser.isStarted()) << "called after the restart";
        EXPECT_EQ(browser.rows().size(), 1u) << "the old rows stay until the new list";
        EXPECT_FALSE(browser.rowsFollowFilter()) << "and they were listed under the old filter";
    };
    browser.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.rows().size() == 1; }, 10000));
    // Equal to the filter in force, so it must not resubscribe or call back.
    browser.setFilter({});
    EXPECT_EQ(filterChanges, 0);
    SessionFilter archived;
    archived.showArchived = true;
    browser.setFilter(archived);
    // No event loop has run since setFilter(), so the callback was made inside that call, before
    // any new list could arrive. That is why it still sees one row.
    EXPECT_EQ(filterChanges, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.rows().size() == 2; }, 10000));
    EXPECT_TRUE(browser.rowsFollowFilter());
}

TEST_F(BrowserOnStore, AnObservationErrorKeepsTheRowsThenRecoversAfterTheBackOff) {
    addListed({discovered("a", 10)});
    SessionBrowserModel browser(shared, {}, false, timers);
    browser.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.rows().size() == 1; }, 10000));

    LogCapture log;
    execute("ALTER TABLE session_user RENAME TO session_user_away");
    // Sets cwd to itself: no value changes, but it is a write to sessions that gives the
    // observation something to react to while session_user is gone.
    execute("UPDATE sessions SET cwd = cwd");
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.failure().has_value(); }, 10000));
    EXPECT_EQ(browser.failure()->kind(), KestrowError::Kind::store);
    EXPECT_EQ(ids(browser.rows()), (std::vector<std::string>{"a"}));
    EXPECT_FALSE(browser.isStarted());
    // The retry must already be asleep on the clock, or the advance below could pass before there
    // is anyone to wake.
    ASSERT_TRUE(timers->waitForSleepers(1));

    // Still failing: the next wait is twice as long.
    timers->advance(SessionListTunables::retryFirst);
    // A sleeper together with a stopped model means that the retry ran, failed and is waiting
    // again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return timers->sleepers() == 1 && !browser.isStarted(); }, 10000));
    EXPECT_EQ(SessionBrowserModel::retryDelay(2), 2 * SessionListTunables::retryFirst);
    // Doubling without a limit would make the 50th wait 2^49 times the first, so the cap has to
    // take over.
    EXPECT_EQ(SessionBrowserModel::retryDelay(50), SessionListTunables::retryLongest);

    int redraws = 0;
    // Tracking begins while the model is still failing, so it covers the recovery: a first list
    // equal to the rows on show must not notify their readers.
    withObservationTracking([&] { (void)browser.rows(); (void)browser.groups(); }, [&] { ++redraws; });
    execute("ALTER TABLE session_user_away RENAME TO session_user");
    timers->advance(SessionBrowserModel::retryDelay(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser.failure().has_value(); }, 10000));
    EXPECT_TRUE(browser.isStarted());
    EXPECT_EQ(redraws, 0) << "the new subscription's first list is the one shown";
    addListed({discovered("b", 20)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.rows().size() == 2; }, 10000));
    EXPECT_EQ(SessionBrowserModel::retryDelay(1), SessionListTunables::retryFirst) << "a list resets the back-off";
}

TEST_F(BrowserOnStore, TheFirstListOfATimingModelMarksTheLaunchAndAReleasedModelWritesNothing) {
    int ready = 0;
    // The hook is shared by all models and captures a local of this test, so it is cleared at the
    // end; left set, a later model could call it after ready is gone.
    SessionBrowserModel::launchReady() = [&] { ++ready; };
    {
        SessionBrowserModel browser(shared, {}, true, timers);
        browser.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ready == 1; }, 10000));
        EXPECT_TRUE(browser.rows().empty()) << "an empty list counts";
    }
    addListed({discovered("a", 10)});
    // The browser is already destroyed; spinning the loop lets anything still pending from it run
    // before the count is checked.
    QTest::qWait(50);
    EXPECT_EQ(ready, 1);
    SessionBrowserModel::launchReady() = nullptr;
}

}  // namespace
}  // namespace kestrow::testing
