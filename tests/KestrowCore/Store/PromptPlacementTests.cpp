/*
 * Checks how the session store turns incoming chunks of prompts into rows, by applying chunks and
 * batches and then reading the result back through the store or with plain SQL. A prompt whose
 * session has a row is placed in session_queries, and the session's first_query, last_query and
 * query_source follow; a prompt whose session has none waits in deferred_queries until a batch
 * brings that session. Each source has a cursor of offset and inode, so successive appends from
 * one source need rising offsets. The later tests hold the search tables (queries_fts,
 * prompt_words, query_grams) against the prompts stored at that moment.
 */
#include "KestrowCore/Store/SearchIndexWrites.h"
#include "KestrowCore/Tunables/PromptStoreTunables.h"
#include "KestrowModel/SearchText.h"
#include "tests/KestrowCore/Store/StoreTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <map>
#include <set>

namespace kestrow {
namespace {

using testing::at;
using testing::chunk;
using testing::claudeKey;
using testing::discovered;
using testing::historySource;
using testing::localClaude;
using testing::prompt;
using testing::TempDir;
using testing::transcriptSource;
using Mode = QueryChunk::Mode;

// Every test starts with a row for session "s", so prompts sent to the default id are placed at
// once. A test about parking has to name an id that has no row yet, such as "later" or "nobody".
class StorePrompts : public testing::StoreTest {
protected:
    void SetUp() override { store.apply(DiscoveryBatch{{discovered("s")}, false, {}, {}, {}}, localClaude, {}, std::nullopt); }

