/*
 * Drives whole indexer passes through an IndexerWorld and checks what they leave in the database,
 * in the cursors handed to providers and in the log. A test scripts what a fake provider returns
 * from bootstrap and discovery, starts a pass with refresh, or with start and settle, and then
 * reads the rows back by session key. Hooks and failure counters on the store act inside a write,
 * so a test can hold a write open, make it fail or remove an instance at that moment. Later
 * fixtures do the same for transcripts deleted from disk and for folders resolved by other
 * machines. Tests whose passes pause on the manual clock run them on a second thread, since the
 * test itself must advance that clock.
 */
#include "tests/support/TestRunners.h"
#include "tests/KestrowCore/Indexing/IndexerWorld.h"

#include "KestrowCore/Indexing/MachineProjectResolving.h"
#include "KestrowCore/System/ExecutableSearch.h"
#include "KestrowCore/System/ProcessEnvironment.h"
#include "KestrowModel/PathKey.h"
#include "tests/support/MachineIDs.h"
#include "tests/support/RunAsNobody.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <unistd.h>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using Reason = Indexer::RefreshReason;

using testing::laptop;
using testing::workstation;

SessionKey claudeSession(const std::string& id, const std::optional<MachineID>& machine = std::nullopt) {
    return SessionKey::session(ProviderID::claude, id).qualified(machine);
}

// Takes the one session that oneSession makes and qualifies its key afterwards, because oneSession
// is given no machine. With no machine the key belongs to the local instance, and with no folder
// the session has nothing to place in a project.
DiscoveredSession sessionIn(const std::string& id, std::optional<fs::path> folder,
                            const std::optional<MachineID>& machine = std::nullopt) {
    auto batch = oneSession(ProviderID::claude, id, std::move(folder));
    auto session = batch.sessions.front();
    session.key = session.key.qualified(machine);
    return session;
}

// Checks that folders are placed once per distinct path, however many sessions share them, and
// that a session still gets its row when its folder is absent or was never given.
TEST(IndexerPasses, ABatchIsWrittenWithTheProjectsOfItsFolders) {
    IndexerWorld world;
    const fs::path repo = world.folder / "repo";
    fs::create_directories(repo / "sub");
    ASSERT_EQ(std::system(("git init -q '" + repo.string() + "'").c_str()), 0);
    const auto runner = std::make_shared<CountingRunner>();
    const auto git = ExecutableSearch::candidates("git", processEnvironment(), *world.files);
    ASSERT_FALSE(git.empty()) << "git is needed for this test";
    // Pointing GIT_CONFIG_GLOBAL at /dev/null keeps the global git settings of the account running
    // the test out of the answers.
    world.resolver = std::make_shared<ProjectResolver>(
        runner, world.files, GitCommands(git.front(), {{"GIT_CONFIG_GLOBAL", "/dev/null"}}, processEnvironment()));
    // The indexer is given its resolver when it is made, so it is made again here to work with the
    // counting one.
    world.indexer = Indexer::make(world.store, world.registry, world.resolver, nullptr, world.clock);

    world.claude->onDiscover = [&](const FakeProvider::Call&, IndexPass&) {
        DiscoveryBatch batch;
        // Sessions a, b and c share one folder, b spelling it with a trailing separator, and d
        // lies in a subfolder of the same repository. Session e has no folder and f names one that
        // was never created.
        batch.sessions = {sessionIn("a", repo), sessionIn("b", repo / ""), sessionIn("c", repo),
                          sessionIn("d", repo / "sub"), sessionIn("e", std::nullopt),
                          sessionIn("f", world.folder / "deleted")};
        batch.health.sourcesRead = 6;
        return batch;
    };
    world.indexer->refresh(Reason::backlog());

    // Sessions a, b and c count as one folder and d as another, giving 2 * 3 = 6 runs. Neither e
    // nor f adds a run, as there is no folder on disk to ask git about.
    EXPECT_EQ(runner->runs, 2 * 3);  // the repository and its subfolder, once each (three questions)
    for (const std::string id : {"a", "b", "c", "d"}) {
        const auto summary = world.database->session(claudeSession(id));
        ASSERT_TRUE(summary && summary->project) << id;
        EXPECT_EQ(pathKey(summary->project->path), pathKey(repo)) << id;
        EXPECT_EQ(pathKey(summary->project->repositoryRoot.value()), pathKey(repo)) << id;
    }
    // Having no folder is not the same as having a missing one: e has no project at all, while f
    // keeps a project that is flagged missing.
    EXPECT_FALSE(world.database->session(claudeSession("e"))->project);
    const auto gone = world.database->session(claudeSession("f"));
    EXPECT_EQ(gone->availability, SessionAvailability::folderMissing);
    EXPECT_TRUE(gone->project->isMissing);
    const ProviderInstance local{std::nullopt, ProviderID::claude};
    EXPECT_EQ(world.indexer->parseHealth()[local].sourcesRead, 6);
}

