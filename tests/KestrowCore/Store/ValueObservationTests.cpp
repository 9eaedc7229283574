/*
 * Checks how a value computed by a SQL fetch is delivered again after commits, and in which order
 * foreground and background fetches run. The fixture's cases use a real pool on a temporary
 * database: observe() opens a stream, insert() commits one row, and next() waits for the following
 * value or the stream's end. Latches and atomics captured by the fetch functions hold a fetch at a
 * known point, so a commit can be placed during it. The closing cases drive RegionObserver by
 * hand, without a database, calling beginFetch, databaseDidCommit and endFetch in the order an
 * observation would meet them.
 */
#include "KestrowBase/Task.h"
#include "KestrowCore/Store/DatabasePool.h"
#include "KestrowCore/Store/ValueObservation.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"
#include "tests/support/ThreadSafeLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

namespace kestrow {
namespace {

// A row count together with the number of the fetch that read it. Since fetch takes part in
// equality, two fetches that see the same rows still give different values.
struct Counted {
    std::int64_t rows = 0;
    int fetch = 0;
    friend bool operator==(const Counted&, const Counted&) = default;
};

std::int64_t rowsOf(DatabaseConnection& db, const std::string& table) {
    // COUNT(*) yields one row even for an empty table, so the optional holds a value here. The
    // table name is pasted into the SQL and has to be a plain identifier.
    return *db.fetchInt64("SELECT COUNT(*) FROM " + table);
}

std::function<std::int64_t(DatabaseConnection&)> counting(std::string table) {
    // The closure owns the name, because the observation calls it long after counting() has
    // returned.
    return [table = std::move(table)](DatabaseConnection& db) { return rowsOf(db, table); };
}

class StoreObservation : public ::testing::Test {
protected:
    // Declared before pool, whose path is built from it. Members are destroyed in reverse order,
    // so the fixture lets go of the pool before the folder object is destroyed.
    testing::TempDir folder{"store-observation"};
    std::shared_ptr<DatabasePool> pool = std::make_shared<DatabasePool>((folder / "test.sqlite").string());

    void SetUp() override {
        // Both tables must exist before a stream is opened: a fetch from a missing table fails,
        // and a failure ends the stream.
        pool->write([](DatabaseConnection& db) {
            db.execute("CREATE TABLE watched (id INTEGER PRIMARY KEY)");
            db.execute("CREATE TABLE unrelated (id INTEGER PRIMARY KEY)");
        });
    }

    void insert(const std::string& table) {
        pool->write([&](DatabaseConnection& db) { db.execute("INSERT INTO " + table + " DEFAULT VALUES"); });
    }

