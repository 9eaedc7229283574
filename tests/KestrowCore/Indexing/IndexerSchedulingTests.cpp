/*
 * Drives an Indexer through its refresh, start, settle, stop and rebuild calls and checks which
 * cycles come of them. Fake providers count bootstraps and discoveries, the scripted store counts
 * transcript reads, and the captured log tells a pass's cycles from its single finish line. Where
 * timing matters, a provider callback stops at a Gate on one thread while the test acts on
 * another: install the callback, start the pass, wait for the arrival, act, open the gate, join.
 * Pauses and timers run on a manual clock, so a test that expects a wait has to advance it itself.
 */
#include "tests/KestrowCore/Indexing/IndexerWorld.h"
#include "tests/support/MachineIDs.h"
#include "tests/support/ScriptedWatcher.h"
#include "KestrowModel/MirrorError.h"

#include <gtest/gtest.h>

#include <future>

#include <atomic>
#include <thread>

namespace kestrow::testing {
namespace {

using Reason = Indexer::RefreshReason;

TEST(IndexerScheduling, TheReasonDecidesWhetherAPassBootstrapsAndSweeps) {
    // The flags are what the pass should do beyond discovery, which every row expects exactly
    // once. No row sweeps without bootstrapping.
    struct Case {
        Reason reason;
        bool bootstraps;
        bool sweeps;
    };
    const std::vector<Case> cases{
        {Reason::backlog(), false, false},
        {Reason::projectsResolved(), false, false},
        {Reason::fileChange("/home/me/.claude/projects/a.jsonl"), true, false},
        {Reason::sessionLaunched(SessionKey::session(ProviderID::claude, "s")), true, false},
        {Reason::safetyTimer(), true, true},
        {Reason::instancesChanged(), true, true},
        {Reason::userRequested(), true, true},
        {Reason::launch(), true, true},
    };
    for (const auto& item : cases) {
        // A new world for each row starts the counters at zero, so the exact counts below belong
        // to one pass.
        IndexerWorld world;
        LogCapture log;
        world.indexer->refresh(item.reason);
        const std::string reason(item.reason.logText());
        EXPECT_EQ(world.claude->bootstraps(), item.bootstraps ? 1 : 0) << reason;
        EXPECT_EQ(world.codex->discoveries(), 1) << reason;
        // A sweep shows as transcript reads in the store: 2 for this world of two instances, and 0
        // when the reason asks for none.
        EXPECT_EQ(world.store->transcriptReads, item.sweeps ? 2 : 0) << reason;
        // The whole log is compared, so a second cycle or any error line would fail the row as
        // well as a wrong reason text.
        EXPECT_EQ(log.messages(),
                  (std::vector<std::string>{"index pass over 2 instances: " + reason, "index pass finished"}));
    }
}

TEST(IndexerScheduling, AnEmptyRegistryStillRunsAndClosesItsPass) {
    // With false the world registers no provider, so the pass has nothing to visit but must still
    // log its start and its end.
    IndexerWorld world(false);
    LogCapture log;
    world.indexer->refresh(Reason::userRequested());
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"index pass over 0 instances: user requested", "index pass finished"}));
}

TEST(IndexerScheduling, RequestsDuringAPassFoldIntoOneFurtherCycle) {
    IndexerWorld world;
    Gate gate;
    std::atomic<int> reads{0};
    world.claude->onDiscover = [&](const FakeProvider::Call&, IndexPass&) {
        // Only the first discovery stops at the gate; the folded cycle's discovery finds reads at
        // 1 and goes straight through.
        if (reads++ == 0) gate.pass();
        return DiscoveryBatch{};
    };
    LogCapture log;
    std::thread pass([&] { world.indexer->refresh(Reason::projectsResolved()); });
    // The requests must come after this arrival. Made sooner, one of them could start a pass of
    // its own instead of being folded.
    gate.waitForArrivals(1);
    // Each returns at once: the pass is held open at the gate.
    world.indexer->refresh(Reason::fileChange("/x"));
    world.indexer->refresh(Reason::sessionLaunched(SessionKey::session(ProviderID::codex, "c")));
    // This is the one request of the three that asks for a sweep. The folded cycle has to take the
    // union of what was asked, not the first or last reason alone.
    world.indexer->refresh(Reason::instancesChanged());
    gate.open();
    pass.join();

    // The first cycle only discovered; the folded one bootstraps and sweeps.
    EXPECT_EQ(world.claude->bootstraps(), 1);
    // One discovery for the held cycle and one for all three requests together; a cycle for each
    // request would make 4.
    EXPECT_EQ(world.claude->discoveries(), 2);
    EXPECT_EQ(world.store->transcriptReads, 2);
    // The folded cycle is logged under the reason that began the pass, not under those of the
    // requests it serves, so both lines say "projects resolved".
    EXPECT_EQ(countStarting(log.messages(), "index pass over 2 instances: projects resolved"), 2);
    // The finish line belongs to the pass and not to its cycles: two cycles, one line.
    EXPECT_EQ(countStarting(log.messages(), "index pass finished"), 1);
}