// With no room for a thread (the account out of processes), neither the backlog pass's task nor
// the resolver's workers start: the pass runs on the thread that settles, places each folder
// there and writes every session with its project.
TEST(IndexerPasses, APassWithNoRoomForThreadsWritesEverySessionWithItsProject) {
    // With 200 sessions over 40 folders, each folder holds five: s0, s40, s80, s120 and s160 all
    // lie in project-0. The check after the pass uses the same remainder to find the folder it
    // expects.
    constexpr int sessions = 200;
    constexpr int folders = 40;
    const int failed = runAsNobodyOutOfThreads([] {
        // A pass that hangs ends the child, as a failure.
        alarm(60);
        int wrong = 0;
        {
            IndexerWorld world;
            for (int number = 0; number < folders; ++number) {
                fs::create_directories(world.folder / ("project-" + std::to_string(number)));
            }
            world.claude->onDiscover = [&](const FakeProvider::Call&, IndexPass&) {
                DiscoveryBatch batch;
                for (int number = 0; number < sessions; ++number) {
                    batch.sessions.push_back(sessionIn("s" + std::to_string(number),
                                                       world.folder / ("project-" + std::to_string(number % folders))));
                }
                return batch;
            };
            world.indexer->start();
            // With no thread to be had, the work that start asked for is done inside this call, so
            // the rows can be read as soon as it returns.
            world.indexer->settle();
            for (int number = 0; number < sessions; ++number) {
                const auto summary = world.database->session(claudeSession("s" + std::to_string(number)));
                const fs::path folder = world.folder / ("project-" + std::to_string(number % folders));
                if (!summary || !summary->project || pathKey(summary->project->path) != pathKey(folder)) ++wrong;
            }
            world.indexer->stopAndSettle();
            world.indexer = nullptr;
            // Room is given back once the indexer is gone but before the world is torn down at the
            // end of this scope. The 125 tells a failure here apart from a count of wrong
            // sessions.
            if (!setRoomForThreads(true)) return 125;
        }
        // An exit status keeps eight bits, so a count of 256 would come out as 0. Capping at 100
        // rules that out and stays below the codes 124, 125 and 142, the last being 128 plus 14,
        // the number of SIGALRM.
        return std::min(wrong, 100);
    });
    EXPECT_EQ(failed, 0) << "sessions written without their project, 124 for a throw, 142 for a pass that hung";
}

// A folder that was missing when its sessions were indexed and is made later lists them again at
// the next pass, though their transcripts have not changed (after a restart no discovery names
// them again); a folder still missing keeps its sessions marked.
TEST(IndexerPasses, AFolderFoundAgainListsItsSessionsAgainAtTheNextPass) {
    IndexerWorld world;
    const auto git = ExecutableSearch::candidates("git", processEnvironment(), *world.files);
    ASSERT_FALSE(git.empty()) << "git is needed for this test";
    // Each call makes a resolver that has answered nothing yet, so the second indexer cannot lean
    // on what the first one's resolver found.
    const auto resolver = [&] {
        return std::make_shared<ProjectResolver>(
            std::make_shared<CountingRunner>(), world.files,
            GitCommands(git.front(), {{"GIT_CONFIG_GLOBAL", "/dev/null"}}, processEnvironment()));
    };
    const fs::path later = world.folder / "later";
    const fs::path never = world.folder / "never";
    bool named = false;
    world.claude->onDiscover = [&](const FakeProvider::Call&, IndexPass&) {
        DiscoveryBatch batch;
        // Only the first discovery names the sessions and later ones return an empty batch. Any
        // change seen after that must come from the pass looking at the stored folders again.
        if (!named) batch.sessions = {sessionIn("back", later), sessionIn("gone", never)};
        named = true;
        return batch;
    };
    world.indexer = Indexer::make(world.store, world.registry, resolver(), nullptr, world.clock);
    world.indexer->refresh(Reason::backlog());
    ASSERT_EQ(world.database->session(claudeSession("back"))->availability, SessionAvailability::folderMissing);

    fs::create_directories(later);
    // As after a restart: a new indexer, whose discovery names neither session again.
    world.indexer->stopAndSettle();
    // Both indexers work on the same store, which is why the old one is stopped and settled before
    // this one takes its place.
    world.indexer = Indexer::make(world.store, world.registry, resolver(), nullptr, world.clock);
    // The changed path is neither of the sessions' folders, so the event itself gives no hint
    // about which of them to look at.
    world.indexer->refresh(Reason::fileChange(world.folder / "elsewhere"));
    const auto back = world.database->session(claudeSession("back"));
    EXPECT_EQ(back->availability, SessionAvailability::ok);
    EXPECT_FALSE(back->project->isMissing);
    const auto gone = world.database->session(claudeSession("gone"));
    EXPECT_EQ(gone->availability, SessionAvailability::folderMissing);
    EXPECT_TRUE(gone->project->isMissing);
}

