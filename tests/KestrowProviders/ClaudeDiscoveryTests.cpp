#include "KestrowProviders/ClaudeCode/ClaudeDiscovery.h"
#include "KestrowProviders/ClaudeCode/ClaudeIndexState.h"
#include "tests/KestrowProviders/ClaudeReaderSupport.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace kestrow {
namespace {

using testing::append;
using testing::setModified;
using testing::TempDir;

std::string prompt(const std::string& text, const std::string& cwd = "/work/app") {
    return Json{{"type", "user"}, {"cwd", cwd}, {"message", {{"content", text}}}, {"timestamp", "2025-03-01T09:00:00Z"}}.dump() + "\n";
}

std::string historyLine(const std::string& session, const std::string& project, double milliseconds) {
    return Json{{"display", "prompt of " + session}, {"project", project}, {"sessionId", session}, {"timestamp", milliseconds}}.dump() + "\n";
}

std::vector<std::string> ids(const DiscoveryBatch& batch) {
    std::vector<std::string> result;
    for (const auto& session : batch.sessions) result.push_back(session.id);
    return result;
}

// Keeps what the indexer keeps between passes: the index cursor and every chunk's cursor.
class ClaudeDiscoveryTest : public ::testing::Test {
protected:
    DiscoveryBatch bootstrap() {
        IndexPass pass;
        auto batch = ClaudeDiscovery(context, root).bootstrap(indexCursor, pass);
        keep(batch);
        return batch;
    }

    DiscoveryBatch discover() {
        IndexPass pass;
        auto batch = ClaudeDiscovery(context, root).discover(indexCursor, sourceCursors, pass);
        keep(batch);
        return batch;
    }

    // As the store keeps them: written out and read back, dates as floating-point seconds.
    void keep(const DiscoveryBatch& batch) {
        indexCursor = decodedIndexCursor(encodedCursor(batch.cursor));
        ASSERT_TRUE(indexCursor);
        for (const auto& chunk : batch.chunks) {
            const auto stored = decodedIngestCursor(encodedCursor(chunk.cursor));
            ASSERT_TRUE(stored);
            sourceCursors[chunk.source.key] = *stored;
        }
    }

    ClaudeIndexState state() const { return ClaudeIndexState::from(indexCursor); }

    std::filesystem::path transcript(const std::string& folder, const std::string& id, Date modified,
                                     const std::string& contents = prompt("hello")) {
        const auto path = dir.write("projects/" + folder + "/" + id + ".jsonl", contents);
        setModified(path, modified);
        return path;
    }

