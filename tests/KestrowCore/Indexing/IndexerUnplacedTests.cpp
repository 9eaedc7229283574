#include "tests/support/TestRunners.h"
#include "tests/KestrowCore/Indexing/IndexerWorld.h"

#include "KestrowModel/PathKey.h"
#include "tests/support/Eventually.h"
#include "tests/support/HermeticGit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;

// A home with a repository whose git answers and one whose HEAD is a FIFO, which git blocks
// opening until its time-out; the indexer resolves their folders with the real git.
class UnplacedFolders : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home);
        git(home, "init -q clean");
        fs::create_directories(clean / "src");
        git(home, "init -q hung");
        fs::remove(hung / ".git" / "HEAD");
        ASSERT_EQ(::mkfifo((hung / ".git" / "HEAD").c_str(), 0600), 0);
        world.resolver = std::make_shared<ProjectResolver>(std::make_shared<CountingRunner>(), world.files,
                                                           hermeticGit(gitExecutable()),
                                                           std::make_shared<SystemContinuousClock>(), gitTimeout);
        world.indexer = Indexer::make(world.store, world.registry, world.resolver, nullptr, world.clock);
    }

    // One session of `folder` with its own transcript and one prompt.
    DiscoveredSession add(DiscoveryBatch& batch, const std::string& id, const fs::path& folder) {
        auto one = oneSession(ProviderID::claude, id, folder, home / (id + ".jsonl"));
        batch.chunks.push_back(std::move(one.chunks.front()));
        batch.sessions.push_back(one.sessions.front());
        return one.sessions.front();
    }

    bool stored(const std::string& id) const { return world.database->session(claudeKey(id)).has_value(); }
    std::string projectOf(const std::string& id) const {
        const auto summary = world.database->session(claudeKey(id));
        return summary && summary->project ? pathKey(summary->project->path) : std::string("none");
    }

    const Duration gitTimeout = std::chrono::seconds(3);
    IndexerWorld world;
    const fs::path home = world.folder / "home";
    const fs::path clean = home / "clean";
    const fs::path hung = home / "hung";
};

// The first indexing writes every session of folders git places at once, page after page, while
// git still waits on the hung folder; that folder's sessions, their prompts with them, follow once
// its time-out has passed, before the pass ends. Until then the store's cursor stays before them,
// so that a quit meanwhile has their pages read again; a session read again in another folder
// after being held back keeps its later read.
TEST_F(UnplacedFolders, AFolderWhoseGitHangsHoldsBackOnlyItsOwnSessions) {
    constexpr int pages = 3;
    world.claude->onBootstrap = [&](const FakeProvider::Call&, IndexPass&) {
        DiscoveryBatch batch;
        batch.sessions = {oneSession(ProviderID::claude, "boot-clean", clean).sessions.front(),
                          oneSession(ProviderID::claude, "boot-hung", hung).sessions.front()};
        QueryChunk history;
        history.source = QuerySource{"claude:history", ProviderID::claude, QuerySource::Kind::sharedHistory,
                                     home / "history.jsonl"};
        history.queries[claudeKey("boot-clean")] = {prompt(0, "from the history, clean")};
        history.queries[claudeKey("boot-hung")] = {prompt(0, "from the history, hung")};
        history.cursor.inode = 3;
        history.cursor.offset = 90;
        batch.chunks = {std::move(history)};
        batch.cursor.watermark = at(0);
        return batch;
    };
    world.claude->onDiscover = [&](const FakeProvider::Call& call, IndexPass&) {
        const int page = call.cursor ? static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(
                                           call.cursor->watermark - at(0)).count())
                                     : 0;
        DiscoveryBatch batch;
        add(batch, "p" + std::to_string(page) + "-clean", clean / "src");
        add(batch, "p" + std::to_string(page) + "-hung", hung);
        // Held back in the first page with the hung folder, read again in the second elsewhere.
        if (page < 2) add(batch, "moved", page == 0 ? hung : clean);
        batch.hasMore = page + 1 < pages;
        batch.cursor.watermark = at(page + 1);
        return batch;
    };
    LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    std::thread first([&] {
        world.indexer->start();
        world.indexer->settle();
    });
    std::vector<std::string> cleanIds{"boot-clean"};
    for (int page = 0; page < pages; ++page) cleanIds.push_back("p" + std::to_string(page) + "-clean");
    const bool cleanWritten = eventually(
        [&] { return std::all_of(cleanIds.begin(), cleanIds.end(), [&](const auto& id) { return stored(id); }); },
        std::chrono::duration_cast<std::chrono::milliseconds>(gitTimeout));
    const auto cleanAfter = std::chrono::steady_clock::now() - started;
    const bool anyHungWritten = stored("boot-hung") || stored("p0-hung") || stored("moved");
    const auto cursorMeanwhile = world.database->providerCursor(ProviderInstance{std::nullopt, ProviderID::claude});
    first.join();

    EXPECT_TRUE(cleanWritten);
    EXPECT_LT(cleanAfter, gitTimeout);
    EXPECT_FALSE(anyHungWritten) << "a hung folder's session was written before its git's time-out";
    EXPECT_FALSE(cursorMeanwhile) << "the store's cursor passed sessions still held back";
    for (const auto& id : cleanIds) EXPECT_EQ(projectOf(id), pathKey(clean)) << id;
    for (const std::string id : {"boot-hung", "p0-hung", "p1-hung", "p2-hung"}) {
        EXPECT_EQ(projectOf(id), pathKey(hung)) << id;
    }
    EXPECT_EQ(world.database->queries(claudeKey("boot-hung"), 10).size(), 1u) << "the history's prompt waited for it";
    EXPECT_EQ(world.database->queries(claudeKey("p1-hung"), 10).size(), 1u) << "its transcript went with it";
    EXPECT_EQ(projectOf("moved"), pathKey(clean)) << "an earlier read held back overwrote a later one";
    EXPECT_EQ(world.database->providerCursor(ProviderInstance{std::nullopt, ProviderID::claude})->watermark,
              at(pages));
    EXPECT_EQ(countStarting(log.messages(), "rev-parse did not answer"), 1);
}

}  // namespace
}  // namespace kestrow::testing
