#pragma once

#include "KestrowCore/Store/DatabaseMigrator.h"
#include "KestrowCore/Store/DatabaseWriter.h"
#include "KestrowCore/System/SystemWallClock.h"

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// The session database, "kestrow.sqlite": derived tables the indexer can always make again
// from the transcripts, and durable tables of what the user made, which no rebuild touches.
// Copies share one writer.
class KestrowDatabase {
public:
    // The ui_state key under which the favourites conversion records how many projects it made.
    static constexpr std::string_view favoritesBecameProjectsKey = "projects.fromFavorites";
    static const std::array<std::string_view, 11>& derivedTableNames();
    static const std::array<std::string_view, 8>& durableTableNames();

    // Opens or creates the file as a connection pool and migrates it. Throws KestrowError::store.
    // `clock` dates what a migration creates.
    static KestrowDatabase open(const std::filesystem::path& file, const WallClock& clock = SystemWallClock());
    // A private in-memory database with the same schema; throws the access layer's errors.
    static KestrowDatabase inMemory(const WallClock& clock = SystemWallClock());

    explicit KestrowDatabase(std::shared_ptr<DatabaseWriter> writer) : writer_(std::move(writer)) {}
    const std::shared_ptr<DatabaseWriter>& writer() const { return writer_; }

    // Drops and recreates every derived table in one write.
    void rebuildDerivedTables() const;
    // The same two scripts inside a caller's write.
    static void rebuildDerivedTables(DatabaseConnection& connection);

    // Every connection gets kestrow_project_key, kestrow_agent_command and the search's
    // functions; foreign keys are on; at most five readers.
    static DatabaseConfiguration configuration();
    static DatabaseMigrator migrator(const WallClock& clock);
    // Whether the file records a migration this build does not know: a newer version wrote it,
    // and its tables may not be the ones this build reads.
    static bool isFromNewerVersion(DatabaseConnection& connection);
    // The "v4.durable" body: the user-project tables, and favourite folders turned into projects.
    static void addUserProjects(DatabaseConnection& connection, const WallClock& clock);
    // Registers kestrow_project_key(text) on a connection: the canonical form of a project key
    // text, NULL for anything that is no key. Pure text work; it never looks at the disk.
    static void registerProjectKeyFunction(DatabaseConnection& connection);
    // Registers kestrow_agent_command(text): 1 when the whole text is an agent's command
    // (isAgentCommand), 0 when not, NULL for NULL.
    static void registerAgentCommandFunction(DatabaseConnection& connection);
    static std::optional<std::string> canonicalProjectKey(std::string_view rawValue);

private:
    std::shared_ptr<DatabaseWriter> writer_;
};

}  // namespace kestrow