    TempDir dir{"claude-root"};
    std::filesystem::path root = asFolderPath(dir.path());
    std::filesystem::path projects = asFolderPath(root / "projects");
    std::shared_ptr<testing::InstrumentedFileSystem> fileSystem = std::make_shared<testing::InstrumentedFileSystem>();
    Date now = testing::someMorning();
    ProviderContext context = testing::readerContext(root, fileSystem, now, {"/work/console"});
    std::optional<IndexCursor> indexCursor;
    std::unordered_map<std::string, IngestCursor> sourceCursors;
};

TEST_F(ClaudeDiscoveryTest, FirstBootstrapWithoutHistoryStartsAtThePresentTime) {
    const auto batch = bootstrap();
    EXPECT_TRUE(batch.sessions.empty());
    EXPECT_TRUE(batch.chunks.empty());
    EXPECT_FALSE(batch.hasMore);
    EXPECT_EQ(batch.cursor.watermark, now);
    ASSERT_TRUE(batch.cursor.state);
    EXPECT_FALSE(state().history);
}

TEST_F(ClaudeDiscoveryTest, BootstrapReportsHistorySessionsWithTheTranscriptsTheListingFound) {
    const auto found = transcript("-work-app", "listed", now - std::chrono::seconds(60));
    const auto unsure = transcript("-work-app", "unsure", now - std::chrono::seconds(60));
    fileSystem->failMetadata(unsure, true, EACCES);
    dir.write("history.jsonl", historyLine("listed", "/work/app/src", 1740823000000) + historyLine("unsure", "/work/app", 1740823001000) +
                                   historyLine("deleted", "/work/gone", 1740823002000) +
                                   historyLine("console", "/work/console", 1740823003000));

    const auto batch = bootstrap();
    ASSERT_EQ(ids(batch), (std::vector<std::string>{"console", "deleted", "listed", "unsure"}));
    const auto& console = batch.sessions[0];
    EXPECT_EQ(console.origin, SessionOrigin::automated);
    EXPECT_EQ(console.availability, SessionAvailability::nothingSaved);
    // A session only the history names never wrote a transcript: nothing was saved, nothing deleted.
    const auto& deleted = batch.sessions[1];
    EXPECT_EQ(deleted.availability, SessionAvailability::nothingSaved);
    EXPECT_FALSE(deleted.transcript);
    EXPECT_FALSE(deleted.projectDirectory);
    EXPECT_EQ(deleted.origin, SessionOrigin::interactive);
    const auto& listed = batch.sessions[2];
    EXPECT_EQ(listed.transcript, found);
    EXPECT_EQ(listed.availability, SessionAvailability::ok);
    EXPECT_EQ(listed.workingDirectory, std::filesystem::path("/work/app/src/"));
    EXPECT_EQ(listed.projectDirectory, std::filesystem::path("/work/app/"));
    EXPECT_EQ(listed.createdAt, dateFromSecondsSince1970(1740823000));
    EXPECT_EQ(listed.lastActivityAt, dateFromSecondsSince1970(1740823000));
    EXPECT_EQ(batch.sessions[3].transcript, unsure);
    EXPECT_EQ(batch.sessions[3].availability, SessionAvailability::ok);

    ASSERT_EQ(batch.chunks.size(), 1u);
    EXPECT_EQ(batch.chunks[0].source.key, "claude:history");
    EXPECT_EQ(batch.chunks[0].source.url, root / "history.jsonl");
    EXPECT_EQ(batch.chunks[0].queries.size(), 4u);
    EXPECT_EQ(batch.health, ParseHealth{});

    // Nothing new: one empty history chunk with the same cursor, and the watermark stays.
    const Date watermark = batch.cursor.watermark;
    const IngestCursor historyCursor = batch.chunks[0].cursor;
    const auto again = bootstrap();
    EXPECT_TRUE(again.sessions.empty());
    ASSERT_EQ(again.chunks.size(), 1u);
    EXPECT_TRUE(again.chunks[0].queries.empty());
    EXPECT_EQ(again.chunks[0].cursor, historyCursor);
    EXPECT_EQ(again.cursor.watermark, watermark);
}

TEST_F(ClaudeDiscoveryTest, HistorySessionsWaitWhileTheirProjectFolderWouldNotList) {
    transcript("-work-waits", "w", now - std::chrono::seconds(60));
    fileSystem->failListing(asFolderPath(projects / "-work-waits"), true, EACCES);
    dir.write("history.jsonl", historyLine("w", "/work/waits", 1740823000000));
    testing::LogCapture log;

    EXPECT_TRUE(bootstrap().sessions.empty());
    ASSERT_EQ(state().waitingHistory.size(), 1u);
    EXPECT_EQ(state().waitingHistory.at("w").workingDirectory, "/work/waits");
    EXPECT_EQ(log.messages(), std::vector<std::string>{"1 of Claude Code's sessions wait for a project folder that would not list"});

    // Still unlisted and no new history: the count did not change, so nothing more is logged.
    EXPECT_TRUE(bootstrap().sessions.empty());
    EXPECT_EQ(log.messages().size(), 1u);

    fileSystem->failListing(asFolderPath(projects / "-work-waits"), false);
    append(root / "history.jsonl", historyLine("w", "/work/waits/sub", 1740823500000));
    const auto batch = bootstrap();
    ASSERT_EQ(ids(batch), std::vector<std::string>{"w"});
    const auto& session = batch.sessions[0];
    EXPECT_EQ(session.availability, SessionAvailability::ok);
    EXPECT_EQ(session.workingDirectory, std::filesystem::path("/work/waits/sub/"));
    EXPECT_EQ(session.createdAt, dateFromSecondsSince1970(1740823000));
    EXPECT_EQ(session.lastActivityAt, dateFromSecondsSince1970(1740823500));
    EXPECT_EQ(session.projectDirectory, std::filesystem::path("/work/waits/"));
    EXPECT_TRUE(state().waitingHistory.empty());
}

TEST_F(ClaudeDiscoveryTest, BackfillReadsTwelveOldTranscriptsPerPassNewestFirst) {
    bootstrap();  // the watermark is now: every transcript below is backlog
    std::vector<std::string> newestFirst;
    for (int i = 0; i < 30; ++i) {
        const std::string id = fmt::format("old{:02}", i);
        transcript("-work-app", id, now - std::chrono::seconds(1000 - i));
        newestFirst.insert(newestFirst.begin(), id);
    }
    const auto page = [&](std::size_t from, std::size_t count) {
        return std::vector<std::string>(newestFirst.begin() + static_cast<std::ptrdiff_t>(from),
                                        newestFirst.begin() + static_cast<std::ptrdiff_t>(from + count));
    };

    auto first = discover();
    EXPECT_EQ(ids(first), page(0, 12));
    EXPECT_TRUE(first.hasMore);
    EXPECT_EQ(state().enrichedThrough->path, (projects / "-work-app" / (newestFirst[11] + ".jsonl")).string());
    EXPECT_FALSE(state().backfillComplete);

    // A transcript touched after the watermark is read first, and moves the watermark.
    transcript("-work-app", "live", now + std::chrono::seconds(5));
    auto second = discover();
    std::vector<std::string> expected{"live"};
    for (const auto& id : page(12, 12)) expected.push_back(id);
    EXPECT_EQ(ids(second), expected);
    EXPECT_EQ(second.cursor.watermark, now + std::chrono::seconds(5));
    EXPECT_TRUE(second.hasMore);

    auto third = discover();
    EXPECT_EQ(ids(third), page(24, 6));
    EXPECT_FALSE(third.hasMore);
    EXPECT_TRUE(state().backfillComplete);

    const Date watermark = third.cursor.watermark;
    const auto idle = discover();
    EXPECT_TRUE(idle.sessions.empty());
    EXPECT_TRUE(idle.chunks.empty());
    EXPECT_FALSE(idle.hasMore);
    EXPECT_EQ(idle.health, ParseHealth{});
    EXPECT_EQ(idle.cursor.watermark, watermark);
}

// File times carry nanoseconds, the stored frontier does not. Transcripts that share the page's
// last time must be neither skipped as read nor read again forever, on whichever side of the exact
// time the stored frontier lands.
class ClaudeDiscoveryTieTest : public ClaudeDiscoveryTest, public ::testing::WithParamInterface<long> {};

TEST_P(ClaudeDiscoveryTieTest, BackfillReadsEveryTranscriptThatSharesThePageEdgesTime) {
    bootstrap();
    const Date tie = now - std::chrono::seconds(100) + std::chrono::nanoseconds(GetParam());
    std::multiset<std::string> expected{"older"};
    for (int i = 0; i < 24; ++i) {
        const std::string id = fmt::format("tie{:02}", i);
        transcript("-work-app", id, tie);
        expected.insert(id);
    }
    transcript("-work-app", "older", now - std::chrono::seconds(200));
    const auto startCursor = indexCursor;

    // The pages each in a pass of its own, then all in one, as the indexer reads a backlog.
    for (const bool onePass : {false, true}) {
        SCOPED_TRACE(onePass);
        indexCursor = startCursor;
        sourceCursors.clear();
        IndexPass shared;
        std::multiset<std::string> read;
        for (int passes = 0; passes < 5; ++passes) {
            IndexPass own;
            const auto batch = ClaudeDiscovery(context, root).discover(indexCursor, sourceCursors, onePass ? shared : own);
            keep(batch);
            for (const auto& id : ids(batch)) read.insert(id);
            if (!batch.hasMore) break;
        }
        EXPECT_EQ(read, expected);
        EXPECT_TRUE(state().backfillComplete);
    }
}

INSTANTIATE_TEST_SUITE_P(Fractions, ClaudeDiscoveryTieTest, ::testing::Values(123'456'789L, 987'654'321L, 1L, 999'999'999L, 500'000'000L));

TEST_F(ClaudeDiscoveryTest, ExactlyOnePageOfBacklogStillAsksForAnotherPass) {
    bootstrap();
    for (int i = 0; i < 12; ++i) transcript("-work-app", fmt::format("t{:02}", i), now - std::chrono::seconds(100 + i));
    const auto first = discover();
    EXPECT_EQ(first.sessions.size(), 12u);
    EXPECT_TRUE(first.hasMore);
    EXPECT_FALSE(state().backfillComplete);
    const auto second = discover();
    EXPECT_TRUE(second.sessions.empty());
    EXPECT_FALSE(second.hasMore);
    EXPECT_TRUE(state().backfillComplete);
}

TEST_F(ClaudeDiscoveryTest, AnAppendWithinTheWatermarksTickIsStillRead) {
    bootstrap();
    transcript("-work-app", "old", now - std::chrono::seconds(100));
    const Date tick = now + std::chrono::seconds(30);
    const auto path = transcript("-work-app", "busy", tick, prompt("first"));
    // The old one is the backfill's frontier now, and the busy one lies between it and the watermark.
    ASSERT_EQ(ids(discover()), (std::vector<std::string>{"busy", "old"}));
    ASSERT_EQ(indexCursor->watermark, tick);

    // The agent writes again before the file system's clock moves on: same modification time.
    append(path, prompt("second"));
    setModified(path, tick);
    const auto batch = discover();
    ASSERT_EQ(ids(batch), std::vector<std::string>{"busy"});
    const auto& queries = batch.chunks[0].queries.begin()->second;
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].text, "second");

    // Read once: unchanged, it is not read again.
    EXPECT_TRUE(discover().sessions.empty());
}

