/*
 * Builds sample store data and gives each test its own SQLite session store in a temp folder. The
 * free functions derive the key, the working folder, the transcript path and the source key from
 * one session id, so data made by different helpers fits together. The fixture shares one database
 * between the store and its raw SQL helpers, so a test can write through the store and check the
 * rows, or plant rows behind its back. Times count in seconds from one fixed noon, and the clock
 * starts an hour after it.
 */
#pragma once

#include "tests/support/ManualWallClock.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowModel/WallClock.h"
#include "tests/support/LocalProviders.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace kestrow::testing {

using FixedWallClock = ManualWallClock;

// 2024-03-05 12:00:00 UTC plus some seconds: whole milliseconds, so dates survive the database text.
inline Date at(double secondsAfterNoon) {
    // The product is cut toward zero to whole milliseconds: at(2.5) gives 1709640002500, and
    // at(-60) lies a minute before noon.
    return Date(std::chrono::milliseconds(1709640000000LL + static_cast<long long>(secondsAfterNoon * 1000)));
}

inline SessionKey claudeKey(const std::string& id, const std::optional<MachineID>& machine = std::nullopt) {
    return SessionKey::session(ProviderID::claude, id).qualified(machine);
}

// The text has to parse as a machine identifier, because the result is dereferenced without a
// check.
inline MachineID machineID(const std::string& text) {
    return *MachineID::fromRawValue(text);
}

// A session as a full read of its transcript would report it: interactive, in /work/<id>.
inline DiscoveredSession discovered(const std::string& id, double lastActivity = 0,
                                    const std::optional<MachineID>& machine = std::nullopt) {
    DiscoveredSession session{claudeKey(id, machine), ProviderID::claude, id};
    session.workingDirectory = std::filesystem::path("/work/" + id);
    // The path holds the id but not the machine, so the same id on two machines gives equal paths.
    session.transcript = std::filesystem::path("/transcripts/" + id + ".jsonl");
    // A session begins a minute before its last activity: discovered("s", 10) starts at -50. Tests
    // of dated rules count on this gap.
    session.createdAt = at(lastActivity - 60);
    session.lastActivityAt = at(lastActivity);
    session.origin = SessionOrigin::interactive;
    return session;
}

inline UserQuery prompt(std::int64_t sequence, const std::string& text, std::optional<Date> time = std::nullopt) {
    return UserQuery{sequence, text, text, time};
}

// The path equals the one discovered() sets for the same id, so the chunk and the session point at
// one transcript.
inline QuerySource transcriptSource(const std::string& id) {
    return QuerySource{"claude:transcript:" + id, ProviderID::claude, QuerySource::Kind::transcript,
                       "/transcripts/" + id + ".jsonl"};
}

inline QuerySource historySource() {
    return QuerySource{"claude:history", ProviderID::claude, QuerySource::Kind::sharedHistory, "/home/history.jsonl"};
}

// The cursor is made up, not read from a file. Two chunks built with the defaults carry equal
// cursors, so a test about reading progress has to pass its own offset or inode.
inline QueryChunk chunk(QuerySource source, std::unordered_map<SessionKey, std::vector<UserQuery>> queries,
                        QueryChunk::Mode mode = QueryChunk::Mode::append, std::uint64_t offset = 100,
                        std::uint64_t inode = 7) {
    QueryChunk result;
    result.source = std::move(source);
    result.queries = std::move(queries);
    result.mode = mode;
    result.cursor.inode = inode;
    result.cursor.offset = offset;
    return result;
}

// A store over a fresh database file in a temp folder.
class StoreTest : public ::testing::Test {
protected:
    // The order of these members matters: the database opens inside the folder and the store is
    // built from the database and the clock. Destruction runs backwards, so the folder goes last.
    TempDir folder{"store"};
    std::shared_ptr<FixedWallClock> clock = std::make_shared<FixedWallClock>(at(3600));
    KestrowDatabase database = KestrowDatabase::open(folder / "kestrow.sqlite");
    SQLiteSessionStore store{database, clock};

    template <class Body>
    auto write(Body&& body) {
        return database.writer()->write(std::forward<Body>(body));
    }
    template <class Body>
    auto read(Body&& body) {
        return database.writer()->read(std::forward<Body>(body));
    }
    void execute(const std::string& sql, const StatementArguments& arguments = {}) {
        write([&](DatabaseConnection& db) { db.execute(sql, arguments); });
    }
    std::int64_t count(const std::string& sql, const StatementArguments& arguments = {}) {
        // A query that yields no value gives -1, which cannot be mistaken for a count of 0.
        return read([&](DatabaseConnection& db) { return db.fetchInt64(sql, arguments).value_or(-1); });
    }
    std::optional<std::string> text(const std::string& sql, const StatementArguments& arguments = {}) {
        return read([&](DatabaseConnection& db) { return db.fetchText(sql, arguments); });
    }

    // SQLite's plan for a statement, a line a step.
    std::string queryPlan(const std::pair<std::string, StatementArguments>& statement) {
        std::string plan;
        read([&](DatabaseConnection& db) {
            // With this prefix SQLite describes the statement instead of running it, so planning a
            // write changes no rows.
            db.forEachRow("EXPLAIN QUERY PLAN " + statement.first, statement.second,
                          [&](const Row& row) { plan += row.text(row.index("detail")).value_or("") + "\n"; });
        });
        return plan;
    }

    // Writes the sessions as one batch, each with one prompt so that the list shows it.
    void addListed(const std::vector<DiscoveredSession>& sessions) {
        DiscoveryBatch batch;
        batch.sessions = sessions;
        for (const auto& session : sessions) {
            batch.chunks.push_back(chunk(transcriptSource(session.id), {{session.key, {prompt(0, "hi " + session.id)}}},
                                         QueryChunk::Mode::replaceAll));
        }
        // The whole batch is applied as the local Claude instance, so the sessions passed in
        // should carry no machine.
        store.apply(batch, localClaude, {}, std::nullopt);
    }

    std::vector<std::string> listedKeys(const SessionFilter& filter = {}) {
        std::vector<std::string> keys;
        // The store's order is kept, so a test can check sorting as well as content. The
        // identifier leaves out the machine.
        for (const auto& summary : store.sessions(filter)) keys.push_back(summary.key.identifier());
        return keys;
    }
};

}  // namespace kestrow::testing
