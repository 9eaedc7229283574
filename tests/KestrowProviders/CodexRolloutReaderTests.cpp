/*
 * Checks how one rollout file becomes a session, its prompts, a cursor and an account of what was
 * not understood. Most tests write a rollout line by line, read it whole, and some then append to
 * it and read on from the cursor the first read returned. Header reads and conversation turns are
 * separate ways into the same files and are checked at the end. What is at stake throughout is
 * which source decides a value: the header, the file name, the records' times or the file's own
 * date.
 */
#include "KestrowProviders/Codex/CodexRolloutState.h"
#include "tests/KestrowProviders/CodexTestSupport.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using namespace testing::codex;

// This is 11:20:00Z on the day of most records below, later than any of them, so a session dated
// by its file is easy to tell from one dated by its records.
const Date fileDate = at(1'736'940'000);
class CodexRolloutReaderTests : public ::testing::Test {
protected:
    CodexHome home;
    CodexProvider provider = home.provider();

    // The metadata is dereferenced unchecked, so this works for existing files only; a test for a
    // missing one has to build the value by hand.
    CodexProvider::RolloutFile file(const fs::path& url) const {
        const auto metadata = *home.fileSystem->metadata(url);
        return {url, metadata.modified, metadata.size};
    }
    // Without a cursor the rollout is read from its start, and with one only what follows the
    // cursor's position is read.
    std::optional<CodexProvider::RolloutRead> read(const fs::path& url, const std::optional<IngestCursor>& after = std::nullopt,
                                                   const CodexProvider::ThreadNames& names = {}) const {
        return provider.readRollout(file(url), names, after);
    }
    // A session without prompts has no entry in the chunk, so a missing key gives an empty list
    // here and does not fail.
    std::vector<std::string> texts(const QueryChunk& chunk, const SessionKey& key) const {
        std::vector<std::string> found;
        if (auto prompts = chunk.queries.find(key); prompts != chunk.queries.end()) {
            for (const auto& prompt : prompts->second) found.push_back(prompt.text);
        }
        return found;
    }
};

TEST_F(CodexRolloutReaderTests, FixtureRolloutGivesItsSessionPromptsAndHealth) {
    home.copyFixtures();
    const auto listing = provider.rolloutListing();
    const auto names = CodexProvider::names(provider.threadIndex()).value();
    const fs::path url = home.dayFolder() / rolloutName(fixtureThread);
    const auto result = provider.readRollout(file(url), names, std::nullopt);
    ASSERT_TRUE(result);

    const auto& session = result->session;
    const SessionKey key = SessionKey::session(ProviderID::codex, fixtureThread);
    EXPECT_EQ(session.key, key);
    EXPECT_EQ(session.id, fixtureThread);
    EXPECT_EQ(session.workingDirectory, fs::path("/home/person/project/"));
    EXPECT_EQ(session.transcript, url);
    EXPECT_EQ(session.title, "Parser fix and changelog");
    EXPECT_EQ(session.createdAt, iso("2025-01-15T10:00:00.000Z"));
    // This is half a second after the last prompt, so records other than prompts count as activity
    // too.
    EXPECT_EQ(session.lastActivityAt, iso("2025-01-15T10:06:00.500Z"));
    EXPECT_EQ(session.origin, SessionOrigin::interactive);
    EXPECT_EQ(session.availability, SessionAvailability::ok);

    const auto& chunk = result->chunk;
    EXPECT_EQ(chunk.source, CodexProvider::rolloutSource(url));
    // The key is built from the file name alone, without the folders above it.
    EXPECT_EQ(chunk.source.key, "codex:rollout:" + rolloutName(fixtureThread));
    EXPECT_EQ(chunk.mode, QueryChunk::Mode::replaceAll);
    ASSERT_EQ(chunk.queries.size(), 1u);
    const auto& prompts = chunk.queries.at(key);
    ASSERT_EQ(prompts.size(), 2u);
    // Prompts are numbered from 0 in the order in which they stand in the file.
    EXPECT_EQ(prompts[0], (UserQuery{0, "Fix the failing parser test", "Fix the failing parser test",
                                     iso("2025-01-15T10:00:01.020Z")}));
    EXPECT_EQ(prompts[1], (UserQuery{1, "Also update\nthe changelog", "Also update\nthe changelog",
                                     iso("2025-01-15T10:06:00.000Z")}));
    // Lines that could not be decoded are counted apart from records that were understood but not
    // needed. The latter are counted by line type, and event_msg lines by the type inside them,
    // with "?" when there is none.
    EXPECT_EQ(chunk.health, (ParseHealth{.sourcesRead = 1,
                                         .undecodableLines = 2,
                                         .skippedRecords = {{"response_item", 9},
                                                            {"turn_context", 1},
                                                            {"note", 1},
                                                            {"«no type»", 1},
                                                            {"event_msg:?", 1},
                                                            {"event_msg:agent_message", 1},
                                                            {"event_msg:item_completed", 1},
                                                            {"event_msg:not-a-query", 1},
                                                            {"event_msg:task_complete", 1},
                                                            {"event_msg:task_started", 1},
                                                            {"event_msg:token_count", 1},
                                                            {"event_msg:turn_aborted", 1}},
                                         .promptlessReads = 0,
                                         .failedReads = 0,
                                         .unread = {}}));
    // The cursor stands at the very end of the file, so the next read begins with whatever is
    // appended.
    EXPECT_EQ(chunk.cursor.offset, fs::file_size(url));

    // A sub-agent's rollout is nobody's session.
    EXPECT_EQ(read(home.dayFolder("2025/01/14") / rolloutName(fixtureSubagentThread)), std::nullopt);
    // The sub-agent's file is still in the listing; it is only turned down when it is read.
    EXPECT_EQ(listing.files.size(), 2u);
}

// Lines of a real rollout and session index (Codex 0.177.3): the prompt comes from the completed
// user item, never from the environment context Codex writes into the person's turn.
TEST_F(CodexRolloutReaderTests, ARealRolloutGivesThePromptAsTypedAndItsNameFromTheIndex) {
    const fs::path real = testing::fixturesDirectory() / "real" / "codex-0.177.3";
    const std::string name = "rollout-2026-12-19T05-10-37-01a28cb5-70ed-7b30-bc90-b11084f91da5.jsonl";
    fs::create_directories(home.dayFolder("2026/12/19"));
    fs::copy_file(real / name, home.dayFolder("2026/12/19") / name);
    fs::copy_file(real / "session_index.jsonl", home.root / "session_index.jsonl");

    const auto names = CodexProvider::names(provider.threadIndex()).value();
    // The reader does not look into the index by itself. The names are read first and handed in,
    // and the title below depends on them.
    const auto result = read(home.dayFolder("2026/12/19") / name, std::nullopt, names);
    ASSERT_TRUE(result);
    const SessionKey key = SessionKey::session(ProviderID::codex, "01a28cb5-70ed-7b30-bc90-b11084f91da5");
    EXPECT_EQ(result->session.key, key);
    EXPECT_EQ(result->session.title, "Login fix");
    EXPECT_EQ(result->session.workingDirectory, fs::path("/tmp/agx/proj/"));
    EXPECT_EQ(texts(result->chunk, key), (std::vector<std::string>{"Fix the login bug"}));
}

TEST_F(CodexRolloutReaderTests, ContinuingReadsSeeOnlyNewLinesAndNumberThemAfresh) {
    const std::string id = threadID(1);
    const fs::path url = home.rollout(id, sessionMeta(id) + userMessage("first", "2025-01-15T10:00:01Z"), fileDate);
    const auto first = read(url);
    ASSERT_TRUE(first);

    // The third prompt is dated a minute before the second, so file order and time order differ.
    // The line after it is unfinished and must wait for a later read.
    append(url, userMessage("second", "2025-01-15T10:03:00Z") + userMessage("third", "2025-01-15T10:02:00Z") +
                    R"({"type":"event_msg","payload":{"type":"user_mess)");
    // A name is handed in on purpose: a continuing read leaves the title empty even when it is
    // given one.
    const auto next = read(url, first->chunk.cursor, {{id, "A name"}});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->chunk.mode, QueryChunk::Mode::append);
    const auto& prompts = next->chunk.queries.at(next->session.key);
    ASSERT_EQ(prompts.size(), 2u);
    // The numbers count within the chunk and not within the rollout. "second" is 0 here, just as
    // "first" was in the read before, so whoever stores an appended chunk has to add the number of
    // earlier prompts.
    EXPECT_EQ(prompts[0].sequence, 0);
    EXPECT_EQ(prompts[1].sequence, 1);
    EXPECT_EQ(prompts[1].text, "third");
    // No header in a continuing read: the session is built from the file name.
    EXPECT_EQ(next->session.id, id);
    // The greatest time counts, 10:03 of the second prompt, and not the 10:02 of the line read
    // last.
    EXPECT_EQ(next->session.lastActivityAt, iso("2025-01-15T10:03:00Z"));
    EXPECT_EQ(next->session.origin, SessionOrigin::unknown);
    EXPECT_EQ(next->session.workingDirectory, std::nullopt);
    EXPECT_EQ(next->session.title, std::nullopt);
    EXPECT_EQ(next->chunk.health.promptlessReads, 0);

    const auto unchanged = read(url, next->chunk.cursor);
    ASSERT_TRUE(unchanged);
    EXPECT_TRUE(unchanged->chunk.queries.empty());
    // The unfinished line is still there and still not consumed, so the cursor stays exactly where
    // it was.
    EXPECT_EQ(unchanged->chunk.cursor, next->chunk.cursor);
    // Nothing new: the newest record read before still dates the session, not the file.
    EXPECT_EQ(unchanged->session.lastActivityAt, iso("2025-01-15T10:03:00Z"));
}

