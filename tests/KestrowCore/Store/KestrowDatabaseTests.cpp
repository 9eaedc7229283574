/*
 * Checks the database file itself: the migrations that bring it to the current schema, the split
 * between derived tables, which may be emptied and filled again, and durable ones, which have to
 * survive, and the words shown when SQLite fails. A typical upgrade test opens a fresh file, fills
 * it, takes out by SQL what a migration added together with its record in kestrow_migrations, and
 * opens the file again so that the migration runs once more. The stages sit in scopes of their
 * own, so that the first database is closed before the second opens. The favourites tests do the
 * same through a fixture that makes the old file in SetUp and upgrades it on request.
 */
#include "KestrowBase/Text.h"
#include "KestrowCore/Store/DatabaseError.h"
#include "KestrowCore/Store/DatabasePool.h"
#include "KestrowCore/Store/DatabaseMigrator.h"
#include "KestrowCore/Store/KestrowDatabase.h"
#include "KestrowModel/KestrowError.h"
#include "tests/KestrowCore/Store/StoreTestSupport.h"
#include "tests/support/ManualWallClock.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>

namespace kestrow {
namespace {

using testing::ManualWallClock;
using testing::TempDir;

std::set<std::string> applied(const KestrowDatabase& database) {
    return database.writer()->read([](DatabaseConnection& db) { return DatabaseMigrator::appliedIdentifiers(db); });
}

// The table name is pasted into the statement as it stands, so callers may add a condition to it,
// as in "sessions WHERE listed_pinned = 1". Dereferencing the result is fine because COUNT(*)
// gives exactly one row that is never NULL.
std::int64_t rows(const KestrowDatabase& database, std::string_view table) {
    return database.writer()->read(
        [&](DatabaseConnection& db) { return *db.fetchInt64("SELECT COUNT(*) FROM " + std::string(table)); });
}

void execute(const KestrowDatabase& database, const std::string& script) {
    database.writer()->write([&](DatabaseConnection& db) { db.executeScript(script); });
}

// One row in every derived table and in every durable one.
void fillEveryTable(const KestrowDatabase& database) {
    // Parents come before the rows that refer to them, since foreign keys are enforced. Statements
    // without a column list depend on the number and order of the table's columns, so a column
    // added to such a table needs a value here too. The values are just enough for one row per
    // table, not what the store would derive: "hello" has more pairs than "he". The full-text row
    // is made last, from the stored prompt and under its id.
    execute(database, R"(
        INSERT INTO projects (id, path, name) VALUES (1, '/p', 'p');
        INSERT INTO sessions (id, session_key, provider, project_id, last_activity_at, origin, availability)
            VALUES (1, 'claude:a', 'claude', 1, '2024-01-01 00:00:00.000', 'interactive', 'ok');
        INSERT INTO ingest_sources VALUES ('s', 'claude', 'transcript', '/t', NULL, '2024-01-01 00:00:00.000');
        INSERT INTO session_queries (session_id, seq, text, text_folded) VALUES (1, 0, 'hello', 'hello');
        INSERT INTO meta_fts (rowid, display_name, project_name, project_path, repo_name, branch, cwd)
            VALUES (1, 'a', '', '', '', '', '');
        INSERT INTO provider_state VALUES ('claude', NULL, '2024-01-01 00:00:00.000');
        INSERT INTO deferred_queries (source_key, source_kind, session_key, mode, seq, text, text_folded, deferred_at)
            VALUES ('s', 'transcript', 'claude:b', 'append', 0, 'x', 'x', '2024-01-01 00:00:00.000');
        INSERT INTO session_artifacts (session_id, url, title) VALUES (1, 'https://page', 'Page');
        INSERT INTO session_user (session_key, user_name) VALUES ('claude:a', 'mine');
        INSERT INTO project_user (path) VALUES ('/p');
        INSERT INTO ui_state VALUES ('k', '1');
        INSERT INTO machines VALUES ('m', 'i', 'n', 'd', 'c', 1, NULL, 0);
        INSERT INTO user_projects (id, name, created_at) VALUES ('u', 'U', '2024-01-01 00:00:00.000');
        INSERT INTO user_project_folders (project_id, folder, included_at) VALUES ('u', '/p', '2024-01-01 00:00:00.000');
        INSERT INTO user_project_members (project_id, session_key, member, since)
            VALUES ('u', 'claude:a', 1, '2024-01-01 00:00:00.000');
        INSERT INTO remote_control_names VALUES ('', 'c', 'name', 0);
        INSERT INTO query_grams VALUES ('he');
        INSERT INTO prompt_words VALUES ('hello', 1);
        INSERT INTO queries_fts (rowid, text_folded) SELECT id, text_folded FROM session_queries;
    )");
}

// After `migration` rebuilt the derived tables of a file filled by fillEveryTable: they are
// empty, the durable ones kept, and the file's session is found again by discovery.
void expectRebuiltByAndFindTheSessionAgain(const KestrowDatabase& database, const std::string& migration) {
    // The counts have to come before the insert below, which gives sessions a row again. A derived
    // table that still held its row would mean that the migration was recorded without rebuilding.
    EXPECT_TRUE(applied(database).contains(migration));
    for (const auto table : KestrowDatabase::derivedTableNames()) EXPECT_EQ(rows(database, table), 0) << table;
    for (const auto table : KestrowDatabase::durableTableNames()) EXPECT_EQ(rows(database, table), 1) << table;
    // The new row has the key that the kept user rows name. The database itself then has to fill
    // in the pin or the memberships from them, which the callers check after this returns.
    execute(database, R"(
        INSERT INTO sessions (id, session_key, provider, last_activity_at, origin, availability)
            VALUES (1, 'claude:a', 'claude', '2024-01-01 00:00:00.000', 'interactive', 'ok');
    )");
}

TEST(StoreDatabase, AFreshFileRecordsEveryMigrationAndHasEveryTableEmpty) {
    TempDir folder;
    const auto database = KestrowDatabase::open(folder / "kestrow.sqlite");
    const auto identifiers = KestrowDatabase::migrator(SystemWallClock()).identifiers();
    // The list is in the order in which the migrations run, with derived and durable ones
    // interleaved: v2.durable comes after v5.derived, for instance. Each one's place in it also
    // shows as its rowid in the record of migrations.
    EXPECT_EQ(identifiers,
              (std::vector<std::string>{"v1.durable", "v1.derived", "v2.derived", "v3.derived", "v4.derived",
                                        "v5.derived", "v2.durable", "v6.derived", "v7.derived", "v3.durable",
                                        "v8.derived", "v4.durable", "v5.durable", "v9.derived", "v10.derived",
                                        "v11.derived", "v12.derived", "v6.durable", "v13.derived",
                                        "v14.derived", "v15.derived", "v16.derived", "v17.derived",
                                        "v18.derived", "v19.derived", "v20.derived", "v21.derived"}));
    EXPECT_EQ(applied(database), std::set<std::string>(identifiers.begin(), identifiers.end()));
    for (const auto table : KestrowDatabase::derivedTableNames()) EXPECT_EQ(rows(database, table), 0) << table;
    for (const auto table : KestrowDatabase::durableTableNames()) EXPECT_EQ(rows(database, table), 0) << table;
    // Asked apart from the two lists because fillEveryTable gives themes no row, while other tests
    // expect one row in each listed table.
    EXPECT_EQ(rows(database, "themes"), 0);
    // Enforcement of foreign keys is a setting of the connection in SQLite, not of the file, so it
    // has to be asked on the writer's own connection.
    database.writer()->write([](DatabaseConnection& db) { EXPECT_EQ(db.fetchInt64("PRAGMA foreign_keys"), 1); });
}

// A file's schema (each entry's type, name, table and SQL), version, record of migrations and
// every table's rows, read by bare SQLite.
std::vector<std::string> schemaAndContents(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    // Opened read-only and past KestrowDatabase, whose open would migrate the file and so change
    // what is being looked at.
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::vector<std::string> lines;
    // Turns each result row into one line: the prefix, then every column after a bar. The lines of
    // two files can then be compared as plain vectors, and a failing comparison shows which line
    // differs.
    const auto each = [&](const std::string& sql, const std::string& prefix) {
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string line = prefix;
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                // SQLite returns a null pointer for a NULL column, and a std::string must not be
                // built from that.
                const auto* text = sqlite3_column_text(statement, column);
                line += "|" + (text ? std::string(reinterpret_cast<const char*>(text)) : std::string("NULL"));
            }
            lines.push_back(std::move(line));
        }
        sqlite3_finalize(statement);
    };
    each("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name", "schema");
    each("PRAGMA user_version", "version");
    // The rowid shows the order in which the migrations were recorded, so two files with the same
    // set in another order would not compare equal.
    each("SELECT rowid, identifier FROM kestrow_migrations ORDER BY rowid", "migration");
    std::vector<std::string> tables;
    sqlite3_stmt* statement = nullptr;
    // The names are collected first and read from afterwards. The tables in which full-text search
    // keeps its own data are listed in sqlite_master like any other, so the contents of the
    // indexes are compared as well.
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    for (const auto& table : tables) each("SELECT * FROM \"" + table + "\"", "row " + table);
    sqlite3_close(db);
    return lines;
}

