/*
 * Runs ClaudeTranscriptReader over whole, growing, rewritten and malformed transcripts and checks
 * the session, prompts, pages, health counts and cursor it returns. The memory tests feed it a
 * file whose blocks are made on demand, so that the heap measured is the reader's and not the
 * file's. The fixture tests write real files under a temporary root and hand the cursor of one
 * read to the next, which is the only thing carried between reads. The last test calls the merging
 * of queued prompts directly, without a transcript.
 */
#include "KestrowCore/Tunables/JSONLFileTunables.h"
#include "KestrowCore/Tunables/PromptStoreTunables.h"
#include "KestrowProviders/ClaudeCode/ClaudeRecords.h"
#include "KestrowProviders/ClaudeCode/ClaudeTranscriptReader.h"
#include "KestrowProviders/ClaudeCode/ClaudeTranscriptState.h"
#include "KestrowProviders/Kit/JSONLFile.h"
#include "tests/KestrowProviders/ClaudeReaderSupport.h"
#include "tests/support/HeapInUse.h"
#include "tests/support/RepeatingFile.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <unistd.h>

namespace kestrow {
namespace {

using testing::fixtureText;
using testing::TempDir;

// The text must be a date the record parser accepts, since the result is dereferenced without a
// check.
Date at(const char* iso) { return *ClaudeTranscriptRecord::date(iso); }

// Besides collecting the texts, this checks that the sequences run 0, 1, 2 and so on without a
// gap, so every comparison made through it covers the numbering too.
std::vector<std::string> texts(const std::vector<UserQuery>& queries) {
    std::vector<std::string> result;
    for (const auto& query : queries) {
        EXPECT_EQ(query.sequence, static_cast<std::int64_t>(result.size()));
        result.push_back(query.text);
    }
    return result;
}

class ClaudeTranscriptReaderTest : public ::testing::Test {
protected:
    // The file must exist, because its metadata is dereferenced. Size and time are taken anew at
    // each call, so a read after an append sees the grown file.
    ClaudeTranscriptFile listed(const std::filesystem::path& path) const {
        const auto metadata = fileSystem->metadata(path);
        return ClaudeTranscriptFile{.url = path, .modifiedAt = metadata->modified, .size = metadata->size};
    }

    // A new reader is made for each read, so whatever a later read knows of an earlier one must
    // have come through the cursor.
    std::optional<ClaudeTranscriptRead> read(const std::filesystem::path& path, const std::optional<IngestCursor>& cursor = std::nullopt) const {
        return ClaudeTranscriptReader(context).readTranscript(listed(path), cursor);
    }

    // A session without prompts may have no entry in the map at all, which counts here as an empty
    // list.
    std::vector<UserQuery> queriesOf(const ClaudeTranscriptRead& read) const {
        const auto found = read.chunk.queries.find(read.session.key);
        return found == read.chunk.queries.end() ? std::vector<UserQuery>{} : found->second;
    }

