#include "KestrowModel/KestrowError.h"
#include "KestrowModel/ReferenceDate.h"
#include "KestrowProviders/Codex/CodexIndexState.h"
#include "tests/KestrowProviders/CodexTestSupport.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrow {
namespace {

using namespace testing::codex;

const Date now = at(1'736'935'200);

// What the indexer keeps between passes: the index cursor and the chunks' cursors, each through
// the stored form the store gives back.
struct Indexer {
    std::optional<IndexCursor> cursor;
    std::unordered_map<std::string, IngestCursor> sources;

    DiscoveryBatch bootstrap(const CodexProvider& provider) {
        IndexPass pass;
        return keep(provider.bootstrap(cursor, pass));
    }
    DiscoveryBatch discover(const CodexProvider& provider) {
        IndexPass pass;
        return discover(provider, pass);
    }
    DiscoveryBatch discover(const CodexProvider& provider, IndexPass& pass) {
        return keep(provider.discover(cursor, sources, pass));
    }
    CodexIndexState state() const { return CodexIndexState::from(cursor); }

private:
    DiscoveryBatch keep(DiscoveryBatch batch) {
        cursor = decodedIndexCursor(encodedCursor(batch.cursor)).value();
        for (const auto& chunk : batch.chunks) sources[chunk.source.key] = decodedIngestCursor(encodedCursor(chunk.cursor)).value();
        return batch;
    }
};

std::vector<std::string> ids(const std::vector<DiscoveredSession>& sessions) {
    std::vector<std::string> found;
    for (const auto& session : sessions) found.push_back(session.id);
    return found;
}

std::vector<std::string> threads(int from, int to) {  // newest (highest number) first
    std::vector<std::string> found;
    for (int number = to; number >= from; --number) found.push_back(threadID(number));
    return found;
}

class CodexDiscoveryTests : public ::testing::Test {
protected:
    CodexHome home;
    CodexProvider provider = home.provider();
    Indexer indexer;

    // Rollout `number`, modified `number` minutes before now.
    fs::path rollout(int number, Date modified, const std::string& day = "2025/01/15") {
        const std::string id = threadID(number);
        return home.rollout(id, sessionMeta(id) + userMessage("prompt " + std::to_string(number), "2025-01-14T00:00:00Z"),
                            modified, day);
    }
    // Modification times carry nanoseconds, finer than the stored cursors keep.
    void rollouts(int count) {
        for (int number = 1; number <= count; ++number) {
            rollout(number, now - std::chrono::minutes(100 - number) + std::chrono::nanoseconds(123'456'789 + number));
        }
    }
};

TEST_F(CodexDiscoveryTests, BootstrapReadsHeadersThenDiscoveryBackfillsTwelveAPass) {
    rollouts(30);
    const auto boot = indexer.bootstrap(provider);
    EXPECT_EQ(ids(boot.sessions), threads(1, 30));
    EXPECT_TRUE(boot.chunks.empty());
    EXPECT_FALSE(boot.hasMore);
    EXPECT_EQ(boot.cursor.watermark, now);
    EXPECT_EQ(boot.health, ParseHealth{});

    const auto first = indexer.discover(provider);
    EXPECT_EQ(ids(first.sessions), threads(19, 30));
    EXPECT_EQ(first.chunks.size(), 12u);
    EXPECT_EQ(first.chunks[0].queries.begin()->second[0].text, "prompt 30");
    EXPECT_TRUE(first.hasMore);
    EXPECT_FALSE(indexer.state().backfillComplete);
    EXPECT_EQ(ids(indexer.discover(provider).sessions), threads(7, 18));
    const auto third = indexer.discover(provider);
    EXPECT_EQ(ids(third.sessions), threads(1, 6));
    EXPECT_FALSE(third.hasMore);
    EXPECT_TRUE(indexer.state().backfillComplete);
    EXPECT_TRUE(indexer.discover(provider).sessions.empty());
    EXPECT_EQ(indexer.cursor->watermark, now);

    // A rollout that grows is read after its stored position, and moves the watermark.
    const fs::path grown = home.dayFolder() / rolloutName(threadID(3));
    append(grown, userMessage("later", "2025-01-15T10:01:00Z"));
    const Date grownAt = now + std::chrono::seconds(60) + std::chrono::nanoseconds(987'654'321);
    touch(grown, grownAt);
    const auto growth = indexer.discover(provider);
    ASSERT_EQ(growth.chunks.size(), 1u);
    EXPECT_EQ(growth.chunks[0].mode, QueryChunk::Mode::append);
    EXPECT_EQ(growth.chunks[0].queries.begin()->second.size(), 1u);
    EXPECT_EQ(indexer.cursor->watermark, atReferencePrecision(grownAt));
    EXPECT_TRUE(indexer.discover(provider).sessions.empty());

    // Appended within the same clock tick: the time is the watermark's, the size is not.
    append(grown, userMessage("in the same tick", "2025-01-15T10:01:00Z"));
    touch(grown, grownAt);
    const auto sameTick = indexer.discover(provider);
    ASSERT_EQ(sameTick.chunks.size(), 1u);
    EXPECT_EQ(sameTick.chunks[0].queries.begin()->second[0].text, "in the same tick");
    EXPECT_TRUE(indexer.discover(provider).sessions.empty());

    // A later bootstrap reads only what is newer than the headers it read.
    EXPECT_EQ(ids(indexer.bootstrap(provider).sessions), std::vector<std::string>{threadID(3)});
    EXPECT_TRUE(indexer.bootstrap(provider).sessions.empty());
    EXPECT_EQ(indexer.cursor->watermark, atReferencePrecision(grownAt));
}

TEST_F(CodexDiscoveryTests, FrontierOrdersEqualDatesByPath) {
    // Thirteen candidates, the last two with one date: the greater path comes first and the
    // frontier stops at the twelfth.
    for (int number = 1; number <= 13; ++number) rollout(number, now - std::chrono::minutes(number <= 2 ? 50 : 50 - number));
    indexer.bootstrap(provider);
    const Indexer start = indexer;
    // The pages each in a pass of its own, then both in one, as the indexer reads a backlog.
    for (const bool onePass : {false, true}) {
        SCOPED_TRACE(onePass);
        indexer = start;
        IndexPass shared;
        IndexPass own;
        const auto first = indexer.discover(provider, onePass ? shared : own);
        EXPECT_EQ(ids(first.sessions), threads(2, 13));
        EXPECT_TRUE(first.hasMore);
        const auto frontier = indexer.state().enrichedThrough.value();
        EXPECT_EQ(frontier.path, (home.dayFolder() / rolloutName(threadID(2))).string());

        IndexPass ownAgain;
        const auto second = indexer.discover(provider, onePass ? shared : ownAgain);
        EXPECT_EQ(ids(second.sessions), std::vector<std::string>{threadID(1)});
        EXPECT_FALSE(second.hasMore);
        EXPECT_TRUE(indexer.state().backfillComplete);
    }
}

TEST_F(CodexDiscoveryTests, TwelveCandidatesAreOnePassAndABacklogFlag) {
    rollouts(12);
    indexer.bootstrap(provider);
    const auto first = indexer.discover(provider);
    EXPECT_EQ(first.sessions.size(), 12u);
    EXPECT_TRUE(first.hasMore);
    EXPECT_FALSE(indexer.state().backfillComplete);
    const auto second = indexer.discover(provider);
    EXPECT_TRUE(second.sessions.empty());
    EXPECT_FALSE(second.hasMore);
    EXPECT_TRUE(indexer.state().backfillComplete);
}

TEST_F(CodexDiscoveryTests, HeadersThatCouldNotBeReadWaitForTheNextBootstrap) {
    rollouts(2);
    const fs::path stuck = home.dayFolder() / rolloutName(threadID(1));
    home.fileSystem->failReading(stuck);
    EXPECT_EQ(ids(indexer.bootstrap(provider).sessions), std::vector<std::string>{threadID(2)});
    EXPECT_EQ(indexer.state().waitingHeaders.names, std::set<std::string>{rolloutName(threadID(1))});

    home.fileSystem->failReading(stuck, false);
    EXPECT_EQ(ids(indexer.bootstrap(provider).sessions), std::vector<std::string>{threadID(1)});
    EXPECT_TRUE(indexer.state().waitingHeaders.names.empty());
    EXPECT_TRUE(indexer.bootstrap(provider).sessions.empty());
}

// Two rollouts of one name in two day folders: the newer one's header fails, so the name waits,
// and the older one, which the bootstrap had no reason to read when it began, is read after all.
TEST_F(CodexDiscoveryTests, ARolloutWhoseNameComesToWaitIsReadInTheSameBootstrap) {
    const fs::path older = rollout(1, now - std::chrono::minutes(90), "2025/01/14");
    const fs::path newer = rollout(1, now - std::chrono::minutes(80), "2025/01/15");
    ASSERT_EQ(indexer.bootstrap(provider).sessions.size(), 2u);

    touch(newer, now - std::chrono::minutes(10));
    home.fileSystem->failReading(newer);
    const auto boot = indexer.bootstrap(provider);
    ASSERT_EQ(ids(boot.sessions), std::vector<std::string>{threadID(1)});
    EXPECT_EQ(boot.sessions[0].transcript, older);
    EXPECT_TRUE(indexer.state().waitingHeaders.names.empty());
}

TEST_F(CodexDiscoveryTests, TitlesArriveWhenTheIndexCanBeReadOrNamesChange) {
    rollouts(2);
    const fs::path index = home.index(indexLine(threadID(1), "First name"));
    home.fileSystem->failMetadata(index);
    const auto untitled = indexer.bootstrap(provider);
    EXPECT_EQ(untitled.sessions[1].title, std::nullopt);
    EXPECT_EQ(indexer.state().untitled.size(), 2u);

    home.fileSystem->failMetadata(index, false);
    const auto titled = indexer.bootstrap(provider);
    ASSERT_EQ(ids(titled.sessions), threads(1, 2));
    EXPECT_EQ(titled.sessions[1].title, "First name");
    EXPECT_TRUE(indexer.state().untitled.empty());
    EXPECT_TRUE(indexer.bootstrap(provider).sessions.empty());

    append(index, indexLine(threadID(2), "Second name"));
    const auto renamed = indexer.bootstrap(provider);
    ASSERT_EQ(ids(renamed.sessions), std::vector<std::string>{threadID(2)});
    EXPECT_EQ(renamed.sessions[0].title, "Second name");
}

TEST_F(CodexDiscoveryTests, RolloutsOfAFolderThatListsAgainAreReadWhole) {
    rollouts(3);
    rollout(4, now - std::chrono::minutes(90), "2025/01/16");
    indexer.bootstrap(provider);
    const fs::path hidden = home.root / "sessions/2025/01/16";
    home.fileSystem->failListing(hidden);
    EXPECT_EQ(ids(indexer.discover(provider).sessions), threads(1, 3));
    EXPECT_EQ(indexer.state().waitingBodies.folders, std::set<std::string>{hidden.string()});
    EXPECT_TRUE(indexer.discover(provider).sessions.empty());

    home.fileSystem->failListing(hidden, false);
    EXPECT_EQ(ids(indexer.discover(provider).sessions), std::vector<std::string>{threadID(4)});
    EXPECT_TRUE(indexer.state().waitingBodies.names.empty());
    EXPECT_TRUE(indexer.discover(provider).sessions.empty());
}

TEST_F(CodexDiscoveryTests, WaitingRolloutsSettleOrStayAsTheListingAllows) {
    rollouts(2);
    indexer.bootstrap(provider);
    indexer.discover(provider);  // both read whole

    CodexIndexState state = indexer.state();
    state.waitingBodies.names = {rolloutName(threadID(1)), "rollout-vanished.jsonl"};
    indexer.cursor->state = state.encoded();
    home.fileSystem->failListing(home.root / "sessions/2025/01/17/");
    home.temp.makeFolder("codex/sessions/2025/01/17");

    // Its stored position covers it as it is: no read. A folder did not list: nothing is pruned.
    home.fileSystem->resetCounts();
    EXPECT_TRUE(indexer.discover(provider).sessions.empty());
    EXPECT_EQ(home.fileSystem->bytesRead(home.dayFolder() / rolloutName(threadID(1))), 0u);
    EXPECT_EQ(indexer.state().waitingBodies.names, std::set<std::string>{"rollout-vanished.jsonl"});

    home.fileSystem->failListing(home.root / "sessions/2025/01/17/", false);
    indexer.discover(provider);
    EXPECT_TRUE(indexer.state().waitingBodies.names.empty());
}

// Rollouts restored from a backup or moved in keep times between the backfill's frontier and the
// watermark: each is read once by its identity (a subagent's too, which makes no session but is
// known by its cursor afterwards), and a file put in a read one's place with an old time is read again.
TEST_F(CodexDiscoveryTests, RolloutsArrivingWithOlderTimesAreReadOnceByTheirIdentity) {
    rollout(1, now - std::chrono::minutes(90));
    rollout(2, now - std::chrono::minutes(80));
    indexer.bootstrap(provider);
    ASSERT_EQ(ids(indexer.discover(provider).sessions), threads(1, 2));
    ASSERT_TRUE(indexer.state().backfillComplete);

    rollout(3, now - std::chrono::minutes(50));
    const std::string helper = threadID(4);
    home.rollout(helper, sessionMeta(helper, {{"parent_thread_id", threadID(3)}}) + userMessage("help", "2025-01-14T00:00:00Z"),
                 now - std::chrono::minutes(40));
    EXPECT_EQ(ids(indexer.discover(provider).sessions), std::vector<std::string>{threadID(3)});
    home.fileSystem->resetCounts();
    EXPECT_TRUE(indexer.discover(provider).sessions.empty()) << "read once, it is known";
    for (const std::string& id : {threadID(3), helper}) {
        EXPECT_EQ(home.fileSystem->reads(home.dayFolder() / rolloutName(id)), 0) << "read again: " << id;
    }

    // Kept elsewhere, the read file keeps its inode from the copy put in its place.
    const fs::path replaced = home.dayFolder() / rolloutName(threadID(2));
    fs::rename(replaced, home.root / "kept.jsonl");
    home.rollout(threadID(2), sessionMeta(threadID(2)) + userMessage("prompt 2, as backed up", "2025-01-14T00:00:00Z"),
                 now - std::chrono::minutes(85));
    const auto again = indexer.discover(provider);
    ASSERT_EQ(ids(again.sessions), std::vector<std::string>{threadID(2)});
    EXPECT_EQ(again.chunks[0].mode, QueryChunk::Mode::replaceAll);
}

// The indexer hands every page of a backlog one pass: its pages read what pages each in a pass of
// their own read, also past rollouts the backfill has passed that are unknown, unreadable or live,
// and after a page whose write the store did not take.
TEST_F(CodexDiscoveryTests, PagesOfOnePassReadWhatPagesOfTheirOwnPassesRead) {
    rollouts(40);
    indexer.bootstrap(provider);
    ASSERT_EQ(ids(indexer.discover(provider).sessions), threads(29, 40));
    rollout(41, now - std::chrono::minutes(65));  // between the frontier and the watermark, never read
    home.fileSystem->failReading(rollout(42, now - std::chrono::minutes(64)));
    rollout(43, now + std::chrono::seconds(5));
    const Indexer start = indexer;

    // Pages to the end of the backlog, the second one not kept (its write not taken).
    const auto pages = [&](IndexPass* shared) {
        indexer = start;
        std::vector<std::vector<std::string>> read;
        for (int page = 0; page < 10; ++page) {
            IndexPass own;
            const Indexer before = indexer;
            const auto batch = indexer.discover(provider, shared ? *shared : own);
            read.push_back(ids(batch.sessions));
            if (page == 1) indexer = before;
            if (!batch.hasMore) break;
        }
        return read;
    };
    const auto apart = pages(nullptr);
    const Indexer apartEnd = indexer;
    IndexPass pass;
    EXPECT_EQ(pages(&pass), apart);
    EXPECT_EQ(indexer.cursor, apartEnd.cursor);
    EXPECT_TRUE(indexer.sources == apartEnd.sources) << "the pages leave other cursors";

    ASSERT_GE(apart.size(), 4u);
    EXPECT_EQ(apart[0][0], threadID(43));
    EXPECT_TRUE(std::ranges::count(apart[0], threadID(41))) << "passed by the backfill, never read";
    EXPECT_EQ(apart[2], apart[1]) << "the page not kept is read again";
    EXPECT_TRUE(indexer.state().unreadable.files.contains(rolloutName(threadID(42))));
}

TEST_F(CodexDiscoveryTests, UnreadableRolloutIsLoggedAndCounted) {
    testing::LogCapture log(true);
    rollouts(2);
    indexer.bootstrap(provider);
    home.fileSystem->failReading(home.dayFolder() / rolloutName(threadID(2)));
    const auto batch = indexer.discover(provider);
    EXPECT_EQ(ids(batch.sessions), std::vector<std::string>{threadID(1)});
    EXPECT_EQ(batch.health, ParseHealth{.failedReads = 1});
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, LogLevel::error);
    EXPECT_EQ(log.lines()[0].message, "codex: rollout could not be read, skipping it: " + rolloutName(threadID(2)) +
                                          " pread " + (home.dayFolder() / rolloutName(threadID(2))).string() +
                                          ": Input/output error");
}

// A rollout that cannot be read is tried once per change, whether it set the watermark or the
// backfill took it: unchanged, it is not read, logged or counted again at later passes.
TEST_F(CodexDiscoveryTests, UnreadableRolloutIsReadAgainOnlyOnceItChanges) {
    rollout(1, now - std::chrono::minutes(90));
    const fs::path backlog = rollout(2, now - std::chrono::minutes(80));
    indexer.bootstrap(provider);
    const fs::path live = rollout(3, now + std::chrono::seconds(1));
    home.fileSystem->failReading(backlog);
    home.fileSystem->failReading(live);
    testing::LogCapture log(true);

    const auto first = indexer.discover(provider);
    EXPECT_EQ(ids(first.sessions), std::vector<std::string>{threadID(1)});
    EXPECT_EQ(first.health, ParseHealth{.failedReads = 2});
    home.fileSystem->resetCounts();
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        const auto again = indexer.discover(provider);
        EXPECT_TRUE(again.sessions.empty());
        EXPECT_EQ(again.health, ParseHealth{});
    }
    EXPECT_EQ(log.lines().size(), 2u) << "logged again while unchanged";
    EXPECT_EQ(home.fileSystem->reads(backlog), 0);
    EXPECT_EQ(home.fileSystem->reads(live), 0);