// A restored backup, `rsync -a` or a moved project folder brings transcripts whose times lie
// between the backfill's frontier and the watermark: each is read once all the same, as no file
// of its identity was read; a file put in the place of a read one with an old time is read again.
TEST_F(ClaudeDiscoveryTest, TranscriptsArrivingWithOlderTimesAreReadOnceByTheirIdentity) {
    bootstrap();
    transcript("-work-app", "oldest", now - std::chrono::seconds(1000));
    transcript("-work-app", "older", now - std::chrono::seconds(900));
    ASSERT_EQ(ids(discover()), (std::vector<std::string>{"older", "oldest"}));
    ASSERT_TRUE(state().backfillComplete);

    transcript("-work-restored", "restored", now - std::chrono::seconds(500));
    transcript("-work-restored", "synced", now - std::chrono::seconds(950));
    const std::vector<std::string> moved = ids(discover());
    EXPECT_EQ(std::multiset<std::string>(moved.begin(), moved.end()), (std::multiset<std::string>{"restored", "synced"}));
    EXPECT_TRUE(discover().sessions.empty()) << "read once, they are known";

    // The same name, another file (its backup copy) with an older time: read again from its start.
    // Kept elsewhere, the read file keeps its inode from the copy put in its place.
    std::filesystem::rename(projects / "-work-restored" / "restored.jsonl", root / "kept.jsonl");
    transcript("-work-restored", "restored", now - std::chrono::seconds(600), prompt("from the backup"));
    const auto replaced = discover();
    ASSERT_EQ(ids(replaced), std::vector<std::string>{"restored"});
    EXPECT_EQ(replaced.chunks[0].mode, QueryChunk::Mode::replaceAll);
    EXPECT_TRUE(discover().sessions.empty());
}