    TempDir dir{"claude-root"};
    std::filesystem::path root = asFolderPath(dir.path());
    std::shared_ptr<SystemFileSystem> fileSystem = std::make_shared<SystemFileSystem>();
    // The last argument names a folder of the application's own; the test of automated sessions
    // relies on it. This member comes after root and fileSystem because it is built from them.
    ProviderContext context = testing::readerContext(root, fileSystem, testing::someMorning(), {"/work/console"});
};

// A transcript of a long day is read a chunk at a time: the reader never holds more of it than a
// chunk and the line across its edge, however large the file, and every prompt still arrives.
TEST(ClaudeTranscriptReaderMemoryTest, AHugeTranscriptIsReadInBoundedMemory) {
    // Blocks of 64 KiB: one prompt, then tool output in lines of 2 KiB.
    const auto block = [](std::uint64_t index) {
        std::string text = Json{{"type", "user"}, {"cwd", "/work/app"}, {"timestamp", "2025-03-01T09:00:00Z"},
                                {"message", {{"role", "user"}, {"content", fmt::format("prompt {:08}", index)}}}}.dump() + "\n";
        const std::string reply = Json{{"type", "assistant"}, {"timestamp", "2025-03-01T09:00:01Z"},
                                       {"message", {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", "."}}}}}}}.dump();
        const std::size_t blockSize = 64 * 1024;
        const std::size_t lineSize = 2048;
        while (text.size() + lineSize <= blockSize) {
            std::string line = reply;
            // The padding goes in just after the opening quote of the text, so the line stays
            // valid JSON. It brings the line to 2047 bytes, and the newline makes 2048.
            line.insert(line.find(R"("."})") + 1, lineSize - reply.size() - 1, 'x');
            text += line + "\n";
        }
        // The prompt line is shorter than 2048 bytes, so 31 reply lines fit and some room is left
        // over. Spaces and a final newline fill it, so each block is exactly 64 KiB and ends on a
        // line boundary.
        text.append(blockSize - text.size() - 1, ' ');
        return text + "\n";
    };
    const std::filesystem::path path = "/claude/projects/-work-app/long.jsonl";
    constexpr std::uint64_t blocks = 512;  // 32 MiB: the reader's memory does not grow with it
    auto file = std::make_shared<testing::RepeatingFile>(path, blocks, block);
    const std::size_t before = testing::heapInUse();
    std::size_t peak = 0;
    // The heap is sampled as each read begins, when the reader holds what it kept from the earlier
    // ones. The inner minimum stops the unsigned difference from wrapping: with 100 before and 90
    // now, it gives 90 - 90 = 0.
    file->beforeRead = [&] { peak = std::max(peak, testing::heapInUse() - std::min(before, testing::heapInUse())); };

    const ProviderContext context = testing::readerContext("/claude/", file);
    const ClaudeTranscriptFile listed{.url = path, .modifiedAt = file->metadata(path)->modified, .size = file->size()};
    const auto read = ClaudeTranscriptReader(context).readTranscript(listed, std::nullopt);
    ASSERT_TRUE(read);

    EXPECT_LT(peak, std::size_t{JSONLFile::chunkSize}) << "of a file of " << file->size() << " bytes";
    const auto& queries = read->chunk.queries.at(read->session.key);
    ASSERT_EQ(queries.size(), blocks);
    EXPECT_EQ(queries.front().text, "prompt 00000000");
    EXPECT_EQ(queries.back().text, fmt::format("prompt {:08}", blocks - 1));
    // The last block ends with a newline, so nothing is left over as a partial line and the offset
    // reaches the end of the file.
    EXPECT_EQ(read->chunk.cursor.offset, file->size());
    EXPECT_TRUE(read->chunk.cursor.partialLine.empty());
}

// One line far longer than any turn (a quarter of a gigabyte of pasted image) is passed over
// without being gathered: the reader's memory stays near the line bound, the line is counted as
// unreadable, the prompts on both sides of it arrive, and the cursor ends past the whole file.
TEST(ClaudeTranscriptReaderMemoryTest, ALineFarPastTheBoundIsSkippedWithoutGatheringIt) {
    const auto prompt = [](const char* text) {
        return Json{{"type", "user"}, {"cwd", "/work/app"}, {"timestamp", "2025-03-01T09:00:00Z"},
                    {"message", {{"role", "user"}, {"content", text}}}}.dump() + "\n";
    };
    // A complete prompt line, then a user line broken off inside its image data. The blocks of 'A'
    // continue that data and closing ends it, so the whole middle of the file is one line.
    const std::string opening =
        prompt("before the image") +
        R"({"type":"user","timestamp":"2025-03-01T09:00:01Z","message":{"role":"user","content":[{"type":"text","text":"look"},)"
        R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":")";
    const std::string closing = R"("}}]}})" "\n" + prompt("after the image");
    constexpr std::size_t blockSize = 1024 * 1024;
    // Tied to the bound so that the line stays about four times too long if the bound is changed:
    // a bound of n MiB gives 4n + 1 blocks.
    constexpr std::uint64_t blocks = 4 * (JSONLFileTunables::mostLineBytes / blockSize) + 1;
    const auto block = [&](std::uint64_t index) {
        // The first and last blocks are padded to the common block size, so opening and closing
        // must each be shorter than one block or the subtraction would wrap.
        if (index == 0) return opening + std::string(blockSize - opening.size(), 'A');
        if (index == blocks - 1) return std::string(blockSize - closing.size(), 'A') + closing;
        return std::string(blockSize, 'A');
    };
    const std::filesystem::path path = "/claude/projects/-work-app/pasted.jsonl";
    auto file = std::make_shared<testing::RepeatingFile>(path, blocks, block);
    const std::size_t before = testing::heapInUse();
    std::size_t peak = 0;
    file->beforeRead = [&] { peak = std::max(peak, testing::heapInUse() - std::min(before, testing::heapInUse())); };

    const ProviderContext context = testing::readerContext("/claude/", file);
    const ClaudeTranscriptFile listed{.url = path, .modifiedAt = file->metadata(path)->modified, .size = file->size()};
    const auto read = ClaudeTranscriptReader(context).readTranscript(listed, std::nullopt);
    ASSERT_TRUE(read);

    // Room for a line gathered up to the bound plus two chunks; gathering the whole line would
    // need about four times the bound.
    EXPECT_LT(peak, JSONLFileTunables::mostLineBytes + 2 * std::size_t{JSONLFile::chunkSize})
        << "of a line of " << file->size() << " bytes";
    const auto& queries = read->chunk.queries.at(read->session.key);
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries.front().text, "before the image");
    EXPECT_EQ(queries.back().text, "after the image");
    // The line is counted once, however many chunks it spans.
    EXPECT_EQ(read->chunk.health.undecodableLines, 1);
    EXPECT_EQ(read->chunk.cursor.offset, file->size());
    EXPECT_TRUE(read->chunk.cursor.partialLine.empty());
}

