/*
 * Exercises the connection pool and the migrator on real database files. Writes take turns on one
 * connection while reads run beside them on others, so many tests hold a read or write open with
 * latches to force an overlap instead of hoping for one by timing. Others check what a failed
 * transaction leaves behind, how the write-ahead log gets copied into the file, how values survive
 * binding and reading, and what observers hear of a commit. The migrator tests run on the same
 * pool and look at both the steps that ran and the record kept of them.
 */
#include "KestrowBase/Task.h"
#include "KestrowCore/Store/DatabaseError.h"
#include "KestrowCore/Store/DatabaseMigrator.h"
#include "KestrowCore/Store/DatabasePool.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <latch>
#include <thread>

#include <unistd.h>

namespace kestrow {
namespace {

class StorePool : public ::testing::Test {
protected:
    // Must stay declared before path, whose initializer uses it: members are initialized in order
    // of declaration.
    testing::TempDir folder{"store-pool"};
    std::string path = (folder / "test.sqlite").string();

    // The table name is joined into the SQL because a parameter can stand only for a value.
    // COUNT(*) gives a row even for an empty table, so the result can be dereferenced.
    static std::int64_t count(DatabaseWriter& writer, const std::string& table) {
        return writer.read([&](DatabaseConnection& db) { return *db.fetchInt64("SELECT COUNT(*) FROM " + table); });
    }
};

TEST_F(StorePool, OpensInWriteAheadLoggingWithForeignKeysOnEveryConnection) {
    DatabasePool pool(path);
    // SQLite keeps the journal mode in the file but the foreign key setting in each connection,
    // which is why the latter is asked again on a reader below.
    pool.write([](DatabaseConnection& db) {
        EXPECT_EQ(db.fetchText("PRAGMA journal_mode"), "wal");
        EXPECT_EQ(db.fetchInt64("PRAGMA foreign_keys"), 1);
        db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY)");
    });
    pool.read([](DatabaseConnection& db) {
        EXPECT_EQ(db.fetchInt64("PRAGMA foreign_keys"), 1);
        // Readers refuse writes instead of racing the writer.
        EXPECT_THROW(db.execute("INSERT INTO t DEFAULT VALUES"), DatabaseError);
    });
}

TEST_F(StorePool, PrepareStepRunsOnTheWriterAndEachReader) {
    std::atomic<int> prepared = 0;
    DatabaseConfiguration configuration;
    configuration.prepareDatabase = [&](DatabaseConnection&) { ++prepared; };
    DatabasePool pool(path, configuration);
    // Neither read can end before both have begun, so they need two reader connections at once.
    // Run one after the other, they could share a connection and the count would depend on timing.
    // One writer and two readers make 3.
    std::latch bothReading(2);
    std::latch release(1);
    auto reader = [&] {
        pool.read([&](DatabaseConnection&) {
            bothReading.count_down();
            release.wait();
        });
    };
    std::thread first(reader);
    std::thread second(reader);
    bothReading.wait();
    release.count_down();
    first.join();
    second.join();
    EXPECT_EQ(prepared, 3);
}

TEST_F(StorePool, FailedWriteLeavesNoTraceOfItsEarlierStatements) {
    DatabasePool pool(path);
    pool.write([](DatabaseConnection& db) { db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL)"); });
    // The third insert breaks NOT NULL after two have succeeded, so a count of 0 proves that the
    // whole transaction was rolled back. The table was committed by the write before and stays.
    EXPECT_THROW(pool.write([](DatabaseConnection& db) {
        db.execute("INSERT INTO t (name) VALUES (?)", {"a"});
        db.execute("INSERT INTO t (name) VALUES (?)", {"b"});
        db.execute("INSERT INTO t (name) VALUES (?)", {nullptr});
    }),
                 DatabaseError);
    EXPECT_EQ(count(pool, "t"), 0);
    // The writer is usable again.
    pool.write([](DatabaseConnection& db) { db.execute("INSERT INTO t (name) VALUES ('c')"); });
    EXPECT_EQ(count(pool, "t"), 1);
}

TEST_F(StorePool, ReadDuringALongWriteSeesTheStateBeforeItUntilItCommits) {
    DatabasePool pool(path);
    pool.write([](DatabaseConnection& db) { db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY)"); });
    std::latch inserted(1);
    std::latch release(1);
    // The writer stops between its insert and its commit. The main thread waits for that point, so
    // its first count surely runs while the row exists but is uncommitted.
    std::thread writer([&] {
        pool.write([&](DatabaseConnection& db) {
            db.execute("INSERT INTO t DEFAULT VALUES");
            inserted.count_down();
            release.wait();
        });
    });
    inserted.wait();
    // Must return 0 without waiting for the writer: the writer is released only on the next line,
    // so a read that blocked here would hang the test.
    EXPECT_EQ(count(pool, "t"), 0);
    release.count_down();
    writer.join();
    EXPECT_EQ(count(pool, "t"), 1);
}

// The log is copied back into the file once a commit leaves it past the threshold, beside the
// writes rather than inside them; nothing of it is left to copy, and the rows are in the file.
TEST_F(StorePool, ALogPastItsThresholdIsCopiedIntoTheFile) {
    DatabasePool pool(path);
    pool.write([](DatabaseConnection& db) { db.execute("CREATE TABLE t (b BLOB)"); });
    // Each round writes 1000 rows of 4000 random bytes, about 4 MB, and three rounds bring the log
    // past the threshold.
    for (int write = 0; write < 3; ++write) {
        pool.write([](DatabaseConnection& db) {
            db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)\n"
                       "INSERT INTO t SELECT randomblob(4000) FROM n");
        });
    }
    // The copy runs beside the writes, so the file's size means nothing until it has finished. The
    // log is a file of its own, so a main file above 12,000,000 bytes shows that the rows have
    // reached it.
    pool.waitForLogCopy();
    EXPECT_GT(std::filesystem::file_size(path), 3u * 1000 * 4000);
    pool.writeWithoutTransaction([](DatabaseConnection& db) {
        db.withFirstRow("PRAGMA wal_checkpoint(PASSIVE)", {}, [](const Row& row) {
            EXPECT_EQ(row.int64(0), 0) << "busy";
            EXPECT_EQ(row.int64(1), row.int64(2)) << "frames in the log against frames copied";
        });
    });
    EXPECT_EQ(count(pool, "t"), 3000);
}

// With no room for the copy's thread (the account out of processes) the log waits for a later
// commit: the store goes on writing, and closes, instead of waiting for a copy nobody makes.
TEST_F(StorePool, ALogPastItsThresholdWithNoThreadForItsCopyWaitsForALaterCommit) {
    // The body runs in a child process, where the limit on threads cannot disturb the other tests.
    // Its return value becomes the result here, so each failed step has its own number; a kill by
    // the alarm shows as 128 plus signal 14, which is 142.
    const int failed = testing::runAsNobodyOutOfThreads([] {
        // A store that hangs ends the child, as a failure.
        alarm(60);
        const testing::TempDir own("store-pool");
        const std::string file = (own / "test.sqlite").string();
        const auto fill = [](DatabaseConnection& db) {
            db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)\n"
                       "INSERT INTO t SELECT randomblob(4000) FROM n");
        };
        const auto rows = [](DatabasePool& pool) {
            return pool.read([](DatabaseConnection& db) { return *db.fetchInt64("SELECT COUNT(*) FROM t"); });
        };
        {
            // The inner scope closes this pool before the next one opens the file. Closing must
            // work too, although no thread could be started for the copy.
            DatabasePool pool(file);
            pool.write([](DatabaseConnection& db) { db.execute("CREATE TABLE t (b BLOB)"); });
            for (int write = 0; write < 3; ++write) pool.write(fill);
            pool.waitForLogCopy();
            if (rows(pool) != 3000) return 1;
        }
        DatabasePool pool(file);
        // Counts again through a new pool, so the rows are known to have outlived the close and
        // not just the first pool's connections.
        if (rows(pool) != 3000) return 2;
        // From here threads can be started again, so the next commit can get the copy made. 125
        // reports that the limit could not be lifted, which says nothing about the store.
        if (!testing::setRoomForThreads(true)) return 125;
        pool.write(fill);
        pool.waitForLogCopy();
        // Four rounds of 1000 rows make 16,000,000 bytes, so the file can be larger than that only
        // once the last round has been copied as well.
        if (std::filesystem::file_size(file) <= 4u * 1000 * 4000) return 3;
        return 0;
    });
    EXPECT_EQ(failed, 0) << "1-3: rows lost or the log never copied; 124 for a throw, 142 for a store that hung";
}

