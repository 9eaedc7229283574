// Full-text search over the benchmark corpus (10,000 sessions, 200,000 prompts): a word every
// prompt holds, a word of one session, and terms too short for the trigram index (one common,
// one found nowhere), and a rare word beside a short term. Every case checks its hits before it
// is timed. Each prompt matcher is also timed alone.
// The typed searches a person makes every day (common words, a rare word among common ones, a
// short word) are timed again one after the other with their bare statements, the full-text
// and LIKE statements that find the same rows with nothing around them, so both meet the same
// load; each reports both medians and their ratio. Beside them, the statements the search cannot
// do without and the bare statements leave out: the counts that choose between ranking the
// prompts and walking sessions by recency (decisionMs: the words' counts kept at write time, and
// the prompts counted only where those decide nothing and a search of one phrase does not count
// them in its own scan), and, for a search that walks, that walk alone (walkMs: the sessions by
// recency, each with its earliest prompt holding every term), and, for a walked search of one term,
// the leanest statements that give its very hits (leanMs; leanRowsMs with the hits' session rows
// read as the search reads them).
// KESTROW_BENCH_DATABASE=<file> keeps a copy of the corpus there, for reading query plans.
// KESTROW_BENCH_HITS=<file> writes every case's hits there (key, kind, score without the
// recency bonus, excerpt), for comparing two builds.
#include "KestrowCore/Store/SearchQuery.h"
#include "KestrowCore/Store/SessionRow.h"
#include "KestrowModel/SearchText.h"
#include "bench/StoreCorpus.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <unordered_set>
#include <vector>