    // T has to be named by the caller, as it cannot be deduced from a lambda. A failed fetch
    // arrives as T{}, which for a count looks like 0. The default patience of an hour keeps a
    // background observation from running out of it within a test.
    template <class T>
    Stream<T> observe(std::function<T(DatabaseConnection&)> fetch,
                      ObservationPriority priority = ObservationPriority::foreground,
                      std::chrono::milliseconds patience = std::chrono::hours(1)) {
        return ValueObservation<T>(std::move(fetch), priority, patience)
            .template values<T>(
                pool, [](T value) { return value; }, [](const std::exception&) { return T{}; }, "observation");
    }
};

TEST_F(StoreObservation, DeliversTheCurrentValueThenOneAfterEachCommitThatTouchesIt) {
    auto stream = observe<std::int64_t>(counting("watched"));
    EXPECT_EQ(stream.next(), 0);
    // Committed only after the 0 was received; an earlier insert could already be part of the
    // first fetch, which would then deliver 1.
    insert("watched");
    EXPECT_EQ(stream.next(), 1);
    insert("watched");
    EXPECT_EQ(stream.next(), 2);
}

TEST_F(StoreObservation, ACommitThatLeavesTheValueAsItWasDeliversNothing) {
    auto stream = observe<std::int64_t>(counting("watched"));
    EXPECT_EQ(stream.next(), 0);
    // Both statements share one commit, so the table is touched while its count goes from 0 to 1
    // and back to 0.
    pool->write([](DatabaseConnection& db) {
        db.execute("INSERT INTO watched DEFAULT VALUES");
        db.execute("DELETE FROM watched");
    });
    // Gives next() something to return. Had the unchanged value been delivered, it would come out
    // ahead of this 1.
    insert("watched");
    EXPECT_EQ(stream.next(), 1);  // not the unchanged 0 of the first commit
}

TEST_F(StoreObservation, ACommitLandingDuringAFetchIsNotMissed) {
    std::latch secondFetchRead(1);
    std::latch committed(1);
    std::atomic<int> fetches = 0;
    auto stream = observe<Counted>([&](DatabaseConnection& db) {
        // Braced initialisers are evaluated left to right, so the rows are read before the fetch
        // number rises and before the latch below reports the read.
        Counted counted{rowsOf(db, "watched"), ++fetches};
        if (counted.fetch == 2) {
            secondFetchRead.count_down();
            committed.wait();  // the commit lands after this fetch's snapshot was taken
        }
        return counted;
    });
    EXPECT_EQ(stream.next()->rows, 0);
    insert("watched");
    // Without this wait the next insert could land before the second fetch reads, which would then
    // count 2 rows and leave nothing to be missed.
    secondFetchRead.wait();
    insert("watched");
    committed.count_down();
    // The second fetch read one row and was held while another was committed. Its value {1, 2} is
    // delivered although already out of date, and the commit made meanwhile calls for one more
    // fetch, which counts 2.
    const auto stale = stream.next();
    EXPECT_EQ(stale->fetch, 2);
    EXPECT_EQ(stale->rows, 1);
    const auto fresh = stream.next();
    EXPECT_EQ(fresh->rows, 2);
}

TEST_F(StoreObservation, EndingTheStreamStopsTheObservation) {
    // Captured by reference and read after the stream has gone, so it lives outside the inner
    // scope.
    std::atomic<int> fetches = 0;
    {
        auto stream = observe<int>([&](DatabaseConnection& db) {
            // The count is thrown away; the query is there so that watched belongs to the tables
            // this fetch reads. The returned fetch number would make a second fetch visible as a
            // changed value.
            db.fetchInt64("SELECT COUNT(*) FROM watched");
            return ++fetches;
        });
        EXPECT_EQ(stream.next(), 1);
    }
    // Touches the observed table after the stream was destroyed, so a surviving observation would
    // fetch again and raise the counter to 2.
    insert("watched");
    EXPECT_EQ(fetches, 1);
}

TEST_F(StoreObservation, AFailingFetchDeliversItsFailureAndEnds) {
    auto stream = ValueObservation<std::string>([](DatabaseConnection& db) {
                      return db.fetchText("SELECT name FROM nowhere").value_or("");
                  }).values<std::string>(
        pool, [](std::string value) { return value; },
        [](const std::exception& error) { return std::string("failed: ") + error.what(); }, "failing");
    const auto first = stream.next();
    ASSERT_TRUE(first);
    EXPECT_NE(first->find("failed: SQLite error 1: no such table: nowhere"), std::string::npos);
    EXPECT_EQ(stream.next(), std::nullopt);
}

// Records the order of the fetches of several observations.
struct FetchLog : testing::ThreadSafeLog {
    // Counts `table`'s rows and logs "<name> read <rows>", running `duringSecond` inside the
    // observation's second fetch before logging it.
    std::function<std::int64_t(DatabaseConnection&)> counting(std::string name, std::string table,
                                                              std::function<void(DatabaseConnection&)> duringSecond = {}) {
        // Copies of a std::function copy its closure, so the counter is shared to keep one count
        // across them.
        auto fetches = std::make_shared<int>(0);
        // Captures this, so the log has to outlive the observations; the tests declare it ahead of
        // their streams.
        return [this, name = std::move(name), table = std::move(table), duringSecond = std::move(duringSecond),
                fetches](DatabaseConnection& db) {
            const auto rows = rowsOf(db, table);
            // The rows are already read when duringSecond runs, and the line is logged after it.
            // The log therefore shows the order in which fetches finish, not the order in which
            // they start.
            if (++*fetches == 2 && duringSecond) duringSecond(db);
            add(name + " read " + std::to_string(rows));
            return rows;
        };
    }
};

TEST_F(StoreObservation, ABackgroundObservationReadsOnlyOnceTheForegroundFetchACommitMadeDueHasEnded) {
    FetchLog log;
    std::latch foregroundReading(1);
    std::latch release(1);
    auto foreground = observe<std::int64_t>(log.counting("foreground", "watched", [&](DatabaseConnection&) {
        foregroundReading.count_down();
        release.wait();
    }));
    // Taking this value before the background stream is opened fixes the order of the first two
    // log lines.
    EXPECT_EQ(foreground.next(), 0);
    auto background =
        observe<std::int64_t>(log.counting("background", "watched"), ObservationPriority::background);
    EXPECT_EQ(background.next(), 0);

    insert("watched");
    foregroundReading.wait();
    // Proves that the background observation is held back before the foreground is released.
    // Without it the expected order could come about by chance.
    ASSERT_TRUE(testing::eventually([&] { return pool->foregroundReads().waiting() == 1; }));
    release.count_down();
    EXPECT_EQ(background.next(), 1);
    EXPECT_EQ(foreground.next(), 1);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"foreground read 0", "background read 0", "foreground read 1",
                                                     "background read 1"}));
    EXPECT_EQ(pool->foregroundReads().dueCount(), 0);
}