TEST_F(ClaudeTranscriptReaderTest, EveryRecordKindOfAWholeTranscript) {
    const auto path = dir.write("projects/-work-app/full.jsonl", fixtureText("transcripts/full.jsonl"));
    const auto result = read(path);
    ASSERT_TRUE(result);

    const DiscoveredSession& session = result->session;
    EXPECT_EQ(session.key, SessionKey::session(ProviderID::claude, "full"));
    EXPECT_EQ(session.workingDirectory, std::filesystem::path("/work/app/sub/"));
    EXPECT_EQ(session.projectDirectory, std::filesystem::path("/work/app/"));
    EXPECT_EQ(session.transcript, path);
    // The generated title, "Login bug fix", is also in the transcript and is kept in the state
    // below, but the inherited one is shown.
    EXPECT_EQ(session.title, "Inherited title");
    EXPECT_EQ(session.gitBranch, "fix-login");
    EXPECT_EQ(session.createdAt, at("2025-03-01T10:00:01Z"));  // the side chain's earlier time does not count
    EXPECT_EQ(session.lastActivityAt, at("2025-03-01T10:00:09Z"));
    EXPECT_EQ(session.origin, SessionOrigin::interactive);
    EXPECT_EQ(session.availability, SessionAvailability::ok);
    EXPECT_EQ(session.conversationID, "01BRIDGE");

    const QueryChunk& chunk = result->chunk;
    EXPECT_EQ(chunk.source.key, "claude:transcript:full");
    EXPECT_EQ(chunk.source.kind, QuerySource::Kind::transcript);
    // Without a cursor the read covers the whole file, so its prompts replace what was stored
    // instead of adding to it.
    EXPECT_EQ(chunk.mode, QueryChunk::Mode::replaceAll);
    const auto queries = queriesOf(*result);
    EXPECT_EQ(texts(queries), (std::vector<std::string>{"Fix the login bug", "[image]", "also check logout", "Now the tests"}));
    // The "[image]" placeholder is only for showing; it gives a search nothing to match.
    EXPECT_EQ(queries[1].searchText, "");
    EXPECT_EQ(queries[2].timestamp, at("2025-03-01T10:00:08Z"));
    ASSERT_EQ(chunk.pages.at(session.key).size(), 1u);
    EXPECT_EQ(chunk.pages.at(session.key)[0],
              (PublishedArtifact{"https://claude.ai/public/artifacts/login", "Login flow", at("2025-03-01T10:00:04Z"), false}));

    // Health is compared as a whole and the fields not named keep their defaults, so a record
    // skipped under a new reason, or a promptless read, fails here. A suffix after the colon tells
    // why a record of an otherwise known type was passed over.
    const ParseHealth expected{.sourcesRead = 1,
                               .undecodableLines = 2,
                               .skippedRecords = {{"system", 1},
                                                  {"assistant", 2},
                                                  {"user:not-a-query", 1},
                                                  {"user:sidechain", 1},
                                                  {"«no type»", 1},
                                                  {"queue-operation:sidechain", 1}}};
    EXPECT_EQ(chunk.health, expected);

    const auto state = ClaudeTranscriptState::from(chunk.cursor);
    ASSERT_TRUE(state && state->tally);
    EXPECT_EQ(*state->tally, (ClaudeTranscriptTally{.lines = 19,
                                                    .userRecords = 7,
                                                    .userRecordsWithContent = 7,
                                                    .userLinesFailed = 1,
                                                    .version = "2.1.3",
                                                    .artifactCallsWaiting = std::vector<std::string>{},
                                                    .artifactPublishes = 1,
                                                    .artifactPages = 1}));
    EXPECT_EQ(state->title.generated, "Login bug fix");
    EXPECT_EQ(state->lastSeen, at("2025-03-01T10:00:09Z"));
}

