#include "KestrowCore/Store/SQLiteSessionStore.h"

namespace kestrow {

// The folder-rule pass (stamp, then prune) belongs with the user-project operations and is not
// written yet: both steps leave the tables as they are for now.
void SQLiteSessionStore::stampFolderRules(DatabaseConnection& /*db*/, Date /*now*/,
                                          const std::optional<std::vector<std::string>>& /*keys*/,
                                          const std::optional<MachineID>& /*machine*/) {}

void SQLiteSessionStore::pruneRuleMemberships(DatabaseConnection& /*db*/) {}

}  // namespace kestrow