// Each write reads the counter and stores it plus one. If two of them overlapped, both could read
// the same value and one step would be lost; 6 threads with 25 rounds each must end at exactly
// 150.
TEST_F(StorePool, ConcurrentWritesNeverInterleave) {
    DatabasePool pool(path);
    pool.write([](DatabaseConnection& db) {
        db.execute("CREATE TABLE counter (value INTEGER NOT NULL)");
        db.execute("INSERT INTO counter VALUES (0)");
    });
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 6; ++thread) {
        threads.emplace_back([&] {
            for (int round = 0; round < 25; ++round) {
                pool.write([](DatabaseConnection& db) {
                    const auto value = *db.fetchInt64("SELECT value FROM counter");
                    db.execute("UPDATE counter SET value = ?", {value + 1});
                });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(pool.read([](DatabaseConnection& db) { return *db.fetchInt64("SELECT value FROM counter"); }), 150);
}

// A wait for a busy reader or for the writer's turn ends when its task is cancelled, and a
// cancelled waiter's turn does not hold back the ones behind it.
TEST_F(StorePool, WaitsForAConnectionEndWithTheirTaskCancelled) {
    DatabaseConfiguration oneReader;
    // With a single reader allowed, the one held below leaves the next read nothing to do but
    // wait.
    oneReader.maximumReaderCount = 1;
    DatabasePool pool(path, oneReader);
    pool.write([](DatabaseConnection& db) { db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY)"); });
    // Counts both holders, so the waits tested below start only when the reader and the writer's
    // turn are both taken.
    std::latch holding(2);
    std::latch release(1);
    std::thread reader([&] {
        pool.read([&](DatabaseConnection&) {
            holding.count_down();
            release.wait();
        });
    });
    std::thread writer([&] {
        pool.write([&](DatabaseConnection&) {
            holding.count_down();
            release.wait();
        });
    });
    holding.wait();
    for (const bool writing : {false, true}) {
        // Set just before the call into the pool, so the cancellation may arrive shortly before
        // the wait begins or during it. Both must end in CancellationError, while the holders
        // still keep their connections.
        std::atomic<bool> started = false;
        Task waiting([&] {
            started = true;
            if (writing) {
                pool.write([](DatabaseConnection& db) { db.execute("INSERT INTO t DEFAULT VALUES"); });
            } else {
                pool.read([](DatabaseConnection&) {});
            }
        });
        while (!started) std::this_thread::yield();
        waiting.cancel();
        EXPECT_THROW(waiting.value(), CancellationError) << (writing ? "writer" : "reader");
    }
    // Queues up behind the turn that was cancelled. If that turn still counted, this write would
    // never get its own and next.get() would hang.
    std::future<void> next = std::async(std::launch::async, [&] {
        pool.write([](DatabaseConnection& db) { db.execute("INSERT INTO t DEFAULT VALUES"); });
    });
    release.count_down();
    reader.join();
    writer.join();
    next.get();
    // Only the write queued last added a row: the cancelled insert never ran, and the write that
    // held the connection inserted nothing.
    EXPECT_EQ(count(pool, "t"), 1);
}

TEST_F(StorePool, WriteInsideAWriteOnTheSameThreadIsRefusedInsteadOfHanging) {
    DatabasePool pool(path);
    // The inner write would wait for a turn that the outer one gives up only on returning. The
    // error it throws instead passes through the outer write and reaches the test.
    EXPECT_THROW(pool.write([&](DatabaseConnection&) { pool.write([](DatabaseConnection&) {}); }), DatabaseError);
}

TEST_F(StorePool, RowsReadTypedValuesAndAbsentColumnsAsNull) {
    DatabasePool pool(path);
    // In milliseconds since 1970; the 250 at the end checks that fractions of a second survive,
    // both in the stored text and in the date read back.
    const Date date{std::chrono::milliseconds(1700000000250)};
    pool.write([&](DatabaseConnection& db) {
        db.execute("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, d DATETIME, f INTEGER)");
        db.execute("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)", {42, 1.5, "text", Bytes{1, 2}, date, true});
        // Binds an empty blob beside plain NULLs, so the reading side can show that the two stay
        // apart.
        db.execute("INSERT INTO t VALUES (NULL, NULL, NULL, ?, NULL, NULL)", {Bytes{}});
    });
    std::vector<std::string> seen;
    pool.read([&](DatabaseConnection& db) {
        db.forEachRow("SELECT * FROM t ORDER BY rowid", {}, [&](const Row& row) {
            // Tells the two rows apart: the first has i = 42, the second has NULL and takes the
            // other branch.
            if (row.int64("i")) {
                EXPECT_EQ(row.int64("i"), 42);
                // The same integer column can also be read as text, converted on the way out.
                EXPECT_EQ(row.text("i"), "42");
                EXPECT_EQ(row.real("r"), 1.5);
                EXPECT_EQ(row.text("s"), "text");
                EXPECT_EQ(row.blob("b"), (Bytes{1, 2}));
                EXPECT_EQ(row.text("d"), "2023-11-14 22:13:20.250");
                EXPECT_EQ(row.date("d"), date);
                EXPECT_EQ(row.flag("f"), true);
            } else {
                EXPECT_TRUE(row.isNull("s"));
                EXPECT_EQ(row.blob("b"), Bytes{});  // an empty blob is not NULL
                EXPECT_EQ(row.date("d"), std::nullopt);
            }
            EXPECT_FALSE(row.hasColumn("missing"));
            // A column the result lacks reads as NULL and does not throw, so hasColumn is what
            // tells it from a column holding NULL.
            EXPECT_TRUE(row.isNull("missing"));
            seen.push_back(row.text("s").value_or("null"));
        });
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"text", "null"}));
}

TEST_F(StorePool, BorrowedTextsBindAsTextsEvenWhenEmptyOrWithoutStorage) {
    DatabasePool pool(path);
    const std::string held = "held text";
    const auto types = pool.write([&](DatabaseConnection& db) {
        db.execute("CREATE TABLE t (n INTEGER, s TEXT)");
        // The second view ends in the middle of "held text", so binding must go by length and not
        // look for a terminator. The third is empty but points at the end of the nine characters,
        // and the fourth has a null pointer, which SQLite would bind as NULL if it were passed on
        // as it is.
        for (const auto& [number, text] : std::vector<std::pair<int, std::string_view>>{
                 {1, held}, {2, std::string_view(held).substr(0, 4)}, {3, std::string_view(held).substr(9)}, {4, {}}}) {
            db.execute("INSERT INTO t VALUES (?, ?)", {number, DatabaseValue::borrowed(text)});
        }
        std::vector<std::string> seen;
        // Joining with NULL gives NULL in SQL, so a text wrongly bound as NULL would show up as
        // "NULL" and not as "text:".
        db.forEachRow("SELECT typeof(s) || ':' || s FROM t ORDER BY n", {},
                      [&](const Row& row) { seen.push_back(row.text(0).value_or("NULL")); });
        return seen;
    });
    EXPECT_EQ(types, (std::vector<std::string>{"text:held text", "text:held", "text:", "text:"}));
}

TEST_F(StorePool, TheSameCachedStatementCanRunNested) {
    DatabasePool pool(path);
    pool.write([](DatabaseConnection& db) {
        db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY)");
        db.execute("INSERT INTO t VALUES (1), (2)");
    });
    int pairs = 0;
    pool.read([&](DatabaseConnection& db) {
        const std::string sql = "SELECT id FROM t ORDER BY id";
        // The inner loop runs the same SQL while the outer one is still on a row. If both stepped
        // one shared statement, the inner run would lose the outer one's place; two rows inside
        // two rows give 4 pairs.
        db.forEachRow(sql, {}, [&](const Row&) { db.forEachRow(sql, {}, [&](const Row&) { ++pairs; }); });
    });
    EXPECT_EQ(pairs, 4);
}

TEST_F(StorePool, CommitsReportTheTablesTheyChanged) {
    DatabasePool pool(path);
    // Keeps each report in order of arrival, so the test can check both which commits were
    // reported and what they named.
    struct Recorder : CommitObserver {
        std::vector<DatabaseChanges> commits;
        void databaseDidCommit(const DatabaseChanges& changes) override { commits.push_back(changes); }
    };
    pool.write([](DatabaseConnection& db) {
        db.executeScript(R"(
            CREATE TABLE parent (id INTEGER PRIMARY KEY);
            CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent(id) ON DELETE CASCADE);
            CREATE TABLE other (id INTEGER PRIMARY KEY);
            INSERT INTO parent VALUES (1);
            INSERT INTO child VALUES (1, 1);
        )");
    });
    // Added only after the tables were set up, so that first commit is not among the recorded
    // ones.
    auto recorder = std::make_shared<Recorder>();
    pool.addObserver(recorder);
    pool.write([](DatabaseConnection& db) { db.execute("INSERT INTO other DEFAULT VALUES"); });
    // A whole-table delete would skip the update hook through the truncate optimisation.
    pool.write([](DatabaseConnection& db) { db.execute("DELETE FROM parent"); });
    // Matches no row, since the only id in the table is positive: a commit that changed nothing
    // must not be reported.
    pool.write([](DatabaseConnection& db) { db.execute("UPDATE other SET id = id WHERE id < 0"); });
    EXPECT_THROW(pool.write([](DatabaseConnection& db) {
        db.execute("INSERT INTO other DEFAULT VALUES");
        db.execute("INSERT INTO nowhere DEFAULT VALUES");
    }),
                 DatabaseError);
    // A change of the schema is reported as touching everything, not as a list of tables.
    pool.write([](DatabaseConnection& db) { db.execute("DROP TABLE other"); });

    ASSERT_EQ(recorder->commits.size(), 3u);  // the no-op update and the failed write tell nobody
    EXPECT_EQ(recorder->commits[0].tables, (std::set<std::string>{"other"}));
    // Only parent was named in the statement; child is here because the foreign key's cascade
    // deleted its row as well.
    EXPECT_EQ(recorder->commits[1].tables, (std::set<std::string>{"child", "parent"}));
    EXPECT_TRUE(recorder->commits[2].everything);
}

class StoreMigrator : public StorePool {};

TEST_F(StoreMigrator, RunsOnlyWhatIsNotRecordedInOrderAndKeepsEarlierOnesWhenOneFails) {
    std::vector<std::string> ran;
    // Captured by reference by the third migration, so clearing it later lets the same list of
    // migrations succeed.
    bool failThird = true;
    // Builds a new migrator on each call, so what has already run can be known only from the
    // record in the database.
    auto migrator = [&] {
        DatabaseMigrator migrator;
        migrator.registerMigration("one", [&](DatabaseConnection& db) {
            ran.push_back("one");
            db.execute("CREATE TABLE a (id INTEGER PRIMARY KEY)");
        });
        migrator.registerMigration("two", [&](DatabaseConnection& db) {
            ran.push_back("two");
            db.execute("INSERT INTO a DEFAULT VALUES");
        });
        migrator.registerMigration("three", [&](DatabaseConnection& db) {
            ran.push_back("three");
            db.execute("INSERT INTO a DEFAULT VALUES");
            // Fails after the insert above it has succeeded, which gives the rollback something to
            // undo.
            if (failThird) db.execute("INSERT INTO nowhere DEFAULT VALUES");
        });
        return migrator;
    };
    {
        DatabasePool pool(path);
        // A file that holds something already is migrated step by step.
        pool.write([](DatabaseConnection& db) { db.execute("CREATE TABLE kept (id INTEGER PRIMARY KEY)"); });
        EXPECT_THROW(migrator().migrate(pool), DatabaseError);
        // The one row comes from "two". Each step commits for itself here, so the failure takes
        // back only the insert made by "three".
        EXPECT_EQ(count(pool, "a"), 1);  // "three" rolled back alone
        EXPECT_EQ(pool.read([](DatabaseConnection& db) { return DatabaseMigrator::appliedIdentifiers(db); }),
                  (std::set<std::string>{"one", "two"}));
    }
    ran.clear();
    failThird = false;
    // A second pool on the same file shows that the record of applied steps was kept on disk.
    DatabasePool pool(path);
    migrator().migrate(pool);
    EXPECT_EQ(ran, (std::vector<std::string>{"three"}));
    // One row from "two" in the first run and one from "three" now; had "two" run again there
    // would be 3.
    EXPECT_EQ(count(pool, "a"), 2);
    ran.clear();
    migrator().migrate(pool);
    EXPECT_TRUE(ran.empty());
}

// An empty file is made in one transaction, with only the last of the rebuilds run: all or nothing.
TEST_F(StoreMigrator, AnEmptyFileRunsEachMigrationButTheRebuildsALaterOneRemakesInOneTransaction) {
    std::vector<std::string> ran;
    bool failLast = true;
    auto migrator = [&] {
        const auto remake = [&](std::string name) {
            // The name is copied because it is a parameter of remake, gone by the time the
            // migration runs; ran outlives both and is shared by reference.
            return [&ran, name](DatabaseConnection& db) {
                ran.push_back(name);
                // Names a column after the rebuild, so the table's stored definition later tells
                // which one made it.
                db.executeScript("DROP TABLE IF EXISTS derived; CREATE TABLE derived (id INTEGER PRIMARY KEY, " + name +
                                 " TEXT)");
            };
        };
        DatabaseMigrator migrator;
        migrator.registerMigration("durable", [&](DatabaseConnection& db) {
            ran.push_back("durable");
            db.execute("CREATE TABLE a (id INTEGER PRIMARY KEY)");
        });
        migrator.registerRebuild("first", remake("first"));
        migrator.registerRebuild("second", remake("second"));
        migrator.registerMigration("after", [&](DatabaseConnection& db) {
            ran.push_back("after");
            // Needs the derived table, so the rebuild that was kept must still run in its
            // registered place, before this step.
            db.execute("INSERT INTO derived DEFAULT VALUES");
            if (failLast) db.execute("INSERT INTO nowhere DEFAULT VALUES");
        });
        return migrator;
    };
    const auto tables = [](DatabasePool& pool) {
        return pool.read([](DatabaseConnection& db) {
            std::vector<std::string> names;
            // Lists whatever the schema holds, the migrator's own table included, so an empty
            // result means that the file is as bare as before.
            db.forEachRow("SELECT name FROM sqlite_master ORDER BY name", {},
                          [&](const Row& row) { names.push_back(*row.text(0)); });
            return names;
        });
    };
    {
        DatabasePool pool(path);
        EXPECT_THROW(migrator().migrate(pool), DatabaseError);
        // "first" is passed over because "second" makes the same table anew. "after" did start, so
        // the failure came at the last step, with everything before it still uncommitted.
        EXPECT_EQ(ran, (std::vector<std::string>{"durable", "second", "after"}));
        EXPECT_TRUE(tables(pool).empty());  // nothing kept, not even the record
    }
    ran.clear();
    failLast = false;
    DatabasePool pool(path);
    migrator().migrate(pool);
    // The complete list runs again, since the failed attempt left no record that could have
    // shortened it.
    EXPECT_EQ(ran, (std::vector<std::string>{"durable", "second", "after"}));
    EXPECT_EQ(pool.read([](DatabaseConnection& db) { return db.fetchText("SELECT sql FROM sqlite_master WHERE name = 'derived'"); }),
              "CREATE TABLE derived (id INTEGER PRIMARY KEY, second TEXT)");
    // "first" is recorded although it never ran; otherwise a later start would take it for
    // outstanding and replace the newer table with the older form.
    EXPECT_EQ(pool.read([](DatabaseConnection& db) { return DatabaseMigrator::appliedIdentifiers(db); }),
              (std::set<std::string>{"durable", "first", "second", "after"}));
}

}  // namespace
}  // namespace kestrow