namespace {

using namespace kestrow;
using namespace kestrow::bench;

constexpr int switcherLimit = 50;

// Every case's hits, for comparing two builds.
void writeHits(const SQLiteSessionStore& store, const char* file) {
    std::ofstream out(file);
    for (const char* text : {"failing", "4242", "in", "zq", "4242 in", "failing test number", "look module 4242",
                             "4242 failing test", "ailing"}) {
        const SearchQuery query{text, SearchText::words(text), std::chrono::system_clock::now()};
        out << "# " << text << "\n";
        for (const auto& hit : store.search(text, switcherLimit)) {
            out << hit.summary.key.rawValue() << " " << static_cast<int>(hit.kind) << " "
                << fmt::format("{:.9f}", hit.score - query.score(hit.summary, 0)) << " "
                << hit.snippet.value_or("-") << " " << hit.highlights.size() << "\n";
        }
    }
}

SQLiteSessionStore& corpus() {
    static SQLiteSessionStore& store = [] () -> SQLiteSessionStore& {
        auto& loaded = *loadedCorpus().store;
        if (const char* copy = std::getenv("KESTROW_BENCH_DATABASE")) {
            std::filesystem::remove(copy);
            loaded.database().writer()->writeWithoutTransaction(
                [&](DatabaseConnection& db) { db.execute("VACUUM INTO ?", {std::string(copy)}); });
        }
        if (const char* file = std::getenv("KESTROW_BENCH_HITS")) writeHits(loaded, file);
        return loaded;
    }();
    return store;
}

using Check = std::function<bool(const std::vector<SearchHit>&)>;

// The one hit of session 4242's thread, standing on its newest segment (4244).
bool theThreadOf4242(const std::vector<SearchHit>& hits) {
    return hits.size() == 1 && hits[0].summary.key == corpusKey(4244);
}

bool aFullPage(const std::vector<SearchHit>& hits) {
    return hits.size() == static_cast<std::size_t>(switcherLimit);
}

bool nothing(const std::vector<SearchHit>& hits) { return hits.empty(); }

void search(benchmark::State& state, const char* text, Check check) {
    auto& store = corpus();
    if (!check(store.search(text, switcherLimit))) {
        state.SkipWithError("wrong hits");
        return;
    }
    std::size_t found = 0;
    for (auto _ : state) {
        const auto hits = store.search(text, switcherLimit);
        found = hits.size();
        benchmark::DoNotOptimize(hits.data());
    }
    state.counters["hits"] = static_cast<double>(found);
}
BENCHMARK_CAPTURE(search, commonWord, "failing", aFullPage)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(search, rareWord, "4242", theThreadOf4242)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(search, commonTwoLetters, "in", aFullPage)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(search, absentTwoLetters, "zq", nothing)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(search, rareWordAndTwoLetters, "4242 in", theThreadOf4242)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(search, rareWordAmongCommonOnes, "look module 4242", theThreadOf4242)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// What SQLite must do for a search, with nothing around it: the metadata rows that the terms
// begin words of, and the prompts that hold every term (through the trigram index, or a LIKE
// scan when a term is too short for it), as many of each as the search asks for.
std::size_t bareStatements(DatabaseConnection& db, const SearchQuery& query, std::int64_t limit) {
    std::size_t rows = 0;
    db.forEachRow("SELECT rowid FROM meta_fts WHERE meta_fts MATCH ? LIMIT ?", {query.metadataExpression(), limit},
                  [&](const Row&) { ++rows; });
    if (query.shortTerms().empty()) {
        db.forEachRow("SELECT rowid FROM queries_fts WHERE queries_fts MATCH ? LIMIT ?",
                      {query.promptExpression(), limit}, [&](const Row&) { ++rows; });
        return rows;
    }
    std::string sql = "SELECT id FROM session_queries WHERE ";
    StatementArguments arguments;
    for (std::size_t index = 0; index < query.terms.size(); ++index) {
        sql += index ? " AND text_folded LIKE ?" : "text_folded LIKE ?";
        arguments.emplace_back("%" + query.terms[index] + "%");
    }
    arguments.emplace_back(limit);
    db.forEachRow(sql + " LIMIT ?", arguments, [&](const Row&) { ++rows; });
    return rows;
}

// The walk by recency alone: the sessions a list can show, most recently active first, each with
// the id of its earliest prompt that holds every term, as many as the search asks for.
std::size_t bareWalk(DatabaseConnection& db, const SearchQuery& query, std::int64_t limit) {
    std::size_t rows = 0;
    db.forEachRow("SELECT s.id, q.id FROM sessions s\n"
                  "LEFT JOIN session_user u ON u.session_key = s.session_key\n"
                  "JOIN session_queries q ON q.id = (SELECT q2.id FROM session_queries q2 WHERE q2.session_id = s.id "
                  "AND kestrow_contains_all(q2.text_folded, ?) ORDER BY q2.seq LIMIT 1)\n"
                  "WHERE " +
                      SessionRow::listingVisibilityRule() + "\nORDER BY s.last_activity_at DESC LIMIT ?",
                  {query.packedTerms(), limit}, [&](const Row&) { ++rows; });
    return rows;
}

// The leanest statements that give a walked search's hits exactly, for a search of one term found in
// no metadata: the metadata rows the term begins words of (none), then the sessions a list can
// show, most recently active first, stepped until `limit` threads and lone sessions had a prompt
// holding the term; a thread's first such segment gives its hit, and a session's earliest such
// prompt its text. One statement walks, and looks for no prompt of a session whose thread already
// has its hit (bench_unit_needs); a hit on a segment the lists do not show stands on the one they
// do. With `wholeRows`, the hits' session rows
// are stepped through as the search reads them, with nothing made of them.
struct LeanHit {
    std::int64_t id = 0;
    std::string key;
    std::string text;
};

thread_local const std::unordered_set<std::string>* leanUnits = nullptr;

std::string leanUnit(std::string_view machine, std::optional<std::string_view> conversation, std::string_view key) {
    return conversation ? std::string(machine) + '\x1f' + std::string(*conversation) : std::string(key);
}

std::string_view leanText(sqlite3_value* value) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value))) : std::string_view();
}

// bench_unit_needs(machine, conversation_id, session_key): 0 once the session's thread (or the
// session alone) has a hit.
void unitNeedsFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    const bool alone = sqlite3_value_type(arguments[1]) == SQLITE_NULL;
    const auto unit = leanUnit(leanText(arguments[0]), alone ? std::nullopt : std::optional(leanText(arguments[1])),
                               leanText(arguments[2]));
    sqlite3_result_int(context, leanUnits && leanUnits->contains(unit) ? 0 : 1);
}