// A rollout copied or touched long after its conversation is dated by its records, never by the
// file: the header's time at the first pass, the newest record's after a whole read, and that one
// still after a continuing read that met none (kept in the stored cursor, so nothing is read
// again). Only a rollout whose records carry no time gives the file's.
TEST_F(CodexRolloutReaderTests, TheNewestRecordsTimeIsTheLastActivityWhateverTheFilesTime) {
    const std::string id = threadID(13);
    const Date touched = at(1'798'000'000);  // 2026-12-23, days after the conversation
    // The newest time belongs to the assistant's answer just after midnight, and the last line has
    // no time at all, so neither the last prompt nor the last line gives the right date.
    const fs::path url = home.rollout(id,
                                      sessionMeta(id, Json::object(), "2026-12-18T23:50:00Z") +
                                          userMessage("first", "2026-12-18T23:50:01Z") +
                                          message("assistant", "done", "2026-12-19T00:00:05Z") + line("note", Json::object()),
                                      touched);
    const Date last = iso("2026-12-19T00:00:05Z");
    const auto header = provider.readHeader(file(url), {});
    ASSERT_TRUE(header);
    // A header read goes no further than the header, so it cannot know of the later records and
    // gives the earliest of the three times.
    EXPECT_EQ(header->lastActivityAt, iso("2026-12-18T23:50:00Z"));
    const auto whole = read(url);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->session.lastActivityAt, last);
    append(url, line("note", Json::object()));
    // The cursor goes through its stored form and back, which shows that the newest record time
    // kept in it survives being saved.
    const auto stored = decodedIngestCursor(encodedCursor(whole->chunk.cursor));
    ASSERT_TRUE(stored);
    const auto continuing = read(url, stored);
    ASSERT_TRUE(continuing);
    EXPECT_EQ(continuing->chunk.mode, QueryChunk::Mode::append);
    EXPECT_EQ(continuing->session.lastActivityAt, last);
    append(url, userMessage("later", "2026-12-20T08:00:00Z"));
    // A newer record replaces the time carried over in the cursor.
    EXPECT_EQ(read(url, continuing->chunk.cursor)->session.lastActivityAt, iso("2026-12-20T08:00:00Z"));

    // Records without a time, or with one that does not parse, leave the file's.
    const fs::path undated = home.rollout(threadID(14),
                                          line("session_meta", Json{{"id", threadID(14)}}) +
                                              line("note", Json::object(), "yesterday") + "{not json\n",
                                          touched);
    EXPECT_EQ(provider.readHeader(file(undated), {})->lastActivityAt, touched);
    EXPECT_EQ(read(undated)->session.lastActivityAt, touched);
    // A damaged state in a stored cursor is no date.
    IngestCursor damaged = continuing->chunk.cursor;
    // 1e300 is a valid JSON number but far beyond any date. The whole state is given up for an
    // empty one, so no overflowing time can reach a session.
    damaged.state = bytesOf(R"({"lastRecordAt":1e300})");
    EXPECT_EQ(CodexRolloutState::from(damaged), CodexRolloutState{});
}

