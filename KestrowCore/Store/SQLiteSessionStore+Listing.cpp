#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowBase/Text.h"
#include "KestrowCore/Store/DatabaseError.h"
#include "KestrowCore/Store/SessionRow.h"
#include "KestrowCore/Store/ValueObservation.h"
#include "KestrowModel/Log.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

namespace kestrow {

namespace {

// `expected` is how many rows the same statement gave last time: room for them is made at
// once instead of moving every summary each time the list outgrows its storage.
std::size_t roomFor(const std::atomic<std::size_t>& expected, const std::optional<int>& limit) {
    std::size_t room = expected.load(std::memory_order_relaxed);
    if (limit) room = std::min(room, static_cast<std::size_t>(std::max(*limit, 0)));
    return room;
}

std::vector<SessionSummary> fetchSummaries(DatabaseConnection& db, const std::string& sql,
                                           const StatementArguments& arguments, std::atomic<std::size_t>& expected,
                                           const std::optional<int>& limit, FolderCache& folders) {
    std::vector<SessionSummary> summaries;
    summaries.reserve(roomFor(expected, limit));
    SessionRow::Reader reader(folders);
    db.forEachRow(sql, arguments, [&](const Row& row) { reader.append(summaries, row); });
    expected.store(summaries.size(), std::memory_order_relaxed);
    return summaries;
}

// What one observation's fetches hand on to the next: its rows by the fingerprint of the
// columns each was built from. A summary is a function of those columns alone, so a row whose
// columns read the same is the row of the list before, and after a commit that changed one
// session only that session's summary is built again.
// The fingerprints are well mixed already, so they index an open-addressed table directly: no
// allocation per row, where a node map allocated and freed thousands on every fetch.
class ListedRows {
public:
    ListedRows() = default;
    ListedRows(SessionList rows, const std::vector<std::uint64_t>& fingerprints) : rows_(std::move(rows)) {
        std::size_t capacity = 16;
        while (capacity < 2 * rows_.size()) capacity *= 2;
        slots_.assign(capacity, Slot{});
        for (std::size_t index = 0; index < rows_.size(); ++index) {
            std::size_t at = slotOf(fingerprints[index]);
            while (slots_[at].row != 0) at = (at + 1) & (slots_.size() - 1);
            slots_[at] = Slot{fingerprints[index], static_cast<std::uint32_t>(index + 1)};
        }
    }

    const SessionList::Row* find(std::uint64_t fingerprint) const {
        if (slots_.empty()) return nullptr;
        for (std::size_t at = slotOf(fingerprint); slots_[at].row != 0; at = (at + 1) & (slots_.size() - 1)) {
            if (slots_[at].fingerprint == fingerprint) return &rows_.row(slots_[at].row - 1);
        }
        return nullptr;
    }

private:
    struct Slot {
        std::uint64_t fingerprint = 0;
        std::uint32_t row = 0;  // its index + 1; 0 marks an empty slot
    };
    std::size_t slotOf(std::uint64_t fingerprint) const { return fingerprint & (slots_.size() - 1); }

