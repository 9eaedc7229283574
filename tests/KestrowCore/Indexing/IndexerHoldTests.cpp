#include "tests/KestrowCore/Indexing/IndexerWorld.h"
#include "tests/support/SmallDisk.h"

#include "KestrowCore/Store/DatabaseConnection.h"
#include "KestrowCore/Store/DatabaseError.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using Reason = Indexer::RefreshReason;

// Many sessions with long prompts: more than the pages the database has kept for itself.
DiscoveryBatch aLargeBatch() {
    DiscoveryBatch batch;
    for (int index = 0; index < 200; ++index) {
        const std::string id = "s" + std::to_string(index);
        DiscoveryBatch one = oneSession(ProviderID::claude, id);
        one.chunks.front().queries.begin()->second = {prompt(0, std::string(4000, 'a' + index % 26) + " " + id)};
        batch.sessions.push_back(one.sessions.front());
        batch.chunks.push_back(one.chunks.front());
    }
    return batch;
}

// The world's database made again on `disk`, with an indexer of its own over it.
void moveOntoDisk(IndexerWorld& world, const SmallDisk& disk) {
    world.indexer->stopAndSettle();
    world.database =
        std::make_shared<SQLiteSessionStore>(KestrowDatabase::open(disk.root / "kestrow.sqlite"), world.wall);
    world.store = std::make_shared<ScriptedStore>(world.database);
    world.indexer = Indexer::make(world.store, world.registry, world.resolver, world.machineProjects, world.clock);
}

// A pass whose write meets a full disk holds indexing back with the reason in words; the next
// pass that writes, once there is room again, lifts the hold and stores what was held back.
TEST(IndexerHold, AFullDiskHoldsIndexingBackUntilAPassWritesAgain) {
    SmallDisk disk("16m");
    if (disk.refusal) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << *disk.refusal;
    IndexerWorld world;
    moveOntoDisk(world, disk);
    auto changes = world.indexer->heldBackChanges();

    world.indexer->refresh(Reason::backlog());
    EXPECT_EQ(world.indexer->heldBack(), std::nullopt);

    world.claude->onDiscover = [](const FakeProvider::Call&, IndexPass&) { return aLargeBatch(); };
    disk.fill();
    world.indexer->refresh(Reason::backlog());
    EXPECT_EQ(world.indexer->heldBack(), "the disk is full");
    EXPECT_FALSE(world.database->session(SessionKey::session(ProviderID::claude, "s199")));

    disk.free();
    world.indexer->refresh(Reason::backlog());
    EXPECT_EQ(world.indexer->heldBack(), std::nullopt);
    EXPECT_TRUE(world.database->session(SessionKey::session(ProviderID::claude, "s199")));

    // The window hears each change once: held back with its reason, then going on.
    using Change = std::optional<std::optional<std::string>>;
    EXPECT_EQ(changes.next(), Change(std::in_place, "the disk is full"));
    EXPECT_EQ(changes.next(), Change(std::in_place, std::nullopt));
}

// SQLite tells a full disk at times as a plain I/O error (the journal's shared memory could not
// grow): the room left on the disk that holds the failed file says which it was. A real
// connection's failure names its file, which is how the indexer finds that disk.
TEST(IndexerHold, AnIOErrorOnADiskWithNoRoomIsToldAsAFullDisk) {
    SmallDisk disk("16m");
    if (disk.refusal) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << *disk.refusal;
    IndexerWorld world;
    moveOntoDisk(world, disk);
    const fs::path file = disk.root / "kestrow.sqlite";
    std::string failedOn;
    try {
        DatabaseConnection(file.string(), DatabaseConnection::Role::writer, DatabaseConfiguration{})
            .execute("SELECT * FROM nowhere");
    } catch (const DatabaseError& error) {
        failedOn = error.file();
    }
    ASSERT_FALSE(failedOn.empty()) << "the failure names no file";
    EXPECT_TRUE(fs::equivalent(failedOn, file)) << failedOn;

    world.claude->onDiscover = [](const FakeProvider::Call&, IndexPass&) { return oneSession(ProviderID::claude, "a"); };
    std::string ioErrorFile = failedOn;
    world.store->beforeTransaction = [&](const std::vector<ResolvedBatch>&, const ProviderInstance&) {
        throw DatabaseError(SQLITE_IOERR_SHMSIZE, "disk I/O error", "COMMIT", ioErrorFile);
    };
    world.indexer->refresh(Reason::backlog());
    EXPECT_EQ(world.indexer->heldBack(), "the disk could not be read or written") << "the disk has room";

    disk.fill();
    world.indexer->refresh(Reason::backlog());
    EXPECT_EQ(world.indexer->heldBack(), "the disk is full");

    // A failure that names no file is told as it stands.
    ioErrorFile.clear();
    world.indexer->refresh(Reason::backlog());
    EXPECT_EQ(world.indexer->heldBack(), "the disk could not be read or written");
    disk.free();
}