// An empty file is made at once; one that held anything is migrated step by step. Both end the same.
TEST(StoreDatabase, AnEmptyFileIsMadeAtTheSchemaTheMigrationsReachOneByOne) {
    TempDir folder;
    const auto fresh = folder / "fresh.sqlite";
    const auto stepped = folder / "stepped.sqlite";
    // The returned database is dropped at once, which closes the file before it is read below.
    KestrowDatabase::open(fresh);
    {
        DatabasePool pool(stepped.string());
        // One table is enough for the file to count as used, so the open below takes the steps one
        // by one. The table is dropped afterwards, or it would show up as a difference.
        pool.write([](DatabaseConnection& db) { db.execute("CREATE TABLE placeholder (id INTEGER PRIMARY KEY)"); });
    }
    {
        const auto database = KestrowDatabase::open(stepped);
        execute(database, "DROP TABLE placeholder");
    }
    const auto made = schemaAndContents(fresh);
    // Two readings that both failed would be equal too, so a known line is looked for first. 25 is
    // the place of v19.derived in the list of migrations.
    EXPECT_NE(std::find(made.begin(), made.end(), "migration|25|v19.derived"), made.end());
    EXPECT_TRUE(std::any_of(made.begin(), made.end(), [](const std::string& line) {
        return line.starts_with("schema|trigger|sessions_collapse_after_insert|sessions|");
    }));
    EXPECT_EQ(made, schemaAndContents(stepped));
}