    // Written to, still unreadable: one more attempt, one more line.
    home.rollout(threadID(3), sessionMeta(threadID(3)) + userMessage("more", "2025-01-14T00:00:00Z"), now + std::chrono::seconds(9));
    EXPECT_EQ(indexer.discover(provider).health, ParseHealth{.failedReads = 1});
    EXPECT_EQ(indexer.discover(provider).health, ParseHealth{});
    EXPECT_EQ(log.lines().size(), 3u);

    // Readable again and written to: read, and no longer remembered as failed.
    home.fileSystem->failReading(backlog, false);
    home.rollout(threadID(2), sessionMeta(threadID(2)) + userMessage("later", "2025-01-14T00:00:00Z"), now - std::chrono::minutes(70));
    EXPECT_EQ(ids(indexer.discover(provider).sessions), std::vector<std::string>{threadID(2)});
    EXPECT_EQ(indexer.state().unreadable.files.size(), 1u);
    EXPECT_TRUE(indexer.state().unreadable.files.contains(rolloutName(threadID(3))));

    fs::remove(live);
    indexer.discover(provider);
    EXPECT_TRUE(indexer.state().unreadable.files.empty());
}

TEST_F(CodexDiscoveryTests, PromptsOnRequestAndTheirSource) {
    const fs::path url = rollout(1, now);
    const QuerySource source = CodexProvider::rolloutSource(url);
    home.index(indexLine(threadID(1), "Named"));
    const auto chunk = provider.readQueries(source, std::nullopt);
    EXPECT_EQ(chunk.queries.begin()->second[0].text, "prompt 1");

    const auto expectError = [&](const QuerySource& from, const std::string& underlying) {
        try {
            (void)provider.readQueries(from, std::nullopt);
            ADD_FAILURE() << "expected an error";
        } catch (const KestrowError& error) {
            EXPECT_EQ(error, KestrowError::unreadableSource(ProviderID::codex, from.url, underlying));
        }
    };
    expectError(CodexProvider::rolloutSource(home.dayFolder() / "rollout-gone.jsonl"), "the rollout is not there");
    const std::string child = threadID(2);
    expectError(CodexProvider::rolloutSource(home.rollout(child, sessionMeta(child, {{"parent_thread_id", threadID(1)}}), now)),
                "the rollout could not be read");

    DiscoveredSession session{.key = SessionKey::session(ProviderID::codex, "x"), .provider = ProviderID::codex, .id = "x"};
    EXPECT_EQ(provider.querySource(session), std::nullopt);
    session.transcript = url;
    EXPECT_EQ(provider.querySource(session), source);
}

}  // namespace
}  // namespace kestrow
