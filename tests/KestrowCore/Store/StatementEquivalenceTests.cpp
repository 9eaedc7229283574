// The listing, the session row and the newest-segment statements are tuned for speed; their
// results must stay what the straightforward statements below give. Those reference statements
// build every thread's user state and memberships as whole tables and join them; they are kept
// here only to hold the fast statements to the same rows, in the same order, on a generated
// database that mixes threads across machines, hidden and archived segments, ties in every
// order key and user state spread over the segments of a thread.
#include "KestrowCore/Store/SessionRow.h"
#include "tests/KestrowCore/Store/StoreTestSupport.h"

#include <functional>
#include <random>

namespace kestrow {
namespace {

using testing::at;
using testing::claudeKey;
using testing::machineID;

namespace reference {

// A session without a conversation reads its own membership rows; one in a thread takes the list
// that joins builds as tp. There the newest row per project decides, and member = 1 is tested
// after that ranking: if one segment joined up-1 at 12:00:01 and another left it at 12:00:03, the
// thread is not in up-1. char(30) splits time from project and char(31) splits entries. With no
// rows group_concat gives NULL, which listedInProject reads as no membership.
const std::string userProjectsExpression =
    "CASE WHEN s.conversation_id IS NULL THEN ("
    "SELECT group_concat(m.since || char(30) || m.project_id, char(31)) "
    "FROM user_project_members m WHERE m.session_key = s.session_key AND m.member = 1"
    ") ELSE tp.user_projects END";

// Columns from u are the session's own marks, those from tu the thread's. Name and tags prefer the
// session's own and fall back to the thread, with '[]' counting as no tags; a pin on either side
// pins the session. Archived, opening time and override come from the session's own row alone. MAX
// with two arguments is SQLite's scalar form and gives NULL if either one is NULL, hence the
// COALESCE around both.
const std::string columns =
    "s.id AS id, s.session_key AS session_key, s.provider AS provider, s.cwd AS cwd, "
    "s.project_dir AS project_dir, s.git_branch AS git_branch, s.created_at AS created_at, "
    "s.last_activity_at AS last_activity_at, s.provider_title AS provider_title, "
    "s.inferred_title AS inferred_title, s.first_query AS first_query, s.last_query AS last_query, "
    "s.origin AS origin, s.availability AS availability, s.conversation_id AS conversation_id,\n"
    "p.path AS project_path, p.name AS project_name, p.repo_root AS repo_root, p.git_dir AS git_dir, "
    "p.common_git_dir AS common_git_dir, p.missing AS project_missing,\n"
    "COALESCE(u.user_name, tu.user_name) AS user_name,\n"
    "MAX(COALESCE(u.pinned, 0), COALESCE(tu.pinned, 0)) AS pinned,\n"
    "u.archived AS archived,\n"
    "CASE WHEN COALESCE(u.tags, '[]') = '[]' THEN COALESCE(tu.tags, '[]') ELSE u.tags END AS tags,\n"
    "u.last_opened_at AS last_opened_at,\n"
    "u.project_override AS project_override,\n" +
    userProjectsExpression + " AS user_projects";

// The subquery tu gives one row per machine and conversation: the window functions put the same
// values on every row of a partition and DISTINCT folds them together. FIRST_VALUE orders by 'is
// NULL' first, which is 0 for a row with a name, so the newest segment that has a name wins, not
// just the newest; tags do the same with '[]'. Equal times fall to the greater session key.
// Sessions without a conversation match neither tu nor tp, because NULL equals nothing, and keep
// their own marks.
const std::string joins =
    "\nLEFT JOIN projects p ON p.id = s.project_id"
    "\nLEFT JOIN session_user u ON u.session_key = s.session_key"
    "\nLEFT JOIN ("
    "\n  SELECT DISTINCT"
    "\n    s2.machine AS machine,"
    "\n    s2.conversation_id AS conversation_id,"
    "\n    MAX(u2.pinned) OVER (PARTITION BY s2.machine, s2.conversation_id) AS pinned,"
    "\n    FIRST_VALUE(u2.user_name) OVER ("
    "\n      PARTITION BY s2.machine, s2.conversation_id"
    "\n      ORDER BY u2.user_name IS NULL, s2.last_activity_at DESC, s2.session_key DESC"
    "\n    ) AS user_name,"
    "\n    FIRST_VALUE(u2.tags) OVER ("
    "\n      PARTITION BY s2.machine, s2.conversation_id"
    "\n      ORDER BY COALESCE(u2.tags, '[]') = '[]', s2.last_activity_at DESC, s2.session_key DESC"
    "\n    ) AS tags"
    "\n  FROM session_user u2"
    "\n  JOIN sessions s2 ON s2.session_key = u2.session_key"
    "\n  WHERE s2.conversation_id IS NOT NULL"
    "\n) tu ON tu.machine = s.machine AND tu.conversation_id = s.conversation_id"
    "\nLEFT JOIN ("
    "\n  SELECT machine, conversation_id, group_concat(since || char(30) || project_id, char(31)) AS user_projects"
    "\n  FROM ("
    "\n    SELECT s2.machine AS machine, s2.conversation_id AS conversation_id, m.project_id AS project_id,"
    "\n      m.member AS member, m.since AS since,"
    "\n      ROW_NUMBER() OVER ("
    "\n        PARTITION BY s2.machine, s2.conversation_id, m.project_id"
    "\n        ORDER BY m.since DESC, m.session_key DESC"
    "\n      ) AS rn"
    "\n    FROM user_project_members m"
    "\n    JOIN sessions s2 ON s2.session_key = m.session_key"
    "\n    WHERE s2.conversation_id IS NOT NULL"
    "\n  )"
    "\n  WHERE rn = 1 AND member = 1"
    "\n  GROUP BY machine, conversation_id"
    "\n) tp ON tp.machine = s.machine AND tp.conversation_id = s.conversation_id";

// These strings are built in the order they are defined, so columns and joins have to stay above
// the selections that add them up. This one has no WHERE, so a caller can append its own JOIN or
// ORDER BY.
const std::string selection = "SELECT " + columns + "\nFROM sessions s" + joins;

// Runs only inside a statement that defines visible and thread, and that joins thread as t after
// it. The earlier titles come from the other visible segments of the same thread, so a hidden or
// archived segment filtered out of visible adds none. Missing and blank titles are skipped, and
// the rest are ordered by creation time, then key. A thread of one segment gives NULL.
const std::string groupedSelection = "SELECT " + columns + ", t.segment_count AS segment_count," +
                                     "\nCASE WHEN t.segment_count > 1 THEN ("
                                     "\n  SELECT group_concat(title, char(31)) FROM ("
                                     "\n    SELECT s2.provider_title AS title"
                                     "\n    FROM visible v JOIN sessions s2 ON s2.id = v.id"
                                     "\n    WHERE v.machine = s.machine AND v.conversation_id = s.conversation_id "
                                     "AND v.id <> s.id"
                                     "\n    AND s2.provider_title IS NOT NULL AND TRIM(s2.provider_title) <> ''"
                                     "\n    ORDER BY s2.created_at, s2.session_key"
                                     "\n  )"
                                     "\n) END AS earlier_titles"
                                     "\nFROM sessions s" +
                                     joins;

// Takes the place of visibilityRule when the members of user projects are listed: a membership is
// required, and in return a session with a missing folder shows without a project override. It
// reads tp, so it needs the full joins.
const std::string listedInProject =
    "s.origin <> 'automated'\nAND s.availability IN ('ok', 'folder_missing')\nAND s.first_query IS NOT NULL\nAND " +
    userProjectsExpression + " IS NOT NULL";

// A session whose folder is missing shows only if the person assigned it a project. The OR stands
// in parentheses because callers join this text to other conditions with AND. It refers to s and u
// alone, so newestSegments can use it without the thread joins.
const std::string visibilityRule =
    "s.origin <> 'automated'\n"
    "AND (s.availability = 'ok'\n"
    "  OR (s.availability = 'folder_missing' AND u.project_override IS NOT NULL))\n"
    "AND s.first_query IS NOT NULL";

// Every order ends with the session key, which is unique, so ties never leave the order open and a
// LIMIT cuts at the same row in both statements. The 'IS NULL' terms sort 0 before 1 and so put
// sessions without that date last. For names, NOCASE makes 'Plan' and 'plan' equal, and the key
// then decides between them.
std::string orderBy(SessionFilter::Sort sort, bool pinnedFirst) {
    std::string text = pinnedFirst ? "MAX(COALESCE(u.pinned, 0), COALESCE(tu.pinned, 0)) DESC, " : "";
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
        text += "COALESCE(u.user_name, tu.user_name, s.provider_title, s.inferred_title, s.first_query, p.name, "
                "s.session_key)\n    COLLATE NOCASE";
        break;
    }
    return text + ", s.session_key";
}

// Filters first and folds threads afterwards: visible holds the sessions that pass the filter,
// thread picks the newest of them per machine and conversation, and the last part reads the full
// rows for those. A hidden segment is therefore neither counted nor shown in its thread's place.
// The arguments are appended in the order their question marks appear in the text, so a new
// condition has to push both together.
std::pair<std::string, StatementArguments> listing(const SessionFilter& filter) {
    std::vector<std::string> conditions;
    StatementArguments arguments;
    // An empty set means no restriction, as does a set of every provider. Without the first test
    // an empty set would become an empty IN list, which matches nothing.
    if (!filter.providers.empty() && filter.providers.size() < allProviderIDs.size()) {
        std::string marks;
        for (const auto provider : filter.providers) {
            marks += marks.empty() ? "?" : ", ?";
            arguments.emplace_back(std::string(toString(provider)));
        }
        conditions.push_back("s.provider IN (" + marks + ")");
    }
    // The override wins over the project the session was found in. A local project compares as its
    // plain path, such as /work/beta, a remote one as machine, colon, path. The machine is tested
    // as well, so a remote session whose override reads /work/beta does not join the local
    // project. kestrow_project_key is not part of SQLite, so the connection has to provide it.
    if (filter.project) {
        conditions.push_back(
            "s.machine = ? AND kestrow_project_key(COALESCE(u.project_override, CASE WHEN p.machine = '' THEN p.path "
            "ELSE p.machine || ':' || p.path END)) = ?");
        arguments.emplace_back(filter.project->machine() ? filter.project->machine()->rawValue() : std::string());
        arguments.emplace_back(filter.project->rawValue());
    }
    // Two levels of absence: no filter.machine means sessions from everywhere, while a scope
    // without a machine means this computer, which is stored as the empty text.
    if (filter.machine) {
        conditions.push_back("s.machine = ?");
        arguments.emplace_back(filter.machine->machine ? filter.machine->machine->rawValue() : std::string());
    }
    // Listing members comes first, so includeUnlisted has no effect when both are set.
    if (filter.userProjectMembers) {
        conditions.push_back(listedInProject);
    } else if (!filter.includeUnlisted) {
        conditions.push_back(visibilityRule);
    }
    // archivedOnly likewise wins over showArchived. A session without a user row has NULL here and
    // counts as not archived.
    if (filter.archivedOnly) {
        conditions.push_back("COALESCE(u.archived, 0) = 1");
    } else if (!filter.showArchived) {
        conditions.push_back("COALESCE(u.archived, 0) = 0");
    }
    if (filter.pinnedOnly) conditions.push_back("MAX(COALESCE(u.pinned, 0), COALESCE(tu.pinned, 0)) = 1");
    std::string where;
    for (const auto& condition : conditions) where += (where.empty() ? "\n  WHERE " : "\n    AND ") + condition;
    // The grouped part leans on an SQLite rule: with a single MAX in the query, the plain column
    // id comes from the row that held the maximum. The compared text is the activity time, then
    // the key, so for two segments of equal time, s1000-3 and s2000-7, the id of s2000-7 is taken.
    // Sessions without a conversation pass through one by one, since grouping would throw them
    // together under NULL.
    std::string sql = "WITH visible AS (\n"
                      "  SELECT s.id, s.session_key, s.machine, s.conversation_id, s.last_activity_at\n"
                      "  FROM sessions s" +
                      joins + where +
                      "\n),\n"
                      "thread AS (\n"
                      "  SELECT id, 1 AS segment_count FROM visible WHERE conversation_id IS NULL\n"
                      "  UNION ALL\n"
                      "  SELECT id, segment_count FROM (\n"
                      "    SELECT id, COUNT(*) AS segment_count,\n"
                      "      MAX(last_activity_at || char(31) || session_key) AS newest\n"
                      "    FROM visible\n"
                      "    WHERE conversation_id IS NOT NULL\n"
                      "    GROUP BY machine, conversation_id\n"
                      "  )\n"
                      ")\n" +
                      groupedSelection + "\nJOIN thread t ON t.id = s.id\nORDER BY " +
                      orderBy(filter.sort, filter.pinnedFirst);
    // The limit applies to threads, not segments, because it follows the fold. Its question mark
    // is the last in the text, so its argument goes in last.
    if (filter.limit) {
        sql += "\nLIMIT ?";
        arguments.emplace_back(*filter.limit);
    }
    return {std::move(sql), std::move(arguments)};
}

// Gives at most one row per requested thread. Archived and hidden segments are filtered out before
// ranking, so when the newest segment is archived the next one gets rank 1, and a thread with
// nothing visible gives no row. Needs at least one thread, since VALUES cannot be empty. Each pair
// binds the machine, then the conversation, with the empty text for this computer.
std::pair<std::string, StatementArguments> newestSegments(const std::vector<SessionThread>& threads) {
    std::string pairs;
    StatementArguments arguments;
    for (const auto& thread : threads) {
        pairs += pairs.empty() ? "(?, ?)" : ", (?, ?)";
        arguments.emplace_back(thread.machine ? thread.machine->rawValue() : std::string());
        arguments.emplace_back(thread.conversationID);
    }
    return {"WITH ranked AS (\n"
            "  SELECT s.id, ROW_NUMBER() OVER (\n"
            "    PARTITION BY s.machine, s.conversation_id\n"
            "    ORDER BY s.last_activity_at DESC, s.session_key DESC\n"
            "  ) AS rn\n"
            "  FROM sessions s\n"
            "  LEFT JOIN session_user u ON u.session_key = s.session_key\n"
            "  LEFT JOIN projects p ON p.id = s.project_id\n"
            "  WHERE (s.machine, s.conversation_id) IN (VALUES " +
                pairs + ")\n  AND COALESCE(u.archived, 0) = 0\n  AND " + visibilityRule + "\n)\n" + selection +
                "\nJOIN ranked r ON r.id = s.id AND r.rn = 1",
            std::move(arguments)};
}

}  // namespace reference

// A few hundred sessions drawn from a fixed seed: threads of up to six segments, some spread
// over two machines under one conversation id; activity and opening times with many ties; user
// names, pins, tags, archive marks and memberships on random segments; blank and repeated agent
// titles; hidden, automated and prompt-less sessions.
class StoreStatementEquivalence : public testing::StoreTest {
protected:
    const MachineID remote = machineID("00000000-0000-4000-8000-0000000000aa");