std::vector<LeanHit> leanestWalkedHits(DatabaseConnection& db, const SearchQuery& query, std::size_t limit,
                                       bool wholeRows) {
    static std::unordered_set<sqlite3*> registered;
    if (registered.insert(db.handle()).second) {
        sqlite3_create_function_v2(db.handle(), "bench_unit_needs", 3, SQLITE_UTF8, nullptr, &unitNeedsFunction,
                                   nullptr, nullptr, nullptr);
    }
    std::vector<LeanHit> hits;
    bool metadata = false;
    db.forEachRowWhile("SELECT rowid FROM meta_fts WHERE meta_fts MATCH ? LIMIT 1", {query.metadataExpression()},
                       [&](const Row&) { return !(metadata = true); });
    if (metadata || query.terms.size() != 1) return hits;
    std::unordered_set<std::string> units;
    leanUnits = &units;
    db.forEachRowWhile(
        "SELECT s.id, s.session_key, s.machine, s.conversation_id, s.listed_head,\n"
        "CASE WHEN bench_unit_needs(s.machine, s.conversation_id, s.session_key) THEN (SELECT q.text FROM "
        "session_queries q WHERE q.session_id = s.id AND instr(q.text_folded, ?) > 0 ORDER BY q.seq LIMIT 1) END\n"
        "FROM sessions s\n"
        "WHERE s.origin <> 'automated'\n"
        "AND (s.availability = 'ok' OR (s.availability = 'folder_missing' AND EXISTS (\n"
        "  SELECT 1 FROM session_user u WHERE u.session_key = s.session_key AND u.project_override IS NOT NULL)))\n"
        "AND s.first_query IS NOT NULL\n"
        "ORDER BY s.last_activity_at DESC",
        {query.terms.front()}, [&](const Row& row) {
            auto text = row.text(5);
            if (!text) return true;
            const auto conversation = row.textView(3);
            LeanHit hit{*row.int64(0), std::string(row.textView(1).value_or("")), std::move(*text)};
            units.insert(leanUnit(row.textView(2).value_or(""), conversation, hit.key));
            if (conversation && !row.flag(4).value_or(false)) {
                db.withFirstRow("SELECT id, session_key FROM sessions WHERE machine = ? AND conversation_id = ? "
                                "AND listed_head = 1",
                                {std::string(row.textView(2).value_or("")), std::string(*conversation)},
                                [&](const Row& head) {
                                    hit.id = *head.int64(0);
                                    hit.key = *head.text(1);
                                });
            }
            hits.push_back(std::move(hit));
            return hits.size() < limit;
        });
    leanUnits = nullptr;
    if (wholeRows) {
        std::string placeholders;
        StatementArguments keys;
        for (const auto& hit : hits) {
            placeholders += placeholders.empty() ? "?" : ", ?";
            keys.emplace_back(hit.id);
        }
        std::size_t rows = 0;
        db.forEachRow(SessionRow::selection() + "\nWHERE s.id IN (" + placeholders + ")", keys,
                      [&](const Row&) { ++rows; });
        benchmark::DoNotOptimize(rows);
    }
    return hits;
}

