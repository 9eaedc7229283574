/*
 * Reads and writes user projects, which are spread over a project row, its folder rules and its
 * member rows. The helpers that take a DatabaseConnection work inside the caller's read or write,
 * so several of them can be combined into one change; the public methods open that read or write.
 * Saving or updating a project runs the folder rules afterwards in the same write, since the rules
 * may just have changed. Membership set by hand goes straight to the member rows, spread over each
 * session's thread.
 */
#include "KestrowCore/Store/SQLiteSessionStore.h"

#include <unordered_map>
#include <unordered_set>

namespace kestrow {

namespace {

// The values are bound in the order project, session, member, since, rule_included_at. On conflict
// the last three are all overwritten, so a NULL rule_included_at clears an earlier one.
constexpr const char* memberUpsert =
    "INSERT INTO user_project_members (project_id, session_key, member, since, rule_included_at)\n"
    "VALUES (?, ?, ?, ?, ?)\n"
    "ON CONFLICT(project_id, session_key) DO UPDATE SET\n"
    "    member = excluded.member, since = excluded.since, rule_included_at = excluded.rule_included_at";


std::string machineText(const ProjectKey& key) {
    return key.machine() ? key.machine()->rawValue() : std::string();
}

// Gives nothing for a NULL column as well as for text that is not a project key.
std::optional<ProjectKey> projectKey(const std::optional<std::string_view>& text) {
    if (!text) return std::nullopt;
    return ProjectKey::fromRawValue(*text);
}

}  // namespace

// Folder rules are read first and grouped by project id, then handed to their projects as the rows
// arrive: two queries however many projects there are. With `only` set the result holds one
// project or none.
std::vector<UserProject> SQLiteSessionStore::readUserProjects(DatabaseConnection& db,
                                                              const std::optional<UserProjectID>& only) {
    // The two tables name the project id differently, so each query has its own filter, but both
    // take the same single argument.
    const std::string onlyProject = only ? "WHERE id = ?" : "";
    const std::string onlyOwner = only ? "WHERE project_id = ?" : "";
    const StatementArguments arguments = only ? StatementArguments{only->rawValue} : StatementArguments{};

    std::unordered_map<std::string, std::vector<ProjectFolderRule>> folders;
    db.forEachRow("SELECT project_id, folder, common_git_dir, included_at FROM user_project_folders\n" + onlyOwner +
                      "\nORDER BY folder",
                  arguments, [&](const Row& row) {
                      auto owner = row.text("project_id");
                      auto folder = projectKey(row.textView("folder"));
                      const auto includedAt = row.date("included_at");
                      // A rule lacking its owner, a usable folder or its date is left out, while
                      // the project it belongs to is still read.
                      if (!owner || !folder || !includedAt) return;
                      folders[*owner].push_back(
                          ProjectFolderRule{std::move(*folder), row.text("common_git_dir"), *includedAt});
                  });

    std::vector<UserProject> projects;
    // Names are ordered without regard to ASCII case, and the id settles equal names.
    db.forEachRow("SELECT id, name, created_at, archived_at, folds_older, last_folder FROM user_projects\n" + onlyProject +
                      "\nORDER BY name COLLATE NOCASE, id",
                  arguments, [&](const Row& row) {
                      auto id = row.text("id");
                      auto name = row.text("name");
                      const auto createdAt = row.date("created_at");
                      if (!id || !name || !createdAt) return;
                      UserProject project;
                      project.id = UserProjectID{*id};
                      project.name = std::move(*name);
                      project.createdAt = *createdAt;
                      project.archivedAt = row.date("archived_at");
                      // A NULL here reads as true, so folding is on unless it was turned off.
                      project.foldsOlderSessions = row.flag("folds_older").value_or(true);
                      if (const auto found = folders.find(*id); found != folders.end()) {
                          // Moving the rules out is allowed because each project id has one row,
                          // so the entry is not asked for again.
                          project.folders = std::move(found->second);
                      }
                      project.lastFolder = projectKey(row.textView("last_folder"));
                      projects.push_back(std::move(project));
                  });
    return projects;
}

// Checks the name and then writes the row and its folder rules. Both checks throw before the first
// statement that changes anything.
void SQLiteSessionStore::writeUserProject(const UserProject& project, DatabaseConnection& db) {
    const auto name = UserProject::normalizedName(project.name);
    if (!name) throw KestrowError::unusableProjectName();
    // The project's own row is left out of the test, so "work" can be saved again as "Work". If
    // another project holds "WORK", the same save throws, as NOCASE ignores the case of ASCII
    // letters.
    const auto taken = db.fetchInt64(
        "SELECT EXISTS (SELECT 1 FROM user_projects WHERE name = ? COLLATE NOCASE AND id <> ?)",
        {*name, project.id.rawValue});
    if (taken.value_or(0) != 0) throw KestrowError::projectNameInUse(*name);
    // An existing row keeps its created_at, whatever the given project says, and its theme_id,
    // which is not named here and has its own setter.
    db.execute(
        "INSERT INTO user_projects (id, name, created_at, archived_at, folds_older, last_folder)\n"
        "VALUES (?, ?, ?, ?, ?, ?)\n"
        "ON CONFLICT(id) DO UPDATE SET\n"
        "    name = excluded.name,\n"
        "    archived_at = excluded.archived_at,\n"
        "    folds_older = excluded.folds_older,\n"
        "    last_folder = excluded.last_folder",
        {project.id.rawValue, *name, project.createdAt, project.archivedAt, project.foldsOlderSessions,
         project.lastFolder ? DatabaseValue(SQLiteSessionStore::canonicalFolderText(*project.lastFolder)) : DatabaseValue()});
    writeFolders(project.folders, project.id, db);
}

void SQLiteSessionStore::writeFolders(const std::vector<ProjectFolderRule>& folders, const UserProjectID& project,
                                      DatabaseConnection& db) {
    // The stored rules are replaced as a whole, so one missing from the list is removed and an
    // empty list leaves none.
    db.execute("DELETE FROM user_project_folders WHERE project_id = ?", {project.rawValue});
    for (const auto& folder : folders) writeFolder(folder, project, db);
}

void SQLiteSessionStore::writeFolder(const ProjectFolderRule& folder, const UserProjectID& project,
                                     DatabaseConnection& db) {
    // A rule that clashes with a stored one on a unique key replaces it instead of failing, so the
    // later in the list wins. The folder is stored in canonical form, the same text that snapshots
    // compare.
    db.execute(
        "INSERT OR REPLACE INTO user_project_folders (project_id, machine, folder, common_git_dir, included_at)\n"
        "VALUES (?, ?, ?, ?, ?)",
        {project.rawValue, machineText(folder.folder), SQLiteSessionStore::canonicalFolderText(folder.folder), folder.commonGitDirectory,
         folder.includedAt});
}

void SQLiteSessionStore::writeMember(const UserProjectMember& member, const UserProjectID& project,
                                     DatabaseConnection& db) {
    db.execute(memberUpsert,
               {project.rawValue, member.key.rawValue(), member.isMember, member.since, member.ruleIncludedAt});
}

// Clears the members and folders along with the project row, so a project written again under the
// same id starts without them. An id that is not stored changes nothing.
void SQLiteSessionStore::eraseUserProject(const UserProjectID& id, DatabaseConnection& db) {
    db.execute("DELETE FROM user_project_members WHERE project_id = ?", {id.rawValue});
    db.execute("DELETE FROM user_project_folders WHERE project_id = ?", {id.rawValue});
    db.execute("DELETE FROM user_projects WHERE id = ?", {id.rawValue});
}

std::vector<UserProject> SQLiteSessionStore::userProjects() const {
    return read([](DatabaseConnection& db) { return readUserProjects(db, std::nullopt); });
}

void SQLiteSessionStore::saveUserProject(const UserProject& project) {
    const Date now = clock_->now();
    write([&](DatabaseConnection& db) {
        writeUserProject(project, db);
        // Runs after the project is written so that the rules applied are the ones just saved.
        runFolderRules(db, now);
    });
}

// Reads, changes and writes in one write, so `change` works on the project as stored now and not
// on a copy the caller read earlier. When the id is unknown, `change` is not called and nothing is
// returned.
std::optional<UserProject> SQLiteSessionStore::updateUserProject(const UserProjectID& id,
                                                                 const std::function<void(UserProject&)>& change) {
    const Date now = clock_->now();
    return write([&](DatabaseConnection& db) -> std::optional<UserProject> {
        auto projects = readUserProjects(db, id);
        if (projects.empty()) return std::nullopt;
        UserProject project = std::move(projects.front());
        change(project);
        writeUserProject(project, db);
        runFolderRules(db, now);
        return project;
    });
}

void SQLiteSessionStore::deleteUserProject(const UserProjectID& id) {
    write([&](DatabaseConnection& db) { eraseUserProject(id, db); });
}

void SQLiteSessionStore::setTheme(const std::optional<ThemeID>& theme, const UserProjectID& project) {
    const DatabaseValue value = theme ? DatabaseValue(theme->rawValue) : DatabaseValue();
    write([&](DatabaseConnection& db) {
        // A plain UPDATE, unlike the upserts for sessions and folders: a theme set for a project
        // that is not stored has no effect.
        db.execute("UPDATE user_projects SET theme_id = ? WHERE id = ?", {value, project.rawValue});
    });
}

// Taking sessions out (isMember false) also writes rows, with the flag off, and does not delete
// them. Each key stands for its whole thread.
void SQLiteSessionStore::setMembership(bool isMember, const std::vector<SessionKey>& keys,
                                       const UserProjectID& project, Date at) {
    if (keys.empty()) return;
    write([&](DatabaseConnection& db) {
        std::unordered_set<std::string> written;
        for (const auto& key : keys) {
            for (const auto& threadKey : threadKeys(key, db)) {
                // Two keys of one thread give the same thread keys: if A and B are segments of one
                // thread, A's turn writes both rows and B's turn skips both.
                if (!written.insert(threadKey).second) continue;
                // The null clears rule_included_at, so a row set by hand no longer carries the
                // date of a rule.
                db.execute(memberUpsert, {project.rawValue, threadKey, isMember, at, nullptr});
            }
        }
    });
}

}  // namespace kestrow