    void SetUp() override {
        std::mt19937 random(20240305);
        // The standard fixes the number sequence of mt19937 but not how its distributions use it,
        // so a plain remainder keeps the corpus the same with every standard library. Each call
        // moves the generator on: adding, removing or reordering one pick changes everything drawn
        // after it.
        const auto pick = [&](int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); };
        execute("INSERT INTO user_projects (id, name, created_at) VALUES "
                "('up-1', 'One', '2024-03-05 12:00:00.000'), ('up-2', 'Two', '2024-03-05 12:00:00.000')");
        execute("INSERT INTO projects (id, machine, path, name) VALUES (1, '', '/work/alpha', 'alpha'), "
                "(2, '', '/work/beta', 'Beta'), (3, '" + remote.rawValue() + "', '/srv/gamma', 'gamma')");

        const std::vector<std::optional<std::string>> titles{std::nullopt, std::nullopt, "Plan", "plan",
                                                             "Build",      "  ",         "Ship", "Zeta"};
        for (int number = 0; number < 320; ++number) {
            // The running number keeps ids unique when the drawn part repeats. The drawn part
            // comes first, so key order does not follow the order of creation.
            const std::string id = "s" + std::to_string(1000 + pick(9000)) + "-" + std::to_string(number);
            const bool onRemote = pick(4) == 0;
            // 320 sessions share 40 possible times, 0 to 390 in steps of ten, so many of them tie
            // and the session key has to decide.
            auto session = testing::discovered(id, pick(40) * 10.0, onRemote ? std::optional(remote) : std::nullopt);
            if (pick(5) != 0) {
                // The sixty names are drawn without regard to the machine, so one conversation id
                // turns up on both. A statement that forgot the machine would merge those threads.
                session.conversationID = "t" + std::to_string(pick(60));
            } else if (pick(3) == 0) {
                // Codex names no thread.
                session.key = SessionKey::session(ProviderID::codex, id).qualified(session.key.machine());
                session.provider = ProviderID::codex;
            }
            session.title = titles[static_cast<std::size_t>(pick(static_cast<int>(titles.size())))];
            if (pick(6) == 0) session.createdAt = std::nullopt;
            if (pick(10) == 0) session.origin = SessionOrigin::automated;
            if (pick(12) == 0) session.availability = SessionAvailability::folderMissing;
            // May replace the folderMissing set just above; the later draw wins.
            if (pick(15) == 0) session.availability = SessionAvailability::transcriptDeleted;
            // The keys stay here for the whole test, also after their session rows are deleted, so
            // later draws may name a session that no longer exists.
            keys.push_back(session.key);
            // About one session in eight is written without a prompt. It then has no first query
            // and fails both listing rules.
            write(session, pick(8) != 0);
            const std::string key = session.key.rawValue();
            // Set by hand, since the batch carries no project. Remote sessions get project 3, the
            // one on that machine, and local ones 1 or 2.
            execute("UPDATE sessions SET project_id = ? WHERE session_key = ?",
                    {onRemote ? std::int64_t{3} : std::int64_t{1 + pick(2)}, key});
            if (pick(5) == 0) execute("UPDATE sessions SET inferred_title = 'Inferred' WHERE session_key = ?", {key});
            if (pick(2) == 0) addUserState(key, pick);
            // Each project is drawn on its own, so a session may belong to both, one or neither. A
            // third of the rows say member = 0, and the times cover just four seconds, so that
            // segments of one thread contradict each other and also tie on since.
            for (const char* project : {"up-1", "up-2"}) {
                if (pick(4) != 0) continue;
                execute("INSERT INTO user_project_members (project_id, session_key, member, since) VALUES (?, ?, ?, ?)",
                        {std::string(project), key, std::int64_t{pick(3) != 0},
                         "2024-03-05 12:00:0" + std::to_string(pick(4)) + ".000"});
            }
        }
    }