    SessionList rows_;
    std::vector<Slot> slots_;
};

SessionList fetchList(DatabaseConnection& db, const std::string& sql, const StatementArguments& arguments,
                      std::atomic<std::size_t>& expected, const std::optional<int>& limit, FolderCache& folders,
                      ListedRows& last) {
    std::vector<SessionList::Row> rows;
    std::vector<std::uint64_t> fingerprints;
    const auto room = roomFor(expected, limit);
    rows.reserve(room);
    fingerprints.reserve(room);
    SessionRow::Reader reader(folders);
    db.forEachRow(sql, arguments, [&](const Row& row) {
        const auto fingerprint = row.fingerprint();
        if (const auto* kept = last.find(fingerprint)) {
            rows.push_back(*kept);
        } else if (auto summary = reader.shared(row)) {
            rows.push_back(std::move(summary));
        } else {
            return;
        }
        fingerprints.push_back(fingerprint);
    });
    expected.store(rows.size(), std::memory_order_relaxed);
    auto list = SessionList::ofRows(std::move(rows));
    last = ListedRows(list, fingerprints);
    return list;
}

}  // namespace

namespace {

// The pin of a row as its own user row and its thread give it, and as the row keeps it.
const std::string joinedPin = "MAX(COALESCE(u.pinned, 0), COALESCE(s.thread_pinned, 0))";
const std::string keptPin = "s.listed_pinned";

}  // namespace

std::string SQLiteSessionStore::orderBy(SessionFilter::Sort sort, bool pinnedFirst, const std::string& pin) {
    std::string text = pinnedFirst ? pin + " DESC, " : "";
    switch (sort) {
    case SessionFilter::Sort::lastActivity:
        text += "s.last_activity_at DESC";
        break;
    case SessionFilter::Sort::lastOpened:
        text += "u.last_opened_at IS NULL, u.last_opened_at DESC, s.last_activity_at DESC";
        break;
    case SessionFilter::Sort::created:
        text += "s.created_at IS NULL, s.created_at DESC";
        break;
    case SessionFilter::Sort::name:
        text += "COALESCE(u.user_name, s.thread_user_name, s.provider_title, s.inferred_title, s.first_query, p.name, "
                "s.session_key)\n    COLLATE NOCASE";
        break;
    }
    return text + ", s.session_key";
}

bool SQLiteSessionStore::collapsedAtWriteTime(const SessionFilter& filter) {
    // The kept collapse is the default visibility's; a narrowing it still serves must hold for
    // every segment of a thread alike (a thread lives on one machine, its pin is the thread's,
    // and it is one agent's: only Claude Code's Remote Control names a thread, so no other
    // agent's session carries a conversation id), or the thread's head and count would differ.
    return !filter.project && !filter.includeUnlisted && !filter.userProjectMembers && !filter.showArchived &&
           !filter.archivedOnly;
}

std::pair<std::string, StatementArguments> SQLiteSessionStore::query(const SessionFilter& filter) {
    std::vector<std::string> conditions;
    StatementArguments arguments;
    std::optional<std::string> byProvider;
    if (!filter.providers.empty() && filter.providers.size() < allProviderIDs.size()) {
        std::vector<std::string> providers;
        for (const auto provider : filter.providers) providers.emplace_back(toString(provider));
        std::sort(providers.begin(), providers.end());
        byProvider = "s.provider IN (" + text::joined(std::vector<std::string>(providers.size(), "?"), ", ") + ")";
        conditions.push_back(*byProvider);
        for (auto& provider : providers) arguments.emplace_back(std::move(provider));
    }
    if (filter.project) {
        conditions.push_back(
            "s.machine = ? AND kestrow_project_key(COALESCE(u.project_override, CASE WHEN p.machine = '' THEN p.path "
            "ELSE p.machine || ':' || p.path END)) = ?");
        arguments.emplace_back(filter.project->machine() ? filter.project->machine()->rawValue() : std::string());
        arguments.emplace_back(filter.project->rawValue());
    }
    if (filter.machine) {
        conditions.push_back("s.machine = ?");
        arguments.emplace_back(filter.machine->machine ? filter.machine->machine->rawValue() : std::string());
    }
    if (filter.userProjectMembers) {
        conditions.push_back(SessionRow::listedInProject());
    } else if (!filter.includeUnlisted) {
        conditions.push_back(SessionRow::listingVisibilityRule());
    }
    if (filter.archivedOnly) {
        // The same as COALESCE(u.archived, 0) = 1, but a condition no row without a user row
        // meets: SQLite then reads the few user rows first instead of every session.
        conditions.push_back("u.archived = 1");
    } else if (!filter.showArchived) {
        conditions.push_back("COALESCE(u.archived, 0) = 0");
    }
    if (filter.pinnedOnly) conditions.push_back(joinedPin + " = 1");

    const std::string where = conditions.empty() ? "" : "\n  WHERE " + text::joined(conditions, "\n    AND ");
    std::string sql;
    if (collapsedAtWriteTime(filter)) {
        // The default visibility's collapse and the pin are kept on the rows, so the statement
        // reads the heads alone, through the index of their order.
        std::vector<std::string> narrowing{"s.listed_head = 1"};
        if (byProvider) narrowing.push_back(*byProvider);
        if (filter.machine) narrowing.push_back("s.machine = ?");
        if (filter.pinnedOnly) narrowing.push_back(keptPin + " = 1");
        sql = SessionRow::collapsedSelection() + "\nWHERE " + text::joined(narrowing, "\n  AND ") + "\nORDER BY " +
              orderBy(filter.sort, filter.pinnedFirst, keptPin);
    } else {
        // The earlier titles read what `visible` already holds.
        sql = "WITH visible AS (\n"
              "  SELECT s.id, s.session_key, s.machine, s.conversation_id, s.last_activity_at,\n"
              "    s.provider_title, s.created_at\n"
              "  FROM sessions s" +
              SessionRow::joins() + where +
              "\n),\n"
              "thread AS (\n"
              "  SELECT id, 1 AS segment_count FROM visible WHERE conversation_id IS NULL\n"
              "  UNION ALL\n"
              // One group per thread: its visible segments counted, and (SQLite takes a bare
              // column from the row that gives the MAX) the most recently active one, ties going
              // to the greater key. Date texts have one width, so text order is time order. This
              // is the window functions' result at a third of the cost.
              "  SELECT id, segment_count FROM (\n"
              "    SELECT id, COUNT(*) AS segment_count,\n"
              "      MAX(last_activity_at || char(31) || session_key) AS newest\n"
              "    FROM visible\n"
              "    WHERE conversation_id IS NOT NULL\n"
              "    GROUP BY machine, conversation_id\n"
              "  )\n"
              ")\n" +
              SessionRow::groupedSelection() + "\nJOIN thread t ON t.id = s.id\nORDER BY " +
              orderBy(filter.sort, filter.pinnedFirst, joinedPin);
    }
    if (filter.limit) {
        sql += "\nLIMIT ?";
        arguments.emplace_back(*filter.limit);
    }
    return {std::move(sql), std::move(arguments)};
}

std::shared_ptr<FolderCache> SQLiteSessionStore::borrowFolders() const {
    std::shared_ptr<FolderCache> folders;
    {
        const std::lock_guard lock(listingFoldersLock_);
        folders = std::move(listingFolders_);
    }
    if (!folders) folders = std::make_shared<FolderCache>();
    return folders;
}

void SQLiteSessionStore::giveBackFolders(std::shared_ptr<FolderCache> folders) const {
    const std::lock_guard lock(listingFoldersLock_);
    listingFolders_ = std::move(folders);
}

std::vector<SessionSummary> SQLiteSessionStore::sessions(const SessionFilter& filter) const {
    const auto statement = query(filter);  // no structured binding: lambdas may not capture one in clang 14
    auto folders = borrowFolders();
    auto summaries = read([&](DatabaseConnection& db) {
        return fetchSummaries(db, statement.first, statement.second, listedCount_, filter.limit, *folders);
    });
    giveBackFolders(std::move(folders));
    return summaries;
}

std::optional<SessionSummary> SQLiteSessionStore::session(const SessionKey& key) const {
    return readSession(key);
}

namespace {

const std::string& sessionByKeySQL() {
    static const std::string sql = SessionRow::selection() + " WHERE s.session_key = ?";
    return sql;
}

}  // namespace

std::optional<SessionSummary> SQLiteSessionStore::readSession(const SessionKey& key) const {
    return read([&](DatabaseConnection& db) {
        std::optional<SessionSummary> summary;
        db.withFirstRow(sessionByKeySQL(), {key.rawValue()}, [&](const Row& row) { summary = SessionRow::summary(row); });
        return summary;
    });
}

std::vector<std::optional<SessionSummary>> SQLiteSessionStore::sessionsByKey(const std::vector<SessionKey>& keys) const {
    if (keys.empty()) return {};
    return read([&](DatabaseConnection& db) {
        std::vector<std::optional<SessionSummary>> found;
        found.reserve(keys.size());
        for (const SessionKey& key : keys) {
            std::optional<SessionSummary> summary;
            db.withFirstRow(sessionByKeySQL(), {key.rawValue()},
                            [&](const Row& row) { summary = SessionRow::summary(row); });
            found.push_back(std::move(summary));
        }
        return found;
    });
}

Stream<SessionListResult> SQLiteSessionStore::observeSessions(const SessionFilter& filter,
                                                              ObservationPriority priority) const {
    auto [sql, arguments] = query(filter);
    // Each fetch is one shared list: the observation keeps the one it delivered to compare with
    // the next, and the receiver holds the same rows.
    // Its fetches run one after another, so they share one folder cache and the rows of the
    // fetch before: a row that did not change is the very summary of the list before, which
    // makes building and comparing it cheap.
    auto expected = std::make_shared<std::atomic<std::size_t>>(0);
    auto folders = std::make_shared<FolderCache>();
    auto last = std::make_shared<ListedRows>();
    ValueObservation<SessionList> observation(
        [sql = std::move(sql), arguments = std::move(arguments), expected, folders, last,
         limit = filter.limit](DatabaseConnection& db) {
            return fetchList(db, sql, arguments, *expected, limit, *folders, *last);
        },
        priority);
    return observation.values<SessionListResult>(
        database_.writer(), [](SessionList list) { return SessionListResult(std::move(list)); },
        [](const std::exception& error) {
            Log::store.error("session observation stopped: {}", Private{std::string(error.what())});
            return SessionListResult(KestrowError::store(shownReason(error)));
        },
        "session observation");
}

}  // namespace kestrow
