/*
 * Checks how the columns of a single result row become a display name, earlier titles,
 * memberships, tags and a project. Where a function reads a row, the test selects bound values
 * under the wanted column names, so no table or stored session is needed. The other functions take
 * packed text directly, with control characters between the entries. Most tests run a table of
 * inputs and expected results, and the order of sources, trimming and dropped entries are the main
 * things they pin down.
 */
#include "KestrowCore/Store/DatabasePool.h"
#include "KestrowCore/Store/SessionRow.h"
#include "KestrowModel/RemoteControlName.h"

#include <gtest/gtest.h>

#include <map>

namespace kestrow {
namespace {

using Source = SessionSummary::DisplayNameSource;
using Columns = std::map<std::string, DatabaseValue>;

// Runs `body` with one result row holding exactly the given columns.
void withRow(const Columns& columns, const std::function<void(const Row&)>& body) {
    // One queue serves all calls; the statements read no tables, so no call can affect the next.
    static DatabaseQueue queue;
    std::string sql = "SELECT ";
    StatementArguments arguments;
    for (const auto& [name, value] : columns) {
        // Gives, for example, `SELECT ? AS cwd, ? AS provider_title`. Names are pasted in and must
        // be valid column names, values are bound in the same order as the map is walked, and at
        // least one column is needed for a valid statement.
        sql += (arguments.empty() ? "? AS " : ", ? AS ") + name;
        arguments.push_back(value);
    }
    queue.read([&](DatabaseConnection& db) { ASSERT_TRUE(db.withFirstRow(sql, arguments, body)); });
}

std::pair<std::string, Source> displayNameOf(const Columns& columns) {
    std::pair<std::string, Source> result;
    // The places computed from the row are the ones a remote-control title may end in and still be
    // shortened. The result is copied out because the row is handed only to the callback.
    withRow(columns, [&](const Row& row) { result = SessionRow::displayName(row, SessionRow::places(std::nullopt, row)); });
    return result;
}

const std::string separator(RemoteControlName::separator);

TEST(StoreSessionRow, DisplayNameTakesTheFirstSourceThatHasText) {
    const std::string prompt120(120, 'x');
    struct Case {
        Columns columns;
        std::pair<std::string, Source> expected;
    };
    // The order is user name, provider title, inferred title, first query, fallback, and a blank
    // text passes on to the next. A user name keeps its outer spaces, while a query is reduced to
    // its first line with text and cut: 120 letters become 80 and an ellipsis. A remote-control
    // title that is blank once its place is removed counts as no title, so the query `go` is used.
    const std::vector<Case> cases{
        {{{"user_name", " Mine "}, {"provider_title", "Title"}}, {" Mine ", Source::userName}},
        {{{"user_name", "   "}, {"provider_title", "Title"}}, {"Title", Source::providerTitle}},
        {{{"provider_title", "\n"}, {"inferred_title", "Guess"}}, {"Guess", Source::inferredTitle}},
        {{{"first_query", "\n\nfix the build\nplease"}}, {"fix the build", Source::firstQuery}},
        {{{"first_query", "  \t\n  second line  "}}, {"second line", Source::firstQuery}},
        {{{"first_query", prompt120}}, {std::string(80, 'x') + "\u2026", Source::firstQuery}},
        // A remote-control title whose place is the session's folder shows bare.
        {{{"provider_title", "Refactor" + separator + "api"}, {"cwd", "/src/api"}}, {"Refactor", Source::providerTitle}},
        {{{"provider_title", "Refactor" + separator + "elsewhere"}, {"cwd", "/src/api"}},
         {"Refactor" + separator + "elsewhere", Source::providerTitle}},
        {{{"provider_title", " " + separator + "api"}, {"cwd", "/src/api"}, {"first_query", "go"}},
         {"go", Source::firstQuery}},
        {{{"provider", "codex"}}, {"Codex session", Source::fallback}},
        // An agent's command is no title; a path is.
        {{{"provider", "codex"}, {"first_query", " /rename Login fix "}}, {"Codex session", Source::fallback}},
        {{{"first_query", "/usr/lib is full"}}, {"/usr/lib is full", Source::firstQuery}},
    };
    for (const auto& [columns, expected] : cases) EXPECT_EQ(displayNameOf(columns), expected);
}

TEST(StoreSessionRow, FallbackNameUsesTheProjectOrTheAgentAndTheDay) {
    // Noon UTC keeps the day the same in every time zone a test machine is likely to use.
    const Columns claudeInProject{{"project_name", "app"}, {"provider", "claude"}, {"created_at", "2024-03-05 12:00:00.000"}};
    // `rfind` with position 0 tests for a prefix. The text of the day after the dash is left open,
    // as its format may vary.
    EXPECT_EQ(displayNameOf(claudeInProject).first.rfind("app \u2014 ", 0), 0u);
    // Without a creation time the last activity supplies the day.
    const Columns codexWithoutStart{{"provider", "codex"}, {"last_activity_at", "2024-03-05 12:00:00.000"}};
    const auto name = displayNameOf(codexWithoutStart).first;
    EXPECT_EQ(name.rfind("Codex session \u2014 ", 0), 0u);
    // The day is the 5th, and neither the agent's name, the year 2024 nor the month 03 contains
    // that digit, so finding it shows that the day is there.
    EXPECT_NE(name.find('5'), std::string::npos);
    // With neither a known agent nor a time, the bare word remains, without a dash.
    EXPECT_EQ(displayNameOf({{"provider", "other"}}).first, "Session");
}

TEST(StoreSessionRow, SummariseCountsUserPerceivedCharacters) {
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one character, many code points
    const std::string flag = "\U0001F1E9\U0001F1EA";
    struct Case {
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    // The limit applies to the text before the ellipsis: 80 letters stay whole and 81 lose one. In
    // `ab   cd` the first four characters are `ab` and two spaces, which are trimmed away. Each
    // family counts as one although it is five code points, and so does `e` with its combining
    // accent.
    const std::vector<Case> cases{
        {std::string(80, 'a'), 80, std::string(80, 'a')},
        {std::string(81, 'a'), 80, std::string(80, 'a') + "\u2026"},
        {"ab   cd", 4, "ab\u2026"},  // the cut is trimmed before the ellipsis
        {family + family + family, 2, family + family + "\u2026"},
        {flag + "e\u0301" + flag, 2, flag + "e\u0301\u2026"},
        {"\t  one  \t\ntwo", 80, "one"},
        {"", 80, ""},
    };
    for (const auto& [text, limit, expected] : cases) EXPECT_EQ(SessionRow::summarise(text, limit), expected) << text;
}

TEST(StoreSessionRow, EarlierTitlesDropBlanksRepeatsAndTheDisplayName) {
    // The literal is split before `Build` because a hex escape takes in every hex digit that
    // follows, and `B` is one.
    const std::string text = std::string(" Plan \x1f\x1f") + "Build\x1f" + "Plan\x1f   \x1fShown\x1f" + "Ship" +
                             separator + "api";
    // The first Plan is trimmed and kept, the second is a repeat, Shown is the display name, and
    // Ship loses its ending because `api` is among the places given.
    EXPECT_EQ(SessionRow::earlierTitles(text, "Shown", {"api"}), (std::vector<std::string>{"Plan", "Build", "Ship"}));
    EXPECT_TRUE(SessionRow::earlierTitles(std::nullopt, "x", {}).empty());
}

TEST(StoreSessionRow, MembershipListsReadOldestMembershipFirstEachProjectOnce) {
    const auto ids = [](const std::vector<UserProjectID>& projects) {
        std::vector<std::string> texts;
        for (const auto& project : projects) texts.push_back(project.rawValue);
        return texts;
    };
    // Each entry is a time, `\x1e` and a project ID, with `\x1f` between entries. A occurs twice,
    // and its older time, 1 January, puts it before B of 2 January. The entry without a separator
    // and the one with an empty ID are dropped.
    const std::string text = std::string("2024-01-03 00:00:00.000\x1e" "A\x1f") + "2024-01-02 00:00:00.000\x1e" "B\x1f" +
                             "2024-01-01 00:00:00.000\x1e" "A\x1f" + "no separator\x1f" + "2024-01-01 00:00:00.000\x1e";
    EXPECT_EQ(ids(SessionRow::userProjects(text)), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(SessionRow::userProjects(std::string()).empty());
    // The last entry counts even when no `\x1f` closes it.
    EXPECT_EQ(ids(SessionRow::userProjects(std::string("2024-01-03 00:00:00.000\x1e" "A"))), (std::vector<std::string>{"A"}));
    for (const std::string alone : {"2024-01-03 00:00:00.000\x1e", "no separator"}) {
        EXPECT_TRUE(SessionRow::userProjects(alone).empty());
    }
}

TEST(StoreSessionRow, TagsReadAJsonArrayOfTextsOrNothing) {
    // The raw literals hand the backslashes to the parser, so an escaped quote and an escaped
    // character have to be decoded there, while the last case holds the accented letter itself. An
    // empty tag is kept.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {R"(["b","a"])", {"b", "a"}},
        {R"([""])", {""}},
        {R"([ "b", "a" ])", {"b", "a"}},
        {R"(["say \"hi\"","caf\u00e9"])", {"say \"hi\"", "caf\u00e9"}},
        {"[\"caf\u00e9\"]", {"caf\u00e9"}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(SessionRow::tags(text), expected) << text;
    // One bad element discards the whole list: `["a",1]` gives nothing, not `a`. The last text
    // holds an unescaped tab, which JSON does not allow inside a string.
    for (const std::string bad : {"not json", R"({"a":1})", R"(["a",1])", R"(["a",])", R"(["a"]])", R"(["a)", "[\"a\tb\"]"}) {
        EXPECT_TRUE(SessionRow::tags(bad).empty()) << bad;
    }
}

TEST(StoreSessionRow, AProjectOverrideReplacesFolderAndProject) {
    struct Case {
        std::string override;
        std::string path;
    };
    // An override may be a bare path or a path behind a prefix and a colon, and the prefix does
    // not become part of the path. Text of neither form is taken as it stands.
    const std::vector<Case> cases{
        {"/moved/here", "/moved/here"},
        {"a1b2c3d4e5f60718:/srv/web", "/srv/web"},
        {"just text", "just text"},
    };
    for (const auto& [override, path] : cases) {
        // The row also carries a project and a Git directory of its own. Neither may show through,
        // since they describe the folder that was replaced.
        withRow({{"project_override", override}, {"project_path", "/own"}, {"git_dir", "/own/.git"}}, [&](const Row& row) {
            const auto project = SessionRow::project(row, std::nullopt);
            ASSERT_TRUE(project);
            EXPECT_EQ(project->path, path);
            EXPECT_FALSE(project->gitDirectory);
        });
    }
    // A null path with no override means no project at all, not one with an empty path.
    withRow({{"project_path", nullptr}}, [](const Row& row) { EXPECT_FALSE(SessionRow::project(row, std::nullopt)); });
}

}  // namespace
}  // namespace kestrow