// A folder removed after its sessions were indexed marks them at the next pass, as a new index
// would, though their transcripts have not changed and the resolver answered for the folder
// while it was there; the folder of a session beside it, still there, leaves that one listed.
TEST(IndexerPasses, AFolderRemovedSinceMarksItsSessionsAtTheNextPass) {
    IndexerWorld world;
    const auto git = ExecutableSearch::candidates("git", processEnvironment(), *world.files);
    ASSERT_FALSE(git.empty()) << "git is needed for this test";
    // Unlike the restart test above, one resolver serves every pass here. It has already answered
    // for the folder by the time the folder goes, so a remembered answer must not hide the
    // removal.
    world.resolver = std::make_shared<ProjectResolver>(
        std::make_shared<CountingRunner>(), world.files,
        GitCommands(git.front(), {{"GIT_CONFIG_GLOBAL", "/dev/null"}}, processEnvironment()));
    world.indexer = Indexer::make(world.store, world.registry, world.resolver, nullptr, world.clock);
    const fs::path removed = world.folder / "removed";
    const fs::path kept = world.folder / "kept";
    // Creates the folder together with a child, so the folder is not empty and has to be removed
    // with remove_all further down; a plain remove fails on a directory with content.
    fs::create_directories(removed / "inside");
    fs::create_directories(kept);
    bool named = false;
    world.claude->onDiscover = [&](const FakeProvider::Call&, IndexPass&) {
        DiscoveryBatch batch;
        // Named once only, so neither the removal nor the return of the folder can reach the rows
        // through a fresh discovery.
        if (!named) batch.sessions = {sessionIn("gone", removed), sessionIn("here", kept)};
        named = true;
        return batch;
    };
    world.indexer->refresh(Reason::backlog());
    ASSERT_EQ(world.database->session(claudeSession("gone"))->availability, SessionAvailability::ok);

    fs::remove_all(removed);
    world.indexer->refresh(Reason::fileChange(world.folder / "elsewhere"));
    const auto gone = world.database->session(claudeSession("gone"));
    EXPECT_EQ(gone->availability, SessionAvailability::folderMissing);
    EXPECT_TRUE(gone->project->isMissing);
    EXPECT_EQ(world.database->session(claudeSession("here"))->availability, SessionAvailability::ok);

    // Made again, it lists them again.
    fs::create_directories(removed);
    // The third pass has to undo the mark set by the second, so being marked must not take a
    // session's folder out of later checks.
    world.indexer->refresh(Reason::fileChange(world.folder / "elsewhere"));
    EXPECT_EQ(world.database->session(claudeSession("gone"))->availability, SessionAvailability::ok);
}

// Runs two passes, each a bootstrap followed by a discovery, and checks from the recorded calls
// that every step was handed what the step before it had stored.
TEST(IndexerPasses, PassesResumeFromTheStoredCursors) {
    IndexerWorld world;
    world.claude->onBootstrap = [](const FakeProvider::Call& call, IndexPass&) {
        DiscoveryBatch batch;
        // The first bootstrap has no cursor and leaves 100. The second finds 100 and leaves 101,
        // so the watermark tells which bootstrap a later call has seen.
        batch.cursor.watermark = call.cursor ? call.cursor->watermark + std::chrono::seconds(1) : at(100);
        return batch;
    };
    world.claude->onDiscover = [](const FakeProvider::Call& call, IndexPass&) {
        DiscoveryBatch batch = oneSession(ProviderID::claude, "a");
        // Relies on the bootstrap of the same pass having stored a cursor already; the discovery
        // hands it back unchanged.
        batch.cursor = *call.cursor;
        // Adds 100 for each source cursor handed in. The first discovery gets none and leaves the
        // offset at 40; the second gets one and returns 140.
        batch.chunks.front().cursor.offset += call.sourceCursors.size() * 100;
        return batch;
    };
    world.indexer->refresh(Reason::fileChange("/x"));
    world.indexer->refresh(Reason::fileChange("/x"));

    const auto calls = world.claude->calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_FALSE(calls[0].cursor);  // never indexed: no cursor
    EXPECT_TRUE(calls[0].sourceCursors.empty());
    EXPECT_EQ(calls[1].cursor->watermark, at(100));  // the discovery reads what its bootstrap wrote
    EXPECT_TRUE(calls[1].sourceCursors.empty());
    EXPECT_EQ(calls[2].cursor->watermark, at(100));
    EXPECT_EQ(calls[3].cursor->watermark, at(101));
    // The 40 is what the first discovery stored. The second one's 140 belongs to the batch this
    // very call returns, so it cannot be seen yet.
    EXPECT_EQ(calls[3].sourceCursors.at("claude:transcript:a").offset, 40u);
}

// The instance removes itself while its own discovery runs, so the batch comes back for an
// instance the registry no longer holds. The batch must be dropped with a log line, and no row may
// be written.
TEST(IndexerPasses, AnInstanceThatGoesDuringItsPassIsNotWritten) {
    IndexerWorld world;
    const ProviderInstance local{std::nullopt, ProviderID::claude};
    world.claude->onDiscover = [&](const FakeProvider::Call&, IndexPass&) {
        world.registry->remove(local);
        DiscoveryBatch batch = oneSession(ProviderID::claude, "a");
        batch.hasMore = true;
        return batch;
    };
    LogCapture log;
    // The batch claims that more follows, so refresh sleeps on the manual clock before its next
    // cycle. On this thread it would never return, as nothing could advance the clock.
    std::thread pass([&] { world.indexer->refresh(Reason::backlog()); });
    world.manual->waitForSleepers(1);  // the backlog flag still counted
    // Comes after the wait for a sleeper, because a sleep that began after the advance would still
    // have its whole pause ahead of it and the join would hang.
    world.manual->advance(Indexer::backlogPause);
    pass.join();
    EXPECT_EQ(countStarting(log.messages(), "dropped a pass for claude, which has gone"), 1);
    EXPECT_FALSE(world.database->session(claudeSession("a")));
}