    // Sends one session through store.apply, so that whatever the store keeps at write time is
    // filled the same way as for a discovered session. Source, chunk and provider instance all
    // take their provider from the session, which matters for the Codex ones.
    void write(const DiscoveredSession& session, bool withPrompt) {
        DiscoveryBatch batch;
        batch.sessions = {session};
        if (withPrompt) {
            QuerySource source = testing::transcriptSource(session.id);
            source.provider = session.provider;
            source.key = std::string(toString(session.provider)) + ":transcript:" + session.id;
            batch.chunks.push_back(testing::chunk(std::move(source),
                                                  {{session.key, {testing::prompt(0, "prompt of " + session.id)}}},
                                                  QueryChunk::Mode::replaceAll));
        }
        store.apply(batch, ProviderInstance{session.key.machine(), session.provider}, {}, std::nullopt);
    }

    // Writes one segment's row with plain SQL. The store's setters would spread a name or pin to
    // the whole thread, and the rules for choosing between differing segments would go untested.
    // The repeated entries in the lists make no name, no tags and no override more likely, and the
    // name of one space is a value, not an absence.
    template <class Pick>
    void addUserState(const std::string& key, Pick& pick) {
        const std::vector<std::optional<std::string>> names{std::nullopt, std::nullopt, "Named", "alpha", " "};
        const std::vector<std::string> tags{"[]", "[]", "[\"x\"]", "[\"y\",\"x\"]"};
        const std::vector<std::optional<std::string>> opened{std::nullopt, "2024-03-05 12:00:01.000",
                                                             "2024-03-05 12:00:02.000"};
        const std::vector<std::optional<std::string>> overrides{std::nullopt, std::nullopt, std::nullopt,
                                                                "/work/beta", "/elsewhere"};
        const auto value = [](const std::optional<std::string>& text) {
            return text ? DatabaseValue(*text) : DatabaseValue();
        };
        // The draws sit in a braced list, which C++ evaluates from left to right, so the corpus
        // does not depend on the compiler as it could with function arguments. The numbers given
        // to pick match the list sizes above and have to change along with them.
        execute("INSERT INTO session_user (session_key, user_name, pinned, archived, tags, last_opened_at, "
                "project_override) VALUES (?, ?, ?, ?, ?, ?, ?)",
                {key, value(names[static_cast<std::size_t>(pick(5))]), std::int64_t{pick(5) == 0},
                 std::int64_t{pick(6) == 0}, tags[static_cast<std::size_t>(pick(4))],
                 value(opened[static_cast<std::size_t>(pick(3))]), value(overrides[static_cast<std::size_t>(pick(5))])});
    }