TEST(StoreDatabase, UpgradeRunsOnlyTheMissingMigrationsAndKeepsDurableRows) {
    TempDir folder;
    const auto path = folder / "kestrow.sqlite";
    {
        const auto database = KestrowDatabase::open(path);
        fillEveryTable(database);
    }
    {
        // Everything recorded: nothing runs, nothing is lost.
        const auto database = KestrowDatabase::open(path);
        for (const auto table : KestrowDatabase::derivedTableNames()) EXPECT_EQ(rows(database, table), 1) << table;
        // A file written by a release that stopped at "v5.durable".
        execute(database, "DELETE FROM kestrow_migrations WHERE identifier IN ('v9.derived', 'v10.derived', 'v11.derived')");
    }
    // Three records are missing now, and they are derived migrations. Running them again empties
    // the derived tables, while the durable rows stay at one each.
    const auto database = KestrowDatabase::open(path);
    // The full list has 27 migrations: the 24 still recorded and the three that have just run
    // again.
    EXPECT_EQ(applied(database).size(), 27u);
    for (const auto table : KestrowDatabase::derivedTableNames()) EXPECT_EQ(rows(database, table), 0) << table;
    for (const auto table : KestrowDatabase::durableTableNames()) EXPECT_EQ(rows(database, table), 1) << table;
}

// A file from before sessions kept the pin they are listed by: its derived tables are made again
// with it, and a session found again takes its pin from the user state that was kept.
TEST(StoreDatabase, AFileWithoutTheKeptPinIsRebuiltWithIt) {
    TempDir folder;
    const auto path = folder / "kestrow.sqlite";
    {
        const auto database = KestrowDatabase::open(path);
        fillEveryTable(database);
        // The triggers and the index have to go before the column, because SQLite refuses to drop
        // a column that either of them still uses. From then on the pin is held by session_user
        // alone, which the rebuild keeps.
        execute(database, R"(
            UPDATE session_user SET pinned = 1;
            DROP TRIGGER sessions_pin_after_insert;
            DROP TRIGGER sessions_pin_after_update;
            DROP TRIGGER session_user_pin_after_insert;
            DROP TRIGGER session_user_pin_after_update;
            DROP TRIGGER session_user_pin_after_delete;
            DROP INDEX sessions_listed_on_pin_and_activity;
            ALTER TABLE sessions DROP COLUMN listed_pinned;
            DELETE FROM kestrow_migrations WHERE identifier = 'v13.derived';
        )");
    }
    const auto database = KestrowDatabase::open(path);
    expectRebuiltByAndFindTheSessionAgain(database, "v13.derived");
    // The insert in the helper named no pin, so a 1 here can only come from session_user.
    EXPECT_EQ(rows(database, "sessions WHERE listed_pinned = 1"), 1);
}

// A file from before every session kept its memberships (threads alone kept theirs, in
// thread_user_projects, through triggers named for the thread state): the rebuild replaces the
// column and those triggers, and a session found again takes the memberships that were kept.
TEST(StoreDatabase, AFileWithOnlyThreadMembershipsIsRebuiltWithEverySessionsMemberships) {
    TempDir folder;
    const auto path = folder / "kestrow.sqlite";
    {
        const auto database = KestrowDatabase::open(path);
        fillEveryTable(database);
        std::string oldTriggers;
        // Puts the older trigger in place of the current one for each of the three events.
        for (const std::string event : {"insert", "update", "delete"}) {
            // A delete trigger sees only the old row. For an insert or update the new row names
            // the session whose column is reset.
            const std::string row = event == "delete" ? "old" : "new";
            oldTriggers += "DROP TRIGGER user_project_members_memberships_after_" + event +
                           ";\nCREATE TRIGGER user_project_members_thread_state_after_" + event + " AFTER " + event +
                           " ON user_project_members BEGIN UPDATE sessions SET thread_user_projects = NULL "
                           "WHERE session_key = " + row + ".session_key; END;\n";
        }
        // The rename comes before the triggers are made, because they write thread_user_projects,
        // a name the table does not have until then.
        execute(database, "DROP INDEX sessions_with_memberships;\n"
                          "ALTER TABLE sessions RENAME COLUMN memberships TO thread_user_projects;\n" +
                              oldTriggers + "DELETE FROM kestrow_migrations WHERE identifier = 'v14.derived';");
    }
    const auto database = KestrowDatabase::open(path);
    expectRebuiltByAndFindTheSessionAgain(database, "v14.derived");
    // A membership is kept as its date, the separator char(30) and the project's id, here 'u'. The
    // table's own row from the rebuild held none of this; it comes from user_project_members.
    EXPECT_EQ(rows(database, "sessions WHERE memberships = '2024-01-01 00:00:00.000' || char(30) || 'u'"), 1);
    // Switching the membership off has to reach the session through the new update trigger. NULL
    // stands for no membership.
    execute(database, "UPDATE user_project_members SET member = 0");
    EXPECT_EQ(rows(database, "sessions WHERE memberships IS NULL"), 1);
}