// A request that comes as a pass ends, after it has looked for folded requests, is run and
// not folded into a pass that no longer looks (an instance added then was never indexed).
TEST(IndexerScheduling, ARequestWhileAPassEndsIsNotLost) {
    IndexerWorld world;
    LogCapture log;
    Gate ending;
    std::atomic<bool> held{false};
    log.onLine([&](const LogLine& line) {
        // The message is compared first, so other lines leave held untouched. The exchange lets
        // only the first finish line stop; the finish line of the request's own run must get
        // through.
        if (line.message == "index pass finished" && !held.exchange(true)) ending.pass();
    });
    std::thread pass([&] { world.indexer->refresh(Reason::projectsResolved()); });
    ending.waitForArrivals(1);
    // The gate is opened by this same thread on the next line, so the request must return while
    // the first pass is still held inside its last log call.
    world.indexer->refresh(Reason::userRequested());
    ending.open();
    pass.join();
    // The held pass runs for resolved projects, which does not bootstrap, so this one bootstrap
    // can only come from the user's request.
    EXPECT_EQ(world.claude->bootstraps(), 1) << "the request was folded into the ending pass and lost";
    EXPECT_EQ(world.codex->discoveries(), 2);
}

TEST(IndexerScheduling, BacklogIsWorkedOffInCyclesAPauseApart) {
    IndexerWorld world;
    std::atomic<int> reads{0};
    world.claude->onDiscover = [&](const FakeProvider::Call&, IndexPass&) {
        DiscoveryBatch batch;
        // The count before the increment is tested: reads 0 and 1 report more and read 2 does not,
        // which makes three discoveries with two pauses between them.
        batch.hasMore = reads++ < 2;
        return batch;
    };
    world.codex->onBootstrap = [](const FakeProvider::Call&, IndexPass&) {
        DiscoveryBatch batch;
        batch.hasMore = true;  // a bootstrap's flag means nothing
        return batch;
    };
    LogCapture log;
    std::thread pass([&] { world.indexer->refresh(Reason::fileChange("/x")); });
    for (int pause = 0; pause < 2; ++pause) {
        // Wait for the pass to be asleep before moving the clock. An advance made before the sleep
        // began would not count towards it, and the pass would wait for good.
        world.manual->waitForSleepers(1);
        world.manual->advance(Indexer::backlogPause);
    }
    pass.join();
    // Every cycle of a file-change pass bootstraps, and a bootstrap's flag asks for no cycle.
    EXPECT_EQ(world.claude->discoveries(), 3);
    EXPECT_EQ(world.codex->bootstraps(), 3);
    // Three cycles, each with its own start line, belong to one pass with a single finish line.
    EXPECT_EQ(countStarting(log.messages(), "index pass over"), 3);
    EXPECT_EQ(countStarting(log.messages(), "index pass finished"), 1);
}

// The first indexing of an empty database reads page after page without the pause later
// backlogs keep: settle() returns with no clock moved.
TEST(IndexerScheduling, TheFirstIndexingWorksOffItsBacklogWithoutPausing) {
    IndexerWorld world;
    std::atomic<int> reads{0};
    world.claude->onDiscover = [&](const FakeProvider::Call&, IndexPass&) {
        DiscoveryBatch batch;
        // Here the count after the increment is tested: reads 1, 2 and 3 report more and the
        // fourth ends the backlog.
        batch.hasMore = ++reads < 4;
        return batch;
    };
    world.indexer->start();
    // settle() runs on a thread of its own so that this one can put a limit on the wait.
    auto settled = std::async(std::launch::async, [&] { world.indexer->settle(); });
    // These are real seconds, and the manual clock stands still meanwhile. A pause between cycles
    // would therefore last until the limit, however short it is on the indexer's clock.
    const bool withoutPause = settled.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(withoutPause) << "the first indexing waited between backlog cycles";
    // Reached with the result ready, this loop does nothing. Otherwise it moves the clock past
    // each pause, so that the test ends with a failed expectation; the destructor of a future from
    // std::async blocks until its task is done.
    while (settled.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        world.manual->advance(Indexer::backlogPause);
    }
    EXPECT_EQ(reads, 4);
}