// The removal comes later here than in the test above: the batch has been read and its write is
// about to start. The rows are still written, but no health entry may appear for an instance that
// has gone.
TEST(IndexerPasses, AnInstanceThatGoesWhileItsBatchIsWrittenKeepsTheRowsButNotTheHealth) {
    IndexerWorld world;
    world.claude->onDiscover = [](const FakeProvider::Call&, IndexPass&) {
        DiscoveryBatch batch = oneSession(ProviderID::claude, "a");
        batch.health.sourcesRead = 1;
        return batch;
    };
    world.store->beforeApply = [&](const DiscoveryBatch&, const ProviderInstance& instance) {
        world.registry->remove(instance);
    };
    world.indexer->refresh(Reason::backlog());
    EXPECT_TRUE(world.database->session(claudeSession("a")));
    EXPECT_FALSE(world.indexer->parseHealth().contains(ProviderInstance{std::nullopt, ProviderID::claude}));
}

// Cursor and health must move together with the rows. If either advanced on a failed write, the
// next pass would skip sessions that were never stored or report sources that left no rows.
TEST(IndexerPasses, AFailedWriteKeepsCursorsAndHealthAsTheyWere) {
    IndexerWorld world;
    world.claude->onDiscover = [](const FakeProvider::Call&, IndexPass&) {
        DiscoveryBatch batch = oneSession(ProviderID::claude, "a");
        batch.cursor.watermark = at(5);
        batch.health.sourcesRead = 1;
        return batch;
    };
    const ProviderInstance local{std::nullopt, ProviderID::claude};
    // Makes one write fail; the write of the second pass goes through.
    world.store->failApply = 1;
    world.indexer->refresh(Reason::backlog());
    EXPECT_FALSE(world.indexer->parseHealth().contains(local));
    EXPECT_FALSE(world.store->providerCursor(local));
    world.indexer->refresh(Reason::backlog());
    // This is the call of the second pass. A cursor kept in memory from the failed batch would
    // show up here as at(5).
    EXPECT_EQ(world.claude->calls().back().cursor, std::nullopt);
    EXPECT_EQ(world.indexer->parseHealth()[local].sourcesRead, 1);
}

// The cursors a pass hands the providers are the store's, read once and then kept from the
// batches written; a failed write sends the next pass back to the store.
TEST(IndexerPasses, CursorsAreReadOnceAndKeptInStepWithTheStore) {
    IndexerWorld world;
    const ProviderInstance local{std::nullopt, ProviderID::claude};
    int page = 0;
    world.claude->onDiscover = [&](const FakeProvider::Call& call, IndexPass&) {
        // The provider is handed exactly what the store now holds.
        EXPECT_EQ(call.cursor, world.database->providerCursor(local)) << page;
        EXPECT_EQ(call.sourceCursors, world.database->sourceCursors(local)) << page;
        // Pages alternate between two sessions: s0 on even pages and s1 on odd ones, so stored
        // source cursors are updated as well as added.
        DiscoveryBatch batch = oneSession(ProviderID::claude, "s" + std::to_string(page % 2));
        batch.cursor.watermark = at(page);
        batch.chunks.front().mode = page == 3 ? QueryChunk::Mode::append : QueryChunk::Mode::replaceAll;
        // Page 3 is for s1, whose offset stands at 41 since page 1, and offers 1 in append mode.
        // Page 4 then checks that the kept cursors agree with whatever the store made of that
        // chunk.
        batch.chunks.front().cursor.offset = page == 3 ? 1 : 40 + static_cast<std::uint64_t>(page);  // 3: stale
        // A remainder of 123 nanoseconds brings out any rounding on the way into the store: a kept
        // cursor that was not rounded alike would fail the comparison at the next page.
        batch.chunks.front().cursor.modifiedAt = at(page) + std::chrono::nanoseconds(123);
        ++page;
        return batch;
    };
    world.indexer->refresh(Reason::backlog());
    // The number of reads the first pass needs is taken as it comes. What matters is that four
    // more passes add none.
    const int firstReads = world.store->cursorReads;
    for (int pass = 0; pass < 4; ++pass) world.indexer->refresh(Reason::backlog());
    EXPECT_EQ(world.store->cursorReads, firstReads);
    // The pass that fails still works from the kept cursors; it is the pass after it that must go
    // to the store again, which is why two refreshes follow.
    world.store->failApply = 1;
    world.indexer->refresh(Reason::backlog());
    world.indexer->refresh(Reason::backlog());
    EXPECT_GT(world.store->cursorReads, firstReads);
    // One first pass, four more, the failed one and the one after it make seven discoveries, so
    // each pass really did read a page.
    EXPECT_EQ(page, 7);
}

// Proves the overlap by holding the first instance's write until the second instance's discovery
// has run. If reading waited for writing, the wait would run out and leave the flag false.
TEST(IndexerPasses, OneInstancesBatchIsWrittenWhileTheNextInstancesIsRead) {
    IndexerWorld world;
    world.claude->onDiscover = [](const FakeProvider::Call&, IndexPass&) { return oneSession(ProviderID::claude, "a"); };
    world.codex->onDiscover = [](const FakeProvider::Call&, IndexPass&) { return oneSession(ProviderID::codex, "b"); };
    std::atomic<bool> readMeanwhile{false};
    world.store->beforeApply = [&](const DiscoveryBatch&, const ProviderInstance& instance) {
        // The other instance's write is let through at once; holding it too would wait for
        // something that has already happened.
        if (instance.provider == ProviderID::claude) {
            readMeanwhile = eventually([&] { return world.codex->discoveries() == 1; });
        }
    };
    world.indexer->refresh(Reason::backlog());
    EXPECT_TRUE(readMeanwhile);
    EXPECT_TRUE(world.database->session(claudeSession("a")));
    EXPECT_TRUE(world.database->session(SessionKey::session(ProviderID::codex, "b")));
}