    // Both sides of a comparison go through SessionRow::summary here, so a difference comes from
    // the statement and not from reading the row. Rows that give no summary are dropped, which is
    // why callers compare keys and not raw row counts.
    std::vector<SessionSummary> fetch(const std::string& sql, const StatementArguments& arguments) {
        return read([&](DatabaseConnection& db) {
            std::vector<SessionSummary> summaries;
            db.forEachRow(sql, arguments, [&](const Row& row) {
                if (auto summary = SessionRow::summary(row)) summaries.push_back(std::move(*summary));
            });
            return summaries;
        });
    }

    static std::vector<std::string> keysOf(const std::vector<SessionSummary>& list) {
        std::vector<std::string> result;
        for (const auto& summary : list) result.push_back(summary.key.rawValue());
        return result;
    }

    // Builds 29 filters in a fixed order, so the index in a failure message can be read back. The
    // first 16 are sort times 4, plus 2 for pinnedFirst, plus 1 for the limit: filter 7 is
    // lastOpened, pinned first, limited. The variants follow from 16, so filter 20 lists the
    // project members. New variants belong at the end to keep these numbers.
    std::vector<SessionFilter> everyFilter() const {
        std::vector<SessionFilter> filters;
        for (const auto sort : {SessionFilter::Sort::lastActivity, SessionFilter::Sort::lastOpened,
                                SessionFilter::Sort::created, SessionFilter::Sort::name}) {
            for (const bool pinnedFirst : {false, true}) {
                SessionFilter filter;
                filter.sort = sort;
                filter.pinnedFirst = pinnedFirst;
                filters.push_back(filter);
                // The same filter goes in again with a limit. Nine cuts well inside the corpus,
                // where an unstable order among ties would show.
                filter.limit = 9;
                filters.push_back(filter);
            }
        }
        const auto variant = [&](auto change) {
            SessionFilter filter;
            filter.pinnedFirst = true;
            change(filter);
            filters.push_back(filter);
        };
        variant([](SessionFilter& f) { f.pinnedOnly = true; });
        variant([](SessionFilter& f) { f.showArchived = true; });
        variant([](SessionFilter& f) { f.archivedOnly = true; });
        variant([](SessionFilter& f) { f.includeUnlisted = true; });
        variant([](SessionFilter& f) { f.userProjectMembers = true; });
        variant([](SessionFilter& f) { f.userProjectMembers = true, f.sort = SessionFilter::Sort::name; });
        variant([](SessionFilter& f) { f.includeUnlisted = true, f.showArchived = true, f.pinnedOnly = true; });
        variant([](SessionFilter& f) { f.machine = MachineScope::thisComputer(); });
        variant([&](SessionFilter& f) { f.machine = MachineScope::of(remote); });
        variant([](SessionFilter& f) { f.providers = {ProviderID::claude}; });
        variant([](SessionFilter& f) { f.providers = {ProviderID::codex}; });
        variant([](SessionFilter& f) { f.project = *ProjectKey::fromRawValue("/work/beta"); });
        variant([&](SessionFilter& f) { f.project = *ProjectKey::fromRawValue(remote.rawValue() + ":/srv/gamma"); });

        return filters;
    }