    // Joins each prompt's stored sequence number to its text, as in "5:x", so that one comparison
    // of vectors checks the numbering, the order and the texts together.
    std::vector<std::string> prompts(const std::string& id = "s") {
        std::vector<std::string> texts;
        for (const auto& query : store.queries(claudeKey(id), -1)) {
            texts.push_back(std::to_string(query.sequence) + ":" + query.text);
        }
        return texts;
    }
    // A column name cannot be bound as an SQL parameter, so it is pasted into the statement: pass
    // only literal column names. The session key is bound. An SQL NULL comes back as nullopt,
    // which is how the tests recognise a session whose edges were cleared.
    std::optional<std::string> sessionColumn(const std::string& column, const std::string& id = "s") {
        return text("SELECT " + column + " FROM sessions WHERE session_key = ?", {claudeKey(id).rawValue()});
    }
    // The default offset serves one append per source. A second append from the same source must
    // pass a higher offset, because the store skips an append that does not go past the cursor it
    // holds for that file, and the test would then be checking the earlier state.
    void applyTo(const QuerySource& source, std::vector<UserQuery> queries, Mode mode, std::uint64_t offset = 100,
                 const std::string& id = "s") {
        store.apply(chunk(source, {{claudeKey(id), std::move(queries)}}, mode, offset), localClaude);
    }
    // Counts the whole table, across all sources and sessions, so a test that parks for two
    // sessions sees their sum.
    std::int64_t parked() { return count("SELECT COUNT(*) FROM deferred_queries"); }
};

TEST_F(StorePrompts, PromptsArePlacedDenselyInSequenceOrder) {
    applyTo(transcriptSource("s"), {prompt(0, "a"), prompt(1, "b"), prompt(2, "c"), prompt(3, "d"), prompt(4, "e")},
            Mode::replaceAll);
    // The sequence numbers given only order the prompts within the append; they are not stored as
    // they are. 10, 20 and 30 become 5, 6 and 7, counting on from the stored 0 to 4, so x comes
    // before y and z although z was handed over first.
    applyTo(transcriptSource("s"), {prompt(30, "z"), prompt(10, "x"), prompt(20, "y")}, Mode::append, 200);
    EXPECT_EQ(prompts(), (std::vector<std::string>{"0:a", "1:b", "2:c", "3:d", "4:e", "5:x", "6:y", "7:z"}));
    EXPECT_EQ(sessionColumn("first_query"), "a");
    EXPECT_EQ(sessionColumn("last_query"), "z");
    EXPECT_EQ(sessionColumn("query_source"), "claude:transcript:s");
    EXPECT_EQ(count("SELECT COUNT(*) FROM queries_fts WHERE queries_fts MATCH '\"a\"'"), 0);  // below three characters

    // An empty replacement still replaces: the prompts go and both edges become NULL. The query
    // source stays, so the transcript keeps its hold on the session even with no prompts in it.
    applyTo(transcriptSource("s"), {}, Mode::replaceAll, 300);
    EXPECT_TRUE(prompts().empty());
    EXPECT_EQ(sessionColumn("first_query"), std::nullopt);
    EXPECT_EQ(sessionColumn("last_query"), std::nullopt);
    EXPECT_EQ(sessionColumn("query_source"), "claude:transcript:s");
}

// The agents' own commands stay stored and searchable, but the first and last prompts a title
// or a last line shows are the nearest real ones; a session of nothing but commands keeps them.
TEST_F(StorePrompts, TheFirstAndLastPromptsPassOverTheAgentsCommands) {
    // Seen from the start, "/clear" and "  /model opus " are passed over (the spaces around a
    // command do not make it a prompt) and the search ends at sequence 2. Seen from the end,
    // "/exit" is passed over and the search ends at sequence 4.
    applyTo(transcriptSource("s"),
            {prompt(0, "/clear"), prompt(1, "  /model opus "), prompt(2, "fix the login test"), prompt(3, "/usr/bin/env is gone"),
             prompt(4, "/compact\nand then explain"), prompt(5, "/exit")},
            Mode::replaceAll);
    EXPECT_EQ(prompts().size(), 6u);
    EXPECT_EQ(sessionColumn("first_query"), "fix the login test");
    EXPECT_EQ(sessionColumn("last_query"), "/compact\nand then explain") << "a second line makes it a prompt";
    EXPECT_EQ(count("SELECT COUNT(*) FROM queries_fts WHERE queries_fts MATCH '\"clear\"'"), 1);

    // With no real prompt to find, the edges fall back to the outermost commands. The title is
    // decided separately: it refuses the command and reports the fallback as its source, so the
    // column and the display name differ here on purpose.
    applyTo(transcriptSource("s"), {prompt(0, "/clear"), prompt(1, "/exit")}, Mode::replaceAll, 200);
    EXPECT_EQ(sessionColumn("first_query"), "/clear");
    EXPECT_EQ(sessionColumn("last_query"), "/exit");
    const auto listed = store.sessions(SessionFilter{});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_NE(listed[0].displayName, "/clear") << "a command is no title";
    EXPECT_EQ(listed[0].displayNameSource, SessionSummary::DisplayNameSource::fallback);
}

// A replacement takes its edges from the prompts it writes, an append reads them back from the
// stored ones: both give the same for the same prompts.
TEST_F(StorePrompts, AReplacementsEdgesAreThoseTheStoredPromptsGive) {
    // Each inner list is one session's prompts in order. The texts holding a NUL are built with an
    // explicit length, since a std::string made from the bare literal would end at the NUL:
    // "/model", the NUL and " x" make 6 + 1 + 2 = 9 bytes. A new case belongs before the last one,
    // whose edges are checked after the loop.
    const std::vector<std::vector<std::string>> cases{
        {"/clear", "\t/model opus\t", "real one", "/exit"},
        {"/", "/ spaced", "/1abc", "/a:b-c_d more words", "/x\ny"},
        {"/caf\u00e9", "/usr/bin/env", "  \n"},
        {"/only", "/commands"},
        {"single"},
        // A NUL is a byte of the text like any other: it is no name character, and the text
        // goes on past it.
        {"hello r1", std::string("/model\0 x", 9)},
        {std::string("/clear\0", 7), "real", std::string("/a\0\nb", 5), std::string("\0/exit", 6)},
    };
    // Raised by 100 before each of the three writes of a case, so the first case uses 200, 300 and
    // 400. Without the rise the append would not go past the cursor and would be skipped, leaving
    // the session empty.
    std::uint64_t offset = 100;
    for (const auto& texts : cases) {
        std::vector<UserQuery> queries;
        for (std::size_t index = 0; index < texts.size(); ++index) queries.push_back(prompt(static_cast<int>(index), texts[index]));
        applyTo(transcriptSource("s"), queries, Mode::replaceAll, offset += 100);
        // Taken before the session is emptied, because the next two writes overwrite the same
        // columns.
        const auto replaced = std::pair(sessionColumn("first_query"), sessionColumn("last_query"));
        // Empties the session so that the append has to find its edges among the stored prompts
        // alone, with nothing left over from the replacement.
        applyTo(transcriptSource("s"), {}, Mode::replaceAll, offset += 100);
        applyTo(transcriptSource("s"), queries, Mode::append, offset += 100);
        EXPECT_EQ(replaced, std::pair(sessionColumn("first_query"), sessionColumn("last_query"))) << texts.front();
    }
    // Reads what the last case left behind. "/clear" followed by a NUL is not a command, as the
    // NUL is no name character, and "\0/exit" does not begin with a slash, so both count as
    // prompts and are kept in their full 7 and 6 bytes.
    EXPECT_EQ(sessionColumn("first_query"), std::string("/clear\0", 7));
    EXPECT_EQ(sessionColumn("last_query"), std::string("\0/exit", 6));
}

// A batch writes its sessions with the edges their prompts will give them: each session ends as
// if its row had been written first and its prompts placed afterwards, chunk by chunk.
TEST_F(StorePrompts, ABatchLeavesEachSessionAsPlacingItsPromptsAfterItsRowWould) {
    // Its key names machine m1 while the batch is applied for the local instance, so the chunk is
    // refused and session "far" must end with a row but no prompts.
    const QuerySource foreign{"m1/claude:transcript:far", ProviderID::claude, QuerySource::Kind::transcript, "/far"};
    // Run on both stores before their sessions arrive, so that each has the same prompt waiting
    // when the row for "parked" is written.
    const auto seeded = [&](SQLiteSessionStore& into) {
        // Prompts parked before their session's row: the history's, then the batch brings the
        // session with its own transcript.
        into.apply(chunk(historySource(), {{claudeKey("parked"), {prompt(0, "parked history")}}}, Mode::append, 50),
                   localClaude);
    };
    DiscoveryBatch batch;
    // Each id stands for one way a session can get its prompts: "one" out of order with commands
    // at its edges, "twice" from a replacement and an append in the same batch, "commands" with
    // nothing but commands, "ties" with two prompts sharing sequence 0. A new case needs its id
    // here and its chunk below.
    for (const char* id : {"one", "twice", "history", "far", "commands", "empty", "parked", "ties"}) {
        batch.sessions.push_back(discovered(id));
    }
    batch.chunks = {
        chunk(transcriptSource("one"), {{claudeKey("one"), {prompt(1, "first real"), prompt(0, "/clear"),
                                                            prompt(2, "last real"), prompt(3, "/compact")}}},
              Mode::replaceAll),
        chunk(transcriptSource("twice"), {{claudeKey("twice"), {prompt(0, "replaced")}}}, Mode::replaceAll),
        chunk(transcriptSource("twice"), {{claudeKey("twice"), {prompt(1, "appended")}}}, Mode::append, 200),
        chunk(historySource(), {{claudeKey("history"), {prompt(0, "only history")}}}, Mode::replaceAll),
        chunk(foreign, {{claudeKey("far"), {prompt(0, "refused")}}}, Mode::replaceAll),
        chunk(transcriptSource("commands"), {{claudeKey("commands"), {prompt(0, "/a"), prompt(1, "/b")}}},
              Mode::replaceAll),
        chunk(transcriptSource("empty"), {{claudeKey("empty"), {}}}, Mode::replaceAll),
        chunk(transcriptSource("parked"), {{claudeKey("parked"), {prompt(0, "own transcript")}}}, Mode::replaceAll),
        chunk(transcriptSource("ties"), {{claudeKey("ties"), {prompt(0, "tie first"), prompt(0, "tie second")}}},
              Mode::replaceAll),
    };
    const TempDir otherFolder{"general"};
    // The store is built on this database and the database lies in this folder. Locals are
    // destroyed in reverse order of declaration, so the three have to be declared folder,
    // database, store.
    KestrowDatabase generalDatabase = KestrowDatabase::open(otherFolder / "kestrow.sqlite");
    SQLiteSessionStore general(generalDatabase, clock);
    general.apply(DiscoveryBatch{{discovered("s")}, false, {}, {}, {}}, localClaude, {}, std::nullopt);  // as SetUp
    seeded(store);
    seeded(general);
    store.apply(batch, localClaude, {}, std::nullopt);
    // The reference path: rows first, in a batch without chunks, then the chunks one at a time in
    // the batch's order. By then every session has its row, so edges are worked out by placing
    // prompts and not ahead of the row.
    general.apply(DiscoveryBatch{batch.sessions, false, {}, {}, {}}, localClaude, {}, std::nullopt);
    for (const auto& each : batch.chunks) general.apply(each, localClaude);

    // Eight columns, read by index in the loop below; adding one here means raising the loop's
    // bound, or the new column is left out of the comparison. session_key comes first so that a
    // mismatch shows which session it belongs to.
    const std::string columns = "session_key, query_source, first_query, last_query, listed, listed_head, "
                                "listed_segments, listed_earlier";
    const auto rows = [&](SQLiteSessionStore& of) {
        std::vector<std::string> found;
        for (const auto& session : batch.sessions) {
            std::string row = session.id + ":";
            for (const auto& query : of.queries(session.key, -1)) row += " " + std::to_string(query.sequence) + "=" + query.text;
            found.push_back(row);
        }
        return found;
    };
    EXPECT_EQ(rows(store), rows(general));
    const auto sessionRows = [&](KestrowDatabase& of) {
        std::vector<std::string> found;
        of.writer()->read([&](DatabaseConnection& db) {
            db.forEachRow("SELECT " + columns + " FROM sessions ORDER BY session_key", {}, [&](const Row& row) {
                std::string text;
                // A NULL is spelled out, so a column that is NULL in one database and an empty
                // string in the other still counts as a difference.
                for (int index = 0; index < 8; ++index) text += row.text(index).value_or("NULL") + "|";
                found.push_back(text);
            });
        });
        return found;
    };
    EXPECT_EQ(sessionRows(database), sessionRows(generalDatabase));
    // The comparisons above would also hold if both paths were wrong in the same way, so a few
    // edges are pinned to their values. "ties" shows that prompts with equal sequence numbers keep
    // the order they were given in.
    EXPECT_EQ(sessionColumn("first_query", "one"), "first real");
    EXPECT_EQ(sessionColumn("last_query", "ties"), "tie second");
    EXPECT_EQ(sessionColumn("last_query", "twice"), "appended");
    EXPECT_EQ(sessionColumn("first_query", "far"), std::nullopt);
}

// History prompts are shown only until the transcript brings its own. The transcript's replacement
// removes "from history", and the later history append is ignored although its offset of 500 goes
// past the history's cursor of 100. The transcript can still append, and its prompt is numbered 1,
// with no gap left by the ignored one.
TEST_F(StorePrompts, TheSharedHistoryNeverOverwritesPromptsTheTranscriptOwns) {
    applyTo(historySource(), {prompt(0, "from history")}, Mode::append);
    EXPECT_EQ(prompts(), (std::vector<std::string>{"0:from history"}));
    applyTo(transcriptSource("s"), {prompt(0, "from transcript")}, Mode::replaceAll);
    applyTo(historySource(), {prompt(1, "late history")}, Mode::append, 500);
    EXPECT_EQ(prompts(), (std::vector<std::string>{"0:from transcript"}));
    EXPECT_EQ(sessionColumn("last_query"), "from transcript");
    applyTo(transcriptSource("s"), {prompt(1, "more")}, Mode::append, 200);
    EXPECT_EQ(prompts(), (std::vector<std::string>{"0:from transcript", "1:more"}));
}

TEST_F(StorePrompts, AChunkAlreadyAppliedFromTheSameFileIsSkipped) {
    const auto source = transcriptSource("s");
    applyTo(source, {prompt(0, "a")}, Mode::append, 100);
    struct Case {
        Mode mode;
        std::uint64_t offset;
        std::uint64_t inode;
        bool applied;
    };
    // The cases run in order, each starting from the cursor the one before left. From offset 100
    // in inode 7, appends at 100 and 99 bring nothing new and are skipped. Inode 8 is accepted at
    // 50, though that is lower, and then 51 goes past 50. The final replacement repeats offset 51
    // and is still applied, because a replacement need not go past the cursor. Reordering the list
    // changes the expected results.
    const std::vector<Case> cases{
        {Mode::append, 100, 7, false},
        {Mode::append, 99, 7, false},
        {Mode::append, 50, 8, true},  // another file: read from its start again
        {Mode::append, 51, 8, true},
        {Mode::replaceAll, 51, 8, true},
    };
    for (const auto& [mode, offset, inode, applied] : cases) {
        const auto before = store.cursor(source);
        store.apply(chunk(source, {{claudeKey("s"), {prompt(0, "x")}}}, mode, offset, inode), localClaude);
        const auto after = store.cursor(source);
        ASSERT_TRUE(after);
        if (applied) {
            EXPECT_EQ(after->offset, offset);
            EXPECT_EQ(after->inode, inode);
        } else {
            // Compares the whole cursor and not just the offset, so a skipped chunk may not alter
            // any part of it.
            EXPECT_EQ(after, before);
        }
    }
}

TEST_F(StorePrompts, SourcesAndKeysOfAnotherInstanceAreRefused) {
    testing::LogCapture log;
    const auto machine = testing::machineID("m1");
    const ProviderInstance remote{machine, ProviderID::claude};
    struct Case {
        std::string sourceKey;
        ProviderInstance instance;
        bool accepted;
    };
    // A source key belongs to a remote instance only if it carries that machine's prefix, and to
    // the local one only if it carries no machine's prefix. "Not A Machine" is no valid machine
    // id, so the key with that text before the slash still counts as local.
    const std::vector<Case> cases{
        {"claude:history", remote, false},
        {"m1/claude:history", remote, true},
        {"m2/claude:history", remote, false},
        {"claude:history", localClaude, true},
        {"Not A Machine/claude:history", localClaude, true},
        {"m1/claude:history", localClaude, false},
    };
    for (const auto& [key, instance, accepted] : cases) {
        EXPECT_EQ(SQLiteSessionStore::sourceKey(key, instance), accepted) << key;
    }

    // A refused session entry leaves the others and the cursor moving.
    QueryChunk mixed = chunk(historySource(), {{claudeKey("s"), {prompt(0, "mine")}},
                                               {SessionKey::session(ProviderID::codex, "c"), {prompt(0, "codex")}},
                                               {claudeKey("r", machine), {prompt(0, "remote")}}});
    // Only the first of the three entries belongs to the local Claude instance. The codex key and
    // the key on m1 are each refused with a message of their own, which explains the two equal
    // lines below; being equal, they may come in either order. Refused prompts are not parked
    // either, so they cannot turn up later.
    store.apply(mixed, localClaude);
    EXPECT_EQ(prompts(), (std::vector<std::string>{"0:mine"}));
    EXPECT_EQ(parked(), 0);
    EXPECT_TRUE(store.cursor(historySource()));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"refused prompts from claude whose key names another instance",
                                                        "refused prompts from claude whose key names another instance"}));

    log.clear();
    QueryChunk foreign = chunk(QuerySource{"m1/claude:history", ProviderID::claude, QuerySource::Kind::sharedHistory, "/h"},
                               {{claudeKey("s"), {prompt(0, "x")}}});
    // Here the source itself is another instance's, so the chunk is refused as a whole: one
    // message, and no cursor recorded, although the entry inside has a valid local key.
    store.apply(foreign, localClaude);
    EXPECT_FALSE(store.cursor(foreign.source));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"refused a chunk from claude whose source is another instance's"}));
}