// A backlog's next page is read while its last one is written, from the cursors that write
// leaves; the store still takes the pages one at a time and in order.
TEST(IndexerPasses, AnInstancesNextBatchIsReadWhileItsLastIsWritten) {
    IndexerWorld world;
    std::atomic<int> reads{0};
    std::vector<Date> readFrom;
    world.claude->onDiscover = [&](const FakeProvider::Call& call, IndexPass&) {
        // A missing cursor is noted as the default date, so a read from the very beginning can be
        // told from one that followed a page.
        readFrom.push_back(call.cursor ? call.cursor->watermark : Date{});
        const int read = reads++;
        DiscoveryBatch batch = oneSession(ProviderID::claude, "page" + std::to_string(read));
        batch.cursor.watermark = at(read + 1);
        // Reads 0 and 1 say that more follows and read 2 does not, which makes three pages in all.
        batch.hasMore = read < 2;
        return batch;
    };
    std::atomic<bool> readMeanwhile{false};
    std::vector<std::string> written;
    world.store->beforeApply = [&](const DiscoveryBatch& batch, const ProviderInstance& instance) {
        // Other instances and batches without sessions, such as one from a bootstrap, also pass
        // through this hook and would spoil the list of pages.
        if (instance.provider != ProviderID::claude || batch.sessions.empty()) return;
        written.push_back(batch.sessions.front().id);
        // Only the first write waits, for a count of at least two, since the reader may already be
        // further on when the count is looked at.
        if (written.size() == 1) readMeanwhile = eventually([&] { return world.claude->discoveries() >= 2; });
    };
    world.indexer->start();
    world.indexer->settle();
    EXPECT_TRUE(readMeanwhile) << "the next page waited for the write";
    EXPECT_EQ(written, (std::vector<std::string>{"page0", "page1", "page2"}));
    // Page 1 was read from at(1) while the write that stores at(1) was still held, so the cursor
    // reached the reader from the batch and not from the store.
    EXPECT_EQ(readFrom, (std::vector<Date>{Date{}, at(1), at(2)}));
}

// Claude pages, each read from the cursor the last one left, and each write's pages in the
// order the store took them. With `hold`, the first write waits until every page has been read.
struct HeldPages {
    // Installs hooks that capture this object, so it must stay where it is for as long as passes
    // can run; the tests settle, join or finish their refresh before it goes. A test may wrap the
    // transaction hook but must still call it.
    HeldPages(IndexerWorld& world, int pages, bool hold = true) {
        world.claude->onDiscover = [this, pages, hold](const FakeProvider::Call& call, IndexPass&) {
            readFrom.push_back(call.cursor ? call.cursor->watermark : Date{});
            const int read = reads++;
            // The second page is read once the first is being written: the first goes alone.
            if (hold && read == 1) firstWritten = eventually([&] { return writesBegun > 0; });
            DiscoveryBatch batch = oneSession(ProviderID::claude, "page" + std::to_string(read));
            batch.cursor.watermark = at(read + 1);
            batch.hasMore = read < pages - 1;
            return batch;
        };
        world.store->beforeTransaction = [this, &world, pages, hold](const std::vector<ResolvedBatch>& batches,
                                                             const ProviderInstance& instance) {
            // The batches of one call belong to one instance and are never an empty list here, so
            // looking at the first is enough to pass over other providers and bootstrap batches.
            if (instance.provider != ProviderID::claude || batches.front().batch.sessions.empty()) return;
            std::vector<std::string> ids;
            for (const auto& each : batches) ids.push_back(each.batch.sessions.front().id);
            writes.push_back(ids);
            // Must come before the wait below. The second page's read waits for this count while
            // the first write waits for all reads, so raising it later would leave each waiting
            // for the other until both gave up.
            ++writesBegun;
            if (hold && writes.size() == 1) readMeanwhile = eventually([&] { return world.claude->discoveries() == pages; });
        };
    }
    std::atomic<int> reads{0};
    std::vector<Date> readFrom;
    std::vector<std::vector<std::string>> writes;
    std::atomic<int> writesBegun{0};
    std::atomic<bool> firstWritten{false};
    std::atomic<bool> readMeanwhile{false};
};

// The end is not included: pageIds(1, 4) gives page1, page2 and page3, and equal bounds give an
// empty list.
std::vector<std::string> pageIds(int first, int end) {
    std::vector<std::string> ids;
    for (int page = first; page < end; ++page) ids.push_back("page" + std::to_string(page));
    return ids;
}

// Page n is read from at(n), the watermark page n - 1 left, and page 0 from no cursor. For three
// pages that gives the default date, at(1) and at(2).
std::vector<Date> pageCursors(int pages) {
    std::vector<Date> cursors{Date{}};
    for (int page = 1; page < pages; ++page) cursors.push_back(at(page));
    return cursors;
}

