/*
 * Brings a database to the current schema by running registered migrations in order and recording
 * their identifiers in kestrow_migrations. migrate sends an empty database through makeFresh in
 * one write; on another it runs the migrations without a record, each in a write of its own.
 */
#include "KestrowCore/Store/DatabaseMigrator.h"

#include "KestrowCore/Store/DatabaseError.h"

#include <sqlite3.h>

#include <algorithm>

namespace kestrow {

namespace {

constexpr const char* createRecordTable =
    "CREATE TABLE IF NOT EXISTS kestrow_migrations (identifier TEXT NOT NULL PRIMARY KEY)";

}  // namespace

void DatabaseMigrator::registerMigration(std::string identifier, Body body) {
    add(std::move(identifier), std::move(body), false);
}

void DatabaseMigrator::registerRebuild(std::string identifier, Body body) {
    add(std::move(identifier), std::move(body), true);
}

// One index refers to the same migration in all three vectors, so they must grow together.
// Identifiers are what the database remembers: renaming one makes its migration run again.
void DatabaseMigrator::add(std::string identifier, Body body, bool rebuilds) {
    if (std::find(identifiers_.begin(), identifiers_.end(), identifier) != identifiers_.end()) {
        throw DatabaseError(SQLITE_MISUSE, "migration \"" + identifier + "\" is registered twice");
    }
    identifiers_.push_back(std::move(identifier));
    bodies_.push_back(std::move(body));
    rebuilds_.push_back(rebuilds);
}

std::set<std::string> DatabaseMigrator::appliedIdentifiers(DatabaseConnection& connection) {
    std::set<std::string> applied;
    const bool recorded = connection.fetchInt64(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'kestrow_migrations'").value_or(0) > 0;
    // Selecting from a table that does not exist would fail to prepare, so a database without
    // records answers with an empty set.
    if (!recorded) return applied;
    connection.forEachRow("SELECT identifier FROM kestrow_migrations", {}, [&](const Row& row) {
        if (auto identifier = row.text(0)) applied.insert(std::move(*identifier));
    });
    return applied;
}

void DatabaseMigrator::makeFresh(DatabaseConnection& connection) const {
    connection.execute(createRecordTable);
    // Of the rebuilds only the last runs here, though all are recorded. With five migrations and
    // rebuilds at 1 and 3, the reverse search gives 4 - 1 = 3, so bodies 0, 2, 3 and 4 run.
    // Without a rebuild the index is size(), which the loop never reaches.
    const auto lastRebuild = std::find(rebuilds_.rbegin(), rebuilds_.rend(), true);
    const std::size_t lastRebuildIndex =
        lastRebuild == rebuilds_.rend() ? identifiers_.size() : static_cast<std::size_t>(rebuilds_.rend() - lastRebuild - 1);
    for (std::size_t index = 0; index < identifiers_.size(); ++index) {
        if (!rebuilds_[index] || index == lastRebuildIndex) bodies_[index](connection);
        connection.execute("INSERT INTO kestrow_migrations (identifier) VALUES (?)", {identifiers_[index]});
    }
}

void DatabaseMigrator::migrate(DatabaseWriter& writer) const {
    const bool made = writer.write([this](DatabaseConnection& connection) {
        if (connection.fetchInt64("SELECT COUNT(*) FROM sqlite_master").value_or(0) == 0) {
            makeFresh(connection);
            return true;
        }
        connection.execute(createRecordTable);
        return false;
    });
    if (made) return;
    const auto applied = writer.write([](DatabaseConnection& connection) { return appliedIdentifiers(connection); });
    for (std::size_t index = 0; index < identifiers_.size(); ++index) {
        if (applied.count(identifiers_[index])) continue;
        writer.write([&](DatabaseConnection& connection) {
            bodies_[index](connection);
            // Recorded in the same write as the body and after it, so a body that throws leaves no
            // record of itself.
            connection.execute("INSERT INTO kestrow_migrations (identifier) VALUES (?)", {identifiers_[index]});
        });
    }
}

}  // namespace kestrow