    // ASSERT leaves only this function, not the test that called it, so after a key mismatch the
    // remaining filters are skipped but the test goes on with its next change.
    void expectTheReferenceListings() {
        const auto filters = everyFilter();
        for (std::size_t index = 0; index < filters.size(); ++index) {
            const auto [sql, arguments] = reference::listing(filters[index]);
            const auto expected = fetch(sql, arguments);
            const auto listed = store.sessions(filters[index]);
            // Keys are compared first, because a wrong set or order is easier to read as a list of
            // keys than as whole summaries. The full comparison then covers the fields.
            ASSERT_EQ(keysOf(listed), keysOf(expected)) << "filter " << index;
            EXPECT_EQ(listed, expected) << "filter " << index;
        }
        const auto expected = fetch(reference::selection + "\nORDER BY s.session_key", {});
        // The ungrouped selection is checked as well, so sessions that no filter lists are
        // compared too.
        EXPECT_EQ(fetch(SessionRow::selection() + "\nORDER BY s.session_key", {}), expected);
    }

    std::vector<SessionKey> keys;
};

TEST_F(StoreStatementEquivalence, TheListingGivesTheReferenceRowsForEveryFilter) {
    expectTheReferenceListings();
    // The corpus does reach the cases that matter.
    const auto all = store.sessions({});
    // Two equal lists prove nothing about a case that is in neither, so these lines fail if a
    // change to the draws leaves long threads, several titles or several projects out of the
    // corpus.
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const auto& s) { return s.segmentCount > 2; }));
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const auto& s) { return s.earlierTitles.size() > 1; }));
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const auto& s) { return s.userProjects.size() > 1; }));
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const auto& s) { return !s.tags.empty() && s.isPinned; }));
    SessionFilter codex;
    codex.providers = {ProviderID::codex};
    EXPECT_GT(store.sessions(codex).size(), 3u);
}