// The first indexing writes its first page at once and reads on while that write runs; what it
// read meanwhile is written together, at most a write's worth to a transaction, an instance's
// turn at a time, in order and from the cursors each page left. A later backlog writes a page per
// cycle.
TEST(IndexerPasses, TheFirstIndexingWritesThePagesReadDuringAWriteTogether) {
    IndexerWorld world;
    const int most = static_cast<int>(Indexer::mostBatchesWrittenTogether);
    // As many pages as are read while the first is written: a write's worth waits (the other
    // instance's turn among them) and one more is read before the reads wait.
    HeldPages pages(world, most + 1);
    world.indexer->start();
    world.indexer->settle();
    EXPECT_TRUE(pages.firstWritten) << "the first page waited for others";
    EXPECT_TRUE(pages.readMeanwhile) << "the pages waited for the write";
    using Ids = std::vector<std::string>;
    // Were the limit 4, pages 1 to 3 would go together and page 4 alone: the other instance's turn
    // takes one of the four waiting places, which leaves three for these pages.
    EXPECT_EQ(pages.writes, (std::vector<Ids>{{"page0"}, pageIds(1, most), pageIds(most, most + 1)}));
    EXPECT_EQ(pages.readFrom, pageCursors(most + 1));
    // The last page is number most, and a page leaves the watermark one past its own number.
    EXPECT_EQ(world.database->providerCursor(ProviderInstance{std::nullopt, ProviderID::claude})->watermark,
              at(most + 1));

    IndexerWorld later;
    HeldPages backlog(later, 4, /*hold=*/false);
    std::thread pass([&] { later.indexer->refresh(Reason::backlog()); });
    // Four pages have three pauses between them. The last page says that nothing follows, so no
    // fourth sleep comes and the pass can be joined.
    for (int cycle = 0; cycle < 3; ++cycle) {
        later.manual->waitForSleepers(1);
        later.manual->advance(Indexer::backlogPause);
    }
    pass.join();
    EXPECT_EQ(backlog.writes, (std::vector<Ids>{{"page0"}, {"page1"}, {"page2"}, {"page3"}}));
}

// The pages read ahead of a write that fails are dropped with it: the next pass reads again
// from the store's cursors, not from those the pages read ahead had moved.
TEST(IndexerPasses, AFailedWriteOfPagesTogetherIsReadAgainFromTheStoredCursors) {
    IndexerWorld world;
    const int most = static_cast<int>(Indexer::mostBatchesWrittenTogether);
    HeldPages pages(world, most + 1);
    // The first write fails, while the pages after it are read.
    world.store->beforeTransaction = [&, held = world.store->beforeTransaction](const std::vector<ResolvedBatch>& batches,
                                                                              const ProviderInstance& instance) {
        held(batches, instance);
        const auto& sessions = batches.front().batch.sessions;
        // Set after the held hook returns, when every later page has been read, so the failure
        // strikes with all of those pages still waiting to be written.
        if (pages.writes.size() == 1 && !sessions.empty() && sessions.front().id == "page0") world.store->failApply = 1;
    };
    world.indexer->start();
    world.indexer->settle();
    // An exact count: settling must not start reading again by itself, as that is left to the
    // refresh below.
    EXPECT_EQ(pages.reads, most + 1);
    EXPECT_FALSE(world.database->session(claudeSession("page" + std::to_string(most))));
    // This read has number most + 1, which is past the last page, so it reports nothing more and
    // refresh returns without a pause on the clock.
    world.indexer->refresh(Reason::backlog());
    EXPECT_EQ(pages.readFrom.back(), Date{}) << "read again from where the store stands";
}

// Each test starts with three indexed sessions whose transcripts are real files under the storage
// root. The set-up's pass is for a file change and does not sweep, so a test's first safety-timer
// pass is also the first sweep.
class DeletedTranscriptSweep : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root);
        for (const std::string id : {"a", "b", "c"}) {
            std::ofstream(root / (id + ".jsonl")) << "{}\n";
        }
        world.claude->onBootstrap = [&](const FakeProvider::Call&, IndexPass&) {
            DiscoveryBatch batch;
            for (const std::string id : {"a", "b", "c"}) {
                batch.sessions.push_back(oneSession(ProviderID::claude, id, std::nullopt, root / (id + ".jsonl")).sessions[0]);
            }
            return batch;
        };
        world.indexer->refresh(Reason::fileChange("/x"));
        // Without this, every later pass would name the three sessions again, and a changed
        // availability could no longer be put down to the sweep alone.
        world.claude->onBootstrap = nullptr;
    }

    SessionAvailability availability(const std::string& id) {
        return world.database->session(claudeSession(id))->availability;
    }

    IndexerWorld world;
    // Built from the world's folder, so it must stay declared after the world: members are
    // initialised in the order of their declaration.
    fs::path root = world.folder / ".claude" / "projects";
};

TEST_F(DeletedTranscriptSweep, AGoneTranscriptIsMarkedOnceAndNotTestedAgain) {
    fs::remove(root / "b.jsonl");
    LogCapture log;
    world.indexer->refresh(Reason::safetyTimer());
    EXPECT_EQ(availability("a"), SessionAvailability::ok);
    EXPECT_EQ(availability("b"), SessionAvailability::transcriptDeleted);
    // The sweep's line is looked for second from the end, so a new message logged after it would
    // move it and fail this check.
    EXPECT_EQ(log.messages()[log.messages().size() - 2], "1 transcripts of claude have been deleted since indexing");
    EXPECT_FALSE(world.store->resumableTranscripts(ProviderInstance{std::nullopt, ProviderID::claude})
                     .contains(claudeSession("b")));
}