TEST_F(StorePrompts, ASourcesLaterChunkMovesItsCursorButKeepsItsFirstInstanceAndKind) {
    store.apply(chunk(historySource(), {}), localClaude);
    QuerySource renamed = historySource();
    renamed.kind = QuerySource::Kind::transcript;
    renamed.url = "/moved/history.jsonl/";
    store.apply(chunk(renamed, {}, Mode::append, 200), localClaude);
    // The second chunk has the same key but a new kind and path. The path follows the file,
    // without its trailing slash, while kind and instance stay as first recorded, so "transcript"
    // must not appear.
    EXPECT_EQ(text("SELECT kind || ' ' || path || ' ' || instance FROM ingest_sources"),
              "sharedHistory /moved/history.jsonl claude");
    EXPECT_EQ(store.sourceCursors(localClaude).at("claude:history").offset, 200u);
    EXPECT_TRUE(store.sourceCursors(ProviderInstance{std::nullopt, ProviderID::codex}).empty());
    execute("UPDATE ingest_sources SET cursor = X'7b7d'");  // "{}": no cursor any more
    // A cursor that cannot be read is treated as absent: the source drops out of the map and the
    // single lookup gives nullopt, with the ingest_sources row still there.
    EXPECT_TRUE(store.sourceCursors(localClaude).empty());
    EXPECT_FALSE(store.cursor(historySource()));
}