// The collapse and the thread state kept at write time follow every later change: user rows
// changed and removed, segments moved between threads, re-dated, renamed and deleted,
// memberships flipped, sessions rebound.
TEST_F(StoreStatementEquivalence, TheListingStaysTheReferenceAfterEveryKindOfChange) {
    std::mt19937 random(424242);
    const auto pick = [&](std::size_t count) { return keys[random() % count].rawValue(); };
    // The 120 rounds run each of the ten changes twelve times. The comparison comes after every
    // twentieth round, six times in all, so each one covers two rounds of each kind, and the last
    // change before it is a rebind.
    for (int round = 0; round < 120; ++round) {
        const auto key = pick(keys.size());
        switch (round % 10) {
        case 0:
            execute("UPDATE session_user SET archived = 1 - archived WHERE session_key = ?", {key});
            break;
        case 1:
            // A CASE without ELSE gives NULL, so this toggles: no override becomes /work/beta, and
            // an existing one, /elsewhere included, is removed. The pin flips with it. A key
            // without a user row changes nothing.
            execute("UPDATE session_user SET project_override = CASE WHEN project_override IS NULL THEN '/work/beta' "
                    "END, pinned = 1 - pinned WHERE session_key = ?",
                    {key});
            break;
        case 2:
            // Works for a key with or without a row: a new one takes the defaults for pin and
            // archive mark, an existing one keeps its own.
            execute("INSERT INTO session_user (session_key, user_name, tags) VALUES (?, 'Late', '[\"z\"]') "
                    "ON CONFLICT(session_key) DO UPDATE SET user_name = excluded.user_name, tags = excluded.tags",
                    {key});
            break;
        case 3:
            execute("DELETE FROM session_user WHERE session_key = ?", {key});
            break;
        case 4:
            execute("UPDATE sessions SET conversation_id = ? WHERE session_key = ?",
                    {"t" + std::to_string(random() % 60), key});
            break;
        case 5:
            // Sessions re-dated in different rounds end up with the same time, so the session key
            // decides which of them is the newest in a shared thread.
            execute("UPDATE sessions SET last_activity_at = '2024-03-05 12:59:59.000', provider_title = 'Moved' "
                    "WHERE session_key = ?",
                    {key});
            break;
        case 6:
            // Flips existing memberships first. The insert then adds up-2 where it is absent, and
            // OR IGNORE leaves a row that was just flipped as it is.
            execute("UPDATE user_project_members SET member = 1 - member WHERE session_key = ?", {key});
            execute("INSERT OR IGNORE INTO user_project_members (project_id, session_key, member, since) "
                    "VALUES ('up-2', ?, 1, '2024-03-05 12:00:09.000')",
                    {key});
            break;
        case 7:
            execute("DELETE FROM user_project_members WHERE session_key = ?", {key});
            // A second draw, so the session that is hidden is usually another than the one that
            // lost its memberships.
            execute("UPDATE sessions SET availability = 'folder_missing', first_query = NULL WHERE session_key = ?",
                    {pick(keys.size())});
            break;
        case 8:
            // User row and memberships are not named here. The reference joins them through
            // sessions, so what may be left of them no longer counts for the thread.
            execute("DELETE FROM sessions WHERE session_key = ?", {key});
            break;
        case 9: {
            const auto other = pick(keys.size());
            // Two draws may give the same key; this round is then left without a change.
            if (other != key) store.rebind(*SessionKey::fromRawValue(key), *SessionKey::fromRawValue(other));
            break;
        }
        }
        if (round % 20 == 19) expectTheReferenceListings();
    }
}