// Another program holding the database's write lock holds indexing back, in words, for as long
// as it holds it; once it commits, the next pass writes what was held back.
TEST(IndexerHold, AnotherProgramsWriteLockHoldsIndexingBackUntilItLetsGo) {
    IndexerWorld world;
    DatabaseConnection holder((world.folder / "kestrow.sqlite").string(), DatabaseConnection::Role::writer,
                              DatabaseConfiguration{});
    world.claude->onDiscover = [](const FakeProvider::Call&, IndexPass&) { return oneSession(ProviderID::claude, "a"); };
    holder.beginTransaction(true);
    world.indexer->refresh(Reason::backlog());
    EXPECT_EQ(world.indexer->heldBack(), "the database is in use by another program");
    EXPECT_FALSE(world.database->session(SessionKey::session(ProviderID::claude, "a")));

    holder.commit();
    world.indexer->refresh(Reason::backlog());
    EXPECT_EQ(world.indexer->heldBack(), std::nullopt);
    EXPECT_TRUE(world.database->session(SessionKey::session(ProviderID::claude, "a")));
}

// Indexing goes on by itself within seconds of the cause going, not at the next safety pass:
// while it is held back a pass is tried every few seconds; once one has written, none follows.
TEST(IndexerHold, IndexingGoesOnByItselfSoonAfterTheLockOrTheFullDiskHasGone) {
    const SessionKey stored = SessionKey::session(ProviderID::claude, "a");
    const auto retriesUntilItWrites = [&](IndexerWorld& world, const std::function<void()>& causeGoes) {
        world.manual->waitForSleepers(1);
        world.manual->advance(Indexer::heldRetryInterval);
        // Still held: the retry finds the cause and tries again later.
        EXPECT_TRUE(eventually([&] { return world.manual->sleeperCount() == 1; }));
        EXPECT_TRUE(world.indexer->heldBack());
        causeGoes();
        world.manual->waitForSleepers(1);
        world.manual->advance(Indexer::heldRetryInterval);
        EXPECT_TRUE(eventually([&] { return !world.indexer->heldBack(); }));
        EXPECT_TRUE(world.database->session(stored));
        EXPECT_TRUE(eventually([&] { return world.manual->sleeperCount() == 0; })) << "retries go on";
    };
    {
        IndexerWorld world;
        DatabaseConnection holder((world.folder / "kestrow.sqlite").string(), DatabaseConnection::Role::writer,
                                  DatabaseConfiguration{});
        world.claude->onDiscover = [](const FakeProvider::Call&, IndexPass&) { return oneSession(ProviderID::claude, "a"); };
        holder.beginTransaction(true);
        world.indexer->refresh(Reason::backlog());
        ASSERT_EQ(world.indexer->heldBack(), "the database is in use by another program");
        retriesUntilItWrites(world, [&] { holder.commit(); });
    }
    SmallDisk disk("16m");
    if (disk.refusal) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << *disk.refusal;
    IndexerWorld world;
    moveOntoDisk(world, disk);
    world.claude->onDiscover = [](const FakeProvider::Call&, IndexPass&) {
        DiscoveryBatch batch = aLargeBatch();
        DiscoveryBatch one = oneSession(ProviderID::claude, "a");
        batch.sessions.push_back(one.sessions.front());
        batch.chunks.push_back(one.chunks.front());
        return batch;
    };
    disk.fill();
    world.indexer->refresh(Reason::backlog());
    ASSERT_EQ(world.indexer->heldBack(), "the disk is full");
    retriesUntilItWrites(world, [&] { disk.free(); });
}

