/*
 * Checks how the SQLite session store writes what discovery finds: which sessions of a batch it
 * accepts, how they are tied to projects, and how the cursor of a provider instance is kept. A
 * test builds a DiscoveryBatch and hands it to the store together with an instance, a map of
 * resolved projects by folder and an optional cursor. It then reads the tables with plain SQL or
 * asks the store for the cursor. The last test writes the same batches singly, together and
 * prepared ahead, in separate files, and compares text dumps of the outcome.
 */
#include "KestrowCore/Store/DatabaseError.h"
#include "tests/KestrowCore/Store/StoreTestSupport.h"
#include "tests/support/LogCapture.h"

#include <thread>

namespace kestrow {
namespace {

using testing::at;
using testing::claudeKey;
using testing::discovered;
using testing::localClaude;
using testing::machineID;

class StoreDiscovery : public testing::StoreTest {
protected:
    const MachineID machine = machineID("m1");
    // An instance is a machine and a provider together, so a session belongs to this one only if
    // both match.
    const ProviderInstance remote{machine, ProviderID::claude};

    std::string allRows() {
        // The whole table in key order as one string, so two states compare with a single
        // equality. COALESCE is needed because joining text with NULL gives NULL in SQL, and
        // group_concat would then drop that row without a trace. An empty table gives NULL, which
        // becomes an empty string.
        return text("SELECT group_concat(row, ' | ') FROM (SELECT session_key || ' ' || COALESCE(cwd, '-') || ' ' || "
                    "availability || ' ' || COALESCE(project_id, '-') || ' ' || COALESCE(first_query, '-') AS row "
                    "FROM sessions ORDER BY session_key)")
            .value_or("");
    }
};

TEST_F(StoreDiscovery, SessionsOfAnotherInstanceAreRefusedAndTheRestIsWritten) {
    testing::LogCapture log;
    DiscoveryBatch batch;
    batch.sessions = {discovered("local"), discovered("remote", 0, machine)};
    // Here the machine matches and the provider does not, while "local" has it the other way
    // round. Either difference is enough for a refusal.
    auto codex = discovered("codex", 0, machine);
    codex.provider = ProviderID::codex;
    batch.sessions.push_back(codex);
    store.apply(batch, remote, {}, std::nullopt);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);
    EXPECT_EQ(text("SELECT machine FROM sessions"), "m1");
    // The vector is built with parentheses, so it holds two copies of the message, one for each
    // refused session. The refusals do not throw, and the one session that fits is still written.
    EXPECT_EQ(log.messages(), (std::vector<std::string>(
                                  2, "refused a session from claude@m1 whose key names another instance")));
}

TEST_F(StoreDiscovery, ABatchIsIdempotentAndStoresItsCursor) {
    ProjectRef project;
    project.path = "/work/a";
    auto slashed = discovered("a");
    slashed.workingDirectory = std::filesystem::path("/work/a/");
    DiscoveryBatch batch;
    batch.sessions = {slashed, discovered("b")};
    const IndexCursor cursor{at(10), bytesOf("{\"state\":1}")};
    store.apply(batch, localClaude, {{"/work/a", project}}, cursor);
    const auto once = allRows();
    // The clock moves between the two writes. The rows have to stay equal all the same, while
    // updated_at further down shows that the second apply did write the state row.
    clock->set(at(7200));
    store.apply(batch, localClaude, {{"/work/a", project}}, cursor);
    EXPECT_EQ(allRows(), once);
    // Two sessions give two search rows. A second apply that added rows instead of replacing them
    // would make it four.
    EXPECT_EQ(count("SELECT COUNT(*) FROM meta_fts"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 1);
    // The fields are key, folder, availability, project id and first query. The 1 is the id of the
    // stored project; session b has no entry in the project map and shows a dash there.
    EXPECT_NE(once.find("claude:a /work/a ok 1"), std::string::npos);  // matched without its slash
    EXPECT_NE(once.find("claude:b /work/b ok -"), std::string::npos);
    EXPECT_EQ(store.providerCursor(localClaude), cursor);
    EXPECT_EQ(text("SELECT updated_at FROM provider_state"), databaseDateText(at(7200)));
    // Cursors are kept per instance, so one written for this computer must not answer for the same
    // provider on m1.
    EXPECT_FALSE(store.providerCursor(remote));

    // Without a cursor the stored one stays; an empty batch still stores its cursor.
    store.apply(DiscoveryBatch{}, localClaude, {}, std::nullopt);
    EXPECT_EQ(store.providerCursor(localClaude), cursor);
    store.apply(DiscoveryBatch{}, remote, {}, IndexCursor{at(1), std::nullopt});
    EXPECT_EQ(store.providerCursor(remote), (IndexCursor{at(1), std::nullopt}));
    // The cursor is stored as a blob that the store decodes when asked. One that does not decode
    // reads as no cursor at all, not as an error.
    execute("UPDATE provider_state SET cursor = CAST('not json' AS BLOB)");
    EXPECT_FALSE(store.providerCursor(localClaude));
}

TEST_F(StoreDiscovery, ABatchWritesTheProjectsMissingFlagButNotTheSessionsAvailability) {
    ProjectRef gone;
    gone.path = "/work/a";
    gone.isMissing = true;
    gone.machine = machineID("elsewhere");  // the instance's machine wins
    store.apply(DiscoveryBatch{{discovered("a")}, false, {}, {}, {}}, localClaude, {{"/work/a", gone}}, std::nullopt);
    // SQL joins the two columns here: an empty machine followed by missing = 1 gives "1". Had
    // "elsewhere" been stored, the text would begin with it.
    EXPECT_EQ(text("SELECT machine || missing FROM projects"), "1");
    // A missing folder leaves the session as discovery reported it when it comes in with a batch.
    // The mark on sessions is made by applyProjects, which the next test drives.
    EXPECT_EQ(text("SELECT availability FROM sessions"), "ok");
}

TEST_F(StoreDiscovery, ResolvedProjectsOfAMachineMarkItsSessionsFolders) {
    // The three sessions get the same working directory, so only their machine and their
    // availability set them apart.
    auto inFolder = discovered("in", 0, machine);
    auto deleted = discovered("deleted", 0, machine);
    deleted.workingDirectory = inFolder.workingDirectory;
    deleted.availability = SessionAvailability::transcriptDeleted;
    auto here = discovered("here");
    here.workingDirectory = inFolder.workingDirectory;
    store.apply(DiscoveryBatch{{inFolder, deleted}, false, {}, {}, {}}, remote, {}, std::nullopt);
    store.apply(DiscoveryBatch{{here}, false, {}, {}, {}}, localClaude, {}, std::nullopt);

    ProjectRef folder;
    folder.path = "/work/in";
    folder.isMissing = true;
    // No batch is involved: the sessions already stored for this machine are looked up by folder,
    // given the project's id and marked.
    store.applyProjects({{"/work/in", folder}}, machine);
    const auto availability = [&](const SessionKey& key) {
        return text("SELECT availability || ' ' || COALESCE(project_id, '-') FROM sessions WHERE session_key = ?",
                    {key.rawValue()});
    };
    // A deleted transcript outranks a missing folder, though that session still gets its project
    // id. The local session has the same path but belongs to another machine, so it keeps neither
    // mark nor project.
    EXPECT_EQ(availability(inFolder.key), "folder_missing 1");
    EXPECT_EQ(availability(deleted.key), "transcript_deleted 1");
    EXPECT_EQ(availability(here.key), "ok -");
    // The mark works both ways: once the folder is there again, folder_missing turns back into ok
    // and the project id stays.
    folder.isMissing = false;
    store.applyProjects({{"/work/in", folder}}, machine);
    EXPECT_EQ(availability(inFolder.key), "ok 1");
    EXPECT_EQ(text("SELECT machine FROM projects"), "m1");
    store.applyProjects({}, machine);  // nothing to do
}

TEST_F(StoreDiscovery, AFailingBatchLeavesNothingOfItselfBehind) {
    const IndexCursor first{at(1), std::nullopt};
    store.apply(DiscoveryBatch{{discovered("a")}, false, {}, {}, {}}, localClaude, {}, first);
    DiscoveryBatch failing;
    failing.sessions = {discovered("b")};
    failing.chunks = {testing::chunk(testing::transcriptSource("b"), {{claudeKey("b"), {testing::prompt(0, "p")}}})};
    // RAISE(ABORT) undoes only the statement that fired the trigger. Whatever the batch wrote
    // before it stays in the open transaction, so the counts below hold only if the store rolls
    // the whole batch back.
    execute("CREATE TRIGGER refuse BEFORE INSERT ON ingest_sources BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_THROW(store.apply(failing, localClaude, {}, IndexCursor{at(2), std::nullopt}), DatabaseError);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_queries"), 0);
    // The cursor must go back with the rows. One kept from the failed batch would vouch for
    // session b, which is not stored.
    EXPECT_EQ(store.providerCursor(localClaude), first);
}

// Batches written together, in one transaction, leave what they leave written one after
// another: a prompt parked by the first is placed by the second, a replacement replaces, the
// search finds what is there, the last cursor stands. A failure leaves nothing of either.
TEST_F(StoreDiscovery, BatchesWrittenTogetherLeaveWhatTheyLeaveOneAfterAnother) {
    using testing::chunk;
    using testing::prompt;
    using testing::transcriptSource;
    DiscoveryBatch first;
    first.sessions = {discovered("a")};
    first.chunks = {chunk(transcriptSource("a"), {{claudeKey("a"), {prompt(0, "alpha one"), prompt(1, "alpha two")}}}),
                    chunk(transcriptSource("b"), {{claudeKey("b"), {prompt(0, "bravo parked")}}})};
    DiscoveryBatch second;
    second.sessions = {discovered("b")};
    // The replacement gives session a a single prompt, so "alpha one" and "alpha two" both go. The
    // word "one" then occurs nowhere, and "alpha" counts 1 where the first batch alone had made it
    // 2.
    second.chunks = {chunk(transcriptSource("a"), {{claudeKey("a"), {prompt(0, "alpha again")}}},
                           QueryChunk::Mode::replaceAll, 200)};
    const std::vector<ResolvedBatch> batches{{first, {}, IndexCursor{at(1), std::nullopt}},
                                             {second, {}, IndexCursor{at(2), std::nullopt}}};
    // Puts the prompts, the search hits, the word counts and two table totals into one text, so
    // the index and the counts are compared along with the rows they come from. Prompts are listed
    // by session key and seq, not by row id, which need not agree between files. A word without a
    // row in prompt_words counts as 0.
    const auto dump = [](KestrowDatabase& database) {
        return database.writer()->read([](DatabaseConnection& db) {
            std::string rows;
            db.forEachRow("SELECT s.session_key, q.seq, q.text FROM session_queries q JOIN sessions s ON s.id = q.session_id "
                          "ORDER BY 1, 2",
                          {}, [&](const Row& row) {
                              rows += *row.text(0) + " " + std::to_string(*row.int64(1)) + " " + *row.text(2) + "\n";
                          });
            for (const char* word : {"alpha", "bravo", "again", "one"}) {
                rows += std::string(word) + ": " +
                        std::to_string(*db.fetchInt64("SELECT COUNT(*) FROM queries_fts WHERE queries_fts MATCH ?", {word})) +
                        " prompts, counted " +
                        std::to_string(db.fetchInt64("SELECT prompts FROM prompt_words WHERE word = ?", {word}).value_or(0)) +
                        "\n";
            }
            rows += "parked " + std::to_string(*db.fetchInt64("SELECT COUNT(*) FROM deferred_queries")) + "\n";
            rows += "listed " + std::to_string(*db.fetchInt64("SELECT COUNT(*) FROM meta_fts")) + "\n";
            return rows;
        });
    };
    for (const auto& each : batches) store.apply(each.batch, localClaude, each.projects, each.cursor);
    KestrowDatabase togetherDatabase = KestrowDatabase::open(folder / "together.sqlite");
    SQLiteSessionStore together{togetherDatabase, clock};
    together.apply(batches, localClaude);
    EXPECT_EQ(dump(togetherDatabase), dump(database));
    EXPECT_EQ(dump(database), "claude:a 0 alpha again\nclaude:b 0 bravo parked\nalpha: 1 prompts, counted 1\n"
                              "bravo: 1 prompts, counted 1\nagain: 1 prompts, counted 1\none: 0 prompts, counted 0\n"
                              "parked 0\nlisted 2\n");
    EXPECT_EQ(together.providerCursor(localClaude), (IndexCursor{at(2), std::nullopt}));

    // Prepared ahead on the thread that read them, copied after that (a copy holds nothing
    // prepared), or written a second time once the first write took what was prepared: the same.
    std::vector<ResolvedBatch> prepared = batches;
    // The thread is joined at once, so nothing runs side by side; what matters is that preparing
    // and writing happen on different threads. The batches are prepared by one store and written
    // below by others, so the preparation must not depend on a particular file.
    std::thread([&] {
        for (auto& each : prepared) together.prepare(each.batch);
    }).join();
    const std::vector<ResolvedBatch> copied = prepared;
    int written = 0;
    // The list holds pointers because copying a batch would lose its preparation. as_const gives
    // the three the same pointer type. The first and the third are the same vector, so the third
    // pass meets batches whose preparation the first has already used up.
    for (const std::vector<ResolvedBatch>* each : {&std::as_const(prepared), &copied, &std::as_const(prepared)}) {
        const auto name = "prepared-" + std::to_string(++written) + ".sqlite";
        KestrowDatabase preparedDatabase = KestrowDatabase::open(folder / name);
        SQLiteSessionStore{preparedDatabase, clock}.apply(*each, localClaude);
        EXPECT_EQ(dump(preparedDatabase), dump(database)) << name;
    }

    KestrowDatabase failingDatabase = KestrowDatabase::open(folder / "failing.sqlite");
    SQLiteSessionStore failing{failingDatabase, clock};
    // claude:b belongs to the second batch. A count of 0 below therefore shows that session a of
    // the first batch was taken back as well, and no cursor remains of either.
    failingDatabase.writer()->write([](DatabaseConnection& db) {
        db.execute("CREATE TRIGGER refuse BEFORE INSERT ON sessions WHEN new.session_key = 'claude:b' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    });
    EXPECT_THROW(failing.apply(batches, localClaude), DatabaseError);
    EXPECT_EQ(failingDatabase.writer()->read([](DatabaseConnection& db) { return *db.fetchInt64("SELECT COUNT(*) FROM sessions"); }), 0);
    EXPECT_FALSE(failing.providerCursor(localClaude));
}

}  // namespace
}  // namespace kestrow