TEST_F(StoreObservation, ABackgroundFetchPausesWhileAForegroundFetchFallsDueAndGoesOnOnceItEnds) {
    FetchLog log;
    std::latch release(1);
    auto foreground =
        observe<std::int64_t>(log.counting("foreground", "watched", [&](DatabaseConnection&) { release.wait(); }));
    EXPECT_EQ(foreground.next(), 0);
    // The background fetch reads on, in short statements, until the test has seen it pause.
    std::latch backgroundReading(1);
    std::atomic<bool> readOn = true;
    auto readOnUntilSeenPausing = [&](DatabaseConnection& db) {
        backgroundReading.count_down();
        while (readOn) {
            db.fetchInt64("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000) "
                          "SELECT COUNT(*) FROM c");
        }
    };
    auto background = observe<std::int64_t>(log.counting("background", "unrelated", readOnUntilSeenPausing),
                                            ObservationPriority::background);
    EXPECT_EQ(background.next(), 0);

    // Only the background observation reads this table, so its second fetch starts with no
    // foreground fetch due.
    insert("unrelated");
    backgroundReading.wait();
    insert("watched");
    // Kept in a variable and checked later, so that a failure still reaches the two lines below.
    // Both fetches would otherwise stay held while the streams are being destroyed.
    const bool paused = testing::eventually([&] { return pool->foregroundReads().waiting() == 1; });
    readOn = false;
    release.count_down();
    EXPECT_TRUE(paused);
    EXPECT_EQ(background.next(), 1);
    EXPECT_EQ(foreground.next(), 1);
    // The background's second fetch began first but logs last, since it paused until the
    // foreground's had ended.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"foreground read 0", "background read 0", "foreground read 1",
                                                     "background read 1"}));
}

TEST_F(StoreObservation, ABackgroundObservationReadsAfterItsPatienceWhenAForegroundFetchTakesLonger) {
    std::latch release(1);
    std::atomic<int> foregroundFetches = 0;
    auto foreground = observe<std::int64_t>([&](DatabaseConnection& db) {
        if (++foregroundFetches == 2) release.wait();
        return rowsOf(db, "watched");
    });
    EXPECT_EQ(foreground.next(), 0);
    auto background =
        observe<std::int64_t>(counting("watched"), ObservationPriority::background, std::chrono::milliseconds(20));
    EXPECT_EQ(background.next(), 0);
    insert("watched");
    EXPECT_EQ(background.next(), 1);  // while the foreground fetch is still held
    // The foreground fetch still counts as due, so the background value came from its 20 ms of
    // patience running out and not from the foreground finishing.
    EXPECT_EQ(pool->foregroundReads().dueCount(), 1);
    release.count_down();
    EXPECT_EQ(foreground.next(), 1);
}

TEST_F(StoreObservation, ABackgroundObservationsFirstFetchDoesNotWaitForTheForegroundOnes) {
    std::latch foregroundReading(1);
    std::latch release(1);
    // No commit is made in this test, so this function runs once and counts its latch down once.
    auto foreground = observe<std::int64_t>([&](DatabaseConnection& db) {
        foregroundReading.count_down();
        release.wait();
        return rowsOf(db, "watched");
    });
    foregroundReading.wait();
    auto background = observe<std::int64_t>(counting("watched"), ObservationPriority::background);
    EXPECT_EQ(background.next(), 0);
    EXPECT_EQ(pool->foregroundReads().dueCount(), 1);
    release.count_down();
    EXPECT_EQ(foreground.next(), 0);
}

TEST_F(StoreObservation, AnEndedOrFailedForegroundObservationLeavesNoFetchDue) {
    {
        auto stream = observe<std::int64_t>(counting("watched"));
        EXPECT_EQ(stream.next(), 0);
        // The stream may end before, during or after the fetch this commit calls for; the due
        // count has to return to 0 in each case.
        insert("watched");
    }
    EXPECT_EQ(pool->foregroundReads().dueCount(), 0);
    auto failing = observe<std::int64_t>(
        [](DatabaseConnection& db) { return db.fetchInt64("SELECT COUNT(*) FROM nowhere").value_or(-1); });
    EXPECT_EQ(failing.next(), 0);  // the failure's value
    EXPECT_EQ(failing.next(), std::nullopt);
    EXPECT_EQ(pool->foregroundReads().dueCount(), 0);
}