// A file from before each prompt index gets it in place, its derived rows kept: the file the
// release before it wrote, which lacks the index and the record of its migration alone.
TEST(StoreDatabase, AFileWithoutThePromptTimeIndexGetsItAndKeepsItsRows) {
    // Both indexes are taken through the same steps, each on a file of its own, so one case cannot
    // lean on what the other left behind.
    const struct {
        std::string index;
        std::string migration;
    } cases[] = {{"session_queries_on_time", "v16.derived"}, {"session_queries_on_session_time", "v17.derived"}};
    for (const auto& missing : cases) {
        TempDir folder;
        const auto path = folder / "kestrow.sqlite";
        {
            const auto database = KestrowDatabase::open(path);
            fillEveryTable(database);
            execute(database, "DROP INDEX " + missing.index + ";\n"
                              "DELETE FROM kestrow_migrations WHERE identifier = '" + missing.migration + "';");
            // Makes sure the index is really gone while the file is still open, so that the 1
            // found after reopening is the migration's work.
            EXPECT_EQ(rows(database, "sqlite_master WHERE type = 'index' AND name = '" + missing.index + "'"), 0);
        }
        const auto database = KestrowDatabase::open(path);
        EXPECT_TRUE(applied(database).contains(missing.migration)) << missing.index;
        EXPECT_EQ(rows(database, "sqlite_master WHERE type = 'index' AND name = '" + missing.index + "'"), 1)
            << missing.index;
        // This sets these two apart from the migrations that rebuild: the derived tables hold one
        // row each, not none.
        for (const auto table : KestrowDatabase::derivedTableNames()) {
            EXPECT_EQ(rows(database, table), 1) << missing.index << " " << table;
        }
    }
}

// A file from before the words' counts gets them from the prompts it keeps.
TEST(StoreDatabase, AFileWithoutTheWordCountsCountsItsPrompts) {
    TempDir folder;
    const auto path = folder / "kestrow.sqlite";
    {
        const auto database = KestrowDatabase::open(path);
        fillEveryTable(database);
        // The added prompt holds "hello" twice and in another case. The word table is dropped as a
        // whole, so the row that fillEveryTable put there cannot be mistaken for a count made by
        // the migration.
        execute(database, R"(
            INSERT INTO session_queries (session_id, seq, text, text_folded) VALUES (1, 1, 'Hello, hello world', 'hello, hello world');
            DROP TABLE prompt_words;
            DELETE FROM kestrow_migrations WHERE identifier = 'v18.derived';
        )");
    }
    const auto database = KestrowDatabase::open(path);
    EXPECT_TRUE(applied(database).contains("v18.derived"));
    EXPECT_EQ(rows(database, "session_queries"), 2);
    EXPECT_EQ(rows(database, "prompt_words"), 3);
    // A word is counted once per prompt, however often it occurs in it: "hello" is in both prompts
    // and gets 2, although it is written three times, and "world" gets 1. The table has three rows
    // in total, so no word is listed beyond those named here.
    EXPECT_EQ(rows(database, "prompt_words WHERE (word, prompts) IN (VALUES ('hello', 2), ('world', 1), ('', 2))"), 3);
}