TEST_F(ClaudeDiscoveryTest, TranscriptThatFailsToReadIsCountedLoggedAndSkipped) {
    bootstrap();
    transcript("-work-app", "good", now + std::chrono::seconds(1));
    const auto bad = transcript("-work-app", "bad", now + std::chrono::seconds(2));
    fileSystem->failReading(bad);
    testing::LogCapture log(true);

    const auto batch = discover();
    EXPECT_EQ(ids(batch), std::vector<std::string>{"good"});
    EXPECT_EQ(batch.health, (ParseHealth{.failedReads = 1}));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, LogLevel::error);
    EXPECT_TRUE(log.messages()[0].starts_with("claude: transcript could not be read, skipping it: bad.jsonl ")) << log.messages()[0];
    EXPECT_EQ(batch.cursor.watermark, now + std::chrono::seconds(2));
}

// A transcript that cannot be read (another account's, a broken disk) is tried once per change:
// the newest one, which sets the watermark, as well as one the backfill took. Unchanged, it is not
// read, logged or counted again, however many passes follow; written to, it is read again.
TEST_F(ClaudeDiscoveryTest, TranscriptThatFailsToReadIsReadAgainOnlyOnceItChanges) {
    bootstrap();
    transcript("-work-app", "good", now - std::chrono::seconds(1000));
    const auto backlog = transcript("-work-app", "backlog", now - std::chrono::seconds(900));
    const auto live = transcript("-work-app", "live", now + std::chrono::seconds(2));
    fileSystem->failReading(backlog);
    fileSystem->failReading(live);
    testing::LogCapture log(true);

    const auto first = discover();
    EXPECT_EQ(ids(first), std::vector<std::string>{"good"});
    EXPECT_EQ(first.health, (ParseHealth{.failedReads = 2}));
    EXPECT_EQ(log.lines().size(), 2u);

    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        const auto again = discover();
        EXPECT_TRUE(again.sessions.empty());
        EXPECT_EQ(again.health, ParseHealth{});
    }
    EXPECT_EQ(log.lines().size(), 2u) << "logged again while unchanged";
    EXPECT_EQ(fileSystem->reads(backlog), 1);
    EXPECT_EQ(fileSystem->reads(live), 1);

    // Written to, still unreadable: one more attempt, one more line.
    append(live, prompt("more"));
    setModified(live, now + std::chrono::seconds(10));
    EXPECT_EQ(discover().health, (ParseHealth{.failedReads = 1}));
    EXPECT_EQ(discover().health, ParseHealth{});
    EXPECT_EQ(log.lines().size(), 3u);

    // Readable again and written to: read, and no longer remembered as failed.
    fileSystem->failReading(backlog, false);
    append(backlog, prompt("later"));
    setModified(backlog, now - std::chrono::seconds(800));
    EXPECT_EQ(ids(discover()), std::vector<std::string>{"backlog"});
    EXPECT_EQ(state().unreadable.files.size(), 1u);
    EXPECT_TRUE(state().unreadable.files.contains("live"));

    // Gone while every folder lists: forgotten.
    std::filesystem::remove(live);
    discover();
    EXPECT_TRUE(state().unreadable.files.empty());
}