// A rebuild asked for while a pass runs waits for it, but not past its task's cancellation.
TEST(IndexerScheduling, ARebuildWaitingForAPassEndsWhenCancelled) {
    IndexerWorld world;
    Gate gate;
    world.claude->onDiscover = [&](const FakeProvider::Call&, IndexPass&) {
        gate.pass();
        return DiscoveryBatch{};
    };
    std::thread pass([&] { world.indexer->refresh(Reason::backlog()); });
    gate.waitForArrivals(1);
    Task rebuilding([&] { world.indexer->rebuild(); });
    // The cancellation may reach the task before or during its wait for the pass; the outcome
    // checked below is the same.
    rebuilding.cancel();
    // The gate is still closed here, so the task can only have finished by giving up its wait and
    // not because the pass ended.
    EXPECT_TRUE(eventually([&] { return rebuilding.isFinished(); }));
    gate.open();
    pass.join();
    // value() hands on what the task's body threw, which shows that rebuild() left by the
    // cancellation and did not return normally.
    EXPECT_THROW(rebuilding.value(), CancellationError);
}

TEST(IndexerScheduling, StartBootstrapsAndSettleWaitsForTheBacklogPass) {
    IndexerWorld world;
    Gate gate;
    world.claude->onDiscover = [&](const FakeProvider::Call&, IndexPass&) {
        gate.pass();
        return DiscoveryBatch{};
    };
    world.indexer->start();
    // Checked as soon as start() returns and before any settle(): the bootstraps and the sweep are
    // done inside start(), while discovery is left to the backlog pass.
    EXPECT_EQ(world.claude->bootstraps(), 1);
    EXPECT_EQ(world.codex->bootstraps(), 1);
    EXPECT_EQ(world.store->transcriptReads, 2);

    std::atomic<bool> settled{false};
    std::thread waiter([&] {
        world.indexer->settle();
        settled = true;
    });
    // The backlog pass is now inside claude's discovery, and settle() may not return before the
    // gate opens.
    gate.waitForArrivals(1);
    EXPECT_FALSE(settled);
    gate.open();
    waiter.join();
    // The backlog pass discovered and neither bootstrapped nor swept again.
    EXPECT_EQ(world.codex->discoveries(), 1);
    EXPECT_EQ(world.claude->bootstraps(), 1);
    EXPECT_EQ(world.store->transcriptReads, 2);
    // With no work left, a further settle() has to return at once; the test would hang here if it
    // waited for another pass.
    world.indexer->settle();
}

TEST(IndexerScheduling, StartDuringAPassStartsNothing) {
    IndexerWorld world;
    Gate gate;
    world.claude->onDiscover = [&](const FakeProvider::Call&, IndexPass&) {
        gate.pass();
        return DiscoveryBatch{};
    };
    std::thread pass([&] { world.indexer->refresh(Reason::backlog()); });
    gate.waitForArrivals(1);
    // start() has to return while the pass is held, since the gate is opened only afterwards by
    // this thread. It gives up instead of waiting its turn.
    world.indexer->start();
    gate.open();
    pass.join();
    EXPECT_TRUE(world.watcher->changeWatches().empty());
    // No sleeper means that no safety timer was set, just as the empty list above means that no
    // folder is watched.
    EXPECT_EQ(world.manual->sleeperCount(), 0u);
    EXPECT_EQ(world.claude->bootstraps(), 0);
}

