/*
 * Takes a user project's whole stored state as a value and later puts the project back to such a
 * state. A capture joins the project row and folder rules, read by readUserProjects, with the
 * theme and member rows queried separately. A revert erases the project, writes the target state
 * whole, or lays only the difference between two snapshots over what is stored now, so later edits
 * to other parts survive. Differences are found by keying folder rules on canonical folder text
 * and members on raw session key. Where a project remains, the folder rules run last, in the same
 * write.
 */
#include "KestrowCore/Store/SQLiteSessionStore.h"

#include <map>
#include <set>

namespace kestrow {

namespace {

std::string canonicalText(const ProjectKey& key) {
    return SQLiteSessionStore::canonicalFolderText(key);
}

// Two absent folders compare equal and an absent one differs from a present one, which the
// lastFolder comparison in merged relies on.
std::optional<std::string> canonicalText(const std::optional<ProjectKey>& key) {
    if (!key) return std::nullopt;
    return canonicalText(*key);
}

// Rules whose folders canonicalise to one text share an entry, and the last in the list wins.
std::map<std::string, ProjectFolderRule> rulesByFolder(const std::vector<ProjectFolderRule>& rules) {
    std::map<std::string, ProjectFolderRule> table;
    for (const auto& rule : rules) table.insert_or_assign(canonicalText(rule.folder), rule);
    return table;
}

std::map<std::string, UserProjectMember> membersByKey(const std::vector<UserProjectMember>& members) {
    std::map<std::string, UserProjectMember> table;
    for (const auto& member : members) table.insert_or_assign(member.key.rawValue(), member);
    return table;
}

template <class Value>
std::optional<Value> entry(const std::map<std::string, Value>& table, const std::string& key) {
    const auto found = table.find(key);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

// The union lets the callers see additions (key only in the second table) as well as removals (key
// only in the first), each key once.
template <class Value>
std::set<std::string> keysOfEither(const std::map<std::string, Value>& first, const std::map<std::string, Value>& second) {
    std::set<std::string> keys;
    for (const auto& [key, value] : first) keys.insert(key);
    for (const auto& [key, value] : second) keys.insert(key);
    return keys;
}

// `current` with every part in which `from` and `to` differ taken from `to`.
UserProject merged(UserProject current, const UserProject& from, const UserProject& to) {
    // With `from` "A" and `to` "B", a stored "C" becomes "B"; with "A" in both, the stored "C"
    // stays.
    if (from.name != to.name) current.name = to.name;
    if (from.archivedAt != to.archivedAt) current.archivedAt = to.archivedAt;
    if (from.foldsOlderSessions != to.foldsOlderSessions) current.foldsOlderSessions = to.foldsOlderSessions;
    // Compared by canonical text, so another spelling of the same folder is no difference.
    if (canonicalText(from.lastFolder) != canonicalText(to.lastFolder)) current.lastFolder = to.lastFolder;

    auto folders = rulesByFolder(current.folders);
    const auto fromFolders = rulesByFolder(from.folders);
    const auto toFolders = rulesByFolder(to.folders);
    for (const auto& key : keysOfEither(fromFolders, toFolders)) {
        const auto before = entry(fromFolders, key);
        const auto after = entry(toFolders, key);
        if (before == after) continue;
        if (after) {
            folders.insert_or_assign(key, *after);
        } else {
            // Erasing a rule that `current` no longer has does nothing.
            folders.erase(key);
        }
    }
    // The list is rebuilt from the map, so its rules come out ordered by canonical folder text,
    // not in their earlier order.
    current.folders.clear();
    for (auto& [key, rule] : folders) current.folders.push_back(std::move(rule));
    return current;
}

}  // namespace

// A key that has no canonical form stands as its raw text, so there is a text to store and compare
// in either case.
std::string SQLiteSessionStore::canonicalFolderText(const ProjectKey& key) {
    return KestrowDatabase::canonicalProjectKey(key.rawValue()).value_or(key.rawValue());
}

std::optional<UserProjectSnapshot> SQLiteSessionStore::snapshot(const UserProjectID& id, DatabaseConnection& db) {
    auto projects = readUserProjects(db, id);
    if (projects.empty()) return std::nullopt;
    UserProjectSnapshot result{std::move(projects.front()), std::nullopt, {}};
    // readUserProjects does not read theme_id, so the theme needs its own query.
    if (auto theme = db.fetchText("SELECT theme_id FROM user_projects WHERE id = ?", {id.rawValue})) {
        result.themeID = ThemeID{std::move(*theme)};
    }
    db.forEachRow(
        "SELECT session_key, member, since, rule_included_at FROM user_project_members\n"
        "WHERE project_id = ? ORDER BY session_key",
        {id.rawValue}, [&](const Row& row) {
            auto key = SessionKey::fromRawValue(row.textView("session_key").value_or(""));
            const auto since = row.date("since");
            if (!key || !since) return;
            // Rows whose member flag is off are captured too: a revert tells such a row from no
            // row at all.
            result.members.push_back(
                UserProjectMember{std::move(*key), row.flag("member").value_or(false), *since, row.date("rule_included_at")});
        });
    return result;
}

std::optional<UserProjectSnapshot> SQLiteSessionStore::snapshot(const UserProjectID& id) const {
    return read([&](DatabaseConnection& db) { return snapshot(id, db); });
}

void SQLiteSessionStore::revertUserProject(const UserProjectID& id, const std::optional<UserProjectSnapshot>& from,
                                           const std::optional<UserProjectSnapshot>& to) {
    const Date now = clock_->now();
    const auto themeText = [](const std::optional<ThemeID>& theme) {
        return theme ? DatabaseValue(theme->rawValue) : DatabaseValue();
    };
    write([&](DatabaseConnection& db) {
        if (!to) {
            // Without `to` the target state is that the project does not exist.
            eraseUserProject(id, db);
            return;
        }
        auto stored = readUserProjects(db, id);
        if (!from || stored.empty()) {
            // Erasing first removes member rows that `to` lacks, which the upserts below would
            // leave. It also lets created_at be restored, since writeUserProject keeps that column
            // on an existing row.
            eraseUserProject(id, db);
            writeUserProject(to->project, db);
            // This must follow writeUserProject: an UPDATE changes nothing until the row exists,
            // and that method does not write the theme.
            db.execute("UPDATE user_projects SET theme_id = ? WHERE id = ?", {themeText(to->themeID), id.rawValue});
            for (const auto& member : to->members) writeMember(member, id, db);
            runFolderRules(db, now);
            return;
        }
        writeUserProject(merged(std::move(stored.front()), from->project, to->project), db);
        if (from->themeID != to->themeID) {
            db.execute("UPDATE user_projects SET theme_id = ? WHERE id = ?", {themeText(to->themeID), id.rawValue});
        }
        const auto fromMembers = membersByKey(from->members);
        const auto toMembers = membersByKey(to->members);
        for (const auto& key : keysOfEither(fromMembers, toMembers)) {
            const auto before = entry(fromMembers, key);
            const auto after = entry(toMembers, key);
            // A session whose row is the same in both snapshots, or that is in neither, keeps
            // whatever is stored for it now.
            if (before == after) continue;
            if (after) {
                writeMember(*after, id, db);
            } else {
                db.execute("DELETE FROM user_project_members WHERE project_id = ? AND session_key = ?",
                           {id.rawValue, key});
            }
        }
        runFolderRules(db, now);
    });
}

}  // namespace kestrow