TEST_F(StorePrompts, PromptsOfASessionWithoutARowAreParkedAndReplayedOnceItAppears) {
    testing::LogCapture log;
    const auto source = historySource();
    // Parked prompts keep the sequence numbers they came with, here 1 and 2; the dense numbering
    // is only given when they are placed.
    applyTo(source, {prompt(2, "two"), prompt(1, "one")}, Mode::append, 100, "later");
    applyTo(source, {prompt(0, "zero")}, Mode::append, 200, "other");
    EXPECT_EQ(parked(), 3);
    EXPECT_EQ(text("SELECT group_concat(seq || text, ',') FROM deferred_queries WHERE session_key = ?",
                   {claudeKey("later").rawValue()}),
              "1one,2two");
    // A replacement takes the pair over; an append to it extends the replacement.
    applyTo(source, {prompt(5, "five")}, Mode::replaceAll, 300, "later");
    // Stored with the mode of the replacement it follows and not as an append, so that 5 and 6 are
    // replayed together as one replacement. The earlier "one" and "two" are gone, which leaves
    // five, six and the other session's zero: three rows.
    applyTo(source, {prompt(6, "six")}, Mode::append, 400, "later");
    EXPECT_EQ(text("SELECT group_concat(mode || seq, ',') FROM deferred_queries WHERE session_key = ?",
                   {claudeKey("later").rawValue()}),
              "replaceAll5,replaceAll6");
    // An empty replacement parks nothing and keeps what is parked.
    applyTo(source, {}, Mode::replaceAll, 500, "later");
    EXPECT_EQ(parked(), 3);

    log.clear();
    // A batch that brings none of the awaited sessions must leave the parked rows alone and log
    // nothing about them.
    store.apply(DiscoveryBatch{{discovered("unrelated")}, false, {}, {}, {}}, localClaude, {}, std::nullopt);
    EXPECT_EQ(parked(), 3);
    EXPECT_TRUE(log.messages().empty());

    store.apply(DiscoveryBatch{{discovered("later"), discovered("other")}, false, {}, {}, {}}, localClaude, {}, std::nullopt);
    EXPECT_EQ(parked(), 0);
    // Now placed, the parked 5 and 6 become 0 and 1.
    EXPECT_EQ(prompts("later"), (std::vector<std::string>{"0:five", "1:six"}));
    EXPECT_EQ(prompts("other"), (std::vector<std::string>{"0:zero"}));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"replayed 3 parked prompts across 2 sources"}));
}