TEST(IndexerScheduling, StopEndsATimersPassBeforeItsNextInstance) {
    IndexerWorld world;
    world.indexer->start();
    world.indexer->settle();
    world.manual->waitForSleepers(1);  // the safety timer
    Gate gate;
    // Installed only after start() has settled, so that the bootstraps of start() do not stop at
    // the gate and the first arrival is the timer's pass.
    world.claude->onBootstrap = [&](const FakeProvider::Call&, IndexPass&) {
        gate.pass();
        return DiscoveryBatch{};
    };
    LogCapture log;
    world.manual->advance(Indexer::safetyInterval);
    gate.waitForArrivals(1);

    std::atomic<bool> settled{false};
    // The stop needs its own thread: it waits for the pass, and the pass waits for the gate that
    // this thread opens.
    std::thread stopping([&] {
        world.indexer->stopAndSettle();
        settled = true;
    });
    // The closed watch is the sign that the stop has begun. Were the gate opened before that, the
    // pass could go on to codex and bootstrap it a second time.
    ASSERT_TRUE(eventually([&] { return world.watcher->openChangeWatches().empty(); }));
    EXPECT_FALSE(settled);
    gate.open();
    stopping.join();
    EXPECT_EQ(world.codex->bootstraps(), 1);  // start()'s alone
    // A stopped pass leaves its start line without a finish line. The capture was made after
    // start(), so the lines of start() are not in it.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"index pass over 2 instances: safety timer"});
}

TEST(IndexerScheduling, RebuildIndexesEverythingAgainFromEmptyDerivedRows) {
    IndexerWorld world;
    world.claude->onBootstrap = [](const FakeProvider::Call&, IndexPass&) {
        DiscoveryBatch batch = oneSession(ProviderID::claude, "a");
        // A cursor is stored with the session, so that the rebuild has both a row and a reading
        // position to clear.
        batch.cursor.watermark = at(10);
        return batch;
    };
    world.indexer->start();
    world.indexer->settle();
    ASSERT_TRUE(world.database->session(SessionKey::session(ProviderID::claude, "a")));

    // The provider no longer reports session "a". If the row is still there after the rebuild, it
    // was left over and not indexed again.
    world.claude->onBootstrap = nullptr;
    world.indexer->rebuild();
    world.indexer->settle();
    const auto calls = world.claude->calls();
    // The last two calls to claude are the rebuild's bootstrap and the discovery of the backlog
    // pass after it, so the bootstrap is the last but one.
    EXPECT_EQ(calls[calls.size() - 2].kind, FakeProvider::Call::Kind::bootstrap);
    // No cursor is handed over although the first bootstrap left one at 10: the rebuild clears
    // reading positions too, or providers would go on from there and miss everything earlier.
    EXPECT_FALSE(calls[calls.size() - 2].cursor);
    EXPECT_FALSE(world.database->session(SessionKey::session(ProviderID::claude, "a")));
    // Exactly one watch is open: the rebuild closed the one of the first start() and opened its
    // own, without doubling it.
    EXPECT_EQ(world.watcher->openChangeWatches().size(), 1u);
}

TEST(IndexerScheduling, AFailedRebuildLeavesTheIndexerStoppedButUsable) {
    IndexerWorld world;
    world.indexer->start();
    world.indexer->settle();
    world.store->failRebuild = true;
    // The store's failure reaches the caller of rebuild(). By then the indexer has been stopped,
    // and it is not started again.
    EXPECT_THROW(world.indexer->rebuild(), std::runtime_error);
    EXPECT_TRUE(eventually([&] { return world.watcher->openChangeWatches().empty(); }));
    EXPECT_TRUE(eventually([&] { return world.manual->sleeperCount() == 0; }));
    // The count is taken here because start() has already bootstrapped; only the difference made
    // by the refresh matters.
    const int before = world.claude->bootstraps();
    world.indexer->refresh(Reason::userRequested());
    EXPECT_EQ(world.claude->bootstraps(), before + 1);
}