// A file whose prompts were folded with their NULs: the full-text index ended such a text at its
// NUL. Its folded texts get a space there and their index rows are made again, so the words after
// the NUL are found; the prompts as stored stand.
TEST(StoreDatabase, AFileWhosePromptsKeptANulInTheirFoldedTextFindsTheWordsAfterIt) {
    TempDir folder;
    const auto path = folder / "kestrow.sqlite";
    // The double quotes make the argument a full-text phrase, so a space inside it belongs to what
    // is looked for and does not split it into separate terms.
    const auto found = [](const KestrowDatabase& database, const std::string& phrase) {
        return database.writer()->read([&](DatabaseConnection& db) {
            return *db.fetchInt64("SELECT COUNT(*) FROM queries_fts WHERE queries_fts MATCH ?", {"\"" + phrase + "\""});
        });
    };
    {
        const auto database = KestrowDatabase::open(path);
        fillEveryTable(database);
        // The texts are given as hex and cast, so that the script itself contains no NUL. Both the
        // stored and the folded text carry one, and so does the folded text of the parked prompt.
        execute(database, R"(
            INSERT INTO session_queries (session_id, seq, text, text_folded)
                VALUES (1, 1, CAST(X'4142432000444546474849' AS TEXT), CAST(X'6162632000646566676869' AS TEXT));
            INSERT INTO queries_fts (rowid, text_folded) SELECT id, text_folded FROM session_queries WHERE seq = 1;
            UPDATE deferred_queries SET text_folded = CAST(X'780079' AS TEXT);
            DELETE FROM kestrow_migrations WHERE identifier = 'v20.derived';
        )");
        // These two are asserted because the rest depends on them: if the file did not show the
        // limit of the index beforehand, finding the word after the upgrade would prove nothing.
        ASSERT_EQ(found(database, "abc"), 1);
        ASSERT_EQ(found(database, "ghi"), 0) << "the index ends a text at its NUL";
    }
    const auto database = KestrowDatabase::open(path);
    EXPECT_TRUE(applied(database).contains("v20.derived"));
    EXPECT_EQ(found(database, "ghi"), 1);
    // The two spaces are meant: one was in the text before, the other stands where the NUL was.
    EXPECT_EQ(found(database, "abc  def"), 1);
    EXPECT_EQ(found(database, "hello"), 1);
    EXPECT_EQ(rows(database, "session_queries WHERE instr(text_folded, char(0)) > 0"), 0);
    // Only the folded text is changed. The prompt itself keeps its bytes, the NUL included.
    EXPECT_EQ(rows(database, "session_queries WHERE text = CAST(X'4142432000444546474849' AS TEXT)"), 1);
    EXPECT_EQ(rows(database, "deferred_queries WHERE text_folded = 'x y'"), 1);
    // These are pairs around the spot: "c" with the space that was already there, and the new
    // space with "d". Neither was in the table before, which held "he" alone.
    EXPECT_EQ(rows(database, "query_grams WHERE gram IN ('c ', ' d')"), 2);
    // The words are not counted again by this migration, so the one row from fillEveryTable is
    // still the only one.
    EXPECT_EQ(rows(database, "prompt_words"), 1) << "a NUL and a space part words alike";
}

// A file whose prompts were folded character by character with their bidirectional controls
// dropped (or kept, earlier): what stood on both sides of one stayed apart, so a syllable the
// window draws from two jamo around a control could not be found. Each prompt folded from its
// shown text is folded again, with its index row, words and pairs; one folded from another text
// keeps its folded text.
TEST(StoreDatabase, AFileWhosePromptsWereFoldedAroundTheirBidirectionalControlsFindsWhatTheWindowShows) {
    TempDir folder;
    const auto path = folder / "kestrow.sqlite";
    const auto found = [](const KestrowDatabase& database, const std::string& phrase) {
        return database.writer()->read([&](DatabaseConnection& db) {
            return *db.fetchInt64("SELECT COUNT(*) FROM queries_fts WHERE queries_fts MATCH ?", {"\"" + phrase + "\""});
        });
    };
    // U+1100 and U+1161 are the two jamo that compose to 가, U+AC00, and U+202E between them is the
    // right-to-left override. While the control stands there, or the text is folded one character
    // at a time, the two never meet and stay separate.
    const std::string shown = "\u1100\u202E\u1161\uB098\uB2E4 x";  // drawn as 가나다 x
    const std::string dropped = "\u1100\u1161\uB098\uB2E4 x";
    // The same characters as in `shown`: with the control kept, folding had nothing to change in
    // this text.
    const std::string kept = "\u1100\u202E\u1161\uB098\uB2E4 x";
    {
        const auto database = KestrowDatabase::open(path);
        fillEveryTable(database);
        database.writer()->write([&](DatabaseConnection& db) {
            // The three prompts stand for the three cases: folded with the control dropped, folded
            // with it kept, and folded from a text other than the shown one. The third shows
            // "[pasted]" while its folded text says "pasted text", and so cannot be made again
            // from what is shown.
            db.execute("INSERT INTO session_queries (session_id, seq, text, text_folded) VALUES (1, 1, ?, ?), (1, 2, ?, ?), "
                       "(1, 3, ?, ?)",
                       {shown, dropped, "y " + shown, "y " + kept, "[pasted] " + shown, "pasted text " + dropped});
            db.execute("INSERT INTO queries_fts (rowid, text_folded) SELECT id, text_folded FROM session_queries WHERE seq > 0");
            db.execute("INSERT INTO prompt_words (word, prompts) VALUES (?, 1), (?, 1)", {"\u1100\u1161\uB098\uB2E4", "y"});
            db.execute("UPDATE deferred_queries SET text = ?, text_folded = ?", {shown, dropped});
            db.execute("DELETE FROM kestrow_migrations WHERE identifier = 'v21.derived'");
        });
        ASSERT_EQ(found(database, "\uAC00\uB098\uB2E4"), 0);
    }
    const auto database = KestrowDatabase::open(path);
    EXPECT_TRUE(applied(database).contains("v21.derived"));
    // The prompts with seq 1 and 2 are folded again and now hold the composed syllable. The third
    // contains the same letters but keeps its jamo, or this would be 3.
    EXPECT_EQ(found(database, "\uAC00\uB098\uB2E4"), 2);
    // Only the second prompt has "y" in front, so this shows that the text folded with its control
    // kept was converted too.
    EXPECT_EQ(found(database, "y \uAC00"), 1);
    EXPECT_EQ(found(database, "pasted text"), 1) << "folded from another text: kept";
    EXPECT_EQ(rows(database, "session_queries WHERE text = '" + shown + "'"), 1) << "the prompt as stored stands";
    EXPECT_EQ(rows(database, "deferred_queries WHERE text_folded = '\uAC00\uB098\uB2E4 x'"), 1);
    // The composed word is in both refolded prompts, hence 2. The row of the former spelling is
    // removed and not left behind with an empty count.
    EXPECT_EQ(rows(database, "prompt_words WHERE word = '\uAC00\uB098\uB2E4' AND prompts = 2"), 1);
    EXPECT_EQ(rows(database, "prompt_words WHERE word = '\u1100\u1161\uB098\uB2E4'"), 0);
    // The pairs are made from the new folded text, so the first one consists of two whole
    // syllables.
    EXPECT_EQ(rows(database, "query_grams WHERE gram = '\uAC00\uB098'"), 1);
}

