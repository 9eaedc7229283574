// What indexing leaves in the store, row for row: a small home of the indexer benchmark's shape
// and the agents' real files, indexed from an empty database, dumped and compared with the dump
// kept in tests/fixtures/indexed-store. The kept dump was made before the readers and the store's
// writes were made fast; it changes only when what indexing stores is meant to change (set
// KESTROW_WRITE_STORE_DUMP=1 to write it again, and read the difference).
#include "KestrowBase/ContinuousClock.h"
#include "KestrowCore/Indexing/Indexer.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowProviders/InstalledProviders.h"
#include "tests/support/FakeCommandRunner.h"
#include "tests/support/ManualWallClock.h"
#include "tests/support/TempDir.h"
#include "tests/support/TranscriptCorpus.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// A namespace of its own: the test files are compiled in batches, where helpers' names meet.
namespace kestrow::testing::indexedstore {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int sessionsPerAgent = 6;
constexpr int projectCount = 3;
const corpus::Shape shape{.turns = 8, .answerLength = 600};

std::string contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Every file's modification time set, so that the watermarks and the dates taken from files are
// the same at every run.
void setModified(const fs::path& file, int minute) {
    const timespec time{.tv_sec = 1'735'689'600 + minute * 60, .tv_nsec = 0};  // from 2025-01-01
    const timespec times[2] = {time, time};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// The benchmark's layout in small, with the real Claude Code transcripts and Codex rollout
// beside it, their folders moved under the home.
void makeHome(const fs::path& home) {
    int minute = 0;
    for (int number = 0; number < sessionsPerAgent; ++number) {
        const fs::path project = home / "work" / ("project-" + std::to_string(number % projectCount));
        fs::create_directories(project);
        const fs::path claude = corpus::claudeTranscriptPath(home, number, projectCount);
        fs::create_directories(claude.parent_path());
        corpus::writeClaudeTranscript(claude, corpus::uuidOf(1, number), project, number * 7, shape);
        setModified(claude, ++minute);
        const fs::path codex = corpus::codexRolloutPath(home, number);
        fs::create_directories(codex.parent_path());
        corpus::writeCodexRollout(codex, corpus::uuidOf(2, number), project, number * 11, shape);
        setModified(codex, ++minute);
    }
    const fs::path real = fixturesDirectory() / "real";
    const auto moved = [&](const fs::path& fixture) { return replacedAll(contentsOf(fixture), "/tmp/agx", (home / "agx").string()); };
    fs::create_directories(home / "agx" / "proj");
    fs::create_directories(home / "agx" / "proj2");
    const std::pair<const char*, const char*> claudeFiles[] = {
        {"cleared-session.jsonl", "a1592687-a4d9-49d2-985c-287847a197d9.jsonl"},
        {"renamed-session.jsonl", "a97b2538-10a1-4107-81e8-b19aa356558e.jsonl"},
    };
    for (const auto& [fixture, name] : claudeFiles) {
        const fs::path file = home / ".claude" / "projects" / "-agx-proj" / name;
        writeText(file, moved(real / "claude-2.1.353" / fixture));
        setModified(file, ++minute);
    }
    const std::string rollout = "rollout-2026-12-19T05-10-37-01a28cb5-70ed-7b30-bc90-b11084f91da5.jsonl";
    const fs::path rolloutFile = home / ".codex" / "sessions" / "2026" / "12" / "19" / rollout;
    writeText(rolloutFile, moved(real / "codex-0.177.3" / rollout));
    setModified(rolloutFile, ++minute);
    writeText(home / ".codex" / "session_index.jsonl", contentsOf(real / "codex-0.177.3" / "session_index.jsonl"));
    setModified(home / ".codex" / "session_index.jsonl", ++minute);
}

std::string cellText(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
        return "NULL";
    case SQLITE_BLOB: {
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
        std::string hex = "x'";
        for (int index = 0; index < sqlite3_column_bytes(statement, column); ++index) {
            static constexpr char digits[] = "0123456789abcdef";
            hex += digits[bytes[index] >> 4];
            hex += digits[bytes[index] & 15];
        }
        return hex + "'";
    }
    default:
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                           static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
}

// The rows of what indexing stores, a line each. The cursors are left out: they hold the files'
// inodes, which differ at every run.
std::string dumpOf(const fs::path& database, const fs::path& home) {
    sqlite3* connection = nullptr;
    EXPECT_EQ(sqlite3_open_v2(database.c_str(), &connection, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // The home's own path (wherever the clone's temporary folder is) is in the session metadata's
    // search rows: its terms are counted over a copy of those rows with the home written "~", so
    // that they do not depend on where the test runs, and no term of the rows' own is left out.
    std::string quotedHome = "'";
    for (const char c : home.string()) quotedHome += c == '\'' ? std::string("''") : std::string(1, c);
    quotedHome += "'";
    const auto moved = [&](const char* column) { return "replace(" + std::string(column) + ", " + quotedHome + ", '~')"; };
    const std::string copy =
        "CREATE VIRTUAL TABLE temp.prompt_terms USING fts5vocab(main, queries_fts, 'row');"
        "CREATE VIRTUAL TABLE temp.meta_moved USING fts5(display_name, project_name, project_path, repo_name, branch, cwd, "
        "tokenize='unicode61 remove_diacritics 2');"
        "INSERT INTO temp.meta_moved(rowid, display_name, project_name, project_path, repo_name, branch, cwd) SELECT rowid, " +
        moved("display_name") + ", " + moved("project_name") + ", " + moved("project_path") + ", " + moved("repo_name") +
        ", " + moved("branch") + ", " + moved("cwd") + " FROM meta_fts;"
        "CREATE VIRTUAL TABLE temp.meta_terms USING fts5vocab(temp, meta_moved, 'row');";
    EXPECT_EQ(sqlite3_exec(connection, copy.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(connection);
    const std::string metaTerms = "SELECT * FROM temp.meta_terms ORDER BY term";
    const std::string queries[] = {
        "SELECT * FROM projects ORDER BY id",
        "SELECT * FROM sessions ORDER BY id",
        "SELECT * FROM session_queries ORDER BY id",
        "SELECT * FROM deferred_queries ORDER BY id",
        "SELECT * FROM session_artifacts ORDER BY session_id, url",
        "SELECT source_key, instance, kind, path FROM ingest_sources ORDER BY source_key",
        "SELECT instance FROM provider_state ORDER BY instance",
        "SELECT * FROM query_grams ORDER BY gram",
        "SELECT * FROM prompt_words ORDER BY word",
        "SELECT * FROM temp.prompt_terms ORDER BY term",
        "SELECT rowid, * FROM meta_fts ORDER BY rowid",
        metaTerms,
    };
    std::ostringstream dump;
    for (const std::string& query : queries) {
        dump << "# " << query << '\n';
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(connection, query.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(connection);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                dump << (column > 0 ? " | " : "") << cellText(statement, column);
            }
            dump << '\n';
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(connection);
    return replacedAll(dump.str(), home.string(), "~");
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(IndexedStoreEquivalence, IndexingAnEmptyDatabaseStoresWhatItAlwaysStored) {
    TempDir home{"indexed-store"};
    makeHome(home.path());
    const fs::path database = home / "kestrow.sqlite";
    const auto wallClock = std::make_shared<ManualWallClock>();
    auto store = std::make_shared<SQLiteSessionStore>(KestrowDatabase::open(database), wallClock);
    const auto files = std::make_shared<SystemFileSystem>();
    const auto watcher = std::make_shared<SystemFileWatcher>(50ms);
    ProviderContext context({{"HOME", home.path().string()}}, asFolderPath(home.path()), std::nullopt, files, watcher,
                            std::make_shared<::testing::NiceMock<FakeCommandRunner>>(),
                            std::make_shared<SystemProcessInspector>(), wallClock, ProcessDomain::thisComputer());
    const auto resolver = std::make_shared<ProjectResolver>(std::make_shared<SystemCommandRunner>(500ms), files,
                                                            GitCommands(std::nullopt, {}, {}));
    auto indexer = Indexer::makeForProviders(store, InstalledProviders::all(context, {}), watcher, files, resolver,
                                             std::make_shared<SystemProcessInspector>(),
                                             std::make_shared<ManualContinuousClock>());
    indexer->start();
    indexer->settle();
    indexer->stopAndSettle();

    const std::string dump = dumpOf(database, home.path());
    const fs::path kept = fixturesDirectory() / "indexed-store" / "dump.txt";
    if (std::getenv("KESTROW_WRITE_STORE_DUMP")) {
        writeText(kept, dump);
        GTEST_SKIP() << "wrote " << kept;
    }
    const auto expected = linesOf(contentsOf(kept));
    const auto actual = linesOf(dump);
    ASSERT_FALSE(expected.empty()) << "no kept dump at " << kept;
    for (std::size_t line = 0; line < std::min(expected.size(), actual.size()); ++line) {
        ASSERT_EQ(actual[line], expected[line]) << "first difference at line " << line + 1 << " of " << kept;
    }
    EXPECT_EQ(actual.size(), expected.size());
}

}  // namespace
}  // namespace kestrow::testing::indexedstore