// Room made on a full disk is noticed within a second, long before the next try: the disk's room
// is looked at meanwhile, and only room made starts a pass early.
TEST(IndexerHold, RoomMadeOnAFullDiskIsNoticedWithinASecond) {
    SmallDisk disk("16m");
    if (disk.refusal) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << *disk.refusal;
    IndexerWorld world;
    moveOntoDisk(world, disk);
    world.claude->onDiscover = [](const FakeProvider::Call&, IndexPass&) { return aLargeBatch(); };
    disk.fill();
    world.indexer->refresh(Reason::backlog());
    ASSERT_EQ(world.indexer->heldBack(), "the disk is full");
    const int passes = world.claude->discoveries();

    // Still full: looking costs no pass.
    world.manual->waitForSleepers(1);
    world.manual->advance(Indexer::heldRoomCheckInterval);
    world.manual->waitForSleepers(1);
    EXPECT_EQ(world.claude->discoveries(), passes);

    disk.free();
    world.manual->advance(Indexer::heldRoomCheckInterval);
    EXPECT_TRUE(eventually([&] { return !world.indexer->heldBack(); })) << "the room made was not noticed";
    EXPECT_TRUE(world.database->session(SessionKey::session(ProviderID::claude, "s199")));
    static_assert(Indexer::heldRoomCheckInterval * 2 <= std::chrono::seconds(1));
}