TEST(IndexerScheduling, AFailingInstanceIsLoggedAndTheOthersAreStillIndexed) {
    IndexerWorld world;
    // The return type is written out because a lambda that only throws would be deduced to return
    // void, which does not fit the callback.
    world.claude->onBootstrap = [](const FakeProvider::Call&, IndexPass&) -> DiscoveryBatch {
        throw std::runtime_error("history.jsonl: Permission denied");
    };
    world.codex->onBootstrap = [](const FakeProvider::Call&, IndexPass&) { return oneSession(ProviderID::codex, "c"); };
    world.codex->onDiscover = [](const FakeProvider::Call&, IndexPass&) -> DiscoveryBatch {
        throw std::runtime_error("rollout unreadable");
    };
    LogCapture log;
    world.indexer->refresh(Reason::fileChange("/x"));
    // The error's text, which can hold paths, appears in the log only as <private>; the provider
    // and the step that failed stay readable.
    EXPECT_EQ(countStarting(log.messages(), "claude bootstrap failed: <private>"), 1);
    EXPECT_EQ(countStarting(log.messages(), "codex discovery failed: <private>"), 1);
    // A failed bootstrap does not skip the same instance's discovery in that cycle.
    EXPECT_EQ(world.claude->discoveries(), 1);
    // What codex's bootstrap found stays written although its discovery failed afterwards: the
    // steps fail separately.
    EXPECT_TRUE(world.database->session(SessionKey::session(ProviderID::codex, "c")));
}

// A machine's mirror that has not copied what the bootstrap reads yet is a state each connect
// passes through: said once, as detail, until the instance bootstraps; a failure is still one.
TEST(IndexerScheduling, ABootstrapWaitingForTheMirrorIsSaidOnceAsDetail) {
    IndexerWorld world;
    int waits = 3;
    world.claude->onBootstrap = [&](const FakeProvider::Call&, IndexPass&) -> DiscoveryBatch {
        // Four passes with waits at 3: the first three throw and the fourth, finding 0, returns
        // the session.
        if (waits-- > 0) throw MirrorError::pending("/home/m/.claude/projects");
        return oneSession(ProviderID::claude, "a");
    };
    LogCapture log;
    for (int pass = 0; pass < 4; ++pass) world.indexer->refresh(Reason::userRequested());
    ASSERT_TRUE(world.database->session(SessionKey::session(ProviderID::claude, "a")));
    const auto lines = log.lines();
    const auto said = [&](const std::string& start) {
        return std::ranges::count_if(lines, [&](const LogLine& line) { return line.message.starts_with(start); });
    };
    EXPECT_EQ(said("claude bootstrap failed"), 0);
    // Three waiting passes give one line; the repeats are dropped until the instance has
    // bootstrapped.
    EXPECT_EQ(said("claude bootstrap waits: the transcript has not been copied yet"), 1);
    for (const LogLine& line : lines) {
        if (line.message.starts_with("claude bootstrap")) {
            EXPECT_EQ(line.level, LogLevel::info) << line.message;
        }
    }

    // Once it bootstrapped, a later wait is said again; a transcript the mirror does not copy is
    // an error.
    waits = 1;
    world.claude->onBootstrap = [&](const FakeProvider::Call&, IndexPass&) -> DiscoveryBatch {
        if (waits-- > 0) throw MirrorError::pending();
        throw MirrorError::notMirrored();
    };
    // The rebuild's bootstrap uses up the one wait and gives the second "waits" line; the
    // bootstrap after it throws the error that is not a wait.
    world.indexer->rebuild();
    world.indexer->refresh(Reason::userRequested());
    const auto later = log.lines();
    // The capture still holds the first part's line, so 2 means one from before the successful
    // bootstrap and one from after it.
    EXPECT_EQ(std::ranges::count_if(later, [](const LogLine& line) { return line.message.starts_with("claude bootstrap waits"); }), 2);
    EXPECT_GE(std::ranges::count(later, LogLine{"indexer", LogLevel::error, "claude bootstrap failed: <private>"}), 1);
}

TEST(IndexerScheduling, ABacklogIsOnlyTakenFromABatchThatWasWritten) {
    IndexerWorld world;
    world.claude->onDiscover = [](const FakeProvider::Call&, IndexPass&) {
        DiscoveryBatch batch = oneSession(ProviderID::claude, "a");
        // Every read claims that there is more, so a pass that trusted the flag of an unwritten
        // batch would go on instead of returning from refresh().
        batch.hasMore = true;
        return batch;
    };
    world.store->failApply = 1;
    LogCapture log;
    world.indexer->refresh(Reason::backlog());
    // One cycle: the batch read ahead of the failed write was dropped with it.
    EXPECT_EQ(countStarting(log.messages(), "index pass over"), 1);
    EXPECT_FALSE(world.database->session(SessionKey::session(ProviderID::claude, "a")));
}