bool sameHits(const std::vector<LeanHit>& lean, const std::vector<SearchHit>& hits) {
    if (lean.size() != hits.size()) return false;
    for (std::size_t index = 0; index < hits.size(); ++index) {
        if (lean[index].key != hits[index].summary.key.rawValue()) return false;
        // The prompts are shorter than an excerpt, so each is its own excerpt.
        if (lean[index].text != hits[index].snippet.value_or("")) return false;
    }
    return true;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// Each iteration runs the bare statements and then the search; the reported time is the
// search's, beside the bare statements' median and the median ratio of the two. A short term's
// bare statement is a LIKE scan that stops at the first prompts holding it, in the table's order,
// whatever their sessions: it finds rows, not the search's answer. Where the leanest statements
// give the search's very hits (the sessions by recency, their hits' rows read), the search is set
// beside them too (ratioToLeanRows), iteration by iteration: that is the statement of its question.
void searchBesideBare(benchmark::State& state, const char* text, Check check) {
    auto& store = corpus();
    if (!check(store.search(text, switcherLimit))) {
        state.SkipWithError("wrong hits");
        return;
    }
    const SearchQuery query{text, SearchText::words(text), std::chrono::system_clock::now()};
    std::vector<double> bare, searched, ratios, decided, walked, lean, leanRows, leanRatios;
    // The leanest statements are timed beside the search only where they give its hits.
    const bool leanMatches = sameHits(store.database().writer()->read([&](DatabaseConnection& db) {
        return leanestWalkedHits(db, query, switcherLimit, false);
    }),
                                      store.search(text, switcherLimit));
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const auto rows = store.database().writer()->read(
            [&](DatabaseConnection& db) { return bareStatements(db, query, 4 * switcherLimit); });
        bare.push_back(millisecondsSince(start));
        benchmark::DoNotOptimize(rows);
        start = std::chrono::steady_clock::now();
        const auto hits = store.search(text, switcherLimit);
        searched.push_back(millisecondsSince(start));
        benchmark::DoNotOptimize(hits.data());
        ratios.push_back(searched.back() / bare.back());
        state.SetIterationTime(searched.back() / 1000);
        // Timed after the search, so the bare statements and the search follow each other as before.
        start = std::chrono::steady_clock::now();
        const bool walks = store.database().writer()->read(
            [&](DatabaseConnection& db) { return !query.matchCounts(db, true).few; });
        decided.push_back(millisecondsSince(start));
        if (walks) {
            start = std::chrono::steady_clock::now();
            const auto sessions = store.database().writer()->read(
                [&](DatabaseConnection& db) { return bareWalk(db, query, 4 * switcherLimit); });
            walked.push_back(millisecondsSince(start));
            benchmark::DoNotOptimize(sessions);
        }
        if (leanMatches) {
            for (const bool wholeRows : {false, true}) {
                start = std::chrono::steady_clock::now();
                const auto found = store.database().writer()->read([&](DatabaseConnection& db) {
                    return leanestWalkedHits(db, query, switcherLimit, wholeRows);
                });
                (wholeRows ? leanRows : lean).push_back(millisecondsSince(start));
                benchmark::DoNotOptimize(found.data());
            }
            leanRatios.push_back(searched.back() / leanRows.back());
        }
    }
    state.counters["searchMs"] = percentile(searched, 0.5);
    state.counters["searchP90Ms"] = percentile(searched, 0.9);
    state.counters["bareMs"] = percentile(bare, 0.5);
    state.counters["ratio"] = percentile(ratios, 0.5);
    state.counters["decisionMs"] = percentile(decided, 0.5);
    if (!walked.empty()) state.counters["walkMs"] = percentile(walked, 0.5);
    if (!lean.empty()) {
        state.counters["leanMs"] = percentile(lean, 0.5);
        state.counters["leanRowsMs"] = percentile(leanRows, 0.5);
        state.counters["ratioToLeanRows"] = percentile(leanRatios, 0.5);
    }
}
#define SEARCH_BESIDE_BARE(name, text, check) \
    BENCHMARK_CAPTURE(searchBesideBare, name, text, check)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60)
SEARCH_BESIDE_BARE(threeCommonWords, "failing test number", aFullPage);
SEARCH_BESIDE_BARE(rareWordAfterCommonOnes, "look module 4242", theThreadOf4242);
SEARCH_BESIDE_BARE(rareWordBeforeCommonOnes, "4242 failing test", theThreadOf4242);
SEARCH_BESIDE_BARE(rareWordAlone, "4242", theThreadOf4242);
SEARCH_BESIDE_BARE(shortCommonWord, "in", aFullPage);
SEARCH_BESIDE_BARE(commonWordAlone, "failing", aFullPage);
// A piece inside a word every prompt holds, which begins none of them: the count of the word
// that holds it tells it is common, so the search walks at once.
SEARCH_BESIDE_BARE(pieceOfACommonWord, "ailing", aFullPage);

enum class Matcher { metadata, prompts };

void matcher(benchmark::State& state, Matcher which, const char* text) {
    auto& store = corpus();
    const SearchQuery query{text, SearchText::words(text), std::chrono::system_clock::now()};
    for (auto _ : state) {
        const auto hits = store.database().writer()->read([&](DatabaseConnection& db) {
            return which == Matcher::metadata ? query.matchMetadata(db, 4 * switcherLimit, std::nullopt, std::nullopt)
                                              : query.matchQueries(db, 4 * switcherLimit, std::nullopt, std::nullopt);
        });
        benchmark::DoNotOptimize(hits.data());
    }
}
BENCHMARK_CAPTURE(matcher, metadataCommonWord, Matcher::metadata, "failing")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(matcher, promptsCommonWord, Matcher::prompts, "failing")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(matcher, metadataRareWord, Matcher::metadata, "4242")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(matcher, promptsRareWord, Matcher::prompts, "4242")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(matcher, promptsCommonTwoLetters, Matcher::prompts, "in")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(matcher, promptsAbsentTwoLetters, Matcher::prompts, "zq")->Unit(benchmark::kMillisecond);

}  // namespace
