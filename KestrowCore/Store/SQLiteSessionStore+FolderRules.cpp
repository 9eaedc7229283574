/*
 * Turns the folder rules of user projects into membership rows and takes them away when they no
 * longer hold. A row with rule_included_at set came from a rule, one without it from a decision by
 * hand. Stamping adds rows and pruning then deletes from the first kind only, so the two run in
 * that order within one transaction. The SQL pieces built here are shared by stamping and by
 * folderMatchCount, so both agree on what a rule matches.
 */
#include "KestrowCore/Store/SQLiteSessionStore.h"

#include "KestrowBase/Text.h"

#include <unordered_set>

namespace kestrow {

namespace {

// A thread is in a project by rule only as a whole, only when it began at or after the rule's
// inclusion date, and never against a hand decision about any of its segments; this removes the
// rule rows that stopped being so once sessions turned out to belong to a thread.
constexpr const char* pruneStatement =
    "DELETE FROM user_project_members\n"
    "WHERE rowid IN (\n"
    "  SELECT m.rowid FROM user_project_members m\n"
    "  JOIN sessions s ON s.session_key = m.session_key\n"
    "  WHERE m.rule_included_at IS NOT NULL AND s.conversation_id IS NOT NULL\n"
    "    AND (\n"
    "      EXISTS (\n"
    "        SELECT 1 FROM user_project_members h\n"
    "        JOIN sessions s5 ON s5.session_key = h.session_key\n"
    "        WHERE h.project_id = m.project_id AND h.rule_included_at IS NULL\n"
    "          AND s5.machine = s.machine AND s5.conversation_id = s.conversation_id\n"
    "      )\n"
    "      OR (\n"
    "        SELECT MIN(s3.created_at) FROM sessions s3\n"
    "        WHERE s3.machine = s.machine AND s3.conversation_id = s.conversation_id\n"
    "      ) < m.rule_included_at\n"
    "    )\n"
    ")";

}  // namespace

// Builds a select with one row per session, giving its folder and the time its thread began. A
// folder set by the user comes first; otherwise another machine's path gets its machine as prefix,
// so '/src/app' on m1 becomes 'm1:/src/app' before it is made a key. Without a conversation id the
// MIN finds no rows and gives NULL, and the session's own created_at counts. Placeholders in the
// narrowing clauses must be bound by the caller.
std::string SQLiteSessionStore::startedSessions(Started started, const std::vector<std::string>& narrowing) {
    static const std::string select =
        "SELECT s.session_key AS session_key, s.machine AS machine, s.conversation_id AS conversation_id,\n"
        "       p.common_git_dir AS common_git_dir,\n"
        "       kestrow_project_key(COALESCE(\n"
        "         u.project_override,\n"
        "         CASE WHEN s.machine = '' THEN COALESCE(s.project_dir, s.cwd)\n"
        "              ELSE s.machine || ':' || COALESCE(s.project_dir, s.cwd) END\n"
        "       )) AS folder,\n"
        "       COALESCE(\n"
        "         (SELECT MIN(s3.created_at) FROM sessions s3\n"
        "          WHERE s.conversation_id IS NOT NULL AND s3.machine = s.machine\n"
        "            AND s3.conversation_id = s.conversation_id),\n"
        "         s.created_at\n"
        "       ) AS began\n"
        "FROM sessions s\n"
        "LEFT JOIN projects p ON p.id = s.project_id\n"
        "LEFT JOIN session_user u ON u.session_key = s.session_key\n"
        "WHERE ";
    std::vector<std::string> clauses = narrowing;
    clauses.emplace_back("s.origin <> 'automated'");
    clauses.emplace_back("s.availability IN ('ok', 'folder_missing')");
    if (started == Started::withPrompt) clauses.emplace_back("s.first_query IS NOT NULL");
    return select + text::joined(clauses, " AND ");
}

// The arguments are SQL expressions put into the text as they are, such as r.folder; values belong
// in placeholders. The rule '/src/app' matches '/src/app/lib' but not '/src/apple', whose first 9
// characters are '/src/appl' and not '/src/app/'. A rule that already ends in a slash, such as
// '/', needs the third case, as the second would look for '//'. Comparing with substr keeps % and
// _ in a path from acting as wildcards, as they would with LIKE.
std::string SQLiteSessionStore::folderMatch(std::string_view rule, std::string_view commonGitDir,
                                            std::string_view started) {
    const std::string r(rule);
    const std::string g(commonGitDir);
    const std::string s(started);
    return "(" + s + ".folder = " + r + "\n" +                                                  // the folder itself
           "  OR substr(" + s + ".folder, 1, length(" + r + ") + 1) = " + r + " || '/'\n" +     // a folder below
           "  OR (substr(" + r + ", -1) = '/' AND substr(" + s + ".folder, 1, length(" + r + ")) = " + r + ")\n" +
           "  OR (" + g + " IS NOT NULL AND " + s + ".common_git_dir = " + g + "))";  // another worktree
}

// Finds a membership row of the session or of any segment of its thread, whatever its member value
// and whether by hand or by rule. Under NOT EXISTS, one such row keeps a rule from stamping the
// thread again.
std::string SQLiteSessionStore::anyRow(std::string_view project, std::string_view started) {
    const std::string p(project);
    const std::string s(started);
    return "SELECT 1 FROM user_project_members m\n"
           "WHERE m.project_id = " +
           p + "\n  AND (m.session_key = " + s + ".session_key\n       OR (" + s +
           ".conversation_id IS NOT NULL AND m.session_key IN (\n"
           "             SELECT s4.session_key FROM sessions s4\n"
           "             WHERE s4.machine = " +
           s + ".machine AND s4.conversation_id = " + s + ".conversation_id)))";
}

void SQLiteSessionStore::stampFolderRules(DatabaseConnection& db, Date now,
                                          const std::optional<std::vector<std::string>>& keys,
                                          const std::optional<MachineID>& machine) {
    const auto rules = db.fetchInt64(
        "SELECT COUNT(*) FROM user_project_folders r\n"
        "JOIN user_projects up ON up.id = r.project_id AND up.archived_at IS NULL");
    if (rules.value_or(0) < 1) return;

    std::vector<std::string> narrowing;
    StatementArguments arguments;
    if (keys) {
        // An empty list means no sessions, whereas no list at all means every session.
        if (keys->empty()) return;
        // Each key takes a placeholder, and SQLite limits those per statement. Dropping the
        // narrowing still covers the keys, at the cost of looking at the other sessions too.
        if (keys->size() > stampKeyLimit) return stampFolderRules(db, now, std::nullopt, machine);
        narrowing.push_back("s.session_key IN (" + text::joined(std::vector<std::string>(keys->size(), "?"), ", ") + ")");
        arguments.insert(arguments.end(), keys->begin(), keys->end());
    }
    if (machine) {
        narrowing.emplace_back("s.machine = ?");
        arguments.emplace_back(machine->rawValue());
    }
    // Bound last, because its placeholder stands after those of the started part in the statement.
    arguments.emplace_back(now);
    // Grouping gives one row per project and session even if several rules match. For rules
    // included at times 10 and 20, a thread begun at 15 passes only the first; one begun at 25
    // passes both and keeps 10, the earlier date, for pruning to compare with.
    const std::string sql = "WITH started AS (\n" + startedSessions(Started::anySession, narrowing) +
                            "\n)\n"
                            "INSERT OR IGNORE INTO user_project_members (project_id, session_key, member, since, "
                            "rule_included_at)\n"
                            "SELECT r.project_id, st.session_key, 1, ?, MIN(r.included_at)\n"
                            "FROM user_project_folders r\n"
                            "JOIN user_projects up ON up.id = r.project_id AND up.archived_at IS NULL\n"
                            "JOIN started st ON st.machine = r.machine\n"
                            "WHERE st.began >= r.included_at\n"
                            "  AND " +
                            folderMatch("r.folder", "r.common_git_dir", "st") + "\n  AND NOT EXISTS (" +
                            anyRow("r.project_id", "st") + ")\nGROUP BY r.project_id, st.session_key";
    db.execute(sql, arguments);
}

// Checks the whole table, not just the latest sessions. If a thread stamped under a rule from time
// 10 gains a segment created at 8, its rule rows go; sessions without a conversation id are left
// alone.
void SQLiteSessionStore::pruneRuleMemberships(DatabaseConnection& db) {
    db.execute(pruneStatement);
}

void SQLiteSessionStore::runFolderRules(DatabaseConnection& db, Date now) {
    stampFolderRules(db, now, std::nullopt, std::nullopt);
    pruneRuleMemberships(db);
}

void SQLiteSessionStore::applyFolderRules() {
    const Date now = clock_->now();
    write([&](DatabaseConnection& db) { runFolderRules(db, now); });
}

// Counts the threads the rules would add, without writing anything. Unlike stamping it takes only
// sessions with a first prompt, and it leaves out threads that already have a row in the project
// given as besides.
std::int64_t SQLiteSessionStore::folderMatchCount(const std::vector<ProjectFolderRule>& rules,
                                                  const std::optional<UserProjectID>& besides) const {
    if (rules.empty()) return 0;
    // Built once, since all that varies is bound. A NULL conversation id makes the joined text
    // NULL, so the session key stands in: three segments of one thread and one lone session give
    // 2.
    static const std::string sql =
        "WITH r AS (SELECT ? AS machine, ? AS folder, ? AS common_git_dir, ? AS included_at, ? AS project_id),\n"
        "started AS (\n" +
        startedSessions(Started::withPrompt, {}) +
        "\n)\n"
        "SELECT DISTINCT COALESCE(st.machine || char(31) || st.conversation_id, st.session_key)\n"
        "FROM started st, r\n"
        "WHERE st.machine = r.machine AND st.began >= r.included_at\n"
        "  AND " +
        folderMatch("r.folder", "r.common_git_dir", "st") + "\n  AND NOT EXISTS (" + anyRow("r.project_id", "st") +
        ")";
    return read([&](DatabaseConnection& db) {
        // Shared by all rules, so a thread matched by both '/src' and '/src/app' counts once.
        std::unordered_set<std::string> threads;
        for (const auto& rule : rules) {
            const auto& folder = rule.folder;
            db.forEachRow(sql,
                          {folder.machine() ? folder.machine()->rawValue() : std::string(),
                           KestrowDatabase::canonicalProjectKey(folder.rawValue()).value_or(folder.rawValue()),
                           rule.commonGitDirectory, rule.includedAt, besides ? besides->rawValue : std::string()},
                          [&](const Row& row) {
                              if (auto thread = row.text(0)) threads.insert(std::move(*thread));
                          });
        }
        return static_cast<std::int64_t>(threads.size());
    });
}

}  // namespace kestrow