// The memberships kept on every session row follow each way a session's memberships or its
// thread can change, through the store's own writes where it has them.
TEST_F(StoreStatementEquivalence, TheKeptMembershipsFollowSessionsInAndOutOfThreads) {
    // Conditions may use s for the session and u for its user row. Taking the lowest key makes the
    // choice repeatable. If nothing matches, the test is marked as failed and a key that names no
    // session is returned, so the step can go on without reading an empty optional. ASSERT would
    // not compile here, because it returns nothing from a lambda that has to return a key.
    const auto keyWhere = [&](const std::string& condition) {
        const auto key = text("SELECT s.session_key FROM sessions s LEFT JOIN session_user u USING (session_key) WHERE " +
                              condition + " ORDER BY s.session_key LIMIT 1");
        EXPECT_TRUE(key) << condition;
        return SessionKey::fromRawValue(key.value_or("claude:missing")).value_or(claudeKey("missing"));
    };
    // No membership row at all, not even one with member = 0, so the first step is a true gain.
    const std::string listedSingle =
        "s.conversation_id IS NULL AND s.listed = 1 AND NOT EXISTS (SELECT 1 FROM user_project_members m "
        "WHERE m.session_key = s.session_key)";
    const std::string memberOfThread =
        "s.conversation_id IS NOT NULL AND s.listed = 1 AND EXISTS (SELECT 1 FROM user_project_members m "
        "WHERE m.session_key = s.session_key AND m.member = 1)";
    const UserProjectID one{"up-1"};
    const SessionKey single = keyWhere(listedSingle);
    const auto thread = text("SELECT conversation_id FROM sessions WHERE session_key = ?",
                             {keyWhere(memberOfThread).rawValue()});
    // Later steps dereference thread without asking, so the test has to stop here if there is
    // none.
    ASSERT_TRUE(thread);

    // The steps build on each other and have to run in this order. Lookups inside a step run when
    // the step does and see the changes before it, while single and thread are settled up front.
    // The times 100, 101 and 102 make each membership write newer than the last.
    const std::vector<std::pair<std::string, std::function<void()>>> steps{
        {"a single session gains a membership", [&] { store.setMembership(true, {single}, one, at(100)); }},
        {"and loses it", [&] { store.setMembership(false, {single}, one, at(101)); }},
        {"and gains it again, then joins a thread of members",
         [&] {
             store.setMembership(true, {single}, one, at(102));
             execute("UPDATE sessions SET conversation_id = ? WHERE session_key = ?", {*thread, single.rawValue()});
         }},
        {"a segment leaves its pinned thread of members",
         [&] {
             // Ties a second session row h to the s of keyWhere. The step uses it twice, with the
             // same two aliases.
             const std::string sameThread = "h.machine = s.machine AND h.conversation_id = s.conversation_id";
             // Picks a member that has another listed, unpinned segment beside it. Without that
             // condition the lookup below might find nobody to leave.
             const auto member = keyWhere(memberOfThread + " AND s.session_key <> '" + single.rawValue() +
                                          "' AND EXISTS (SELECT 1 FROM sessions h LEFT JOIN session_user hu USING "
                                          "(session_key) WHERE " + sameThread +
                                          " AND h.id <> s.id AND h.listed = 1 AND COALESCE(hu.pinned, 0) = 0)");
             // A pin on one segment's own row alone: the thread is pinned through it.
             execute("INSERT INTO session_user (session_key, pinned) VALUES (?, 1) "
                     "ON CONFLICT(session_key) DO UPDATE SET pinned = 1",
                     {member.rawValue()});
             // The pin now on member rules it out here, so the segment that leaves is another one.
             // It was pinned through the thread alone and has to lose both that pin and the
             // thread's memberships.
             const auto leaving = keyWhere("s.listed = 1 AND COALESCE(u.pinned, 0) = 0 AND EXISTS (SELECT 1 FROM "
                                           "sessions h WHERE " + sameThread + " AND h.session_key = '" +
                                           member.rawValue() + "')");
             execute("UPDATE sessions SET conversation_id = NULL WHERE session_key = ?", {leaving.rawValue()});
         }},
        {"a membership written before its session row exists",
         [&] {
             // Nothing could be kept on a session row when the membership was written, so the
             // later insert of the session has to pick it up, once for a lone session and once for
             // a segment of the thread.
             for (const auto& id : std::vector<std::string>{"early-single", "early-segment"}) {
                 execute("INSERT INTO user_project_members (project_id, session_key, member, since) "
                         "VALUES ('up-2', ?, 1, '2024-03-05 12:00:05.000')",
                         {claudeKey(id).rawValue()});
                 auto session = testing::discovered(id, 500);
                 if (id == "early-segment") session.conversationID = *thread;
                 write(session, true);
             }
         }},
        {"archiving a member",
         [&] { store.setArchived(true, keyWhere("u.archived IS NOT 1 AND " + memberOfThread)); }},
        {"archiving a single member", [&] { store.setArchived(true, claudeKey("early-single")); }},
    };
    for (const auto& [name, step] : steps) {
        // Adds the step's name to a failure, since the filter index alone does not tell after
        // which change it arose.
        SCOPED_TRACE(name);
        step();
        expectTheReferenceListings();
    }
}