// The indexer hands every page of a backlog one pass: its pages read what pages each in a pass of
// their own read, also past transcripts the backfill has passed that are unknown, unreadable or
// live, and after a page whose write the store did not take.
TEST_F(ClaudeDiscoveryTest, PagesOfOnePassReadWhatPagesOfTheirOwnPassesRead) {
    bootstrap();
    for (int i = 0; i < 40; ++i) transcript("-work-app", fmt::format("old{:02}", i), now - std::chrono::seconds(1000 - i));
    ASSERT_EQ(discover().sessions.size(), 12u);  // the backfill's frontier is past the newest twelve
    transcript("-work-restored", "restored", now - std::chrono::seconds(975));
    fileSystem->failReading(transcript("-work-app", "broken", now - std::chrono::seconds(974)));
    transcript("-work-app", "live", now + std::chrono::seconds(5));
    const auto startCursor = indexCursor;
    const auto startSources = sourceCursors;

    // Pages to the end of the backlog, the second one not kept (its write not taken).
    const auto pages = [&](IndexPass* shared) {
        indexCursor = startCursor;
        sourceCursors = startSources;
        std::vector<std::vector<std::string>> read;
        for (int page = 0; page < 10; ++page) {
            IndexPass own;
            const auto batch = ClaudeDiscovery(context, root).discover(indexCursor, sourceCursors, shared ? *shared : own);
            read.push_back(ids(batch));
            if (page != 1) keep(batch);
            if (!batch.hasMore) break;
        }
        return std::pair(read, std::pair(indexCursor, sourceCursors));
    };
    const auto apart = pages(nullptr);
    IndexPass pass;
    const auto together = pages(&pass);
    EXPECT_EQ(together.first, apart.first);
    EXPECT_TRUE(together.second == apart.second) << "the pages leave other cursors";

    ASSERT_GE(apart.first.size(), 4u);
    EXPECT_EQ(apart.first[0][0], "live");
    EXPECT_TRUE(std::ranges::count(apart.first[0], "restored")) << "passed by the backfill, never read";
    EXPECT_EQ(apart.first[2], apart.first[1]) << "the page not kept is read again";
    EXPECT_EQ(state().unreadable.files.count("broken"), 1u);
}

