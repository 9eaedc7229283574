#pragma once

#include "KestrowCore/Store/DatabaseWriter.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace kestrow {

// An ordered list of named migrations. Each runs once per database, in list order, in its own
// write transaction, and its identifier is recorded in the same transaction; a migration that
// fails rolls back alone and runs again on the next open.
//
// A file that holds nothing yet is made in one transaction instead: every migration in list
// order, except the rebuilds a later rebuild makes again, and every identifier recorded. Its
// schema is the one the migrations one by one reach, since a rebuild drops and remakes every
// table it made before, and nothing stands in them yet for a migration in between to read.
class DatabaseMigrator {
public:
    using Body = std::function<void(DatabaseConnection&)>;

    void registerMigration(std::string identifier, Body body);
    // A migration that drops every derived table and makes it again.
    void registerRebuild(std::string identifier, Body body);
    void migrate(DatabaseWriter& writer) const;

    const std::vector<std::string>& identifiers() const { return identifiers_; }
    static std::set<std::string> appliedIdentifiers(DatabaseConnection& connection);

private:
    void add(std::string identifier, Body body, bool rebuilds);
    // Runs inside the caller's write on a file that holds no table.
    void makeFresh(DatabaseConnection& connection) const;

    std::vector<std::string> identifiers_;
    std::vector<Body> bodies_;
    std::vector<bool> rebuilds_;
};

}  // namespace kestrow