TEST_F(ClaudeTranscriptReaderTest, ClearCommandAsFirstPromptDropsTheInheritedTitle) {
    const auto path = dir.write("projects/-work-app/cleared.jsonl", fixtureText("transcripts/cleared.jsonl"));
    const auto result = read(path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->session.title, "A fresh start");
    EXPECT_EQ(result->session.origin, SessionOrigin::automated);  // an "sdk-" entrypoint
}

TEST_F(ClaudeTranscriptReaderTest, PassesReplayTheCursorAsTheIndexerDoes) {
    const std::string lines = fixtureText("transcripts/full.jsonl");
    const std::size_t cut = lines.find("{\"type\":\"ai-title\"");  // after the queued prompt's removal
    // Must be the exact first 14 characters of the line at cut: the append below resumes after
    // them, so the finished file is byte for byte the fixture.
    const std::string unfinished = "{\"type\":\"ai-ti";
    const auto path = dir.write("projects/-work-app/full.jsonl", lines.substr(0, cut) + unfinished);

    const auto first = read(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(texts(queriesOf(*first)), (std::vector<std::string>{"Fix the login bug", "[image]", "also check logout"}));
    EXPECT_EQ(first->session.title, "Inherited title");

    testing::append(path, lines.substr(cut + unfinished.size()));
    const auto second = read(path, first->chunk.cursor);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->chunk.mode, QueryChunk::Mode::append);
    // Only the new lines' prompts and times, numbered within this read; titles and tallies carried.
    EXPECT_EQ(texts(queriesOf(*second)), (std::vector<std::string>{"Now the tests"}));
    EXPECT_EQ(second->session.createdAt, at("2025-03-01T10:00:09Z"));
    // The generated title has now been read as well, yet the inherited one, carried over in the
    // cursor, still wins.
    EXPECT_EQ(second->session.title, "Inherited title");
    EXPECT_EQ(second->session.workingDirectory, std::filesystem::path("/work/app/sub/"));
    // No entry at all, since the new lines published no page. That differs from the empty list
    // that the rewritten transcript gives further down.
    EXPECT_FALSE(second->chunk.pages.contains(second->session.key));
    // The same count as reading the file in one go: the line split between the two reads is
    // counted once.
    EXPECT_EQ(ClaudeTranscriptState::from(second->chunk.cursor)->tally->lines, 19);

    // A later pass with nothing new keeps the latest time ever seen.
    const auto third = read(path, second->chunk.cursor);
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->chunk.queries.empty());
    // No new line means no new time, so createdAt is empty, while lastActivityAt comes from the
    // time kept in the cursor's state.
    EXPECT_FALSE(third->session.createdAt);
    EXPECT_EQ(third->session.lastActivityAt, at("2025-03-01T10:00:09Z"));
    EXPECT_EQ(third->chunk.health.promptlessReads, 0);

    // Truncated and rewritten: a fresh state, and the pages stored before are replaced by none.
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    // The new content is far shorter than the offset in the cursor, so the cursor no longer fits
    // the file and the read starts over.
    testing::append(path, R"({"type":"user","cwd":"/work/app","message":{"content":"<command-name>/clear</command-name>"}})" "\n");
    const auto rewritten = read(path, third->chunk.cursor);
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->chunk.mode, QueryChunk::Mode::replaceAll);
    // The state is fresh, so the title carried through the earlier cursors is gone, and a lone
    // /clear command provides no other.
    EXPECT_FALSE(rewritten->session.title);
    EXPECT_EQ(rewritten->chunk.pages.at(rewritten->session.key), std::vector<PublishedArtifact>{});
    EXPECT_EQ(ClaudeTranscriptState::from(rewritten->chunk.cursor)->tally->lines, 1);
}

