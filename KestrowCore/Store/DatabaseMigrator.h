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
class DatabaseMigrator {
public:
    using Body = std::function<void(DatabaseConnection&)>;

    void registerMigration(std::string identifier, Body body);
    void migrate(DatabaseWriter& writer) const;

    const std::vector<std::string>& identifiers() const { return identifiers_; }
    static std::set<std::string> appliedIdentifiers(DatabaseConnection& connection);

private:
    std::vector<std::string> identifiers_;
    std::vector<Body> bodies_;
};

}  // namespace kestrow