TEST_F(ClaudeDiscoveryTest, TranscriptsOfAFolderThatListsAgainAreSettled) {
    bootstrap();
    transcript("-work-b", "unchanged", now - std::chrono::seconds(50));
    const auto grows = transcript("-work-b", "grows", now - std::chrono::seconds(40));
    // The first passes read both; then the folder stops listing for a pass.
    while (discover().hasMore) {
    }
    ASSERT_TRUE(sourceCursors.contains("claude:transcript:grows"));
    fileSystem->failListing(asFolderPath(projects / "-work-b"), true, EACCES);
    EXPECT_TRUE(discover().sessions.empty());
    EXPECT_EQ(state().waiting.folders, std::set<std::string>{(projects / "-work-b").string()});

    // Back again: the unchanged transcript stops waiting unread, the one that grew is read.
    fileSystem->failListing(asFolderPath(projects / "-work-b"), false);
    append(grows, prompt("more"));
    setModified(grows, now - std::chrono::seconds(40));
    const auto batch = discover();
    EXPECT_EQ(ids(batch), std::vector<std::string>{"grows"});
    EXPECT_TRUE(state().waiting.names.empty());
    EXPECT_TRUE(state().waiting.folders.empty());
}

TEST_F(ClaudeDiscoveryTest, WaitingNamesWithoutTranscriptStayWhileSomeFolderWouldNotList) {
    bootstrap();
    const auto unsure = transcript("-work-a", "unsure", now - std::chrono::seconds(10));
    transcript("-work-c", "other", now - std::chrono::seconds(10));
    fileSystem->failMetadata(unsure, true, EACCES);
    discover();
    EXPECT_EQ(state().waiting.names, std::set<std::string>{"unsure"});

    // The transcript is gone, but another folder would not list: it keeps waiting.
    std::filesystem::remove(unsure);
    fileSystem->failMetadata(unsure, false);
    fileSystem->failListing(asFolderPath(projects / "-work-c"), true, EACCES);
    discover();
    EXPECT_EQ(state().waiting.names, std::set<std::string>{"unsure"});

    fileSystem->failListing(asFolderPath(projects / "-work-c"), false);
    discover();
    EXPECT_FALSE(state().waiting.names.contains("unsure"));
}

}  // namespace
}  // namespace kestrow
