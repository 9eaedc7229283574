#include "KestrowBase/Task.h"
#include "KestrowCore/Store/DatabasePool.h"
#include "KestrowCore/Store/ValueObservation.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace kestrow {
namespace {

struct Counted {
    std::int64_t rows = 0;
    int fetch = 0;
    friend bool operator==(const Counted&, const Counted&) = default;
};

class StoreObservation : public ::testing::Test {
protected:
    testing::TempDir folder{"store-observation"};
    std::shared_ptr<DatabasePool> pool = std::make_shared<DatabasePool>((folder / "test.sqlite").string());

    void SetUp() override {
        pool->write([](DatabaseConnection& db) {
            db.execute("CREATE TABLE watched (id INTEGER PRIMARY KEY)");
            db.execute("CREATE TABLE unrelated (id INTEGER PRIMARY KEY)");
        });
    }

    void insert(const std::string& table) {
        pool->write([&](DatabaseConnection& db) { db.execute("INSERT INTO " + table + " DEFAULT VALUES"); });
    }

    template <class T>
    Stream<T> observe(std::function<T(DatabaseConnection&)> fetch) {
        return ValueObservation<T>(std::move(fetch))
            .template values<T>(
                pool, [](T value) { return value; }, [](const std::exception&) { return T{}; }, "observation");
    }
};

TEST_F(StoreObservation, DeliversTheCurrentValueThenOneAfterEachCommitThatTouchesIt) {
    auto stream = observe<std::int64_t>(
        [](DatabaseConnection& db) { return *db.fetchInt64("SELECT COUNT(*) FROM watched"); });
    EXPECT_EQ(stream.next(), 0);
    insert("watched");
    EXPECT_EQ(stream.next(), 1);
    insert("watched");
    EXPECT_EQ(stream.next(), 2);
}

TEST_F(StoreObservation, ACommitThatLeavesTheValueAsItWasDeliversNothing) {
    auto stream = observe<std::int64_t>(
        [](DatabaseConnection& db) { return *db.fetchInt64("SELECT COUNT(*) FROM watched"); });
    EXPECT_EQ(stream.next(), 0);
    pool->write([](DatabaseConnection& db) {
        db.execute("INSERT INTO watched DEFAULT VALUES");
        db.execute("DELETE FROM watched");
    });
    insert("watched");
    EXPECT_EQ(stream.next(), 1);  // not the unchanged 0 of the first commit
}

TEST_F(StoreObservation, ACommitLandingDuringAFetchIsNotMissed) {
    std::latch secondFetchRead(1);
    std::latch committed(1);
    std::atomic<int> fetches = 0;
    auto stream = observe<Counted>([&](DatabaseConnection& db) {
        Counted counted{*db.fetchInt64("SELECT COUNT(*) FROM watched"), ++fetches};
        if (counted.fetch == 2) {
            secondFetchRead.count_down();
            committed.wait();  // the commit lands after this fetch's snapshot was taken
        }
        return counted;
    });
    EXPECT_EQ(stream.next()->rows, 0);
    insert("watched");
    secondFetchRead.wait();
    insert("watched");
    committed.count_down();
    const auto stale = stream.next();
    EXPECT_EQ(stale->fetch, 2);
    EXPECT_EQ(stale->rows, 1);
    const auto fresh = stream.next();
    EXPECT_EQ(fresh->rows, 2);
}

TEST_F(StoreObservation, EndingTheStreamStopsTheObservation) {
    std::atomic<int> fetches = 0;
    {
        auto stream = observe<int>([&](DatabaseConnection& db) {
            db.fetchInt64("SELECT COUNT(*) FROM watched");
            return ++fetches;
        });
        EXPECT_EQ(stream.next(), 1);
    }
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

// The region test is made on the observer itself, so it does not depend on timing.
TEST(StoreRegionObserver, OnlyCommitsToTheReadTablesWakeItAndFetchTimeCommitsAreKept) {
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
    EXPECT_FALSE(observer.endFetch({"watched"}));
    observer.databaseDidCommit(DatabaseChanges{false, {"unrelated"}});
    EXPECT_FALSE(waitsForChange(observer));
    observer.databaseDidCommit(DatabaseChanges{false, {"unrelated", "watched"}});
    EXPECT_TRUE(waitsForChange(observer));

    observer.beginFetch();
    observer.databaseDidCommit(DatabaseChanges{false, {"elsewhere"}});
    EXPECT_TRUE(observer.endFetch({"elsewhere"}));  // the region is only known once the fetch ends
    observer.beginFetch();
    observer.databaseDidCommit(DatabaseChanges{true, {}});
    EXPECT_TRUE(observer.endFetch({"watched"}));
}

}  // namespace
}  // namespace kestrow