TEST_F(StoreObservation, ForegroundObserversAreToldOfACommitFirst) {
    struct Recorder final : CommitObserver {
        Recorder(FetchLog& log, std::string name) : log(log), name(std::move(name)) {}
        void databaseDidCommit(const DatabaseChanges&) override { log.add(name); }
        FetchLog& log;
        std::string name;
    };
    FetchLog log;
    auto background = std::make_shared<Recorder>(log, "background");
    auto foreground = std::make_shared<Recorder>(log, "foreground");
    // Registered first on purpose: plain registration order would log the reverse of what is
    // expected.
    pool->addObserver(background, ObservationPriority::background);
    pool->addObserver(foreground, ObservationPriority::foreground);
    insert("watched");
    // Read straight after insert() without waiting, which relies on observers being told before
    // the write returns.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"foreground", "background"}));
    pool->removeObserver(background.get());
    pool->removeObserver(foreground.get());
}

// The region test is made on the observer itself, so it does not depend on timing.
TEST(StoreRegionObserver, OnlyCommitsToTheReadTablesWakeItAndFetchTimeCommitsAreKept) {
    // Turns the blocking wait into a yes or no: true when a change was pending, false when the
    // wait ended in CancellationError.
    auto waitsForChange = [](RegionObserver& observer) {
        bool woke = false;
        Task waiter([&] {
            try {
                observer.waitForChange();
                woke = true;
            } catch (const CancellationError&) {
            }
        });
        waiter.cancel();  // a pending change is taken at once; without one the wait is cancelled
        waiter.wait();
        return woke;
    };
    RegionObserver observer;
    observer.beginFetch();
    // endFetch() receives the tables the fetch read and tells whether a commit during the fetch
    // touched them.
    EXPECT_FALSE(observer.endFetch({"watched"}));
    observer.databaseDidCommit(DatabaseChanges{false, {"unrelated"}, {}});
    EXPECT_FALSE(waitsForChange(observer));
    observer.databaseDidCommit(DatabaseChanges{false, {"unrelated", "watched"}, {}});
    EXPECT_TRUE(waitsForChange(observer));

    observer.beginFetch();
    // The previous region was only watched, yet this commit must be remembered, because the
    // running fetch may turn out to read elsewhere.
    observer.databaseDidCommit(DatabaseChanges{false, {"elsewhere"}, {}});
    EXPECT_TRUE(observer.endFetch({"elsewhere"}));  // the region is only known once the fetch ends
    observer.beginFetch();
    // With the first member true, a commit that names no table still counts as touching watched.
    observer.databaseDidCommit(DatabaseChanges{true, {}, {}});
    EXPECT_TRUE(observer.endFetch({"watched"}));
}

TEST(StoreRegionObserver, AForegroundObserverIsCountedDueFromACommitToItsRegionToTheEndOfTheFetchItCalledFor) {
    ForegroundReads reads;
    // The observer keeps reporting to reads through this pointer, so reads is declared first and
    // destroyed last.
    RegionObserver observer(&reads);
    EXPECT_EQ(reads.dueCount(), 1);  // its first fetch
    observer.beginFetch();
    EXPECT_FALSE(observer.endFetch({"watched"}));
    EXPECT_EQ(reads.dueCount(), 0);
    observer.databaseDidCommit(DatabaseChanges{false, {"unrelated"}, {}});
    EXPECT_EQ(reads.dueCount(), 0);
    observer.databaseDidCommit(DatabaseChanges{false, {"watched"}, {}});
    observer.databaseDidCommit(DatabaseChanges{false, {"watched"}, {}});
    EXPECT_EQ(reads.dueCount(), 1);  // counted once

    observer.beginFetch();
    // Lands inside a running fetch, so ending that fetch leaves the count at 1; only the next,
    // undisturbed one brings it to 0.
    observer.databaseDidCommit(DatabaseChanges{false, {"watched"}, {}});
    EXPECT_TRUE(observer.endFetch({"watched"}));
    EXPECT_EQ(reads.dueCount(), 1);  // it fetches again at once
    observer.beginFetch();
    EXPECT_FALSE(observer.endFetch({"watched"}));
    EXPECT_EQ(reads.dueCount(), 0);

    observer.databaseDidCommit(DatabaseChanges{false, {"watched"}, {}});
    // Retiring gives back the fetch still due from the commit above, and later commits no longer
    // raise the count.
    observer.retire();
    EXPECT_EQ(reads.dueCount(), 0);
    observer.databaseDidCommit(DatabaseChanges{false, {"watched"}, {}});
    EXPECT_EQ(reads.dueCount(), 0);

    RegionObserver background;
    background.databaseDidCommit(DatabaseChanges{true, {}, {}});
    EXPECT_EQ(reads.dueCount(), 0);
}

}  // namespace
}  // namespace kestrow