TEST_F(StorePrompts, ParkedPromptsWithUnreadableRowsNeitherReplayNorBlockLaterBatches) {
    testing::LogCapture log;
    applyTo(historySource(), {prompt(0, "kept", at(5))}, Mode::append, 100, "later");
    // Written with SQL to get a mode the replay does not recognise. This row must be passed over
    // without stopping the readable one for the same session.
    execute("INSERT INTO deferred_queries (source_key, source_kind, session_key, mode, seq, text, text_folded, deferred_at) "
            "VALUES ('claude:history', 'sharedHistory', ?, 'sideways', 9, 'odd', 'odd', '2024-01-01 00:00:00.000')",
            {claudeKey("later").rawValue()});
    // Spoils only the time of the other row. The prompt was given a time when it was parked, so
    // the missing timestamp further down shows that an unreadable time costs the prompt its time
    // and not its text.
    execute("UPDATE deferred_queries SET ts = 'not a time' WHERE text = 'kept'");
    store.apply(DiscoveryBatch{{discovered("later")}, false, {}, {}, {}}, localClaude, {}, std::nullopt);
    const auto replayed = store.queries(claudeKey("later"), -1);
    ASSERT_EQ(replayed.size(), 1u);
    EXPECT_EQ(replayed[0].text, "kept");
    EXPECT_FALSE(replayed[0].timestamp);
    EXPECT_EQ(text("SELECT mode FROM deferred_queries"), "sideways");  // survives every replay
    const auto messages = log.messages();
    // The count is 1 because the row with the odd mode is not replayed. The message is searched
    // for in the list, so other messages may stand beside it.
    EXPECT_NE(std::find(messages.begin(), messages.end(), "replayed 1 parked prompts across 1 sources"), messages.end());
}

TEST_F(StorePrompts, TheParkedPromptsAreBoundedOldestFirst) {
    testing::LogCapture log;
    // Fills the table exactly to its limit. Rows 0 and 1 are dated earlier than the rest, which
    // all share one time, so the dropping has to go by age first and then choose among equals.
    write([&](DatabaseConnection& db) {
        for (int row = 0; row < SQLiteSessionStore::parkedQueryLimit; ++row) {
            db.execute("INSERT INTO deferred_queries (source_key, source_kind, session_key, mode, seq, text, "
                       "text_folded, deferred_at) VALUES ('claude:history', 'sharedHistory', 'claude:gone', 'append', "
                       "?, 't', 't', ?)",
                       {row, row < 2 ? at(-10) : at(0)});
        }
    });
    applyTo(historySource(), {}, Mode::append, 100, "nobody");  // nothing parked: no bound check needed
    EXPECT_EQ(parked(), SQLiteSessionStore::parkedQueryLimit);
    // Three more prompts make the table three too full. The two older rows go first, then row 2
    // from those of equal age, so the lowest sequence left is 3 and the new prompts are kept.
    applyTo(historySource(), {prompt(0, "a"), prompt(1, "b"), prompt(2, "c")}, Mode::append, 200, "nobody");
    EXPECT_EQ(parked(), SQLiteSessionStore::parkedQueryLimit);
    EXPECT_EQ(count("SELECT MIN(seq) FROM deferred_queries WHERE session_key = 'claude:gone'"), 3);
    const auto messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "dropped 3 parked prompts: nothing claimed them and the table was full"),
              messages.end());
}