// The prompts' index merges eight segments at a time: on a fresh file, on one from before the
// setting (its rows kept), and after a rebuild.
TEST(StoreDatabase, ThePromptIndexMergesEightSegmentsAtATime) {
    // FTS5 keeps its options in a table of its own beside the index, and this reads the setting
    // from there. Without a row the result is empty, which does not equal 8.
    const auto merging = [](const KestrowDatabase& database) {
        return database.writer()->read([](DatabaseConnection& db) {
            return db.fetchInt64("SELECT v FROM queries_fts_config WHERE k = 'automerge'");
        });
    };
    TempDir folder;
    const auto path = folder / "kestrow.sqlite";
    {
        const auto database = KestrowDatabase::open(path);
        EXPECT_EQ(merging(database), 8);
        fillEveryTable(database);
        // Taking the row out puts the index back to the state before the setting was made, so that
        // the migration has to write it again.
        execute(database, "DELETE FROM queries_fts_config WHERE k = 'automerge';\n"
                          "DELETE FROM kestrow_migrations WHERE identifier = 'v19.derived';");
    }
    const auto database = KestrowDatabase::open(path);
    EXPECT_EQ(merging(database), 8);
    for (const auto table : KestrowDatabase::derivedTableNames()) EXPECT_EQ(rows(database, table), 1) << table;
    // A rebuild empties the index's data and must still leave the setting in place.
    database.rebuildDerivedTables();
    EXPECT_EQ(merging(database), 8);
}

TEST(StoreDatabase, RebuildEmptiesDerivedTablesOnlyAndTheirSearchIndex) {
    TempDir folder;
    const auto database = KestrowDatabase::open(folder / "kestrow.sqlite");
    fillEveryTable(database);
    database.rebuildDerivedTables();
    for (const auto table : KestrowDatabase::derivedTableNames()) EXPECT_EQ(rows(database, table), 0) << table;
    for (const auto table : KestrowDatabase::durableTableNames()) EXPECT_EQ(rows(database, table), 1) << table;
    // Counting rows would not show whether the index still knows a word, so it is asked for the
    // word itself.
    EXPECT_EQ(database.writer()->read([](DatabaseConnection& db) {
        return *db.fetchInt64("SELECT COUNT(*) FROM queries_fts WHERE queries_fts MATCH '\"hello\"'");
    }),
              0);
}

TEST(StoreDatabase, DerivedTablesCascadeInStep) {
    TempDir folder;
    const auto database = KestrowDatabase::open(folder / "kestrow.sqlite");
    fillEveryTable(database);
    // A session outlives its project: the reference is set to NULL and the row stays.
    execute(database, "DELETE FROM projects");
    EXPECT_EQ(database.writer()->read([](DatabaseConnection& db) {
        return db.fetchInt64("SELECT project_id FROM sessions WHERE id = 1");
    }),
              std::nullopt);
    // The store removes a session's full-text rows before its prompts go by cascade.
    execute(database, "INSERT INTO queries_fts (queries_fts, rowid, text_folded) "
                      "SELECT 'delete', id, text_folded FROM session_queries");
    // Only now may the prompts go. The 'delete' form above needs each text exactly as it was
    // indexed and reads it from session_queries, which this statement empties by cascade.
    execute(database, "DELETE FROM sessions");
    EXPECT_EQ(rows(database, "session_queries"), 0);
    EXPECT_EQ(rows(database, "session_artifacts"), 0);
    // This command makes SQLite report an error if the index disagrees with the texts it was built
    // from. execute would then throw and fail the test.
    execute(database, "INSERT INTO queries_fts (queries_fts) VALUES ('integrity-check')");
    EXPECT_EQ(rows(database, "meta_fts"), 1);  // no trigger keeps it in step: the next refresh replaces it
    // One path can be stored only once per machine, and here both rows leave the machine at its
    // default.
    EXPECT_THROW(execute(database, "INSERT INTO projects (path, name) VALUES ('/q', 'q'), ('/q', 'again')"),
                 DatabaseError);
    // With different machines the same path is two projects. The refused statement was undone as a
    // whole, its first row included, so nothing is left to clash with.
    execute(database, "INSERT INTO projects (machine, path, name) VALUES ('', '/q', 'q'), ('m1', '/q', 'q')");
}

