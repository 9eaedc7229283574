#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/Store/SessionRow.h"

namespace kestrow {

namespace {

std::optional<MachineID> machineOf(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return MachineID::fromRawValue(text);
}

const std::string& timedListedPrompts() {
    static const std::string text =
        "FROM sessions s\n"
        "JOIN session_queries q ON q.session_id = s.id\n"
        "LEFT JOIN session_user u ON u.session_key = s.session_key\n"
        "WHERE q.ts IS NOT NULL AND " +
        SessionRow::listingVisibilityRule();
    return text;
}

}  // namespace

std::vector<ProjectRef> SQLiteSessionStore::projects() const {
    return read([](DatabaseConnection& db) {
        std::vector<ProjectRef> projects;
        db.forEachRow(
            "SELECT p.machine, p.path AS project_path, p.name AS project_name, p.repo_root,\n"
            "p.git_dir, p.common_git_dir, p.missing AS project_missing\nFROM projects p\n"
            "WHERE EXISTS (SELECT 1 FROM sessions s WHERE s.project_id = p.id)\n"
            "ORDER BY p.name COLLATE NOCASE",
            {}, [&](const Row& row) {
                if (auto project = SessionRow::project(row, machineOf(row.textView("machine").value_or("")))) {
                    projects.push_back(std::move(*project));
                }
            });
        return projects;
    });
}

std::vector<UserQuery> SQLiteSessionStore::queries(const SessionKey& key, int limit) const {
    return read([&](DatabaseConnection& db) {
        std::vector<UserQuery> queries;
        db.forEachRow(
            "SELECT q.seq, q.text, q.text_folded, q.ts\nFROM session_queries q\n"
            "JOIN sessions s ON s.id = q.session_id\nWHERE s.session_key = ?\nORDER BY q.seq\nLIMIT ?",
            {key.rawValue(), limit}, [&](const Row& row) {
                std::string text = row.text(1).value_or("");
                std::string folded = row.text(2).value_or(text);
                queries.push_back(UserQuery{row.int64(0).value_or(0), std::move(text), std::move(folded), row.date(3)});
            });
        return queries;
    });
}

ListActivity SQLiteSessionStore::listActivity() const {
    static const std::string threadSQL =
        "WITH p AS (\n"
        "  SELECT s.machine AS machine, s.conversation_id AS conversation_id,\n"
        "    CASE WHEN s.conversation_id IS NULL THEN s.session_key END AS solo,\n"
        "    q.ts AS ts, julianday(q.ts) AS j\n  " +
        timedListedPrompts() +
        "\n),\n"
        "g AS (\n"
        "  SELECT machine, conversation_id, solo, ts,\n"
        "    j - LAG(j) OVER (PARTITION BY machine, conversation_id, solo ORDER BY j) AS gap\n"
        "  FROM p\n"
        ")\n"
        "SELECT machine, conversation_id, solo, MAX(ts) AS last_prompt, MAX(COALESCE(gap, 0) >= ?) AS returned\n"
        "FROM g\nGROUP BY machine, conversation_id, solo";
    static const std::string bucketSQL = "SELECT DISTINCT CAST(strftime('%s', q.ts) AS INTEGER) / ? AS bucket\n" +
                                         timedListedPrompts() + "\nORDER BY bucket DESC\nLIMIT ?";
    constexpr double returnGapInDays = 1.0 / 6.0;  // four hours
    constexpr std::int64_t bucketSeconds = 900;

    return read([&](DatabaseConnection& db) {
        ListActivity activity;
        db.forEachRow(threadSQL, {returnGapInDays}, [&](const Row& row) {
            const auto lastPrompt = row.date("last_prompt");
            if (!lastPrompt) return;
            const ThreadActivity value{*lastPrompt, row.flag("returned").value_or(false)};
            if (auto conversation = row.text("conversation_id")) {
                activity.threads.insert_or_assign(
                    ActivityThread::conversation(machineOf(row.textView("machine").value_or("")),
                                                 std::move(*conversation)),
                    value);
            } else if (auto key = SessionKey::fromRawValue(row.textView("solo").value_or(""))) {
                activity.threads.insert_or_assign(ActivityThread::session(std::move(*key)), value);
            }
        });
        db.forEachRow(bucketSQL, {bucketSeconds, 2000}, [&](const Row& row) {
            if (const auto bucket = row.int64(0)) {
                activity.promptTimes.push_back(Date(std::chrono::seconds(*bucket * bucketSeconds)));
            }
        });
        return activity;
    });
}

}  // namespace kestrow