TEST_F(StorePrompts, PagesArePlacedForSessionsWithRowsOnly) {
    QueryChunk pages = chunk(transcriptSource("s"), {{claudeKey("nobody"), {prompt(0, "parked")}}});
    pages.pages = {{claudeKey("s"), {PublishedArtifact{"https://a", "Published", at(1), false},
                                     PublishedArtifact{"https://a", "Opened later", at(2), true},
                                     PublishedArtifact{"https://b", "Opened", std::nullopt, true},
                                     PublishedArtifact{"https://b", "Published after", std::nullopt, false}}},
                   {claudeKey("nobody"), {PublishedArtifact{"https://c", "Dropped", std::nullopt, false}}}};
    store.apply(pages, localClaude);
    EXPECT_EQ(text("SELECT group_concat(url || '=' || title || '/' || opened, ' ') FROM "
                   "(SELECT * FROM session_artifacts ORDER BY url)"),
              "https://a=Published/0 https://b=Published after/0");
    // The two halves of the chunk differ for a session without a row: the prompt for "nobody" is
    // parked, while its page is dropped.
    EXPECT_EQ(parked(), 1);
    QueryChunk none = chunk(transcriptSource("s"), {}, Mode::append, 200);
    none.pages = {{claudeKey("s"), {}}};
    store.apply(none, localClaude);
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_artifacts"), 2);
    // An append with an empty page list leaves the stored pages; the same chunk as a replacement
    // clears them. It can reuse offset 200 because replacements are not held back by the cursor.
    none.mode = Mode::replaceAll;
    store.apply(none, localClaude);
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_artifacts"), 0);
}

// The full-text rows of a transaction's prompts are written at its end, so a prompt added and
// replaced, parked and replayed, or forgotten with its machine must leave the index exactly in
// step with the prompts.
// A pasted log of megabytes as one prompt: the store keeps a bounded start of it, search still
// finds words well past what is shown, and a listing carries only the first characters.
TEST_F(StorePrompts, AHugePromptIsKeptBoundedAndStillFound) {
    // "midwayterm" begins a little past 256 KiB and "beyondterm" more than 3 MiB further on. The
    // checks hold only while mostSearchedBytes falls between the two words, so a change to that
    // bound may call for other filler lengths.
    std::string huge = "deploy failed quuxnation\n" + std::string(256 * 1024, 'x') + " midwayterm ";
    huge += std::string(3 * 1024 * 1024, 'y') + " beyondterm";
    applyTo(transcriptSource("s"), {prompt(0, huge)}, Mode::replaceAll);

    // The cast to BLOB makes SQLite's length() count bytes, where for text it counts characters.
    // The prompt is plain ASCII, so no character can straddle the cut and the stored size can be
    // expected to equal the bound exactly.
    EXPECT_EQ(count("SELECT length(CAST(text AS BLOB)) FROM session_queries"),
              static_cast<std::int64_t>(PromptStoreTunables::mostTextBytes));
    EXPECT_LE(count("SELECT length(CAST(text_folded AS BLOB)) FROM session_queries"),
              static_cast<std::int64_t>(PromptStoreTunables::mostSearchedBytes));
    const auto matching = [&](const std::string& word) {
        return count("SELECT COUNT(*) FROM queries_fts WHERE queries_fts MATCH ?", {"\"" + word + "\""});
    };
    EXPECT_EQ(matching("quuxnation"), 1);
    EXPECT_EQ(matching("midwayterm"), 1) << "past what is shown, within what is searched";
    EXPECT_EQ(matching("beyondterm"), 0);

    const auto listed = store.session(claudeKey("s"));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->displayName, "deploy failed quuxnation");
    ASSERT_TRUE(listed->lastQuery);
    EXPECT_EQ(listed->lastQuery->size(), PromptStoreTunables::listedPromptCharacters);
}

