/*
 * Drives an indexer on a hand-moved clock, with fake providers and scripted watchers, to check
 * which file reports and registry changes lead to passes and watches. The fixture starts the
 * indexer and lets it settle; a test then notes a count, reports a change or alters the registry,
 * moves the clock and compares. The sleepers on the clock show what is pending: one is the safety
 * timer alone, two means a debounce waits as well. Effects come from other threads, so they are
 * awaited with `eventually`.
 */
#include "tests/KestrowCore/Indexing/IndexerWorld.h"
#include "tests/support/MachineIDs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kestrow::testing {
namespace {

using namespace std::chrono_literals;

using testing::workstation;

class IndexerFollowing : public ::testing::Test {
protected:
    void SetUp() override {
        world.indexer->start();
        // Settling first keeps the bootstraps of the first indexing out of the counts a test takes
        // as its starting point.
        world.indexer->settle();
        world.manual->waitForSleepers(1);  // the safety timer
    }

    // Moves the clock on and lets the debounce task, if it woke, go back to sleep.
    void advance(Duration step, std::size_t sleepers = 2) {
        world.manual->advance(step);
        // Without this wait the next step could move the clock before the debounce task sleeps
        // again, and that step would be lost to its new sleep. The default of two is the safety
        // timer and the debounce.
        world.manual->waitForSleepers(sleepers);
    }