TEST_F(ClaudeTranscriptReaderTest, PromptlessAndUnreadableTranscriptsShowInTheHealth) {
    std::string progress;
    // The count and the version appear again in the expected report below, so they have to be
    // changed together.
    for (int i = 0; i < 20; ++i) progress += R"({"type":"progress","version":"9.0.0","cwd":"/work/app"})" "\n";
    const auto path = dir.write("projects/-work-app/odd.jsonl", progress);
    const auto result = read(path);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->chunk.queries.empty());
    EXPECT_EQ(result->chunk.health.promptlessReads, 1);
    ASSERT_EQ(result->chunk.health.unread.size(), 1u);
    EXPECT_EQ(result->chunk.health.unread[0],
              (UnreadTranscript{path, listed(path).modifiedAt, "9.0.0",
                                "none of the 20 lines in a transcript is a prompt or a reply Moorwick can find"}));
    // Before the first user record any main-chain record names the folder.
    EXPECT_EQ(result->session.workingDirectory, std::filesystem::path("/work/app/"));
    // None of the records has a timestamp, so the file's modification time stands in.
    EXPECT_EQ(result->session.lastActivityAt, listed(path).modifiedAt);
}

TEST_F(ClaudeTranscriptReaderTest, SessionsInTheApplicationsOwnFoldersAreAutomated) {
    // The entrypoint is not an "sdk-" one, so it is the working folder alone that makes this
    // session automated.
    const auto path = dir.write("projects/-work-console/c.jsonl",
                                R"({"type":"user","cwd":"/work/console","entrypoint":"cli","message":{"content":"list"}})" "\n");
    const auto result = read(path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->session.projectDirectory, std::filesystem::path("/work/console/"));
    EXPECT_EQ(result->session.origin, SessionOrigin::automated);
}

TEST_F(ClaudeTranscriptReaderTest, VanishedTranscriptGivesNothing) {
    // Built by hand because listed() needs a file that exists. This is the state after a
    // transcript was listed and then deleted before it was read.
    const ClaudeTranscriptFile gone{.url = dir / "projects/-work-app/gone.jsonl", .modifiedAt = testing::someMorning(), .size = 5};
    EXPECT_FALSE(ClaudeTranscriptReader(context).readTranscript(gone, std::nullopt));
}