TEST_F(CodexRolloutReaderTests, FirstLinesDecideTheSession) {
    const std::string id = threadID(2);
    const std::string problem = "a rollout does not begin with the session header Moorwick reads";

    // The first line is a message where the header belongs. The problem is noted in the health
    // record, but the read goes on: the ID comes from the file name and the prompt after it is
    // still found.
    const auto withoutHeader = read(home.rollout(id, message("user", "hello") + userMessage("hi", "2025-01-15T10:00:00Z"), fileDate));
    ASSERT_TRUE(withoutHeader);
    EXPECT_EQ(withoutHeader->session.id, id);
    EXPECT_EQ(withoutHeader->chunk.health.skippedRecords, (std::map<std::string, int>{{"response_item", 1}}));
    ASSERT_EQ(withoutHeader->chunk.health.unread.size(), 1u);
    EXPECT_EQ(withoutHeader->chunk.health.unread[0].problem, problem);
    EXPECT_EQ(withoutHeader->chunk.queries.size(), 1u);

    // A first line without its end may still be in the middle of being written. It counts as a
    // read without prompts, and no missing header is reported.
    const auto unfinished = read(home.rollout(threadID(3), R"({"type":"session_meta")", fileDate));
    ASSERT_TRUE(unfinished);
    EXPECT_EQ(unfinished->session.id, threadID(3));
    EXPECT_EQ(unfinished->chunk.health.promptlessReads, 1);
    EXPECT_TRUE(unfinished->chunk.health.unread.empty());

    const auto otherID = read(home.rollout(threadID(4), sessionMeta("0194a1b2-0000-7e5f-8a9b-ffffffffffff"), fileDate));
    ASSERT_TRUE(otherID);
    // When the header and the file name disagree about the ID, the header wins.
    EXPECT_EQ(otherID->session.id, "0194a1b2-0000-7e5f-8a9b-ffffffffffff");

    const auto noPayload = read(home.rollout(threadID(5), R"({"type":"session_meta","timestamp":"2025-01-14T09:00:00Z"})"
                                                          "\n",
                                             fileDate));
    ASSERT_TRUE(noPayload);
    EXPECT_EQ(noPayload->session.id, threadID(5));
    // With no payload to ask, the line's own time gives the creation date, and the ID comes from
    // the file name.
    EXPECT_EQ(noPayload->session.createdAt, iso("2025-01-14T09:00:00Z"));
    EXPECT_EQ(noPayload->session.origin, SessionOrigin::unknown);

    // A payload time stamp that does not parse does not fall back to the line's.
    const auto badStamp = read(home.rollout(threadID(6), sessionMeta(threadID(6), {{"timestamp", "yesterday"}}), fileDate));
    EXPECT_EQ(badStamp->session.createdAt, std::nullopt);

    // A thread with a parent belongs to another session, so it gives no session of its own.
    EXPECT_EQ(read(home.rollout(threadID(7), sessionMeta(threadID(7), {{"parent_thread_id", id}}), fileDate)), std::nullopt);
    // Neither the file name nor a header gives an ID here, and without one there is no session to
    // build.
    const fs::path anonymous = home.dayFolder() / "rollout-unnamed.jsonl";
    home.temp.write(fs::relative(anonymous, home.temp.path()), message("user", "x"));
    EXPECT_EQ(read(anonymous), std::nullopt);
    // The missing file is described by hand. Its absence gives no result, unlike a failing read at
    // the end of the next test, which throws.
    EXPECT_EQ(provider.readRollout({home.dayFolder() / "gone.jsonl", fileDate, 0}, {}, std::nullopt), std::nullopt);
}