// When the whole storage root is away, each transcript looks absent too, yet that says nothing
// about the files themselves. Marking must wait until the root is back, and then a file that is
// really gone is marked.
TEST_F(DeletedTranscriptSweep, AMissingStorageRootMarksNothing) {
    const fs::path away = world.folder / "unmounted";
    fs::rename(world.folder / ".claude", away);
    world.indexer->refresh(Reason::safetyTimer());
    for (const std::string id : {"a", "b", "c"}) EXPECT_EQ(availability(id), SessionAvailability::ok) << id;

    fs::rename(away, world.folder / ".claude");
    fs::remove(root / "c.jsonl");
    world.indexer->refresh(Reason::safetyTimer());
    EXPECT_EQ(availability("c"), SessionAvailability::transcriptDeleted);
    EXPECT_EQ(availability("a"), SessionAvailability::ok);
}

TEST_F(DeletedTranscriptSweep, OnlyADefiniteAnswerThatTheFileIsGoneMarksIt) {
    const auto table = std::make_shared<TableFileSystem>();
    // The root has to be present in the table as well, since a missing root stops the marking
    // before any single file counts.
    table->set(world.folder / ".claude" / "", TableFileSystem::Answer::present);
    // A lookup that fails leaves open whether the file exists, so it must not count as absent.
    table->set(root / "a.jsonl", TableFileSystem::Answer::fails);
    table->set(root / "b.jsonl", TableFileSystem::Answer::present);
    table->set(root / "c.jsonl", TableFileSystem::Answer::present);
    // Registers the same local instance again with the table as its file system, so the sweep asks
    // the table and not the disk, where all three files still exist.
    world.registry->add(ProviderInstance{std::nullopt, ProviderID::claude}, world.claude,
                        {table, world.watcher, nullptr, std::nullopt});
    world.indexer->refresh(Reason::safetyTimer());
    EXPECT_EQ(availability("a"), SessionAvailability::ok);

    table->set(root / "a.jsonl", TableFileSystem::Answer::absent);
    world.indexer->refresh(Reason::safetyTimer());
    EXPECT_EQ(availability("a"), SessionAvailability::transcriptDeleted);
    world.indexer->refresh(Reason::safetyTimer());
    // One lookup failed and one answered absent. The third sweep asked nothing, because the
    // session was marked by then; a sweep that kept testing it would make this 3.
    EXPECT_EQ(table->lookups(root / "a.jsonl"), 2);
}

TEST_F(DeletedTranscriptSweep, AStoreFailureOfOneInstanceLeavesTheOthersSwept) {
    // One read of the transcripts fails, that of the instance swept first. The total of two reads
    // below shows that the other instance was still asked.
    world.store->failTranscripts = 1;
    LogCapture log;
    world.indexer->refresh(Reason::safetyTimer());
    EXPECT_EQ(countStarting(log.messages(), "transcript sweep failed: <private>"), 1);
    EXPECT_EQ(world.store->transcriptReads, 2);  // the set-up's pass did not sweep
}

// A machine's resolver that answers what it knows at once and keeps the callback for later.
class ScriptedMachineResolver : public MachineProjectResolving {
public:
    explicit ScriptedMachineResolver(MachineID machine) : machine_(std::move(machine)) {}
    ResolvedProjects projects(const std::vector<fs::path>& folders, Answered answered) override {
        asked.push_back(folders);
        // Each call replaces the callback of the one before, so a test that uses it answers the
        // latest question asked.
        callback = std::move(answered);
        ResolvedProjects known;
        for (const auto& folder : folders) {
            // Folders it does not know are left out of the result, and the caller has to do
            // without them until the callback brings an answer.
            if (auto found = knows.find(pathKey(folder)); found != knows.end()) known.emplace(found->first, found->second);
        }
        return known;
    }
    // Path and root are the same here. A set root is what tells a resolved project from the plain
    // one a folder gets while it is unresolved.
    ProjectRef repository(const std::string& path) const {
        ProjectRef project;
        project.path = path;
        project.repositoryRoot = path;
        project.machine = machine_;
        return project;
    }

    // Looked up by pathKey, so entries must be given in the form that function returns for the
    // folder.
    std::map<std::string, ProjectRef> knows;
    std::vector<std::vector<fs::path>> asked;
    Answered callback;

private:
    MachineID machine_;
};

