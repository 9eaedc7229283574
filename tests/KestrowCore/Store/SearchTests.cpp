#include "tests/KestrowCore/Store/StoreWorld.h"

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

namespace kestrow {
namespace {

using testing::at;
using testing::claudeKey;
using testing::discovered;

constexpr double now = 3600;  // the fixture clock's reading, in seconds after noon
constexpr double day = 86400;

class StoreSearch : public testing::StoreWorld {
protected:
    DiscoveredSession titled(const std::string& id, std::optional<std::string> title, double activity = now) {
        auto session = discovered(id, activity);
        session.title = std::move(title);
        return session;
    }
    void archiveOnly(const std::string& id) {
        execute("INSERT INTO session_user (session_key, archived) VALUES (?, 1)", {claudeKey(id).rawValue()});
    }
    std::set<std::string> idSet(const std::vector<SearchHit>& hits) {
        const auto list = ids(hits);
        return {list.begin(), list.end()};
    }
    SearchHit only(const std::vector<SearchHit>& hits) {
        EXPECT_EQ(hits.size(), 1u);
        return hits.front();
    }
};

TEST_F(StoreSearch, AMetadataHitIsOfTheKindThatHoldsEveryTerm) {
    add(titled("exact", "Deploy Fix"), {"hello"});
    add(titled("titled", "Deploy the fix now"), {"hello"});
    auto inProject = titled("inproject", std::nullopt);
    inProject.workingDirectory = std::filesystem::path("/src/deploy-fix");
    add(inProject, {"unrelated words"}, {{"/src/deploy-fix", project("/src/deploy-fix")}});
    auto onBranch = titled("onbranch", "Something");
    onBranch.gitBranch = "deploy/fix";
    add(onBranch, {"hello"});
    add(titled("prompted", std::nullopt), {"please deploy fix"});
    auto located = titled("located", "Other");
    located.workingDirectory = std::filesystem::path("/src/deploy/fix");
    add(located, {"hello"});
    auto underPath = titled("underpath", std::nullopt);
    underPath.workingDirectory = std::filesystem::path("/src/deploy/fix");
    add(underPath, {"hello"}, {{"/src/deploy/fix", project("/src/deploy/fix")}});
    // Named by its first prompt, with no project row: found by the folder it ran in.
    auto unprojected = titled("unprojected", std::nullopt);
    unprojected.workingDirectory = std::filesystem::path("/work/deploy/fix");
    add(unprojected, {"hello"});
    // One term in the name (its first prompt), the other in the folder: no prompt holds both.
    auto split = titled("split", std::nullopt);
    split.workingDirectory = std::filesystem::path("/work/fix");
    add(split, {"deploy"});

    const std::map<std::string, std::pair<SearchHit::Kind, double>> expected{
        {"exact", {SearchHit::Kind::name, 1500}},        {"titled", {SearchHit::Kind::name, 1000}},
        {"inproject", {SearchHit::Kind::project, 800}},  {"onbranch", {SearchHit::Kind::branch, 650}},
        {"prompted", {SearchHit::Kind::prompt, 500}},    {"located", {SearchHit::Kind::location, 700}},
        {"underpath", {SearchHit::Kind::location, 700}}, {"unprojected", {SearchHit::Kind::location, 700}},
        {"split", {SearchHit::Kind::location, 700}},
    };
    const auto hits = matched([&](DatabaseConnection& db) {
        return query("  deploy FIX ").matchMetadata(db, 100, std::nullopt, std::nullopt);
    });
    ASSERT_EQ(hits.size(), expected.size());
    for (const auto& hit : hits) {
        const auto& [kind, base] = expected.at(hit.summary.key.identifier());
        EXPECT_EQ(hit.kind, kind) << hit.summary.key.identifier();
        EXPECT_EQ(hit.score, base + 100) << hit.summary.key.identifier();
        // A prompt hit shows the prompt that holds every term; no other hit has an excerpt.
        if (kind == SearchHit::Kind::prompt) {
            EXPECT_EQ(hit.snippet, "please deploy fix");
            EXPECT_EQ(hit.highlights.size(), 2u);
        } else {
            EXPECT_FALSE(hit.snippet) << hit.summary.key.identifier();
        }
    }
}

// A session's metadata row is written again whenever what it is found by changes: by its new
// name and title only, the old ones gone from the index.
TEST_F(StoreSearch, ASessionIsFoundByItsNewNameAndTitleOnly) {
    add(titled("a", "Oldtitle"), {"hello"});
    add(titled("b", "Bystander"), {"hello"});
    store.setUserName("Firstname", claudeKey("a"));
    store.setUserName("Secondname", claudeKey("a"));
    EXPECT_EQ(ids(store.search("Secondname", 10)), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(store.search("Firstname", 10).empty());
    store.setUserName(std::nullopt, claudeKey("a"));
    add(titled("a", "Newtitle"), {"hello"});
    EXPECT_EQ(ids(store.search("Newtitle", 10)), (std::vector<std::string>{"a"}));
    for (const char* gone : {"Oldtitle", "Secondname"}) EXPECT_TRUE(store.search(gone, 10).empty()) << gone;
    EXPECT_EQ(ids(store.search("Bystander", 10)), (std::vector<std::string>{"b"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM meta_fts"), 2);
    execute("INSERT INTO meta_fts (meta_fts, rank) VALUES ('integrity-check', 1)");
}

TEST_F(StoreSearch, RecentActivityAddsUpToAHundredFallingToNothingInAYear) {
    const auto search = query("x");
    const std::vector<std::pair<double, double>> cases{
        {now, 100}, {now + day, 100}, {now - 365 * day / 2, 50}, {now - 365 * day, 0}, {now - 900 * day, 0}};
    for (const auto& [activity, bonus] : cases) {
        SessionSummary summary{claudeKey("s")};
        summary.lastActivityAt = at(activity);
        EXPECT_DOUBLE_EQ(search.score(summary, 700), 700 + bonus) << activity;
    }
}

TEST_F(StoreSearch, PromptsMatchByRankUntilATermIsTooShortForTheTrigramIndex) {
    add(titled("one", "One", 10), {"refactor the parser module and the parser tests"});
    add(titled("two", "Two", 20), {"refactor parser"});
    add(titled("three", "Three", 30), {"parser only"});

    const auto ranked = query("refactor parser");
    const auto byRank = matched([&](DatabaseConnection& db) {
        return ranked.matchQueries(db, 10, std::nullopt, std::nullopt);
    });
    EXPECT_EQ(idSet(byRank), (std::set<std::string>{"one", "two"}));
    for (std::size_t index = 0; index < byRank.size(); ++index) {
        const double base = byRank[index].score - ranked.score(byRank[index].summary, 0);
        EXPECT_GT(base, 500);
        EXPECT_EQ(byRank[index].kind, SearchHit::Kind::prompt);
        if (index > 0) {
            EXPECT_LE(base, byRank[index - 1].score - ranked.score(byRank[index - 1].summary, 0));
        }
    }

    const auto scanned = query("parser re");
    const auto byActivity = matched([&](DatabaseConnection& db) {
        return scanned.matchQueries(db, 10, std::nullopt, std::nullopt);
    });
    EXPECT_EQ(ids(byActivity), (std::vector<std::string>{"two", "one"}));
    for (const auto& hit : byActivity) EXPECT_EQ(hit.score, scanned.score(hit.summary, 500));
    EXPECT_EQ(byActivity.front().snippet, "refactor parser");
    EXPECT_EQ(byActivity.front().highlights.size(), 2u);  // "re" at the start, then "parser"
}

TEST_F(StoreSearch, AWordInVeryManyPromptsFindsTheMostRecentlyActiveSessionsFirst) {
    add(titled("old", "Old", 10), std::vector<std::string>(SearchQuery::rankedPromptLimit + 1, "the parser again"));
    add(titled("new", "New", 20), {"parser"});
    const auto search = query("parser");
    const auto hits = matched([&](DatabaseConnection& db) { return search.matchQueries(db, 3, std::nullopt, std::nullopt); });
    EXPECT_EQ(ids(hits), (std::vector<std::string>{"new", "old"}));  // one hit a session
    for (const auto& hit : hits) EXPECT_EQ(hit.score, search.score(hit.summary, 500));
}

// How many prompts hold each word is kept at write time, so a word in many prompts is not counted
// prompt by prompt; whatever those counts spare, the choice between ranking and walking, the
// counts handed to the rank and the hits are those of counting the prompts.
TEST_F(StoreSearch, TheWordCountsDecideAsCountingThePromptsDoes) {
    add(titled("many", "Many", 10), std::vector<std::string>(SearchQuery::rankedPromptLimit + 1, "the parser again"));
    add(titled("some", "Some", 20), std::vector<std::string>(SearchQuery::weighedPhraseLimit + 200, "the widget parser"));
    add(titled("few", "Few", 30), {"rare widget", "rare parser"});
    // A word, its beginning, a piece inside it, words in some prompts, words every prompt holds
    // together, words no prompt holds together, a rare word, and short terms beside them.
    const std::vector<std::string> typed{"parser",      "pars",       "arser",      "widget",
                                         "the parser",  "the widget", "parser widget again",
                                         "rare parser", "parser zq",  "parser th",  "rare wi"};
    using Decision = std::tuple<bool, std::vector<std::int64_t>, std::vector<std::string>>;
    const auto decide = [&](const std::string& text) {
        const auto counts = read([&](DatabaseConnection& db) { return query(text).matchCounts(db); });
        return Decision{counts.few, counts.phraseRows, ids(store.search(text, 10))};
    };
    std::map<std::string, Decision> withWords;
    for (const auto& text : typed) withWords[text] = decide(text);
    EXPECT_FALSE(std::get<0>(withWords["parser"]));
    EXPECT_FALSE(std::get<0>(withWords["the parser"]));
    EXPECT_TRUE(std::get<0>(withWords["the widget"]));
    EXPECT_EQ(std::get<1>(withWords["widget"]), (std::vector<std::int64_t>{SearchQuery::weighedPhraseLimit + 1}));
    // A piece inside a common word is known common from the word's count, as its beginning is.
    for (const std::string piece : {"pars", "arser"}) {
        EXPECT_GT(read([&](DatabaseConnection& db) { return SearchQuery::promptsHoldingAtLeast(db, piece); }),
                  SearchQuery::rankedPromptLimit)
            << piece;
    }

    execute("DELETE FROM prompt_words");
    for (const auto& text : typed) EXPECT_EQ(decide(text), withWords[text]) << text;
}

// Search finds what a list can show, archived or not, whichever way the prompts are matched
// (ranked, narrowed by the index, walked by recency): no automated session, none whose
// transcript is gone, and one whose folder is missing only when the user gave it another.
TEST_F(StoreSearch, PromptsAreFoundOnlyInSessionsAListCanShow) {
    auto missing = discovered("missing", 40);
    missing.availability = SessionAvailability::folderMissing;
    auto moved = discovered("moved", 35);
    moved.availability = SessionAvailability::folderMissing;
    auto deleted = discovered("deleted", 30);
    deleted.availability = SessionAvailability::transcriptDeleted;
    auto automated = discovered("automated", 20);
    automated.origin = SessionOrigin::automated;
    for (const auto& session : {missing, moved, deleted, automated, discovered("plain", 10), discovered("kept", 5)}) {
        add(session, {"ab parser"});
    }
    execute("INSERT INTO session_user (session_key, project_override) VALUES (?, '/new/home')",
            {claudeKey("moved").rawValue()});
    archiveOnly("kept");
    for (const std::string typed : {"parser", "ab parser", "ab"}) {
        const auto search = query(typed);
        for (const auto summaries : {SearchQuery::Summaries::whole, SearchQuery::Summaries::deferred}) {
            const auto hits = matched([&](DatabaseConnection& db) {
                return search.matchQueries(db, 10, std::nullopt, std::nullopt, SearchQuery::Excerpts::cut, 0, summaries);
            });
            EXPECT_EQ(idSet(hits), (std::set<std::string>{"moved", "plain", "kept"})) << typed;
        }
    }
}

// The limit counts sessions: a word every prompt of a few sessions holds must not fill it with
// their prompts and leave the other sessions out.
TEST_F(StoreSearch, ACommonWordFillsTheLimitWithSessionsNotPrompts) {
    for (int number = 0; number < 6; ++number) {
        add(titled("s" + std::to_string(number), "Title", 10 + number), std::vector<std::string>(30, "parser work"));
    }
    for (const std::string typed : {"parser", "pa", "parser wo"}) {  // ranked, scanned, narrowed by the index
        const auto search = query(typed);
        const auto hits =
            matched([&](DatabaseConnection& db) { return search.matchQueries(db, 4, std::nullopt, std::nullopt); });
        EXPECT_EQ(idSet(hits).size(), 4u) << typed;
        EXPECT_EQ(hits.size(), 4u) << typed;
        EXPECT_EQ(store.search(typed, 4).size(), 4u) << typed;
    }
}

// Terms too short for the trigram index are first looked up among the character sequences the
// prompts hold: one that none holds answers nothing, and every sequence a prompt gains counts,
// however its prompt arrived.
TEST_F(StoreSearch, AShortTermNoPromptHoldsFindsNothingAndOneThatArrivesIsFound) {
    add(titled("a", "Alpha"), {"zebra quilt", "Über straße"});
    const std::vector<std::pair<std::string, std::set<std::string>>> cases{
        {"zq", {}}, {"q", {"a"}}, {"qu", {"a"}}, {"ub", {"a"}}, {"ss", {"a"}}, {"aq", {}}, {"a q", {"a"}},
    };
    for (const auto& [typed, expected] : cases) {
        const auto search = query(typed);
        const auto hits =
            matched([&](DatabaseConnection& db) { return search.matchQueries(db, 10, std::nullopt, std::nullopt); });
        EXPECT_EQ(idSet(hits), expected) << typed;
    }
    // Parked prompts replayed later, and a replacement that drops the only holder (a stale
    // sequence only costs a scan).
    store.apply(testing::chunk(testing::transcriptSource("b"), {{claudeKey("b"), {testing::prompt(0, "fizz zq")}}},
                               QueryChunk::Mode::append),
                testing::localClaude);
    store.apply(DiscoveryBatch{{titled("b", "Bravo")}, false, {}, {}, {}}, testing::localClaude, {}, std::nullopt);
    EXPECT_EQ(ids(store.search("zq", 10)), (std::vector<std::string>{"b"}));
    add(titled("b", "Bravo"), {"nothing here"});
    EXPECT_TRUE(store.search("zq", 10).empty());
}

// Queries of any length are answered; none surfaces a database error.
TEST_F(StoreSearch, AQueryOfThousandsOfWordsIsAnswered) {
    std::string manyWords;
    std::string prompt;
    for (int number = 0; number < 1500; ++number) {
        const std::string word = "w" + std::to_string(number);
        manyWords += word + " ";
        prompt += word + " ";
    }
    add(titled("long", "Long"), {prompt});
    add(titled("ab", "Ab"), {"ab cd"});
    std::ifstream fixture(testing::fixturesDirectory() / "search" / "995-short-words-expression-too-deep",
                          std::ios::binary);
    const std::string fuzzed((std::istreambuf_iterator<char>(fixture)), std::istreambuf_iterator<char>());
    ASSERT_GT(fuzzed.size(), 2000u);
    EXPECT_EQ(ids(store.search(fuzzed, 10)), (std::vector<std::string>{"ab"}));
    EXPECT_EQ(ids(store.search(manyWords, 10)), (std::vector<std::string>{"long"}));
    EXPECT_TRUE(store.search(manyWords + " absentword", 10).empty());
    EXPECT_TRUE(store.search(manyWords + " zz", 10).empty());
}

TEST_F(StoreSearch, HostileTextIsFoundLiterallyAndNeverBreaksAStatement) {
    const std::map<std::string, std::string> prompts{
        {"quote", "say \"hi\" now"},    {"percent", "100% done"},         {"percentdecoy", "100 percent done"},
        {"underscore", "snake_case"},   {"underscoredecoy", "snakeXcase"}, {"near", "NEAR(alpha, beta)"},
        {"or", "alpha OR beta"},        {"not", "alpha NOT beta"},        {"plain", "alpha beta"},
    };
    for (const auto& [id, text] : prompts) add(titled(id, "Title"), {text});

    // Terms as they could come from any word rule: every quote, percent sign and underscore in
    // them is a character to find, never syntax or a wildcard.
    const std::vector<std::pair<std::vector<std::string>, std::set<std::string>>> literal{
        {{"\""}, {"quote"}},         {{"\"hi\""}, {"quote"}}, {{"%"}, {"percent"}},
        {{"100%"}, {"percent"}},     {{"_"}, {"underscore"}}, {{"e_"}, {"underscore"}},
        {{"near(alpha,"}, {"near"}}, {{"\\"}, {}},
    };
    for (const auto& [terms, expected] : literal) {
        const SearchQuery raw{"typed", terms, clock->now()};
        const auto hits = matched([&](DatabaseConnection& db) {
            auto found = raw.matchQueries(db, 10, std::nullopt, std::nullopt);
            auto meta = raw.matchMetadata(db, 10, std::nullopt, std::nullopt);
            found.insert(found.end(), meta.begin(), meta.end());
            return found;
        });
        EXPECT_EQ(idSet(hits), expected) << terms.front();
    }

    for (const std::string typed : {"\"", "\"\"", "%", "_", "NEAR(", "a OR b", "\"unterminated", "col:x", "^x", "*",
                                    "(", ")", "-x", "'; DROP TABLE sessions; --"}) {
        EXPECT_NO_THROW(store.search(typed, 10)) << typed;
    }
    EXPECT_EQ(ids(store.search("alpha OR beta", 10)), (std::vector<std::string>{"or"}));
    EXPECT_EQ(ids(store.search("alpha NOT beta", 10)), (std::vector<std::string>{"not"}));
    EXPECT_EQ(ids(store.search("NEAR(alpha", 10)), (std::vector<std::string>{"near"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 9);
}

// A prompt's NUL is searched as the space its row shows: the words after it are found.
TEST_F(StoreSearch, TheWordsAfterANulInAPromptAreFound) {
    add(titled("nul", "Title"), {std::string("before\0afterwards and more", 26)});
    EXPECT_EQ(ids(store.search("afterwards", 10)), (std::vector<std::string>{"nul"}));
    EXPECT_EQ(ids(store.search("before afterwards", 10)), (std::vector<std::string>{"nul"}));
}

// A prompt's bidirectional controls are searched as the row shows the prompt, without them: a word
// with one inside is found, and its snippet marks the whole word, the control within it.
TEST_F(StoreSearch, AWordWithABidirectionalControlInsideIsFound) {
    add(titled("turned", "Title"), {"please roll\u202Eback the service"});
    const auto hits = store.search("rollback", 10);
    EXPECT_EQ(ids(hits), (std::vector<std::string>{"turned"}));
    ASSERT_EQ(hits.size(), 1u);
    const SearchHit& hit = hits.front();
    ASSERT_TRUE(hit.snippet);
    ASSERT_EQ(hit.highlights.size(), 1u) << *hit.snippet;
    EXPECT_EQ(hit.snippet->substr(hit.highlights[0].begin, hit.highlights[0].end - hit.highlights[0].begin),
              "roll\u202Eback");

    // Jamo on both sides of a control are drawn as one syllable, and found by it however it is typed.
    add(titled("syllable", "Other"), {"\u1100\u202E\u1161\uB098\uB2E4 please"});
    for (const std::string typed : {"\uAC00\uB098\uB2E4", "\u1100\u1161\uB098\uB2E4"}) {
        const auto syllables = store.search(typed, 10);
        ASSERT_EQ(ids(syllables), (std::vector<std::string>{"syllable"})) << typed;
        const SearchHit& found = syllables.front();
        ASSERT_TRUE(found.snippet);
        ASSERT_EQ(found.highlights.size(), 1u) << *found.snippet;
        EXPECT_EQ(found.snippet->substr(found.highlights[0].begin, found.highlights[0].end - found.highlights[0].begin),
                  "\u1100\u202E\u1161\uB098\uB2E4");
    }
}

TEST_F(StoreSearch, TermsThatNameAMachineSearchOnlyItsSessions) {
    const auto machine = [&](const std::string& identity, const std::string& name) {
        store.saveMachine(Machine{MachineID::fromIdentity(identity), identity, name, "host", "desktop", true, {}, at(0)});
        return MachineID::fromIdentity(identity);
    };
    const auto server = machine("linux:1", "Build Server");
    const auto builder = machine("linux:2", "Builder Box");
    const auto laptop = machine("linux:3", "Laptop");
    add(discovered("serverold", 10, server), {"fix parser"});
    add(discovered("servernew", 20, server), {"write docs"});
    add(discovered("builder", 15, builder), {"parser work"});
    add(discovered("laptop", 12, laptop), {"parser laptop"});
    add(discovered("local", 30), {"parser local"});

    const auto byName = [&](const std::string& typed) {
        const auto search = query(typed);
        return matched([&](DatabaseConnection& db) { return search.matchMachineNames(db, 10, std::nullopt); });
    };
    const auto listed = byName("server");
    EXPECT_EQ(ids(listed), (std::vector<std::string>{"servernew", "serverold"}));
    for (const auto& hit : listed) {
        EXPECT_EQ(hit.kind, SearchHit::Kind::location);
        EXPECT_EQ(hit.score, query("server").score(hit.summary, 700));
    }
    EXPECT_EQ(ids(byName("build")), (std::vector<std::string>{"servernew", "serverold", "builder"}));
    EXPECT_EQ(idSet(byName("server parser")), (std::set<std::string>{"serverold"}));
    EXPECT_EQ(idSet(byName("laptop")), (std::set<std::string>{"laptop"}));
    EXPECT_TRUE(byName("parser").empty());
}

TEST_F(StoreSearch, TermsThatNameAUserProjectSearchOnlyItsMembers) {
    add(segment("seg1", 10, "t"), {"parser alpha"});
    add(segment("seg2", 20, "t"), {"beta"});
    add(discovered("solo", 15), {"parser gamma"});
    add(discovered("outside", 25), {"parser delta"});
    store.saveUserProject(UserProject{UserProjectID{"p1"}, "Website Redesign", at(0)});
    store.setMembership(true, {claudeKey("solo")}, UserProjectID{"p1"}, at(100));
    // Only one segment of the thread holds the row; the whole thread belongs.
    execute("INSERT INTO user_project_members (project_id, session_key, member, since) VALUES ('p1', ?, 1, ?)",
            {claudeKey("seg1").rawValue(), at(100)});

    const auto byName = [&](const std::string& typed) {
        const auto search = query(typed);
        return matched([&](DatabaseConnection& db) { return search.matchUserProjectNames(db, 10, std::nullopt); });
    };
    const auto members = byName("website");
    EXPECT_EQ(ids(members), (std::vector<std::string>{"seg2", "solo", "seg1"}));
    for (const auto& hit : members) EXPECT_EQ(hit.kind, SearchHit::Kind::project);
    EXPECT_EQ(idSet(byName("redesign parser")), (std::set<std::string>{"seg1", "solo"}));
    EXPECT_TRUE(byName("parser").empty());
}

TEST_F(StoreSearch, TextWithoutSearchWordsNeverReachesTheDatabase) {
    add(titled("a", "Alpha"), {"alpha"});
    execute("DROP TABLE meta_fts");
    EXPECT_TRUE(store.search(" \n\t ", 10).empty());
    EXPECT_TRUE(store.search("?! -- ...", 10).empty());
    EXPECT_THROW(store.search("alpha", 10), std::exception);
}

TEST_F(StoreSearch, OneHitPerSessionTheBetterOneOrAtEqualScoreTheOneWithAnExcerpt) {
    add(titled("named", "Ab parser guide"), {"ab parser too"});
    add(titled("prompted", std::nullopt), {"ab parser"});
    const auto hits = store.search("ab parser", 10);
    ASSERT_EQ(ids(hits), (std::vector<std::string>{"named", "prompted"}));
    EXPECT_EQ(hits[0].kind, SearchHit::Kind::name);
    EXPECT_FALSE(hits[0].snippet);
    // Its name (from the prompt) and its prompt score alike; the prompt hit carries the excerpt.
    EXPECT_EQ(hits[1].kind, SearchHit::Kind::prompt);
    EXPECT_EQ(hits[1].snippet, "ab parser");
}

TEST_F(StoreSearch, AThreadsHitStandsOnItsNewestListedSegment) {
    add(segment("old", 10, "t"), {"parser fix"});
    add(segment("mid", 20, "t"), {"other"});
    add(segment("new", 30, "t"), {"unrelated"});
    add(discovered("lone", 5), {"parser lone"});
    const auto hitOfThread = [&] {
        for (const auto& hit : store.search("parser", 10)) {
            if (hit.summary.conversationID) return hit;
        }
        ADD_FAILURE() << "no hit of the thread";
        return SearchHit{*store.session(claudeKey("lone"))};
    };
    EXPECT_EQ(idSet(store.search("parser", 10)), (std::set<std::string>{"new", "lone"}));
    const auto onNewest = hitOfThread();
    EXPECT_EQ(onNewest.summary.key.identifier(), "new");
    EXPECT_EQ(onNewest.snippet, "parser fix");
    EXPECT_EQ(onNewest.kind, SearchHit::Kind::prompt);

    archiveOnly("new");
    EXPECT_EQ(hitOfThread().summary.key.identifier(), "mid");
    archiveOnly("mid");
    archiveOnly("old");
    EXPECT_EQ(hitOfThread().summary.key.identifier(), "old");  // no segment qualifies: where it matched
}

TEST_F(StoreSearch, OfTwoEqualHitsOfAThreadTheEarlierKeyWinsAndStandsOnTheNewestSegment) {
    add(segment("a1", 50, "t"), {"ab parser one"});
    add(segment("a2", 50, "t"), {"ab parser two"});
    const auto hit = only(store.search("ab parser", 10));
    EXPECT_EQ(hit.summary.key.identifier(), "a2");  // equal activity: the greater key is the newest
    EXPECT_EQ(hit.snippet, "ab parser one");
}

TEST_F(StoreSearch, HitsComeBestFirstThenMostRecentThenByKeyUpToTheLimit) {
    const std::vector<std::pair<std::string, double>> sessions{{"k", 40}, {"j", 30}, {"i", 30}, {"h", 20}, {"g", 10},
                                                               {"f", 5},  {"e", 4},  {"d", 3},  {"c", 2},  {"b", 1}};
    for (const auto& [id, activity] : sessions) add(discovered(id, activity), {"ab parser"});
    EXPECT_EQ(ids(store.search("ab parser", 3)), (std::vector<std::string>{"k", "i", "j"}));
    EXPECT_EQ(store.search("ab parser", 3), store.search("ab parser", 3, std::nullopt));
    EXPECT_EQ(store.search("ab parser", 20).size(), 10u);
    EXPECT_TRUE(store.search("ab parser", 0).empty());
    EXPECT_TRUE(store.search("ab parser", -1).empty());
}

// A search that walks sessions by recency ("ab" alone is too short for the index) stops once the
// limit's threads and lone sessions outscore every session still to come. The sessions are
// titled, so only their prompts match.
class StoreSearchWalk : public StoreSearch {
protected:
    void addTitled(DiscoveredSession session) {
        session.title = "Title";
        add(session, {"ab parser"});
    }
};

// A thread counts once, however many of its segments the walk has met.
TEST_F(StoreSearchWalk, AThreadCountsOnceBeforeTheWalkEnds) {
    for (const auto& [id, activity] : std::vector<std::pair<std::string, double>>{{"t1a", 100}, {"t1b", 90}, {"t1c", 80}}) {
        addTitled(segment(id, activity, "t1"));
    }
    addTitled(segment("t2a", 70, "t2"));
    addTitled(segment("t2b", 60, "t2"));
    addTitled(discovered("l1", 50));
    addTitled(discovered("l2", 40));
    EXPECT_EQ(ids(store.search("ab", 3)), (std::vector<std::string>{"t1a", "t2a", "l1"}));
}

// Of a thread's segments active at the same moment the walk keeps the hit of the key that sorts
// first, and it stands on the segment the thread is listed by (the other key).
TEST_F(StoreSearchWalk, OfSegmentsActiveTogetherTheFirstKeysPromptStandsOnTheListedOne) {
    for (const auto& [id, prompt] : std::vector<std::pair<std::string, std::string>>{
             {"t1b", "ab parser two"}, {"t1a", "ab parser one"}, {"t1c", "ab parser three"}}) {
        auto session = segment(id, 100, "t1");
        session.title = "Title";
        add(session, {prompt});
    }
    addTitled(discovered("l1", 50));
    const auto hits = store.search("ab", 2);
    EXPECT_EQ(ids(hits), (std::vector<std::string>{"t1c", "l1"}));
    EXPECT_EQ(hits.front().snippet, "ab parser one");
}

// The walk passes over a thread's older segments only once it has a hit of the thread: a thread
// whose newer segments hold no term is found on the older one, and stands on the newest.
TEST_F(StoreSearchWalk, AThreadIsFoundOnAnOlderSegmentWhenTheNewerOnesHoldNoTerm) {
    for (const auto& [id, activity, prompt] : std::vector<std::tuple<std::string, double, std::string>>{
             {"t1a", 100, "zz other"}, {"t1b", 90, "zz again"}, {"t1c", 80, "ab parser"}, {"t1d", 70, "ab later"}}) {
        auto session = segment(id, activity, "t1");
        session.title = "Title";
        add(session, {prompt});
    }
    addTitled(discovered("l1", 60));
    addTitled(discovered("l2", 50));
    const auto hits = store.search("ab", 2);
    EXPECT_EQ(ids(hits), (std::vector<std::string>{"t1a", "l1"}));
    EXPECT_EQ(hits.front().snippet, "ab parser");
}

// The walk follows the text of the last activity. A text in another form the database reads
// ("T" between date and time) sorts above every text of its day in the database's own form, so
// only after a session in that form are later sessions sure to be no more recent.
TEST_F(StoreSearchWalk, TheWalkEndsOnlyAfterALastActivityInTheDatabasesOwnForm) {
    addTitled(discovered("u1", 3000));
    addTitled(discovered("u2", 0));
    addTitled(discovered("x", 0));
    addTitled(discovered("g", -50000));  // the day before, in the evening
    const std::vector<std::pair<std::string, std::string>> otherForm{{"u2", "2024-03-04T01:00:00"},
                                                                     {"x", "2024-03-04T00:30:00"}};
    for (const auto& [id, text] : otherForm) {
        execute("UPDATE sessions SET last_activity_at = ? WHERE session_key = ?", {text, claudeKey(id).rawValue()});
    }
    // The walk meets u1, u2, x, g; g is more recent than u2 and x.
    EXPECT_EQ(ids(store.search("ab", 2)), (std::vector<std::string>{"u1", "g"}));
}

TEST_F(StoreSearch, WithAFolderAThreadStandsOnItsNewestSegmentInThatFolder) {
    auto inA = segment("ina", 10, "f");
    inA.workingDirectory = std::filesystem::path("/a");
    auto inB = segment("inb", 20, "f");
    inB.workingDirectory = std::filesystem::path("/b");
    add(inA, {"parser"}, {{"/a", project("/a")}});
    add(inB, {"parser"}, {{"/b", project("/b")}});
    add(discovered("elsewhere", 30), {"parser"});
    EXPECT_EQ(ids(store.search("parser", 10, ProjectKey(std::nullopt, "/a"))), (std::vector<std::string>{"ina"}));
    EXPECT_EQ(idSet(store.search("parser", 10)), (std::set<std::string>{"inb", "elsewhere"}));
}

// Every prompt of the same length and holding each word once, so all rank alike and the order is
// by activity: threads of the local machine and of another one with the same conversation id,
// a thread whose newest segment is archived, and lone sessions. One session alone holds 4242.
class StoreSearchCases : public StoreSearch {
protected:
    MachineID zeta = MachineID::fromIdentity("linux:9");

    void SetUp() override {
        store.saveMachine(Machine{zeta, "linux:9", "Zeta", "zeta", "desktop", true, {}, at(0)});
        const auto add = [&](DiscoveredSession session, const std::string& module, int number) {
            session.title = "Session " + session.id;
            this->add(session, {"please look at the failing test number " + std::to_string(number) + " in module " + module});
        };
        add(discovered("4240", 10), "4240", 0);
        add(segment("4241", 20, "t1"), "4241", 1);
        add(segment("4242", 30, "t1"), "4242", 2);
        add(segment("4243", 40, "t1"), "4243", 3);
        add(segment("4244", 50, "t2"), "4244", 4);
        add(segment("4245", 60, "t2"), "4245", 5);
        add(discovered("4246", 70), "4246", 6);
        add(segment("r4242", 35, "t1", zeta), "4242", 7);
        add(segment("r4249", 45, "t1", zeta), "4249", 8);
        archiveOnly("4245");
    }
};

TEST_F(StoreSearchCases, EachSearchFindsItsHitsOnTheNewestListedSegments) {
    // t2's best hit matched on its archived segment and stands on the other one; t1 of Zeta is a
    // thread of its own.
    const std::vector<std::string> everySession{"4246", "4244", "r4249", "4243", "4240"};
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"failing test number", everySession},
        {"look module 4242", {"r4249", "4243"}},
        {"4242 failing test", {"r4249", "4243"}},
        {"4242", {"4243", "r4249"}},  // the name of 4242 outranks any prompt
        {"in", everySession},
        {"failing", everySession},
    };
    for (const auto& [typed, expected] : cases) {
        const auto hits = store.search(typed, 10);
        EXPECT_EQ(ids(hits), expected) << typed;
        for (const auto& hit : hits) {
            const bool byName = typed == "4242" && hit.summary.key.identifier() == "4243";
            EXPECT_EQ(hit.kind, byName ? SearchHit::Kind::name : SearchHit::Kind::prompt) << typed;
            // Every prompt hit returned carries its excerpt with the terms marked, and every hit
            // its session's whole summary, as the store reads it.
            EXPECT_EQ(hit.highlights.empty(), byName) << typed << " " << hit.summary.key.identifier();
            EXPECT_TRUE(store.session(hit.summary.key) == hit.summary) << typed << " " << hit.summary.key.identifier();
        }
    }
}

// The thread lookup searches the conversation index once per thread; a row-value IN over a
// VALUES list made SQLite read every session.
TEST_F(StoreSearchCases, TheNewestSegmentsOfThreadsAreSearchedThroughTheConversationIndex) {
    const std::unordered_set<SessionThread> threads{SessionThread{std::nullopt, "t1"}, SessionThread{zeta, "t1"},
                                                    SessionThread{std::nullopt, "t2"}};
    using Columns = SQLiteSessionStore::SegmentColumns;
    for (const auto& folder : {std::optional<ProjectKey>(), std::optional<ProjectKey>(ProjectKey(std::nullopt, "/work"))}) {
        for (const auto columns : {Columns::whole, Columns::identity}) {
            const auto plan = queryPlan(SQLiteSessionStore::newestSegmentsStatement(threads, folder, columns));
            EXPECT_NE(plan.find("SEARCH s USING INDEX sessions_on_conversation (machine=? AND conversation_id=?)"),
                      std::string::npos)
                << plan;
            EXPECT_EQ(plan.find("SCAN s\n"), std::string::npos) << plan;
        }
    }
}

// The prompt rank is bm25's, to the last bit, while each phrase is in no more prompts than the
// counting limit or in half of them or more; a phrase past the limit in fewer weighs as one in
// half of them.
TEST_F(StoreSearch, PromptsRankAsBm25WhileEachPhraseIsRareOrInHalfThePromptsOrMore) {
    std::vector<std::string> prompts;
    for (int number = 0; number < 12; ++number) {
        std::string text = "common words " + std::to_string(number % 3) + " here";
        if (number < 4) text += " medium";
        if (number == 0 || number == 5) text += " rare rare";
        prompts.push_back(text);
    }
    add(titled("a", "A"), prompts);
    const auto ranks = [&](const std::string& expression, std::int64_t limit) {
        std::map<std::int64_t, std::pair<double, double>> result;  // rowid: bm25, ours
        read([&](DatabaseConnection& db) {
            db.forEachRow("SELECT rowid, bm25(queries_fts) AS bm25, kestrow_bm25(queries_fts, ?) AS ours FROM "
                          "queries_fts WHERE queries_fts MATCH ?",
                          {limit, expression}, [&](const Row& row) {
                              result[*row.int64("rowid")] = {*row.real("bm25"), *row.real("ours")};
                          });
        });
        return result;
    };
    const std::vector<std::pair<std::string, std::int64_t>> equalToBm25{
        {"\"rare\"", 100}, {"\"medium\" \"rare\"", 100}, {"\"common\"", 100}, {"\"common\" \"rare\"", 2},
        {"\"common\"", 2}, {"\"rare\"", 2},              {"\"medium\"", 4},
    };
    for (const auto& [expression, limit] : equalToBm25) {
        const auto found = ranks(expression, limit);
        EXPECT_FALSE(found.empty()) << expression;
        for (const auto& [row, pair] : found) EXPECT_EQ(pair.first, pair.second) << expression << " " << limit;
    }
    // "medium" (4 of 12 prompts) past a limit of 2 weighs what "common" (all 12) does.
    const auto pastLimit = ranks("\"medium\" \"rare\"", 2);
    const auto common = ranks("\"common\" \"rare\"", 100);
    ASSERT_EQ(pastLimit.size(), 1u);
    const auto& [row, pair] = *pastLimit.begin();
    EXPECT_GT(pair.second, pair.first);
    EXPECT_EQ(pair.second, common.at(row).first);

    // Counts handed to it (one per phrase, up to one past the limit) rank as its own counting does.
    const auto handed = [&](std::int64_t limit, std::int64_t commonRows, std::int64_t rareRows) {
        std::map<std::int64_t, double> result;
        read([&](DatabaseConnection& db) {
            db.forEachRow("SELECT rowid, kestrow_bm25(queries_fts, ?, ?, ?) AS ours FROM queries_fts "
                          "WHERE queries_fts MATCH '\"common\" \"rare\"'",
                          {limit, commonRows, rareRows},
                          [&](const Row& row) { result[*row.int64("rowid")] = *row.real("ours"); });
        });
        return result;
    };
    for (const auto& [limit, commonRows, rareRows] :
         std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>{{100, 12, 2}, {2, 3, 2}, {2, 12, 2}}) {
        const auto counted = ranks("\"common\" \"rare\"", limit);
        const auto given = handed(limit, commonRows, rareRows);
        ASSERT_EQ(given.size(), counted.size()) << limit;
        for (const auto& [row, pair] : counted) EXPECT_EQ(given.at(row), pair.second) << limit << " " << commonRows;
    }

    EXPECT_THROW(count("SELECT COUNT(kestrow_bm25(queries_fts)) FROM queries_fts WHERE queries_fts MATCH 'rare'"),
                 std::exception);
    EXPECT_THROW(count("SELECT COUNT(kestrow_bm25(queries_fts, 5, 1)) FROM queries_fts WHERE queries_fts MATCH "
                       "'common rare'"),
                 std::exception);
}

// A search of one phrase is ranked by the prompts its own scan meets, with no count before it;
// a phrase in more prompts than a scan ranks is counted first. Either way the ranks are
// kestrow_bm25's with the phrase counted first (a rare phrase, one in more prompts than a scan
// ranks, one past the weighing limit), and a phrase in too many prompts that its words do not
// show (a piece inside a word) is walked by recency as counting chooses.
TEST_F(StoreSearch, OnePhraseRanksByThePromptsItsScanMeetsAsCountingThemFirstDoes) {
    add(titled("many", "Many", 10), std::vector<std::string>(SearchQuery::rankedPromptLimit + 1, "the parser again"));
    add(titled("some", "Some", 20), std::vector<std::string>(SearchQuery::weighedPhraseLimit + 200, "the widget"));
    add(titled("more", "More", 25), std::vector<std::string>(SearchQuery::scannedPhraseLimit + 100, "the gadget"));
    add(titled("short", "Short", 30), {"fix widget", "fix the widget fix", "unrelated gadget"});
    add(titled("long", "Long", 40), {"a longer prompt asking to fix one widget of the parser", "the widget"});
    add(titled("hidden", "Hidden", 50), {"fix widget"});
    execute("UPDATE sessions SET origin = 'automated' WHERE session_key = ?", {claudeKey("hidden").rawValue()});
    // Each session's best rank, counting each phrase first (kestrow_bm25 counts them itself).
    const auto bestRanks = [&](const std::string& term) {
        std::map<std::string, double> best;
        read([&](DatabaseConnection& db) {
            db.forEachRow("SELECT s.session_key AS session_key, kestrow_bm25(queries_fts, ?) AS rank FROM queries_fts "
                          "JOIN session_queries q ON q.id = queries_fts.rowid JOIN sessions s ON s.id = q.session_id "
                          "WHERE queries_fts MATCH ? AND s.origin <> 'automated'",
                          {SearchQuery::weighedPhraseLimit, SearchQuery::quoted(term)}, [&](const Row& row) {
                              const auto key = *row.text("session_key");
                              const double rank = *row.real("rank");
                              if (!best.contains(key) || rank < best[key]) best[key] = rank;
                          });
        });
        return best;
    };
    for (const std::string term : {"fix", "gadget", "widget"}) {
        const auto search = query(term);
        const auto expected = bestRanks(term);
        for (const auto summaries : {SearchQuery::Summaries::whole, SearchQuery::Summaries::deferred}) {
            const auto hits = matched([&](DatabaseConnection& db) {
                return search.matchQueries(db, 10, std::nullopt, std::nullopt, SearchQuery::Excerpts::cut, 0, summaries);
            });
            ASSERT_EQ(hits.size(), expected.size()) << term;
            for (std::size_t index = 0; index < hits.size(); ++index) {
                const auto& hit = hits[index];
                EXPECT_EQ(hit.score, search.score(hit.summary, 500 - expected.at(hit.summary.key.rawValue()))) << term;
                if (index > 0) {
                    EXPECT_LE(expected.at(hits[index - 1].summary.key.rawValue()), expected.at(hit.summary.key.rawValue()));
                }
            }
        }
    }
    const auto walked = query("arser");
    const auto hits = matched([&](DatabaseConnection& db) { return walked.matchQueries(db, 10, std::nullopt, std::nullopt); });
    EXPECT_EQ(ids(hits), (std::vector<std::string>{"long", "many"}));
    for (const auto& hit : hits) EXPECT_EQ(hit.score, walked.score(hit.summary, 500));
}

}  // namespace
}  // namespace kestrow