// The full-text rows, and the counts of the prompts that hold each word.
TEST_F(StorePrompts, TheFullTextIndexStaysInStepWithThePromptsHoweverTheyChange) {
    // The double quotes make FTS5 take the word as a string and not as query syntax. It counts
    // matching rows, so a prompt saying the word twice adds one, just as it does in prompt_words.
    const auto matching = [&](const std::string& word) {
        return count("SELECT COUNT(*) FROM queries_fts WHERE queries_fts MATCH ?", {"\"" + word + "\""});
    };
    const auto wordCounts = [&] {
        std::map<std::string, std::int64_t> counts;
        read([&](DatabaseConnection& db) {
            db.forEachRow("SELECT word, prompts FROM prompt_words", {},
                          [&](const Row& row) { counts[*row.text(0)] = *row.int64(1); });
        });
        return counts;
    };
    const auto expectInStep = [&](const std::vector<std::pair<std::string, std::int64_t>>& expected) {
        // With rank 1 the FTS5 integrity check also compares the index with the content table it
        // describes; without it only the index's own structure is checked. A mismatch surfaces as
        // an SQL error.
        execute("INSERT INTO queries_fts (queries_fts, rank) VALUES ('integrity-check', 1)");
        const auto counts = wordCounts();
        for (const auto& [word, rows] : expected) {
            EXPECT_EQ(matching(word), rows) << word;
            // A word that no prompt holds any more may be missing from the table, so absence is
            // read as 0.
            EXPECT_EQ(counts.contains(word) ? counts.at(word) : 0, rows) << word;
        }
        // The empty word holds the number of all prompts stored.
        EXPECT_EQ(counts.at(""), count("SELECT COUNT(*) FROM session_queries"));
        // Rebuilds prompt_words from the stored prompts, so it must come after the counts kept
        // step by step have been read; the two are then compared.
        write([](DatabaseConnection& db) { SearchIndexWrites::recountPromptWords(db); });
        EXPECT_EQ(wordCounts(), counts) << "as counted afresh from the prompts";
    };
    // Within one batch: an append, then a replacement of the same session, then an append again.
    DiscoveryBatch batch;
    batch.sessions = {discovered("s")};
    // "alpha one" is added and removed within one transaction, before the index rows are written
    // at its end, so it must leave neither a match nor a count behind.
    batch.chunks = {chunk(transcriptSource("s"), {{claudeKey("s"), {prompt(0, "alpha one")}}}, Mode::append, 100),
                    chunk(transcriptSource("s"), {{claudeKey("s"), {prompt(0, "bravo two")}}}, Mode::replaceAll, 200),
                    chunk(transcriptSource("s"), {{claudeKey("s"), {prompt(1, "charlie three")}}}, Mode::append, 300)};
    store.apply(batch, localClaude, {}, std::nullopt);
    expectInStep({{"alpha", 0}, {"bravo", 1}, {"charlie", 1}});

    // A later transaction replaces indexed rows and appends to them.
    applyTo(transcriptSource("s"), {prompt(0, "delta four delta"), prompt(1, "delta five")}, Mode::replaceAll, 400);
    applyTo(transcriptSource("s"), {prompt(2, "echo six")}, Mode::append, 500);
    // "delta" stands three times in two prompts and counts 2. The words of the replaced prompts
    // fall back to 0.
    expectInStep({{"bravo", 0}, {"charlie", 0}, {"delta", 2}, {"echo", 1}});

    // Parked prompts replayed in the batch that brings their session, beside its own chunk.
    applyTo(transcriptSource("late"), {prompt(0, "foxtrot parked")}, Mode::append, 100, "late");
    DiscoveryBatch late;
    late.sessions = {discovered("late")};
    // Continues the source of the parked prompt, so its offset must go past 100. Both the replayed
    // prompt and this one have to reach the index in the same transaction.
    late.chunks = {chunk(transcriptSource("late"), {{claudeKey("late"), {prompt(1, "golf after")}}}, Mode::append, 200)};
    store.apply(late, localClaude, {}, std::nullopt);
    expectInStep({{"foxtrot", 1}, {"golf", 1}, {"delta", 2}});

    // A machine's sessions forgotten with their prompts.
    const auto machine = testing::machineID("00000000-0000-4000-8000-0000000000bb");
    const ProviderInstance remote{machine, ProviderID::claude};
    DiscoveryBatch far;
    far.sessions = {discovered("far", 0, machine)};
    // The source key has to begin with the machine's id and the batch has to be applied as the
    // remote instance, or the chunk would be refused and "hotel" would not be indexed at all.
    far.chunks = {chunk(QuerySource{machine.rawValue() + "/claude:transcript:far", ProviderID::claude,
                                    QuerySource::Kind::transcript, "/far.jsonl"},
                        {{claudeKey("far", machine), {prompt(0, "hotel far away")}}}, Mode::replaceAll)};
    store.apply(far, remote, {}, std::nullopt);
    expectInStep({{"hotel", 1}});
    store.forgetDerivedRows(machine);
    expectInStep({{"hotel", 0}, {"delta", 2}, {"golf", 1}});
}

// A transaction's prompts reach the full-text index in one statement, in ascending rowids, even
// when sessions' prompts were inserted out of their order and a session's in runs apart: FTS5
// starts a new segment whenever a rowid goes down.
TEST_F(StorePrompts, ATransactionsPromptsMakeOneSearchSegmentInWhateverOrderTheyWereInserted) {
    DiscoveryBatch batch;
    batch.sessions = {discovered("s"), discovered("t"), discovered("u")};
    // The chunks come as u, t, s and then u and t again, so neither the sessions' order nor each
    // session's run of prompts matches the order of insertion.
    batch.chunks = {chunk(transcriptSource("u"), {{claudeKey("u"), {prompt(0, "uniform one"), prompt(1, "uniform two")}}},
                          Mode::replaceAll, 100),
                    chunk(transcriptSource("t"), {{claudeKey("t"), {prompt(0, "tango one")}}}, Mode::replaceAll, 100),
                    chunk(transcriptSource("s"), {{claudeKey("s"), {prompt(0, "sierra one")}}}, Mode::append, 100),
                    chunk(transcriptSource("u"), {{claudeKey("u"), {prompt(2, "uniform three")}}}, Mode::append, 200),
                    chunk(transcriptSource("t"), {{claudeKey("t"), {prompt(1, "tango two")}}}, Mode::append, 200)};
    // queries_fts_idx is a table FTS5 keeps for itself, with a segid for each segment it has
    // entries for; counting the distinct ones gives the number of segments without running a
    // search.
    const auto segments = [&] { return count("SELECT COUNT(DISTINCT segid) FROM queries_fts_idx"); };
    const auto before = segments();
    store.apply(batch, localClaude, {}, std::nullopt);
    EXPECT_EQ(segments(), before + 1);
    execute("INSERT INTO queries_fts (queries_fts, rank) VALUES ('integrity-check', 1)");
    for (const auto& [word, rows] : std::vector<std::pair<std::string, std::int64_t>>{
             {"uniform", 3}, {"tango", 2}, {"sierra", 1}, {"one", 3}, {"two", 2}, {"three", 1}}) {
        EXPECT_EQ(count("SELECT COUNT(*) FROM queries_fts WHERE queries_fts MATCH ?", {"\"" + word + "\""}), rows) << word;
    }
    EXPECT_EQ(prompts("u"), (std::vector<std::string>{"0:uniform one", "1:uniform two", "2:uniform three"}));
}