// The cycles of a backlog share the pass's memo, so a provider lists its files once for the
// whole backlog; a request during it gives a cycle of its own, which lists again.
TEST(IndexerScheduling, ABacklogListsOnceUntilARequestAsksForAFreshCycle) {
    for (const bool requested : {false, true}) {
        SCOPED_TRACE(requested ? "a request during the backlog" : "a backlog alone");
        IndexerWorld world;
        std::atomic<int> listings{0};
        std::atomic<bool> asked{false};
        // The page after the one the cursor has reached.
        world.claude->onDiscover = [&](const FakeProvider::Call& call, IndexPass& pass) {
            // The callable runs only if this pass's memo has no "listing" yet, so the counter
            // tells how many memos were used and not how many pages were read.
            pass.value<int>("listing", [&] { return ++listings; });
            const bool paged = call.cursor && call.cursor->watermark >= at(0);
            // The cursor's distance from at(0) in seconds is the next page: a cursor left at at(2)
            // reads page 2 and moves on to at(3).
            const int page = paged ? static_cast<int>((call.cursor->watermark - at(0)) / std::chrono::seconds(1)) : 0;
            // asked keeps this to one request. It is made from inside the running pass, so it has
            // to be folded and return at once; waiting for the pass here would be waiting for
            // itself.
            if (requested && page == 1 && !asked.exchange(true)) world.indexer->refresh(Reason::userRequested());
            DiscoveryBatch batch = oneSession(ProviderID::claude, "page" + std::to_string(page));
            batch.cursor.watermark = at(page + 1);
            // Pages 0, 1 and 2 report more and page 3 ends the backlog, which matches the four
            // sessions looked up below.
            batch.hasMore = page < 3;
            return batch;
        };
        world.indexer->start();
        auto settled = std::async(std::launch::async, [&] { world.indexer->settle(); });
        // The clock is moved on until settle() returns, so that a pause between cycles cannot hold
        // up the test.
        while (settled.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            world.manual->advance(Indexer::backlogPause);
        }
        // Four pages share one listing. The request adds one more, since its cycle begins with an
        // empty memo.
        EXPECT_EQ(listings, requested ? 2 : 1);
        for (int page = 0; page < 4; ++page) {
            EXPECT_TRUE(world.database->session(SessionKey::session(ProviderID::claude, "page" + std::to_string(page)))) << page;
        }
    }
}

// Pages read ahead while the one before them is written are dropped when a request starts a
// fresh cycle; that cycle reads them again instead of going on past them.
TEST(IndexerScheduling, PagesReadAheadAndDroppedForAFreshCycleAreReadAgain) {
    constexpr int pages = 40;
    IndexerWorld world;
    const auto pageOf = [](const FakeProvider::Call& call) {
        const bool paged = call.cursor && call.cursor->watermark >= at(0);
        return paged ? static_cast<int>((call.cursor->watermark - at(0)) / std::chrono::seconds(1)) : 0;
    };
    // A bootstrap leaves the provider where it stood.
    world.claude->onBootstrap = [](const FakeProvider::Call& call, IndexPass&) {
        DiscoveryBatch batch;
        if (call.cursor) batch.cursor = *call.cursor;
        return batch;
    };
    std::atomic<int> requests{0};
    // The page numbers below follow the indexer's own limit on batches written together, so that
    // they stay in step if that limit changes.
    const int firstTurn = static_cast<int>(Indexer::mostBatchesWrittenTogether);
    world.claude->onDiscover = [&](const FakeProvider::Call& call, IndexPass&) {
        const int page = pageOf(call);
        // The first asks for a cycle that bootstraps and so reads ahead page by page; the second,
        // made while that cycle reads ahead, for a fresh one.
        if (page == 0 && requests == 0) {
            ++requests;
            world.indexer->refresh(Reason::fileChange("/x"));
        }
        // This page lies beyond the one whose write is held below, so it is reached by reading
        // ahead, and the request finds pages that were read but not yet written.
        if (page == firstTurn + 2 && requests == 1) {
            ++requests;
            world.indexer->refresh(Reason::fileChange("/y"));
        }
        DiscoveryBatch batch = oneSession(ProviderID::claude, "page" + std::to_string(page));
        batch.cursor.watermark = at(page + 1);
        batch.hasMore = page < pages - 1;
        return batch;
    };
    // The first page of the second cycle is written only once the pages after it have been read.
    world.store->beforeApply = [&](const DiscoveryBatch& batch, const ProviderInstance&) {
        if (!batch.sessions.empty() && batch.sessions.front().id == "page" + std::to_string(firstTurn)) {
            // The result is not used: if the reads do not come in time, the write goes on and the
            // expectations after settle() decide.
            eventually([&] { return requests == 2 && world.claude->discoveries() >= 2 * firstTurn; });
        }
    };
    world.indexer->start();
    world.indexer->settle();
    EXPECT_EQ(requests, 2);
    // A page that was read ahead, dropped and then passed over by the cursor would show here as a
    // gap.
    for (int page = 0; page < pages; ++page) {
        EXPECT_TRUE(world.database->session(SessionKey::session(ProviderID::claude, "page" + std::to_string(page)))) << page;
    }
}