// A queued prompt is told from the typed ones by all the store keeps of it to search: one that
// shares its shown start with a typed prompt is still found, and only one that would be stored
// alike is left out.
TEST_F(ClaudeTranscriptReaderTest, AQueuedPromptIsKeptUnlessTheStoreWouldKeepItAlike) {
    const auto line = [](const Json& record) { return json::compactText(record) + "\n"; };
    const auto typed = [&](const std::string& text) {
        return line(Json{{"type", "user"},
                         {"cwd", "/work/app"},
                         {"timestamp", "2025-03-01T10:00:01Z"},
                         {"message", {{"role", "user"}, {"content", text}}}});
    };
    // A queued prompt that was taken up in the middle of a turn appears only as this removal
    // record, from which the reader recovers it.
    const auto absorbed = [&](const std::string& text) {
        return line(Json{{"type", "queue-operation"},
                         {"operation", "remove"},
                         {"reason", "absorbed_mid_turn"},
                         {"content", text},
                         {"timestamp", "2025-03-01T10:00:02Z"}});
    };
    // "zebracorn" has 9 letters, so the queued text is exactly 72,000 bytes. The two prompts
    // differ only in their last letters, which are still within what is kept for searching.
    const std::string shown(72'000 - 9, 'w');
    // Fills the searchable length completely, so "one" and "two" fall past it and both prompts
    // would be stored with the same search text.
    const std::string searched(PromptStoreTunables::mostSearchedBytes, 's');
    const auto path = dir.write("projects/-work-app/queued.jsonl",
                                typed(shown + "tailone") + absorbed(shown + "zebracorn") + typed(searched + "one") +
                                    absorbed(searched + "two"));
    const auto result = read(path);
    ASSERT_TRUE(result);
    const auto queries = queriesOf(*result);
    // Four prompts go in and three come out: the queued one ending in "two" is dropped as a copy
    // of the typed one before it.
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_TRUE(queries[0].searchText.ends_with("tailone"));
    EXPECT_TRUE(queries[1].searchText.ends_with("zebracorn"));
    EXPECT_EQ(queries[1].sequence, 1);
    EXPECT_EQ(queries[2].searchText, searched);
}

TEST(ClaudeTranscriptMergingTest, QueuedPromptsTakeTheirPlacesOnce) {
    const auto prompts = [](std::vector<std::string> texts) {
        std::vector<UserQuery> queries;
        for (auto& text : texts) {
            // The sequence is the size before the push, so numbering starts at 0. The search text
            // is filled in too, as it is what tells prompts apart.
            queries.push_back(UserQuery{.sequence = static_cast<std::int64_t>(queries.size()), .text = text, .searchText = text});
        }
        return queries;
    };
    using Queued = std::vector<ClaudeQueuedMerge>;
    using Texts = std::vector<std::string>;
    // A queued entry is its text, its time (none here) and the number of typed prompts before it:
    // 2 puts q after a and b, and 3 of three puts it at the end. In the fourth case place 5 is
    // never reached, and r, queued behind q, is held back with it although 3 alone would do. In
    // the fifth, b is already typed, the second q is already placed and the blank is no prompt, so
    // only one q goes in.
    const std::tuple<Queued, Texts, Texts> cases[] = {
        {{{"q", std::nullopt, 2}}, {"a", "b", "c"}, {"a", "b", "q", "c"}},
        {{{"q", std::nullopt, 0}}, {"a"}, {"q", "a"}},
        {{{"q", std::nullopt, 3}}, {"a", "b", "c"}, {"a", "b", "c", "q"}},
        {{{"q", std::nullopt, 5}, {"r", std::nullopt, 3}}, {"a", "b", "c"}, {"a", "b", "c"}},
        {{{"b", std::nullopt, 1}, {"q", std::nullopt, 1}, {"q", std::nullopt, 2}, {"  ", std::nullopt, 1}}, {"a", "b"}, {"a", "q", "b"}},
        {{}, {"a"}, {"a"}},
    };
    for (const auto& [queued, queries, expected] : cases) {
        const auto merged = ClaudeTranscriptReader::merging(queued, prompts(queries));
        // The inserted prompts must be numbered along with the rest: in the first case c moves
        // from sequence 2 to 3.
        EXPECT_EQ(texts(merged), expected);
    }
}

}  // namespace
}  // namespace kestrow