TEST(StoreDatabase, ProjectKeyFunctionIsPureTextWorkAndNullForAnythingElse) {
    const auto database = KestrowDatabase::inMemory();
    struct Case {
        DatabaseValue argument;
        std::optional<std::string> expected;
    };
    // The function takes any SQL value and answers NULL for what is no key, instead of raising an
    // error. A blob is read as text if it is valid UTF-8, so the bytes of "/a/" give "/a", while
    // 0xff 0xfe give NULL. In the machine's folder ".." takes back "srv", the double slash becomes
    // one and the last slash goes.
    const std::vector<Case> cases{
        {"/work/./app/", "/work/app"},
        {"/work/app/../web", "/work/web"},
        {Bytes{'/', 'a', '/'}, "/a"},
        // A machine's folder is made canonical as text; nothing on this computer is asked.
        {"a1b2c3d4e5f60718:/srv/../home/ana//web/", "a1b2c3d4e5f60718:/home/ana/web"},
        {"not a key", std::nullopt},
        {"Bad Machine:/x", std::nullopt},
        {nullptr, std::nullopt},
        {42, std::nullopt},
        {1.5, std::nullopt},
        {Bytes{0xff, 0xfe}, std::nullopt},
    };
    for (const auto& [argument, expected] : cases) {
        const auto result = database.writer()->read(
            [&](DatabaseConnection& db) { return db.fetchText("SELECT kestrow_project_key(?)", {argument}); });
        EXPECT_EQ(result, expected);
    }
}

TEST(StoreDatabase, AFileThatCannotBeOpenedThrowsAStoreError) {
    TempDir folder;
    try {
        // SQLite creates a missing file but not a missing folder, so this open has to fail.
        KestrowDatabase::open(folder / "missing-folder" / "kestrow.sqlite");
        FAIL() << "opened a file in a folder that does not exist";
    } catch (const KestrowError& error) {
        EXPECT_EQ(error.kind(), KestrowError::Kind::store);
    }
}

// What a failing database shows says what happened in words: no SQL, no SQLite message.
TEST(StoreDatabase, AFailingDatabaseIsToldInWordsWithoutSQL) {
    TempDir folder;
    // The file needs content, since SQLite takes an empty one for a new database. These bytes lack
    // the header that every database file starts with.
    const auto damaged = folder.write("kestrow.sqlite", std::string(8192, '\x5a'));
    try {
        KestrowDatabase::open(damaged);
        FAIL() << "opened a file that is no database";
    } catch (const KestrowError& error) {
        EXPECT_EQ(error.message(), "Moorwick couldn’t use its session database.");
        // The suggestion is the reason from the table below, written as a sentence of its own.
        EXPECT_EQ(error.recoverySuggestion(), "The database file is damaged.");
    }
    struct Case {
        int code;
        const char* reason;
    };
    // The write error is an extended code: it carries SQLITE_IOERR in its low byte and the detail
    // above it, so a comparison with the plain codes alone would miss it.
    const Case cases[] = {
        {SQLITE_CORRUPT, "the database file is damaged"},
        {SQLITE_FULL, "the disk is full"},
        {SQLITE_IOERR_WRITE, "the disk could not be read or written"},
        {SQLITE_READONLY, "the database file cannot be opened for writing"},
        {SQLITE_ERROR, "the database does not have the form this version of Moorwick uses; a newer version may have "
                       "written it"},
    };
    for (const Case& c : cases) {
        // The error is given a raw message and a statement, and neither may turn up in the reason
        // or in what is shown.
        const DatabaseError error(c.code, "no such column: s.id", "SELECT s.id FROM sessions s");
        EXPECT_EQ(error.reason(), c.reason) << c.code;
        EXPECT_EQ(shownReason(error), c.reason);
    }
    // An exception that does not come from the database is shown with its own text.
    EXPECT_EQ(shownReason(std::runtime_error("plain words")), "plain words");
}

// The favourites conversion runs on a file that an older release left at "v3.durable".
class StoreFavourites : public ::testing::Test {
protected:
    TempDir folder;
    // Members are initialised in the order of their declaration, so the path has to stay below the
    // folder it is made from.
    std::filesystem::path path = folder / "kestrow.sqlite";

    void SetUp() override {
        const auto database = KestrowDatabase::open(path);
        // The tables and the records have to go together. With the records alone removed, the
        // migrations would run against tables that already exist.
        execute(database, R"(
            DROP TABLE user_project_members;
            DROP TABLE user_project_folders;
            DROP TABLE user_projects;
            DROP TABLE remote_control_names;
            DELETE FROM kestrow_migrations
                WHERE identifier IN ('v4.durable', 'v5.durable', 'v9.derived', 'v10.derived', 'v11.derived');
        )");
    }