    IndexerWorld world;
};

TEST_F(IndexerFollowing, ABurstOfChangesGivesOnePassHalfASecondAfterTheLast) {
    const int before = world.claude->bootstraps();
    for (int change = 0; change < 10; ++change) {
        world.report(world.folder / ".claude" / ("t" + std::to_string(change) + ".jsonl"));
        if (change == 0) world.manual->waitForSleepers(2);
        if (change < 9) advance(100ms);
    }
    // Ten reports with nine steps of 100 ms between them put the last at 900 ms. This stops at
    // 1,399 ms, one short of 500 ms of quiet; the next step reaches 1,400.
    advance(499ms);
    EXPECT_EQ(world.claude->bootstraps(), before);
    world.manual->advance(1ms);
    ASSERT_TRUE(eventually([&] { return world.claude->bootstraps() == before + 1; }));
    // With the safety timer alone left asleep, the debounce has ended, so the burst has no second
    // pass still waiting when the count is compared again.
    ASSERT_TRUE(eventually([&] { return world.manual->sleeperCount() == 1; }));
    EXPECT_EQ(world.claude->bootstraps(), before + 1);
}

TEST_F(IndexerFollowing, AnAgentWritingWithoutPauseIsIndexedWithinTwoSeconds) {
    const int before = world.claude->bootstraps();
    const auto transcript = world.folder / ".claude" / "busy.jsonl";
    world.report(transcript);
    world.manual->waitForSleepers(2);
    for (int step = 1; step < 7; ++step) {  // a change every 0.3 s, up to 1.8 s
        // Steps of 300 ms never let 500 ms of quiet pass. By the quiet rule alone, the last report
        // at 1,800 ms would put the pass off until 2,300.
        advance(300ms);
        world.report(transcript);
    }
    EXPECT_EQ(world.claude->bootstraps(), before);
    world.manual->advance(200ms);  // 2 s after the first change, while changes keep coming
    EXPECT_TRUE(eventually([&] { return world.claude->bootstraps() == before + 1; }));
}

// A change its writer reports whole (a mirror's copy) is taken at once; it does not cut short the
// quiet period a change before it still awaits.
TEST_F(IndexerFollowing, AWholeChangeIsTakenAtOnceUnlessAnotherChangeAwaitsItsQuiet) {
    const int before = world.claude->bootstraps();
    world.report(world.folder / ".claude" / "mirrored.jsonl", FileChangeFlags::whole);
    ASSERT_TRUE(eventually([&] { return world.claude->bootstraps() == before + 1; })) << "the clock never moved";
    ASSERT_TRUE(eventually([&] { return world.manual->sleeperCount() == 1; }));

    world.report(world.folder / ".claude" / "written.jsonl");
    world.manual->waitForSleepers(2);
    advance(100ms);
    world.report(world.folder / ".claude" / "mirrored.jsonl", FileChangeFlags::whole);
    // Counting from the written file's report, the whole one came at 100 ms and this stops at 499.
    // A pass by now would mean the whole change cut the quiet short; one due at 600 would mean it
    // began the quiet anew. It is due at 500.
    advance(399ms);
    EXPECT_EQ(world.claude->bootstraps(), before + 1);
    world.manual->advance(1ms);
    EXPECT_TRUE(eventually([&] { return world.claude->bootstraps() == before + 2; }));
}

TEST_F(IndexerFollowing, AChangeDuringAPassAsksForAnotherCycleInsteadOfEndingIt) {
    const int claudeBefore = world.claude->bootstraps();
    const int codexBefore = world.codex->bootstraps();
    Gate gate;
    std::atomic<int> reads{0};
    world.claude->onBootstrap = [&](const FakeProvider::Call&, IndexPass&) {
        // Holds up the first read alone, so the pass stands still inside the first instance while
        // the second change arrives; the next cycle's read goes straight through.
        if (reads++ == 0) gate.pass();
        return DiscoveryBatch{};
    };
    world.report(world.folder / ".claude" / "a.jsonl");
    world.manual->waitForSleepers(2);
    world.manual->advance(Indexer::fileChangeQuiet);
    gate.waitForArrivals(1);

    world.report(world.folder / ".claude" / "a.jsonl");
    world.manual->waitForSleepers(2);
    world.manual->advance(Indexer::fileChangeQuiet);
    ASSERT_TRUE(eventually([&] { return world.manual->sleeperCount() == 1; }));  // its request was folded
    gate.open();
    // The first pass went on to the second instance, then ran the cycle the change asked for.
    EXPECT_TRUE(eventually([&] { return world.codex->bootstraps() == codexBefore + 2; }));
    // Claude is read before codex in a cycle, so codex's second bootstrap means claude's second is
    // done too. Had the change cut the first pass off, codex would have been read once and claude
    // twice.
    EXPECT_EQ(world.claude->bootstraps(), claudeBefore + 2);
}

TEST_F(IndexerFollowing, TheSafetyTimerAsksForAPassEveryMinute) {
    const int before = world.claude->bootstraps();
    const int sweeps = world.store->transcriptReads;
    world.manual->advance(Indexer::safetyInterval - 1ms);
    EXPECT_EQ(world.manual->sleeperCount(), 1u);
    world.manual->advance(1ms);
    // Waits for the second transcript read rather than the first, so that the pass is well under
    // way before its bootstraps are compared.
    ASSERT_TRUE(eventually([&] { return world.store->transcriptReads == sweeps + 2; }));
    EXPECT_EQ(world.claude->bootstraps(), before + 1);
    world.manual->waitForSleepers(1);
}

TEST_F(IndexerFollowing, EachMachineHasOneWatchOverTheRootsOfAllItsInstances) {
    const auto machineWatcher = std::make_shared<ScriptedWatcher>();
    const ProviderRegistry::MachinePorts ports{world.files, machineWatcher, nullptr, std::nullopt};
    const auto remoteClaude = std::make_shared<FakeProvider>(ProviderID::claude,
                                                             std::vector<std::filesystem::path>{"/home/me/.claude/"});
    const auto remoteCodex = std::make_shared<FakeProvider>(ProviderID::codex,
                                                            std::vector<std::filesystem::path>{"/home/me/.codex/"});
    remoteClaude->onDiscover = [](const FakeProvider::Call&, IndexPass&) {
        DiscoveryBatch batch;
        batch.health.sourcesRead = 1;
        return batch;
    };
    const ProviderInstance claudeThere{workstation, ProviderID::claude};
    const ProviderInstance codexThere{workstation, ProviderID::codex};

    world.registry->add(claudeThere, remoteClaude, ports);
    ASSERT_TRUE(eventually([&] { return remoteClaude->bootstraps() == 1 && remoteClaude->discoveries() == 1; }));
    world.registry->add(codexThere, remoteCodex, ports);
    ASSERT_TRUE(eventually([&] { return remoteCodex->bootstraps() == 1; }));
    ASSERT_TRUE(eventually([&] { return machineWatcher->openChangeWatches().size() == 1; }));
    auto watches = machineWatcher->changeWatches();
    // The list keeps closed watches too: the first was made for claude alone, and the second took
    // its place when codex brought another root. Hence two made, but one open.
    ASSERT_EQ(watches.size(), 2u);
    EXPECT_EQ(watches[1].roots, (std::vector<std::filesystem::path>{"/home/me/.claude/", "/home/me/.codex/"}));
    EXPECT_TRUE(eventually([&] { return world.indexer->parseHealth().contains(claudeThere); }));
    // This computer's watch was left alone.
    EXPECT_EQ(world.watcher->changeWatches().size(), 1u);
    EXPECT_EQ(world.watcher->openChangeWatches().size(), 1u);

    const int passes = remoteClaude->bootstraps();
    world.registry->remove(codexThere);
    ASSERT_TRUE(eventually([&] { return machineWatcher->changeWatches().size() == 3; }));
    EXPECT_EQ(machineWatcher->changeWatches()[2].roots, std::vector<std::filesystem::path>{"/home/me/.claude/"});
    world.registry->remove(claudeThere);
    EXPECT_TRUE(eventually([&] { return machineWatcher->openChangeWatches().empty(); }));
    EXPECT_TRUE(eventually([&] { return !world.indexer->parseHealth().contains(claudeThere); }));
    // Removing the last instance closes the watch without making another over no roots, so the
    // total stays at three.
    EXPECT_EQ(machineWatcher->changeWatches().size(), 3u);
    EXPECT_EQ(remoteClaude->bootstraps(), passes);  // removals ask for no pass
}

// Asking for the roots and watching them can take long (a big tree, a slow disk): one machine's
// arming must not hold up another's.
TEST(IndexerArming, AMachineIsWatchedWhileAnotherMachinesRootsAreStillBeingAskedFor) {
    IndexerWorld world;
    Gate slowRoots;
    // Stops this computer's arming at the question for claude's roots. start() gets its own thread
    // because it may not return until the gate opens.
    world.claude->onStorageRoots = [&] { slowRoots.pass(); };
    std::thread starting([&] { world.indexer->start(); });
    slowRoots.waitForArrivals(1);
    const auto machineWatcher = std::make_shared<ScriptedWatcher>();
    const auto remote = std::make_shared<FakeProvider>(ProviderID::claude,
                                                       std::vector<std::filesystem::path>{"/home/me/.claude/"});
    world.registry->add({workstation, ProviderID::claude}, remote, {world.files, machineWatcher, nullptr, std::nullopt});
    // An ASSERT would return from here and destroy a thread that is still joinable, which
    // terminates the whole test program.
    EXPECT_TRUE(eventually([&] { return machineWatcher->openChangeWatches().size() == 1; }));
    slowRoots.open();
    starting.join();
    world.indexer->settle();
    EXPECT_EQ(world.watcher->openChangeWatches().size(), 1u);
}

TEST_F(IndexerFollowing, AMachineWithoutStorageRootsIsNotWatched) {
    const auto machineWatcher = std::make_shared<ScriptedWatcher>();
    const auto rootless = std::make_shared<FakeProvider>(ProviderID::codex);
    world.registry->add({workstation, ProviderID::codex}, rootless,
                        {world.files, machineWatcher, nullptr, std::nullopt});
    // The bootstrap shows that the new instance has been taken up, so the list of watches is not
    // empty merely because it was looked at too early.
    ASSERT_TRUE(eventually([&] { return rootless->bootstraps() == 1; }));
    EXPECT_TRUE(machineWatcher->changeWatches().empty());
}

TEST_F(IndexerFollowing, NothingIsFollowedAfterStop) {
    world.indexer->stop();
    ASSERT_TRUE(eventually([&] { return world.watcher->openChangeWatches().empty(); }));
    const auto machineWatcher = std::make_shared<ScriptedWatcher>();
    const auto late = std::make_shared<FakeProvider>(ProviderID::claude,
                                                     std::vector<std::filesystem::path>{"/home/me/.claude/"});
    world.registry->add({workstation, ProviderID::claude}, late, {world.files, machineWatcher, nullptr, std::nullopt});
    // A pass that must not come cannot be awaited, so a leftover task is given some real time in
    // which to show itself.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(machineWatcher->changeWatches().empty());
    EXPECT_EQ(late->bootstraps(), 0);
}

// Let go without stop(): its registry watch, timer and backlog end with it, so a change the
// registry broadcasts afterwards reaches nothing of it.
TEST_F(IndexerFollowing, AnIndexerLetGoTakesItsTasksWithIt) {
    const std::weak_ptr<Indexer> gone = world.indexer;
    world.indexer.reset();
    // Looked at right after the reset, without `eventually`: a task that kept a shared_ptr to the
    // indexer across its sleep would fail this.
    EXPECT_TRUE(gone.expired()) << "a task of the indexer still holds it";
    const auto late = std::make_shared<FakeProvider>(ProviderID::claude,
                                                     std::vector<std::filesystem::path>{"/home/me/.claude/"});
    world.registry->add({workstation, ProviderID::claude}, late, {world.files, world.watcher, nullptr, std::nullopt});
    EXPECT_EQ(late->bootstraps(), 0);
}

}  // namespace
}  // namespace kestrow::testing