// The one- and two-character sequences of the prompts stored, ASCII or not, each once.
TEST_F(StorePrompts, TheCharacterSequencesAreThoseOfThePromptsStored) {
    applyTo(transcriptSource("s"), {prompt(0, "Ab"), prompt(1, "日本")}, Mode::replaceAll, 100);
    applyTo(transcriptSource("s"), {prompt(2, "b c")}, Mode::append, 200);
    std::set<std::string> grams;
    read([&](DatabaseConnection& db) {
        db.forEachRow("SELECT gram FROM query_grams", {}, [&](const Row& row) { grams.insert(*row.text(0)); });
    });
    // "Ab" is folded first and gives a, b and ab; "日本" gives 日, 本 and 日本; "b c" gives b, the
    // space, c, "b " and " c". That is 3 + 3 + 5 = 11 with b met twice, hence ten. Sequences do
    // not run across prompts, so there is no "b日".
    EXPECT_EQ(grams, (std::set<std::string>{"a", "b", "ab", "日", "本", "日本", " ", "c", "b ", " c"}));
}

// A write of many sessions has their prompts made ready on several threads: each session still
// gets its own prompts, and the search tables hold what the prompts stored give.
TEST_F(StorePrompts, AWriteOfManySessionsPlacesEachSessionsOwnPrompts) {
    // Taken from the tunable so that the batch stays above the threshold if that changes. The
    // checks below name session42, so the tunable must be at least 15: 3 * 14 would end the ids at
    // 41.
    constexpr int sessionCount = 3 * static_cast<int>(PromptStoreTunables::preparedInParallelFrom);
    DiscoveryBatch batch;
    const auto id = [](int number) { return "many-" + std::to_string(number); };
    // Each text names its own session and turn, so a prompt placed in the wrong session shows up
    // at once. Every third session gets Japanese characters and the others an accented letter, so
    // no text is pure ASCII.
    const auto text = [](int number, int turn) {
        return "turn " + std::to_string(turn) + " of session" + std::to_string(number) + (number % 3 ? " é" : " 日本");
    };
    for (int number = 0; number < sessionCount; ++number) {
        batch.sessions.push_back(discovered(id(number)));
        batch.chunks.push_back(chunk(transcriptSource(id(number)),
                                     {{claudeKey(id(number)), {prompt(0, text(number, 0)), prompt(1, text(number, 1))}}},
                                     Mode::replaceAll));
    }
    // One chunk holding several sessions' prompts.
    std::unordered_map<SessionKey, std::vector<UserQuery>> shared;
    // Gives sessions 0 to 4 a third prompt from a source other than the one that placed their
    // first two. It is the last chunk of the batch, so sequence 2 lands after 0 and 1.
    for (int number = 0; number < 5; ++number) shared[claudeKey(id(number))] = {prompt(2, text(number, 2))};
    batch.chunks.push_back(chunk(transcriptSource("shared"), std::move(shared), Mode::append));
    store.apply(batch, localClaude, {}, std::nullopt);

    std::set<std::string> expectedGrams;
    for (int number = 0; number < sessionCount; ++number) {
        std::vector<std::string> expected{"0:" + text(number, 0), "1:" + text(number, 1)};
        if (number < 5) expected.push_back("2:" + text(number, 2));
        EXPECT_EQ(prompts(id(number)), expected) << id(number);
        // substr(2) cuts off the "1:" or "2:" in front of the text, which works only while
        // sequence numbers have one digit.
        EXPECT_EQ(sessionColumn("last_query", id(number)), expected.back().substr(2)) << id(number);
        for (int turn = 0; turn < (number < 5 ? 3 : 2); ++turn) {
            // The sequences are expected from the folded text, as the store notes them after
            // folding; taking them from the raw text would add the capital É or any other letter
            // that folding changes.
            for (auto& gram : PromptNotes::grams(SearchText::fold(text(number, turn)))) expectedGrams.insert(gram);
        }
    }
    std::set<std::string> grams;
    std::map<std::string, std::int64_t> words;
    read([&](DatabaseConnection& db) {
        db.forEachRow("SELECT gram FROM query_grams", {}, [&](const Row& row) { grams.insert(*row.text(0)); });
        db.forEachRow("SELECT word, prompts FROM prompt_words", {},
                      [&](const Row& row) { words[*row.text(0)] = *row.int64(1); });
    });
    EXPECT_EQ(grams, expectedGrams);
    // Two prompts for every session and one more for each of the first five. By the same sum
    // session7 is in 2 prompts and session3, which got a shared one, in 3.
    EXPECT_EQ(words.at(""), 2 * sessionCount + 5);
    EXPECT_EQ(words.at("session7"), 2);
    EXPECT_EQ(words.at("session3"), 3);
    // Overwrites the table that was just read, so the counts made during the batch are kept in a
    // map beforehand and compared with the fresh ones.
    write([](DatabaseConnection& db) { SearchIndexWrites::recountPromptWords(db); });
    std::map<std::string, std::int64_t> recounted;
    read([&](DatabaseConnection& db) {
        db.forEachRow("SELECT word, prompts FROM prompt_words", {},
                      [&](const Row& row) { recounted[*row.text(0)] = *row.int64(1); });
    });
    EXPECT_EQ(recounted, words) << "as counted afresh from the prompts";
    EXPECT_EQ(count("SELECT COUNT(*) FROM queries_fts WHERE queries_fts MATCH '\"session42\"'"), 2);
}

}  // namespace
}  // namespace kestrow