    // A favourite is a row in project_user, with its theme if it has one. The key is written as
    // given, so a test can also plant one that is no valid key.
    void favourite(const std::string& key, const std::optional<std::string>& theme = std::nullopt) {
        withOldFile([&](DatabaseConnection& db) {
            db.execute("INSERT INTO project_user (path, favorite, theme_id) VALUES (?, 1, ?)", {key, theme});
        });
    }
    void project(const std::string& machine, const std::string& path, const std::string& name) {
        withOldFile([&](DatabaseConnection& db) {
            db.execute("INSERT INTO projects (machine, path, name) VALUES (?, ?, ?)", {machine, path, name});
        });
    }
    // Uses a bare pool because KestrowDatabase::open would migrate the file before the old rows
    // are in it. The pool lives for one call only, so the file is closed again before upgrade()
    // opens it.
    void withOldFile(const std::function<void(DatabaseConnection&)>& body) {
        DatabasePool pool(path.string());
        pool.write(body);
    }

    struct Made {
        std::string name;
        std::string machine;
        std::string folder;
        std::optional<std::string> theme;
        bool operator==(const Made&) const = default;
    };
    std::vector<Made> upgrade() {
        // The projects are dated by the clock the database is opened with.
        const ManualWallClock clock(dateFromSecondsSince1970(1'700'000'000));
        // Kept in the fixture so that fromFavorites can read from it later. That method therefore
        // needs upgrade() to have run, as the optional is empty until then.
        database = KestrowDatabase::open(path, clock);
        return database->writer()->read([](DatabaseConnection& db) {
            std::vector<Made> made;
            db.forEachRow(
                "SELECT p.name, f.machine, f.folder, p.theme_id, f.included_at, p.id, p.created_at FROM user_projects p "
                "JOIN user_project_folders f ON f.project_id = p.id ORDER BY p.name",
                {}, [&](const Row& row) {
                    made.push_back({*row.text(0), *row.text(1), *row.text(2), row.text(3)});
                    // The folder counts as included from the start of 1970, unlike the project
                    // itself, which gets the time of the upgrade.
                    EXPECT_EQ(row.text(4), "1970-01-01 00:00:00.000");
                    // 36 characters is the length of a UUID written out with its hyphens. Equal to
                    // its own folded form, the id has no capital letters.
                    EXPECT_EQ(row.text(5)->size(), 36u);
                    EXPECT_EQ(*row.text(5), text::caseFolded(*row.text(5)));
                    // This is 1'700'000'000 seconds after the start of 1970, the time the clock
                    // was set to.
                    EXPECT_EQ(row.text(6), "2023-11-14 22:13:20.000");
                });
            return made;
        });
    }
    std::optional<std::string> fromFavorites() {
        return database->writer()->read([](DatabaseConnection& db) {
            return db.fetchText("SELECT json FROM ui_state WHERE key = 'projects.fromFavorites'");
        });
    }

    std::optional<KestrowDatabase> database;
};

TEST_F(StoreFavourites, FavouritesBecomeUniquelyNamedProjectsInPathOrder) {
    // Names are given out in the order of the paths. /a/app takes "app", /b/app then becomes "app
    // 2", and /c/App becomes "App 3": the comparison ignores case, but each name keeps its own
    // spelling.
    favourite("/a/app");
    favourite("/b/app", "dusk");
    favourite("/c/App");
    favourite("/d/site");
    favourite("/e/blank");
    // A folder on another machine is named by its last part too. The machine goes into its own
    // column, while the folder keeps the whole key, prefix included.
    favourite("a1b2c3d4e5f60718:/srv/api");
    // This is no key, so it makes no project and is not counted: seven favourites give six
    // projects and the count "6".
    favourite("no key at all");
    // The name of a stored project wins over the last part of the path, so /d/site becomes "Web".
    // A name made of blanks does not count, and /e/blank falls back to "blank".
    project("", "/d/site", "Web");
    project("", "/e/blank", "   ");

    // The rows come sorted by name as SQLite compares text by default, byte by byte. Capitals
    // therefore stand before small letters, and the list does not follow the path order in which
    // the names were given.
    EXPECT_EQ(upgrade(), (std::vector<Made>{
                             {"App 3", "", "/c/App", std::nullopt},
                             {"Web", "", "/d/site", std::nullopt},
                             {"api", "a1b2c3d4e5f60718", "a1b2c3d4e5f60718:/srv/api", std::nullopt},
                             {"app", "", "/a/app", std::nullopt},
                             {"app 2", "", "/b/app", "dusk"},
                             {"blank", "", "/e/blank", std::nullopt},
                         }));
    EXPECT_EQ(fromFavorites(), "6");
}

TEST_F(StoreFavourites, NoFavouritesWriteNoProjectsAndNoCount) {
    project("", "/d/site", "Web");
    EXPECT_TRUE(upgrade().empty());
    // With no favourites the entry is absent altogether, not stored as a count of zero. The
    // project alone, without a favourite for its path, is not converted.
    EXPECT_EQ(fromFavorites(), std::nullopt);
}

}  // namespace
}  // namespace kestrow