TEST_F(StoreStatementEquivalence, EverySessionRowGivesTheReferenceSummary) {
    const auto expected = fetch(reference::selection + "\nORDER BY s.session_key", {});
    const auto actual = fetch(SessionRow::selection() + "\nORDER BY s.session_key", {});
    ASSERT_EQ(keysOf(actual), keysOf(expected));
    EXPECT_EQ(actual, expected);
    // Fetches every session by its key as well, hidden ones included, so the lookup of one row has
    // to agree with the reference just as the full selection does.
    for (const auto& summary : expected) EXPECT_EQ(store.session(summary.key), summary);
}

TEST_F(StoreStatementEquivalence, NewestSegmentsAreTheReferenceSegments) {
    std::vector<SessionThread> threads;
    for (const auto& summary : fetch(reference::selection, {})) {
        if (auto thread = SessionThread::of(summary)) threads.push_back(std::move(*thread));
    }
    // Every segment contributed its thread, so duplicates have to go, and unique removes only
    // neighbours, hence the sort before it.
    std::sort(threads.begin(), threads.end());
    threads.erase(std::unique(threads.begin(), threads.end()), threads.end());
    ASSERT_GT(threads.size(), 20u);
    // A thread that has no session. The reference gives no row for it, and the size check below
    // fails if the store answers with an entry.
    threads.push_back(SessionThread{std::nullopt, "nowhere"});

    const auto [sql, arguments] = reference::newestSegments(threads);
    // Neither side promises an order of rows, so the results are matched by thread.
    std::unordered_map<SessionThread, SessionSummary> expected;
    for (auto& summary : fetch(sql, arguments)) expected.insert_or_assign(*SessionThread::of(summary), summary);
    const auto actual = store.newestSegments({threads.begin(), threads.end()}, std::nullopt);
    // Equal sizes, together with every expected thread being found below, mean that both hold
    // exactly the same threads.
    EXPECT_EQ(actual.size(), expected.size());
    for (const auto& [thread, summary] : expected) {
        const auto found = actual.find(thread);
        ASSERT_NE(found, actual.end()) << thread.conversationID;
        EXPECT_EQ(found->second, summary) << thread.conversationID;
    }
}

}  // namespace
}  // namespace kestrow