// The first backlog reads with what each bootstrap of start() listed on this computer; a change
// during start() makes it bootstrap and list again. Another computer's instances, whose roots
// are watched only after the bootstraps, list again in the backlog.
TEST(IndexerScheduling, TheFirstBacklogReadsWithTheListingsOfStartsBootstraps) {
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "a change during start" : "nothing changed");
        IndexerWorld world;
        std::atomic<int> listings{0}, listingsThere{0};
        const auto listing = [&](const FakeProvider::Call&, IndexPass& pass) {
            pass.value<int>("listing", [&] { return ++listings; });
            // The change is reported from within claude's bootstrap, so it falls inside start().
            // Once the next bootstrap has listed again the counter is 2 and no further change is
            // made.
            if (changed && listings == 1) world.indexer->refresh(Reason::fileChange("/x"));
            return DiscoveryBatch{};
        };
        world.claude->onBootstrap = listing;
        world.claude->onDiscover = listing;
        const auto remote = std::make_shared<FakeProvider>(ProviderID::claude,
                                                           std::vector<std::filesystem::path>{"/home/me/.claude/"});
        const auto listingThere = [&](const FakeProvider::Call&, IndexPass& pass) {
            pass.value<int>("listing", [&] { return ++listingsThere; });
            return DiscoveryBatch{};
        };
        remote->onBootstrap = listingThere;
        remote->onDiscover = listingThere;
        // The other computer's instance has to be registered before start(), and it has a watcher
        // of its own apart from the world's.
        world.registry->add({workstation, ProviderID::claude}, remote,
                            {world.files, std::make_shared<ScriptedWatcher>(), nullptr, std::nullopt});
        world.indexer->start();
        world.indexer->settle();
        EXPECT_EQ(world.claude->bootstraps(), changed ? 2 : 1);
        EXPECT_EQ(world.claude->discoveries(), 1);
        // After a change the backlog cycle bootstraps and discovers on one new listing, which
        // makes 2 and not 3. With no change its discovery finds the listing of start() and makes
        // none.
        EXPECT_EQ(listings, changed ? 2 : 1);
        EXPECT_EQ(remote->discoveries(), 1);
        // This is 2 in both runs: one listing in start() and one in the backlog, whether or not
        // that cycle bootstraps first.
        EXPECT_EQ(listingsThere, 2);
    }
}

TEST(IndexerScheduling, EachInstanceOfEachCycleHasAMemoOfItsOwn) {
    IndexerWorld world;
    std::atomic<int> listings{0};
    const auto listing = [&](const FakeProvider::Call&, IndexPass& pass) {
        pass.value<int>("listing", [&] { return ++listings; });
        return DiscoveryBatch{};
    };
    std::vector<int> seen;
    world.claude->onBootstrap = listing;
    world.codex->onBootstrap = listing;
    const auto reader = [&](const FakeProvider::Call&, IndexPass& pass) {
        // The fallback of -1 is used only if the discovery's memo is empty, so a -1 in seen would
        // mean that an instance's bootstrap and discovery did not share one.
        seen.push_back(pass.value<int>("listing", [&] { return -1; }));
        return DiscoveryBatch{};
    };
    world.claude->onDiscover = reader;
    world.codex->onDiscover = reader;
    world.indexer->refresh(Reason::fileChange("/x"));
    world.indexer->refresh(Reason::fileChange("/y"));
    // The first pass lists 1 for claude and 2 for codex, the second 3 and 4. A memo shared by the
    // instances would repeat a number within a pass, and one kept between passes would repeat 1
    // and 2.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace kestrow::testing