// The first indexing, which hands its pages to a writer as they are read, is held back by another
// program's write lock as any pass is: it says so, and once the lock has gone the next try writes
// what it could not and the first indexing settles. The try comes within seconds, not at the next
// safety pass.
TEST(IndexerHold, TheFirstIndexingGoesOnSoonAfterAnotherProgramsLockHasGone) {
    IndexerWorld world;
    DatabaseConnection holder((world.folder / "kestrow.sqlite").string(), DatabaseConnection::Role::writer,
                              DatabaseConfiguration{});
    world.claude->onDiscover = [](const FakeProvider::Call&, IndexPass&) { return oneSession(ProviderID::claude, "a"); };
    holder.beginTransaction(true);
    world.indexer->start();
    ASSERT_TRUE(eventually([&] { return world.indexer->heldBack().has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(world.indexer->heldBack(), "the database is in use by another program");
    EXPECT_FALSE(world.database->session(SessionKey::session(ProviderID::claude, "a")));

    holder.commit();
    // The safety timer's sleep and the retry's.
    world.manual->waitForSleepers(2);
    world.manual->advance(Indexer::heldRetryInterval);
    EXPECT_TRUE(eventually([&] { return !world.indexer->heldBack(); }));
    EXPECT_TRUE(world.database->session(SessionKey::session(ProviderID::claude, "a")));
    world.indexer->settle();
}

// A retry after a hold bootstraps once and sweeps nothing; the backlog it then finds goes on in
// discovery cycles. (It had bootstrapped and swept every transcript again in every cycle, which
// the rest of a first indexing held back early is made of.)
TEST(IndexerHold, ARetryBootstrapsOnceAndItsBacklogGoesOnInDiscoveryCycles) {
    // Room, once freed, for the backlog's six large pages and the log they pass through however
    // late its checkpoints run on a loaded machine: a second full disk would hold and bootstrap again.
    SmallDisk disk("64m");
    if (disk.refusal) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << *disk.refusal;
    IndexerWorld world;
    moveOntoDisk(world, disk);
    constexpr int lastPage = 6;
    std::atomic<int> pages{0};
    world.claude->onDiscover = [&pages](const FakeProvider::Call&, IndexPass&) {
        const int page = ++pages;
        DiscoveryBatch batch = aLargeBatch();
        DiscoveryBatch one = oneSession(ProviderID::claude, "page" + std::to_string(page));
        batch.sessions.push_back(one.sessions.front());
        batch.chunks.push_back(one.chunks.front());
        batch.hasMore = page < lastPage;
        return batch;
    };
    disk.fill();
    world.indexer->refresh(Reason::backlog());
    ASSERT_EQ(world.indexer->heldBack(), "the disk is full");

    disk.free();
    const int bootstrapsBefore = world.claude->bootstraps();
    const int sweepsBefore = world.store->transcriptReads;
    world.manual->waitForSleepers(1);
    world.manual->advance(Indexer::heldRetryInterval);
    // The backlog's pauses between cycles, on the manual clock.
    EXPECT_TRUE(eventually([&] {
        if (world.manual->sleeperCount() > 0) world.manual->advance(Indexer::backlogPause);
        return world.database->session(SessionKey::session(ProviderID::claude, "page" + std::to_string(lastPage)))
            .has_value();
    }));
    world.indexer->settle();
    EXPECT_EQ(world.indexer->heldBack(), std::nullopt);
    EXPECT_EQ(world.claude->bootstraps() - bootstrapsBefore, 1);
    EXPECT_EQ(world.store->transcriptReads - sweepsBefore, 0);
}

// A first indexing that a full disk held back goes on, once room is made, at a first indexing's
// speed: the pages it left are read and written one after another, with no breath between
// them. (It had gone on a page of a dozen transcripts a cycle, a pause between cycles: 2,000
// transcripts took twenty times as long as a clean first indexing.) The pauses are on the
// manual clock, which nothing advances once the retry has begun.
TEST(IndexerHold, AHeldFirstIndexingGoesOnAtItsOwnSpeedOnceRoomIsMade) {
    constexpr int perPage = 12;
    constexpr int pages = 167;  // 2,004 transcripts
    // Each page follows the page the provider's cursor names, as a provider's backlog does.
    const auto onDiscover = [](const FakeProvider::Call& call, IndexPass&) {
        const int page = call.cursor ? static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(
                                                            call.cursor->watermark.time_since_epoch())
                                                            .count())
                                     : 0;
        DiscoveryBatch batch;
        for (int index = 0; index < perPage; ++index) {
            DiscoveryBatch one = oneSession(ProviderID::claude, fmt::format("p{}-{}", page, index));
            batch.sessions.push_back(std::move(one.sessions.front()));
            batch.chunks.push_back(std::move(one.chunks.front()));
        }
        batch.cursor.watermark = Date(std::chrono::seconds(page + 1));
        batch.hasMore = page + 1 < pages;
        return batch;
    };
    const SessionKey last = SessionKey::session(ProviderID::claude, fmt::format("p{}-{}", pages - 1, perPage - 1));
    const auto millisecondsSince = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };

    std::int64_t clean = 0;
    {
        IndexerWorld world;
        world.claude->onDiscover = onDiscover;
        const auto started = std::chrono::steady_clock::now();
        world.indexer->start();
        world.indexer->settle();
        clean = millisecondsSince(started);
        ASSERT_TRUE(world.database->session(last));
    }

    SmallDisk disk("64m");
    if (disk.refusal) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << *disk.refusal;
    IndexerWorld world;
    moveOntoDisk(world, disk);
    world.claude->onDiscover = onDiscover;
    disk.fill();
    world.indexer->start();
    world.indexer->settle();
    ASSERT_EQ(world.indexer->heldBack(), "the disk is full");

    disk.free();
    // The safety timer's sleep and the retry's.
    world.manual->waitForSleepers(2);
    const auto freed = std::chrono::steady_clock::now();
    world.manual->advance(Indexer::heldRetryInterval);
    EXPECT_TRUE(eventually([&] { return world.database->session(last).has_value(); }, std::chrono::seconds(120)))
        << "the held pages went on a page a cycle, waiting out a pause between cycles";
    std::cout << "2,004 transcripts: a clean first indexing " << clean << " ms; after room was made on a full disk, all "
              << "stored in " << millisecondsSince(freed) << " ms\n";
    EXPECT_TRUE(eventually([&] { return !world.indexer->heldBack(); }));
    EXPECT_EQ(world.claude->bootstraps(), 2) << "the start's and the retry's";
}

// Any other failed write fails that batch alone, as before: it holds nothing back.
TEST(IndexerHold, AFailureOtherThanTheDiskHoldsNothingBack) {
    IndexerWorld world;
    world.claude->onDiscover = [](const FakeProvider::Call&, IndexPass&) { return oneSession(ProviderID::claude, "a"); };
    world.store->failApply = 1;
    world.indexer->refresh(Reason::backlog());
    EXPECT_EQ(world.indexer->heldBack(), std::nullopt);
}

}  // namespace
}  // namespace kestrow::testing