TEST_F(CodexRolloutReaderTests, HeaderLineIsFoundWithinOneMebibyte) {
    const std::string id = threadID(8);
    // The notes make the header longer than 40,000 bytes, with another line after it, so the
    // search for the line's end has to go on well into the file.
    const std::string longLine = sessionMeta(id, {{"notes", std::string(40'000, 'i')}});
    const auto header = provider.readHeader(file(home.rollout(id, longLine + userMessage("x", "2025-01-15T10:00:00Z"), fileDate)), {{id, "Named"}});
    ASSERT_TRUE(header);
    EXPECT_EQ(header->title, "Named");
    EXPECT_EQ(header->lastActivityAt, iso("2025-01-15T10:00:00.000Z")) << "dated by the header, not the file";
    EXPECT_EQ(header->origin, SessionOrigin::interactive);

    const std::string shortLine = sessionMeta(threadID(9));
    // The header loses its line break and is the only line. It is accepted here, since the end of
    // the file ends the line too.
    const fs::path whole = home.rollout(threadID(9), shortLine.substr(0, shortLine.size() - 1), fileDate);
    EXPECT_TRUE(provider.readSessionMeta(whole));

    // Two mebibytes without a line break are twice the limit, so the search gives up and does not
    // go on to the end of the file.
    const fs::path endless = home.rollout(threadID(10), std::string(2 * 1024 * 1024, ' '), fileDate);
    EXPECT_EQ(provider.readSessionMeta(endless), std::nullopt);
    EXPECT_EQ(provider.readSessionMeta(home.rollout(threadID(11), "", fileDate)), std::nullopt);
    EXPECT_EQ(provider.readSessionMeta(home.rollout(threadID(12), message("user", "x"), fileDate)), std::nullopt);

    home.fileSystem->failReading(whole);
    // A file that exists but cannot be read throws, so it cannot be mistaken for one without a
    // header, which gives nullopt. Only reading fails here; the metadata that file() needs is
    // still available.
    EXPECT_THROW((void)provider.readHeader(file(whole), {}), SystemError);
}

TEST_F(CodexRolloutReaderTests, TurnsAreTheConversationWithoutInjectedTexts) {
    home.copyFixtures();
    const fs::path url = home.dayFolder() / rolloutName(fixtureThread);
    const auto turns = provider.turns(fixtureThread, url, std::nullopt);
    ASSERT_EQ(turns.turns.size(), 2u);
    // Turns come newest first: the answer of 10:00:11 stands before the prompt it belongs to.
    EXPECT_EQ(turns.turns[0].role, ConversationTurn::Role::assistant);
    EXPECT_EQ(turns.turns[0].text, "The parser now accepts trailing commas; the test passes.");
    EXPECT_EQ(turns.turns[0].timestamp, iso("2025-01-15T10:00:11.000Z"));
    EXPECT_EQ(turns.turns[1].role, ConversationTurn::Role::user);
    EXPECT_EQ(turns.turns[1].text, "Fix the failing parser test");
    EXPECT_TRUE(turns.isComplete);

    // The last argument limits the number of turns; nullopt above sets no limit.
    EXPECT_EQ(provider.turns(fixtureThread, url, 1).turns.size(), 1u);
    EXPECT_EQ(provider.turns(fixtureThread, home.root / "missing.jsonl", 5), ConversationTurns::none());
}

}  // namespace
}  // namespace kestrow
