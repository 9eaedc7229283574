#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/Store/ListActivityCache.h"
#include "KestrowCore/Store/SessionRow.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <unordered_set>
#include <vector>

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

// The VALUES rows of the threads asked, each once: (machine, conversation) rows, then solo
// session rows, with their arguments in that order.
struct ThreadValues {
    std::string conversations;
    std::string solos;
    StatementArguments arguments;
};

ThreadValues threadValues(const std::vector<ActivityThread>& threads) {
    std::vector<ActivityThread> asked;
    std::unordered_set<ActivityThread> seen;
    for (const ActivityThread& thread : threads) {
        if (seen.insert(thread).second) asked.push_back(thread);
    }
    ThreadValues values;
    for (const ActivityThread& thread : asked) {
        const auto* conversation = thread.asConversation();
        if (conversation == nullptr) continue;
        values.conversations += values.conversations.empty() ? "(?, ?)" : ", (?, ?)";
        values.arguments.emplace_back(conversation->machine ? conversation->machine->rawValue() : std::string());
        values.arguments.emplace_back(conversation->conversationID);
    }
    for (const ActivityThread& thread : asked) {
        const auto* session = thread.asSession();
        if (session == nullptr) continue;
        values.solos += values.solos.empty() ? "(?)" : ", (?)";
        values.arguments.emplace_back(session->rawValue());
    }
    return values;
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

namespace {

constexpr double returnGapInDays = ListActivityCache::returnGapInDays;
constexpr std::int64_t bucketSeconds = ListActivityCache::bucketSeconds;
constexpr int bucketLimit = static_cast<int>(ListActivityCache::bucketLimit);

// Each thread's last prompt and whether the person came back to it after a pause, from the
// prompts `prompts` selects (machine, conversation_id, solo, ts and j = julianday(ts)).
std::string threadActivitySQL(const std::string& prompts) {
    return "WITH p AS (\n" + prompts +
           "\n),\n"
           "g AS (\n"
           "  SELECT machine, conversation_id, solo, ts,\n"
           "    j - LAG(j) OVER (PARTITION BY machine, conversation_id, solo ORDER BY j) AS gap\n"
           "  FROM p\n"
           ")\n"
           "SELECT machine, conversation_id, solo, MAX(ts) AS last_prompt, MAX(COALESCE(gap, 0) >= ?) AS returned\n"
           "FROM g\nGROUP BY machine, conversation_id, solo";
}

// The thread of a row's machine, conversation_id and solo columns.
std::optional<ActivityThread> threadOf(const Row& row) {
    if (auto conversation = row.text("conversation_id")) {
        return ActivityThread::conversation(machineOf(row.textView("machine").value_or("")), std::move(*conversation));
    }
    if (auto key = SessionKey::fromRawValue(row.textView("solo").value_or(""))) {
        return ActivityThread::session(std::move(*key));
    }
    return std::nullopt;
}

void readThreads(DatabaseConnection& db, const std::string& sql, StatementArguments arguments, ListActivity& activity) {
    arguments.emplace_back(returnGapInDays);
    db.forEachRow(sql, arguments, [&](const Row& row) {
        const auto lastPrompt = row.date("last_prompt");
        if (!lastPrompt) return;
        if (auto thread = threadOf(row)) {
            activity.threads.insert_or_assign(std::move(*thread),
                                              ThreadActivity{*lastPrompt, row.flag("returned").value_or(false)});
        }
    });
}

}  // namespace

ListActivity SQLiteSessionStore::listActivity() const { return activity_->read(*database_.writer()); }

ListActivity SQLiteSessionStore::listActivity(const std::vector<ActivityThread>& threads, int workingDays,
                                             const DayCalendar& calendar) const {
    // The newest listed prompt's quarter hour, and the newest below a time: found through the
    // prompts' time index, so a day costs one search. Text dates sort as times (databaseDateText).
    static const std::string bucketSQL = "SELECT CAST(strftime('%s', q.ts) AS INTEGER) / ? AS bucket\n" +
                                         timedListedPrompts() + "\nORDER BY q.ts DESC\nLIMIT 1";
    static const std::string bucketBelowSQL = "SELECT CAST(strftime('%s', q.ts) AS INTEGER) / ? AS bucket\n" +
                                              timedListedPrompts() + "\nAND q.ts < ?\nORDER BY q.ts DESC\nLIMIT 1";
    const auto visible = [](const std::string& from) {
        return "  FROM " + from + "\n  JOIN session_queries q ON q.session_id = s.id\n"
               "  LEFT JOIN session_user u ON u.session_key = s.session_key\n"
               "  WHERE q.ts IS NOT NULL AND " + SessionRow::listingVisibilityRule();
    };
    // The threads are joined, not tested with IN: a join searches the conversation index per thread.
    // Named, not bound: the reading lambda below captures the arguments.
    const ThreadValues values = threadValues(threads);
    const std::string& conversations = values.conversations;
    const std::string& solos = values.solos;
    std::vector<std::string> selections;
    if (!conversations.empty()) {
        selections.push_back(
            "  SELECT s.machine AS machine, s.conversation_id AS conversation_id, NULL AS solo,\n"
            "    q.ts AS ts, julianday(q.ts) AS j\n" +
            visible("(VALUES " + conversations +
                    ") t\n  JOIN sessions s ON s.machine = t.column1 AND s.conversation_id = t.column2"));
    }
    if (!solos.empty()) {
        selections.push_back(
            "  SELECT s.machine AS machine, NULL AS conversation_id, s.session_key AS solo,\n"
            "    q.ts AS ts, julianday(q.ts) AS j\n" +
            visible("(VALUES " + solos +
                    ") t\n  JOIN sessions s ON s.session_key = t.column1 AND s.conversation_id IS NULL"));
    }
    std::string prompts;
    for (const std::string& selection : selections) prompts += (prompts.empty() ? "" : "\n  UNION ALL\n") + selection;
    return read([&](DatabaseConnection& db) {
        ListActivity activity;
        if (!prompts.empty()) readThreads(db, threadActivitySQL(prompts), values.arguments, activity);
        std::optional<Date> below;
        for (int day = 0; day < std::min(workingDays, bucketLimit); ++day) {
            std::optional<std::int64_t> bucket;
            db.forEachRow(below ? bucketBelowSQL : bucketSQL,
                          below ? StatementArguments{bucketSeconds, *below} : StatementArguments{bucketSeconds},
                          [&](const Row& row) { bucket = row.int64(0); });
            if (!bucket) break;
            const Date start{std::chrono::seconds(*bucket * bucketSeconds)};
            activity.promptTimes.push_back(start);
            // A quarter hour starting before the day's start counts on an earlier day, so the
            // next search is below the day's first whole quarter hour.
            const auto dayStart = std::chrono::ceil<std::chrono::seconds>(calendar.startOfDay(start).time_since_epoch());
            const std::int64_t aligned = (dayStart.count() + bucketSeconds - 1) / bucketSeconds * bucketSeconds;
            below = Date{std::chrono::seconds(aligned)};
        }
        return activity;
    });
}

std::vector<ActivityThread> SQLiteSessionStore::threadsPromptedSince(Date since, int limit) const {
    // Through the prompts' time index; DISTINCT hands each thread on as it is first met, so the
    // search ends at the limit however many prompts are left. Text dates sort as times
    // (databaseDateText).
    static const std::string sql =
        "SELECT DISTINCT s.machine AS machine, s.conversation_id AS conversation_id,\n"
        "  CASE WHEN s.conversation_id IS NULL THEN s.session_key END AS solo\n" +
        timedListedPrompts() + "\nAND q.ts >= ?\nLIMIT ?";
    return read([&](DatabaseConnection& db) {
        std::vector<ActivityThread> threads;
        db.forEachRow(sql, {since, limit}, [&](const Row& row) {
            if (auto thread = threadOf(row)) threads.push_back(std::move(*thread));
        });
        return threads;
    });
}

std::pair<std::string, StatementArguments> SQLiteSessionStore::lastPromptsStatement(
    const std::vector<ActivityThread>& threads) {
    // A greatest time a thread, through the conversation (or session) index, and a segment's
    // greatest time one seek into the prompts' session and time index, which holds the times:
    // no prompt's row is read and no segment's other prompts are stepped over. MAX passes over
    // untimed prompts and segments. Unlike the gaps of `listActivity`, nothing is sorted.
    const std::string lastOf =
        "(SELECT MAX((SELECT MAX(q.ts) FROM session_queries q WHERE q.session_id = s.id))\n  FROM sessions s\n"
        "  LEFT JOIN session_user u ON u.session_key = s.session_key\n  WHERE ";
    const std::string visible = "\n  AND " + SessionRow::listingVisibilityRule() + ")";
    auto [conversations, solos, arguments] = threadValues(threads);
    std::vector<std::string> selections;
    if (!conversations.empty()) {
        selections.push_back("SELECT t.column1 AS machine, t.column2 AS conversation_id, NULL AS solo,\n" + lastOf +
                             "s.machine = t.column1 AND s.conversation_id = t.column2" + visible +
                             " AS last_prompt\nFROM (VALUES " + conversations + ") t");
    }
    if (!solos.empty()) {
        selections.push_back("SELECT NULL AS machine, NULL AS conversation_id, t.column1 AS solo,\n" + lastOf +
                             "s.session_key = t.column1 AND s.conversation_id IS NULL" + visible +
                             " AS last_prompt\nFROM (VALUES " + solos + ") t");
    }
    std::string sql;
    for (const std::string& selection : selections) sql += (sql.empty() ? "" : "\nUNION ALL\n") + selection;
    return {std::move(sql), std::move(arguments)};
}

std::unordered_map<ActivityThread, Date> SQLiteSessionStore::lastPrompts(const std::vector<ActivityThread>& threads) const {
    std::unordered_map<ActivityThread, Date> last;
    const auto statement = lastPromptsStatement(threads);
    if (statement.first.empty()) return last;
    return read([&](DatabaseConnection& db) {
        db.forEachRow(statement.first, statement.second, [&](const Row& row) {
            const auto lastPrompt = row.date("last_prompt");
            if (!lastPrompt) return;
            if (auto thread = threadOf(row)) last.insert_or_assign(std::move(*thread), *lastPrompt);
        });
        return last;
    });
}

}  // namespace kestrow