// Two machines report the same three folder paths, so a project written under the wrong machine
// would show. The workstation's resolver knows two of them at once and the laptop's knows none.
class MachineProjects : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& machine : {workstation, laptop}) {
            auto provider = std::make_shared<FakeProvider>(ProviderID::claude);
            provider->onDiscover = [machine](const FakeProvider::Call&, IndexPass&) {
                DiscoveryBatch batch;
                for (const std::string folder : {"/src/app", "/src/lib", "/tmp/scratch"}) {
                    // Both prefixes, /src/ and /tmp/, are five characters long, so the rest gives
                    // the ids app, lib and scratch.
                    auto session = sessionIn(folder.substr(5), folder, machine);
                    batch.sessions.push_back(session);
                }
                return batch;
            };
            providers.push_back(provider);
            world.registry->add({machine, ProviderID::claude}, provider,
                                {world.files, std::make_shared<ScriptedWatcher>(), nullptr, std::nullopt});
        }
        resolver->knows = {{"/src/app", resolver->repository("/src/app")},
                           {"/src/lib", resolver->repository("/src/lib")}};
        world.machineProjects->set(resolver, workstation);
        world.machineProjects->set(laptopResolver, laptop);
    }

    std::optional<ProjectRef> projectOf(const std::string& id, const MachineID& machine) {
        return world.database->session(claudeSession(id, machine)).value().project;
    }
    // Waits for the pass that the resolvers' answers asked for.
    void waitForResolvedPass(int before) {
        // The argument is the number of passes logged so far, so 1 waits for the second to start
        // and then to finish. A failed assertion here leaves this helper but not the test that
        // called it.
        ASSERT_TRUE(eventually([&] { return countStarting(log.messages(), "index pass over") > before; }));
        ASSERT_TRUE(eventually([&] { return countStarting(log.messages(), "index pass finished") > before; }));
    }

    IndexerWorld world;
    std::vector<std::shared_ptr<FakeProvider>> providers;
    std::shared_ptr<ScriptedMachineResolver> resolver = std::make_shared<ScriptedMachineResolver>(workstation);
    std::shared_ptr<ScriptedMachineResolver> laptopResolver = std::make_shared<ScriptedMachineResolver>(laptop);
    // Listens from before the first pass, so the refresh a test makes itself counts as one of the
    // logged passes.
    LogCapture log;
};

TEST_F(MachineProjects, FoldersAMachineResolvesLaterAreWrittenByTheNextPass) {
    world.indexer->refresh(Reason::backlog());
    EXPECT_EQ(projectOf("app", workstation)->repositoryRoot, fs::path("/src/app"));
    EXPECT_EQ(projectOf("scratch", workstation)->path, fs::path("/tmp/scratch"));
    EXPECT_FALSE(projectOf("scratch", workstation)->repositoryRoot);
    ASSERT_EQ(resolver->asked.size(), 1u);
    // All three folders come in a single question, those the resolver knows and the one it does
    // not.
    EXPECT_EQ(resolver->asked[0].size(), 3u);

    // Three answers from two machines: they fold into the pass the first one asked for, or into
    // passes of their own when that pass has already taken what was waiting. Either way each
    // answer is written once, under its own machine.
    resolver->callback({{"/tmp/scratch", resolver->repository("/tmp/scratch")}});
    resolver->callback({{"/src/lib", resolver->repository("/src/lib")}});
    laptopResolver->callback({{"/src/app", laptopResolver->repository("/src/app")}});
    const auto written = [&] {
        // A multiset keeps repeats: a folder written twice gives two equal keys and fails the
        // comparison, where a set would hide it.
        std::map<MachineID, std::multiset<std::string>> keys;
        for (const auto& [machine, projects] : world.store->projectWrites()) {
            for (const auto& [key, project] : projects) keys[machine.value()].insert(key);
        }
        return keys;
    };
    const std::map<MachineID, std::multiset<std::string>> expected{{workstation, {"/src/lib", "/tmp/scratch"}},
                                                                   {laptop, {"/src/app"}}};
    // The fake notes a write just before the store makes it.
    EXPECT_TRUE(eventually([&] {
        return written() == expected && projectOf("scratch", workstation)->repositoryRoot == fs::path("/tmp/scratch") &&
               projectOf("app", laptop)->repositoryRoot == fs::path("/src/app");
    })) << ::testing::PrintToString(written());
}

TEST_F(MachineProjects, AFailedWriteOfResolvedFoldersIsTriedAgainByTheNextPass) {
    world.indexer->refresh(Reason::backlog());
    world.store->failApplyProjects = 1;
    resolver->callback({{"/tmp/scratch", resolver->repository("/tmp/scratch")}});
    // The backlog pass is the one already logged. The one waited for was asked for by the
    // resolver's answer, without another refresh.
    waitForResolvedPass(1);
    EXPECT_EQ(countStarting(log.messages(), "a machine's folders could not be written: <private>"), 1);
    EXPECT_FALSE(projectOf("scratch", workstation)->repositoryRoot);

    world.indexer->refresh(Reason::userRequested());
    // The resolver's own table never gains /tmp/scratch and its callback is not called again, so
    // this root can only come from the answer kept after the failed write.
    EXPECT_EQ(projectOf("scratch", workstation)->repositoryRoot, fs::path("/tmp/scratch"));
}

TEST_F(MachineProjects, TheFoldersOfARemovedMachineAreDroppedAndAMachineWithoutResolverGetsPlainProjects) {
    world.indexer->refresh(Reason::backlog());
    world.registry->removeMachine(laptop);
    // The answer arrives after its machine has left the registry. It still leads to a pass, which
    // is waited for so that the empty list below means dropped and not merely late.
    laptopResolver->callback({{"/src/app", laptopResolver->repository("/src/app")}});
    waitForResolvedPass(1);
    EXPECT_TRUE(world.store->projectWrites().empty());

    const auto asked = resolver->asked.size();
    world.machineProjects->remove(workstation);
    world.indexer->refresh(Reason::backlog());
    // The workstation is still registered and discovered, but with its resolver removed nothing is
    // asked; its sessions still get a project that carries the folder's path.
    EXPECT_EQ(resolver->asked.size(), asked);
    EXPECT_EQ(projectOf("app", workstation)->path, fs::path("/src/app"));
}

}  // namespace
}  // namespace kestrow::testing
