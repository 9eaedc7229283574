#include "KestrowCore/Store/SearchQuery.h"

#include "KestrowBase/DateFormat.h"
#include "KestrowBase/Text.h"
#include "KestrowCore/Store/DatabaseError.h"
#include "KestrowCore/Store/SearchIndexWrites.h"
#include "KestrowCore/Store/SessionRow.h"
#include "KestrowModel/SearchText.h"
#include "KestrowModel/SessionThread.h"

#include <sqlite3.h>

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace kestrow {

namespace {

constexpr std::size_t trigramLength = 3;
constexpr std::size_t promptWindow = 160;
constexpr const char* ellipsis = "\u2026";

bool isTrigramTerm(const std::string& term) {
    return text::graphemeCount(term) >= trigramLength;
}

void append(std::vector<SearchHit>& hits, std::vector<SearchHit> more) {
    hits.insert(hits.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

void append(StatementArguments& arguments, const StatementArguments& more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
}

struct NamedRow {
    std::string id;
    std::string name;
};

// The rows of a table of named things (machines, user projects), in the order SQLite gives.
std::vector<NamedRow> namedRows(DatabaseConnection& db, const std::string& sql) {
    std::vector<NamedRow> rows;
    db.forEachRow(sql, {}, [&](const Row& row) {
        auto id = row.text("id");
        auto name = row.text("name");
        if (id && name) rows.push_back(NamedRow{std::move(*id), std::move(*name)});
    });
    return rows;
}

// Where a term occurs: whole characters of the folded text's source.
struct Occurrence {
    std::size_t firstCharacter;
    std::size_t endCharacter;
};

// The first occurrence at or after the folded byte `fromByte`.
std::optional<Occurrence> occurrence(const text::FoldedText& folded, std::string_view foldedTerm,
                                     std::size_t fromByte) {
    if (foldedTerm.empty() || fromByte > folded.text.size()) return std::nullopt;
    const auto found = folded.text.find(foldedTerm, fromByte);
    if (found == std::string::npos) return std::nullopt;
    const auto [first, end] = folded.sourceCharacters(found, found + foldedTerm.size());
    return Occurrence{first, end};
}

// The first folded byte that comes from the character `character` or a later one.
std::size_t foldedByteOfCharacter(const text::FoldedText& folded, std::size_t character) {
    const auto& owners = folded.sourceCharacterOfByte;
    return static_cast<std::size_t>(std::lower_bound(owners.begin(), owners.end(), character) - owners.begin());
}

std::string_view textArgument(sqlite3_value* value) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    if (!text) return {};
    return std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

// kestrow_contains_all(text, terms): 1 when the text holds every char(31)-separated term, 0
// when not, NULL for a NULL text.
void containsAllFunction(sqlite3_context* context, int /*argumentCount*/, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const std::string_view text = textArgument(arguments[0]);
    const std::string_view terms = textArgument(arguments[1]);
    std::size_t start = 0;
    while (start <= terms.size()) {
        const auto end = std::min(terms.find('\x1f', start), terms.size());
        const auto term = terms.substr(start, end - start);
        if (!term.empty() && text.find(term) == std::string_view::npos) {
            sqlite3_result_int(context, 0);
            return;
        }
        start = end + 1;
    }
    sqlite3_result_int(context, 1);
}

// The threads the walk by recency has returned a hit of, each with the latest activity of those
// hits; set on the walking thread while its statement runs.
using WalkedThreads = std::unordered_map<SessionThread, Date>;
thread_local const WalkedThreads* walkedThreads = nullptr;

class Walking {
public:
    explicit Walking(const WalkedThreads& threads) : previous_(std::exchange(walkedThreads, &threads)) {}
    ~Walking() { walkedThreads = previous_; }
    Walking(const Walking&) = delete;
    Walking& operator=(const Walking&) = delete;

private:
    const WalkedThreads* previous_;
};

// kestrow_walk_needs(session_key, conversation_id, last_activity_at): 0 when the walk has already
// returned a hit of the session's thread on a segment active later, which every hit of this
// session would lose to; else 1 (always 1 outside a walk). SQLite works out a row only after the
// walk has taken the one before it, so the answer follows every hit returned so far.
void walkNeedsFunction(sqlite3_context* context, int /*argumentCount*/, sqlite3_value** arguments) {
    const auto needs = [&]() -> bool {
        if (!walkedThreads || walkedThreads->empty()) return true;
        if (sqlite3_value_type(arguments[1]) != SQLITE_TEXT || sqlite3_value_type(arguments[2]) != SQLITE_TEXT) return true;
        const auto key = SessionKey::fromRawValue(textArgument(arguments[0]));
        if (!key) return true;
        const auto found = walkedThreads->find(SessionThread{key->machine(), std::string(textArgument(arguments[1]))});
        if (found == walkedThreads->end()) return true;
        const auto activity = dateFromDatabaseText(textArgument(arguments[2]));
        return !activity || found->second <= *activity;
    };
    sqlite3_result_int(context, needs() ? 1 : 0);
}

// Where the walk by recency may end. It walks sessions most recently active first by the text of
// their last activity; after a session whose text is in the form the database writes, no later
// one is more recent (every form the database reads that sorts lower is no later in time), so
// none scores higher. Once `kept` threads and lone sessions score strictly above such a session,
// it and every later one lose to them in the driver's result, and none can replace the hit of a
// thread or session that is in it, which a replacing hit would have to equal or beat.
class WalkEnd {
public:
    explicit WalkEnd(std::int64_t kept) : kept_(kept) {}

    // Whether the walk ends before this hit, whose session's last activity reads `activity`;
    // when not, the hit is counted.
    bool before(const SearchHit& hit, std::optional<std::string_view> activity) {
        if (kept_ <= 0) return false;
        const auto above =
            std::count_if(bestScores_.begin(), bestScores_.end(), [&](double score) { return score > hit.score; });
        if (above >= kept_ && activity && *activity == dateformat::databaseText(hit.summary.lastActivityAt)) {
            return true;
        }
        count(hit);
        return false;
    }

private:
    void count(const SearchHit& hit) {
        auto thread = SessionThread::of(hit.summary);
        if (!thread) {
            bestScores_.push_back(hit.score);
            return;
        }
        const auto [found, inserted] = indexOfThread_.try_emplace(std::move(*thread), bestScores_.size());
        if (inserted) {
            bestScores_.push_back(hit.score);
        } else {
            bestScores_[found->second] = std::max(bestScores_[found->second], hit.score);
        }
    }

    std::int64_t kept_;
    std::vector<double> bestScores_;  // the best score of each thread and lone session met
    std::unordered_map<SessionThread, std::size_t> indexOfThread_;
};

}  // namespace

void SearchQuery::registerWalkFunction(DatabaseConnection& connection) {
    const int code = sqlite3_create_function_v2(connection.handle(), "kestrow_walk_needs", 3, SQLITE_UTF8, nullptr,
                                                &walkNeedsFunction, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
        throw DatabaseError(code, "could not register kestrow_walk_needs: " +
                                      std::string(sqlite3_errmsg(connection.handle())));
    }
}

void SearchQuery::registerContainsFunction(DatabaseConnection& connection) {
    const int code = sqlite3_create_function_v2(connection.handle(), "kestrow_contains_all", 2,
                                                SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &containsAllFunction,
                                                nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
        throw DatabaseError(code, "could not register kestrow_contains_all: " +
                                      std::string(sqlite3_errmsg(connection.handle())));
    }
}

std::vector<std::string> SearchQuery::trigramTerms() const {
    std::vector<std::string> result;
    std::copy_if(terms.begin(), terms.end(), std::back_inserter(result), isTrigramTerm);
    return result;
}

std::vector<std::string> SearchQuery::shortTerms() const {
    std::vector<std::string> result;
    std::copy_if(terms.begin(), terms.end(), std::back_inserter(result),
                 [](const std::string& term) { return !isTrigramTerm(term); });
    return result;
}

std::string SearchQuery::quoted(std::string_view term) {
    std::string result = "\"";
    for (const char character : term) {
        if (character == '"') result += '"';
        result += character;
    }
    return result + "\"";
}

std::string SearchQuery::containsPattern(std::string_view term) {
    std::string result = "%";
    for (const char character : term) {
        if (character == '%' || character == '_' || character == '\\') result += '\\';
        result += character;
    }
    return result + "%";
}

std::string SearchQuery::metadataExpression() const {
    std::vector<std::string> strings;
    for (const auto& term : terms) strings.push_back(quoted(term) + "*");
    return text::joined(strings, " ");
}

std::string SearchQuery::promptExpression() const {
    std::vector<std::string> strings;
    for (const auto& term : trigramTerms()) strings.push_back(quoted(term));
    return text::joined(strings, " ");
}

bool SearchQuery::contains(std::string_view text) const {
    const std::string folded = foldedForSearch(text);
    return std::all_of(terms.begin(), terms.end(),
                       [&](const std::string& term) { return folded.find(term) != std::string::npos; });
}

// The joins the folder test reads (aliases p and u), without the thread state that only the
// returned rows need.
const std::string& SearchQuery::ownJoins() {
    static const std::string text =
        "\n  LEFT JOIN projects p ON p.id = s.project_id"
        "\n  LEFT JOIN session_user u ON u.session_key = s.session_key";
    return text;
}

std::int64_t SearchQuery::matchingPromptCount(DatabaseConnection& db) const {
    return db
        .fetchInt64("SELECT COUNT(*) FROM (SELECT rowid FROM queries_fts WHERE queries_fts MATCH ? LIMIT ?)",
                    {promptExpression(), rankedPromptLimit + 1})
        .value_or(0);
}

std::int64_t SearchQuery::phraseRowCount(DatabaseConnection& db, const std::string& term) {
    return db
        .fetchInt64("SELECT COUNT(*) FROM (SELECT rowid FROM queries_fts WHERE queries_fts MATCH ? LIMIT ?)",
                    {quoted(term), weighedPhraseLimit + 1})
        .value_or(0);
}

std::int64_t SearchQuery::promptsHoldingAtLeast(DatabaseConnection& db, std::string_view term) {
    // Only words in more prompts than the weighing limit are looked at (prompt_words_frequent,
    // walked whole: it holds few words): a lower count decides nothing. A word that holds the
    // term anywhere, not only at its start, puts the term in each of its prompts, so a piece
    // inside a common word is known to be common without counting its prompts.
    static const std::string sql = "SELECT MAX(prompts) FROM prompt_words WHERE prompts > " +
                                   std::to_string(weighedPhraseLimit) + " AND instr(word, ?) > 0";
    return db.fetchInt64(sql, {std::string(term)}).value_or(0);
}

SearchQuery::MatchCounts SearchQuery::matchCounts(DatabaseConnection& db, bool singlePhraseInMatch) const {
    static_assert(weighedPhraseLimit <= rankedPromptLimit && scannedPhraseLimit <= rankedPromptLimit);
    const auto trigrams = trigramTerms();
    if (trigrams.empty()) return {};
    // A trigram phrase is in every prompt that holds a word it begins, so the words' counts kept
    // at write time bound each phrase's prompts from below; only a bound that decides nothing
    // leaves the prompts to be counted. The decision and the counts handed to the rank are those
    // that counting the prompts gives.
    std::vector<std::int64_t> atLeast;
    for (const auto& term : trigrams) atLeast.push_back(promptsHoldingAtLeast(db, term));
    // Prompts holding every phrase number at least the sum of each phrase's, less all prompts
    // once for every phrase after the first.
    const auto everyPhraseAtLeast = [&](const std::vector<std::int64_t>& phrases) {
        std::int64_t sum = 0;
        for (const auto rows : phrases) sum += rows;
        if (phrases.size() == 1 || sum <= rankedPromptLimit) return sum;
        const auto prompts = db.fetchInt64("SELECT prompts FROM prompt_words WHERE word = ?",
                                           {std::string(SearchIndexWrites::everyPrompt)});
        if (!prompts) return std::int64_t{0};
        return sum - static_cast<std::int64_t>(phrases.size() - 1) * *prompts;
    };
    if (!shortTerms().empty()) {
        return {everyPhraseAtLeast(atLeast) <= rankedPromptLimit && matchingPromptCount(db) <= rankedPromptLimit, {}};
    }
    if (trigrams.size() == 1) {
        // The one phrase's prompts are the match's own.
        if (atLeast.front() > rankedPromptLimit) return {false, {weighedPhraseLimit + 1}};
        if (singlePhraseInMatch) return {true, {}, true};
        const auto matching = matchingPromptCount(db);
        return {matching <= rankedPromptLimit, {std::min(matching, weighedPhraseLimit + 1)}};
    }
    // A phrase in at most weighedPhraseLimit prompts bounds the prompts that hold every one, so
    // the match needs no count of its own.
    std::vector<std::int64_t> phraseRows;
    for (std::size_t phrase = 0; phrase < trigrams.size(); ++phrase) {
        phraseRows.push_back(atLeast[phrase] > weighedPhraseLimit ? weighedPhraseLimit + 1
                                                                  : phraseRowCount(db, trigrams[phrase]));
    }
    const bool somePhraseIsRare = std::any_of(phraseRows.begin(), phraseRows.end(),
                                              [](std::int64_t rows) { return rows <= weighedPhraseLimit; });
    if (somePhraseIsRare) return {true, std::move(phraseRows)};
    for (std::size_t phrase = 0; phrase < trigrams.size(); ++phrase) {
        atLeast[phrase] = std::max(atLeast[phrase], phraseRows[phrase]);
    }
    if (everyPhraseAtLeast(atLeast) > rankedPromptLimit) return {false, std::move(phraseRows)};
    return {matchingPromptCount(db) <= rankedPromptLimit, std::move(phraseRows)};
}

SearchQuery SearchQuery::withTerms(std::vector<std::string> otherTerms) const {
    return SearchQuery{original, std::move(otherTerms), now};
}

const std::string& SearchQuery::folderCondition() {
    static const std::string text =
        "s.machine = ? AND kestrow_project_key(COALESCE(u.project_override, CASE WHEN p.machine = '' THEN p.path "
        "ELSE p.machine || ':' || p.path END)) = ?";
    return text;
}

StatementArguments SearchQuery::folderArguments(const ProjectKey& folder) {
    return {folder.machine() ? folder.machine()->rawValue() : std::string(), folder.rawValue()};
}

std::pair<std::string, StatementArguments> SearchQuery::narrowing(const std::optional<MachineID>& machine,
                                                                  const std::optional<ProjectKey>& folder) {
    std::string text;
    StatementArguments arguments;
    if (machine) {
        text += "AND s.machine = ?\n";
        arguments.emplace_back(machine->rawValue());
    }
    if (folder) {
        text += "AND " + folderCondition();
        append(arguments, folderArguments(*folder));
    }
    return {std::move(text), std::move(arguments)};
}

bool SearchQuery::replacesForThread(const SearchHit& candidate, const SearchHit& best) {
    if (candidate.score != best.score) return candidate.score > best.score;
    if (candidate.snippet.has_value() != best.snippet.has_value()) return candidate.snippet.has_value();
    if (candidate.summary.lastActivityAt != best.summary.lastActivityAt) {
        return candidate.summary.lastActivityAt > best.summary.lastActivityAt;
    }
    return SessionThread::textPrecedes(candidate.id().rawValue(), best.id().rawValue());
}

double SearchQuery::score(const SessionSummary& summary, double base) const {
    double age = secondsOf(now - summary.lastActivityAt) / 86400.0;
    if (!(age >= 0)) age = 0;  // in the future, or not a number
    double freshness = 1 - age / 365.0;
    if (!(freshness >= 0)) freshness = 0;
    return base + 100 * freshness;
}

std::vector<SearchHit> SearchQuery::matchMetadata(DatabaseConnection& db, std::int64_t limit,
                                                  const std::optional<MachineID>& machine,
                                                  const std::optional<ProjectKey>& folder) const {
    using Source = SessionSummary::DisplayNameSource;
    const auto [narrowingText, narrowingArguments] = narrowing(machine, folder);
    // Ranked and cut first, so that only the kept rows pay for the session row's joins.
    const std::string sql = "WITH matched AS (\n"
                            "  SELECT s.id AS id, bm25(meta_fts) AS fts_rank\n"
                            "  FROM meta_fts\n"
                            "  JOIN sessions s ON s.id = meta_fts.rowid" +
                            ownJoins() +
                            "\n  WHERE meta_fts MATCH ?\n"
                            "  AND " +
                            SessionRow::listingVisibilityRule() + "\n  " + narrowingText +
                            "\n  ORDER BY fts_rank\n"
                            "  LIMIT ?\n"
                            ")\n"
                            "SELECT " +
                            SessionRow::columns() +
                            ", m.fts_rank AS fts_rank\n"
                            "FROM matched m\n"
                            "JOIN sessions s ON s.id = m.id" +
                            SessionRow::joins() + "\nORDER BY m.fts_rank";
    StatementArguments arguments{metadataExpression()};
    append(arguments, narrowingArguments);
    arguments.emplace_back(limit);

    const std::string foldedOriginal = SearchText::fold(original);
    std::vector<SearchHit> hits;
    SessionRow::Reader reader;
    db.forEachRow(sql, arguments, [&](const Row& row) {
        auto summary = reader.summary(row);
        if (!summary) return;
        SearchHit::Kind kind = SearchHit::Kind::location;
        double base = 700;
        std::optional<std::string> excerpt;
        std::vector<SearchHit::TextRange> highlights;
        const bool titled = summary->displayNameSource <= Source::inferredTitle;
        if (titled && contains(summary->displayName)) {
            kind = SearchHit::Kind::name;
            base = foldedForSearch(summary->displayName) == foldedOriginal ? 1500 : 1000;
        } else if (summary->project && contains(summary->project->displayName())) {
            kind = SearchHit::Kind::project;
            base = 800;
        } else if (summary->gitBranch && contains(*summary->gitBranch)) {
            kind = SearchHit::Kind::branch;
            base = 650;
        } else if (summary->displayNameSource == Source::firstQuery && summary->firstQuery && contains(*summary->firstQuery) &&
                   !folderHoldsTerms(*summary)) {
            // A prompt hit is a prompt that holds every term, shown by its excerpt. A match split
            // between the name and the folder is no such hit: it matched elsewhere (a location).
            kind = SearchHit::Kind::prompt;
            base = 500;
            auto cut = snippet(*summary->firstQuery, terms, promptWindow);
            excerpt = std::move(cut.text);
            highlights = std::move(cut.highlights);
        }
        const double hitScore = score(*summary, base);
        hits.push_back(SearchHit{std::move(*summary), kind, std::move(excerpt), std::move(highlights), hitScore});
    });
    return hits;
}

// The session's folder, that of its project or, without a project row, the one it ran in, holds
// every term: its metadata row may have matched through the folder alone.
bool SearchQuery::folderHoldsTerms(const SessionSummary& summary) const {
    if (summary.project) return contains(summary.project->path.string());
    return summary.workingDirectory && contains(summary.workingDirectory->string());
}

bool SearchQuery::someShortTermIsInNoPrompt(DatabaseConnection& db) const {
    for (const auto& term : shortTerms()) {
        for (const auto& gram : PromptNotes::grams(term)) {
            if (db.fetchInt64("SELECT 1 FROM query_grams WHERE gram = ?", {gram}).value_or(0) == 0) return true;
        }
    }
    return false;
}

std::string SearchQuery::packedTerms() const {
    return text::joined(terms, "\x1f");
}

void SearchQuery::cutExcerpt(SearchHit& hit) const {
    auto excerpt = snippet(hit.snippet.value_or(""), terms, promptWindow);
    hit.snippet = std::move(excerpt.text);
    hit.highlights = std::move(excerpt.highlights);
}

std::vector<SearchHit> SearchQuery::matchQueries(DatabaseConnection& db, std::int64_t limit,
                                                 const std::optional<MachineID>& machine,
                                                 const std::optional<ProjectKey>& folder, Excerpts excerpts,
                                                 std::int64_t kept, Summaries summaries,
                                                 DeferredRows* deferredRows) const {
    if (someShortTermIsInNoPrompt(db)) return {};
    // Named, not bound: the statements' lambdas below capture them, which clang 14 refuses for a binding.
    const auto narrowed = narrowing(machine, folder);
    const std::string& narrowingText = narrowed.first;
    const StatementArguments& narrowingArguments = narrowed.second;
    // A hit whose summary is read whole later needs only the columns its identity holds, its row
    // id, and whether its session is the one its thread is listed by.
    const bool slim = summaries == Summaries::deferred;
    const std::string selected =
        slim ? SessionRow::identityColumns() + ", s.id AS id, s.listed_head AS listed_head" : SessionRow::columns();
    // The trigram index answers the long terms when they are few; the short ones, which it cannot
    // answer, are then tested only on the prompts it found.
    auto counted = matchCounts(db, true);
    const auto& phraseRows = counted.phraseRows;
    // Every term is tested by one function call, however many there are, so no query is too
    // long for SQLite's expression depth.
    const std::string holdsEveryTerm = "kestrow_contains_all(q.text_folded, ?)";
    // Each session's best prompt, ranked and cut first, so that only the kept rows pay for the
    // session row's joins.
    const std::string bestAndKept = "best AS (\n"
                                    // SQLite takes the bare column from the row that gives the MIN.
                                    "  SELECT id, MIN(fts_rank) AS fts_rank FROM matched GROUP BY session_id\n"
                                    "  ORDER BY fts_rank\n"
                                    "  LIMIT ?\n"
                                    ")\n";
    enum class Way { ranked, rankedByItsScan, narrowed, walked };
    const auto statement = [&](Way way) {
        std::string sql;
        StatementArguments arguments;
        if (way == Way::ranked) {
            // Materialised: FTS5 answers its rank functions only in the statement that runs its
            // MATCH. Ranked by bm25 with each phrase's prompts counted only up to a limit, so
            // that words every prompt holds cost no count of every prompt; the counts made above
            // are handed to it, so no phrase is counted twice.
            std::string counts;
            for (std::size_t phrase = 0; phrase < phraseRows.size(); ++phrase) counts += ", ?";
            sql = "WITH matched AS MATERIALIZED (\n"
                  "  SELECT q.session_id AS session_id, q.id AS id, kestrow_bm25(queries_fts, ?" + counts +
                  ") AS fts_rank\n"
                  "  FROM queries_fts\n"
                  "  JOIN session_queries q ON q.id = queries_fts.rowid\n"
                  "  JOIN sessions s ON s.id = q.session_id" +
                  ownJoins() +
                  "\n  WHERE queries_fts MATCH ?\n"
                  "  AND " +
                  SessionRow::listingVisibilityRule() + "\n  " + narrowingText + "\n),\n" + bestAndKept +
                  "SELECT " + selected +
                  ", q.text AS matched_text, m.fts_rank AS fts_rank\n"
                  "FROM best m\n"
                  "JOIN session_queries q ON q.id = m.id\n"
                  "JOIN sessions s ON s.id = q.session_id" +
                  SessionRow::joins() + "\nORDER BY m.fts_rank";
            arguments.emplace_back(weighedPhraseLimit);
            for (const auto rows : phraseRows) arguments.emplace_back(rows);
            arguments.emplace_back(promptExpression());
            append(arguments, narrowingArguments);
        } else if (way == Way::rankedByItsScan) {
            // One phrase, whose prompts its scan meets: the scan stops one past scannedPhraseLimit,
            // its rows give the phrase's weight (the rank kestrow_bm25 gives with their count
            // handed to it), and they are ranked only when they are that few. The count comes
            // back on every row, and on one row of no session when nothing is ranked.
            sql = "WITH found AS MATERIALIZED (\n"
                  "  SELECT rowid AS id, kestrow_bm25_share(queries_fts) AS share, kestrow_fts_rows(queries_fts) AS "
                  "total\n"
                  "  FROM queries_fts WHERE queries_fts MATCH ? LIMIT ?\n"
                  "),\n"
                  "counted AS (SELECT COUNT(*) AS rows, MAX(total) AS total FROM found),\n"
                  "matched AS (\n"
                  "  SELECT q.session_id AS session_id, q.id AS id,\n"
                  "  -1.0 * (kestrow_bm25_weight(c.total, c.rows, ?) * f.share) AS fts_rank\n"
                  "  FROM counted c\n"
                  "  JOIN found f ON 1\n"
                  "  JOIN session_queries q ON q.id = f.id\n"
                  "  JOIN sessions s ON s.id = q.session_id" +
                  ownJoins() +
                  "\n  WHERE c.rows <= ?\n"
                  "  AND " +
                  SessionRow::listingVisibilityRule() + "\n  " + narrowingText + "\n),\n" + bestAndKept +
                  "SELECT " + selected +
                  ", q.text AS matched_text, m.fts_rank AS fts_rank, c.rows AS counted_rows\n"
                  "FROM counted c\n"
                  "LEFT JOIN best m ON 1\n"
                  "LEFT JOIN session_queries q ON q.id = m.id\n"
                  "LEFT JOIN sessions s ON s.id = q.session_id" +
                  SessionRow::joins() + "\nORDER BY m.fts_rank";
            arguments.emplace_back(promptExpression());
            arguments.emplace_back(scannedPhraseLimit + 1);
            arguments.emplace_back(weighedPhraseLimit);
            arguments.emplace_back(scannedPhraseLimit);
            append(arguments, narrowingArguments);
        } else if (way == Way::narrowed) {
            // Each session's earliest prompt among the few the trigram index found that holds
            // every term; most recently active session first.
            sql = "WITH first AS (\n"
                  "  SELECT q.session_id AS session_id, MIN(q.seq) AS seq\n"
                  "  FROM session_queries q\n"
                  "  WHERE q.id IN (SELECT rowid FROM queries_fts WHERE queries_fts MATCH ?)\n"
                  "  AND " +
                  holdsEveryTerm +
                  "\n  GROUP BY q.session_id\n"
                  ")\n"
                  "SELECT " +
                  selected +
                  ", q.text AS matched_text\n"
                  "FROM first f\n"
                  "JOIN session_queries q ON q.session_id = f.session_id AND q.seq = f.seq\n"
                  "JOIN sessions s ON s.id = f.session_id" +
                  SessionRow::joins() + "\nWHERE " + SessionRow::listingVisibilityRule() + "\n  " + narrowingText +
                  "\nORDER BY s.last_activity_at DESC\n"
                  "LIMIT ?";
            arguments.emplace_back(promptExpression());
            arguments.emplace_back(packedTerms());
            append(arguments, narrowingArguments);
        } else {
            // Sessions walked from the most recently active, each answered by its earliest prompt
            // that holds every term, until the limit is reached. Most walked sessions are not
            // returned, so a walk for deferred summaries reads only the columns its hits hold.
            // Outside a folder and without whole rows a walked session joins nothing: its user
            // row is looked up only when its folder is missing, for the override that lists it.
            // A session none of whose prompts holds every term comes back without one, and is
            // passed over: the prompt's text is read where it is found, and the walk stops once
            // `limit` sessions had one.
            // The driver's walk looks for no prompt of a session whose hit a hit of its thread
            // already returned beats (kestrow_walk_needs).
            const bool alone = slim && !folder;
            sql = "SELECT " + selected + ",\n" +
                  (kept > 0 ? "CASE WHEN kestrow_walk_needs(s.session_key, s.conversation_id, s.last_activity_at) THEN "
                            : "") +
                  "(SELECT q2.text FROM session_queries q2 WHERE q2.session_id = s.id AND "
                  "kestrow_contains_all(q2.text_folded, ?)"
                  "\n  ORDER BY q2.seq LIMIT 1)" + (kept > 0 ? " END" : "") + " AS matched_text\n"
                  "FROM sessions s" + (alone ? std::string() : slim ? ownJoins() : SessionRow::joins()) +
                  "\nWHERE " +
                  SessionRow::listingVisibilityRule() + "\n  " + narrowingText +
                  "\nORDER BY s.last_activity_at DESC";
            arguments.emplace_back(packedTerms());
            append(arguments, narrowingArguments);
            return std::pair{std::move(sql), std::move(arguments)};
        }
        arguments.emplace_back(limit);
        return std::pair{std::move(sql), std::move(arguments)};
    };

    const auto run = [&](Way way) {
        std::vector<SearchHit> hits;
        std::optional<std::int64_t> countedRows;
        const auto [sql, arguments] = statement(way);
        SessionRow::Reader reader;
        WalkEnd end(way == Way::walked ? kept : 0);
        SessionRow::IdentityReader identity;
        // The columns read from every row, found by name once.
        struct Positions {
            int countedRows, id, listedHead, ftsRank, matchedText, lastActivity;
        };
        std::optional<Positions> at;
        std::int64_t walkedSessions = 0;  // those with a prompt holding every term
        std::unordered_map<SessionThread, std::size_t> bestOfThread;  // the walk's best hit of each thread
        WalkedThreads walked;
        const Walking walking(walked);
        db.forEachRowWhile(sql, arguments, [&](const Row& row) {
            if (!at) {
                at = Positions{row.index("counted_rows"), row.index("id"), row.index("listed_head"),
                               row.index("fts_rank"), row.index("matched_text"), row.index("last_activity_at")};
                if (way == Way::rankedByItsScan) {
                    countedRows = row.int64(at->countedRows).value_or(0);
                    if (*countedRows > scannedPhraseLimit) return false;
                }
            }
            if (way == Way::walked) {
                if (row.isNull(at->matchedText)) return true;
                if (++walkedSessions > limit) return false;
            }
            auto summary = slim ? identity.summary(row) : reader.summary(row);
            if (!summary) return true;
            if (deferredRows && slim) {
                deferredRows->insert_or_assign(
                    summary->key.rawValue(),
                    DeferredRow{row.int64(at->id).value_or(0), row.flag(at->listedHead).value_or(false)});
            }
            const double base = 500 - row.real(at->ftsRank).value_or(0);
            const double hitScore = score(*summary, base);
            SearchHit hit{std::move(*summary), SearchHit::Kind::prompt,
                          std::string(row.textView(at->matchedText).value_or("")), {}, hitScore};
            if (end.before(hit, row.textView(at->lastActivity))) return false;
            if (way == Way::walked && kept > 0) {
                // A segment met after a better hit of its thread changes nothing the driver returns.
                if (auto thread = SessionThread::of(hit.summary)) {
                    const auto [found, inserted] = bestOfThread.try_emplace(*thread, hits.size());
                    if (!inserted) {
                        if (!replacesForThread(hit, hits[found->second])) return true;
                        found->second = hits.size();
                    }
                    const auto [latest, first] = walked.try_emplace(std::move(*thread), hit.summary.lastActivityAt);
                    if (!first) latest->second = std::max(latest->second, hit.summary.lastActivityAt);
                }
            }
            hits.push_back(std::move(hit));
            if (excerpts == Excerpts::cut) cutExcerpt(hits.back());
            return true;
        });
        return std::pair{std::move(hits), countedRows.value_or(0) <= scannedPhraseLimit};
    };

    if (counted.inMatch) {
        auto [hits, few] = run(Way::rankedByItsScan);
        if (few) return std::move(hits);
        // More prompts than a scan ranks at once: counted as any other search is.
        counted = matchCounts(db);
    }
    if (!counted.few) return run(Way::walked).first;
    if (!shortTerms().empty()) return run(Way::narrowed).first;
    return run(Way::ranked).first;
}

std::vector<SearchHit> SearchQuery::listedSessions(const MachineID& machine, DatabaseConnection& db,
                                                   std::int64_t limit, const std::optional<ProjectKey>& folder) const {
    const std::string sql = SessionRow::selection() + "\nWHERE s.machine = ? AND " +
                            SessionRow::listingVisibilityRule() + "\n  " +
                            (folder ? "AND " + folderCondition() : std::string()) +
                            "\nORDER BY s.last_activity_at DESC\n"
                            "LIMIT ?";
    StatementArguments arguments{machine.rawValue()};
    if (folder) append(arguments, folderArguments(*folder));
    arguments.emplace_back(limit);
    std::vector<SearchHit> hits;
    SessionRow::Reader reader;
    db.forEachRow(sql, arguments, [&](const Row& row) {
        if (auto summary = reader.summary(row)) {
            const double hitScore = score(*summary, 700);
            hits.push_back(SearchHit{std::move(*summary), SearchHit::Kind::location, std::nullopt, {}, hitScore});
        }
    });
    return hits;
}

std::vector<SearchHit> SearchQuery::listedSessions(const UserProjectID& project, DatabaseConnection& db,
                                                   std::int64_t limit, const std::optional<ProjectKey>& folder) const {
    // The memberships column packs entries of a time, char(30) and a project id, separated by
    // char(31); with one more char(31) appended, the test matches one whole entry and never a
    // part of a longer id. The listed rows are wrapped so the test reads the summary's own
    // memberships column.
    const std::string sql = "SELECT * FROM (\n" + SessionRow::selection() + "\nWHERE " +
                            SessionRow::listingVisibilityRule() + "\n  " +
                            (folder ? "AND " + folderCondition() : std::string()) +
                            "\n)\nWHERE instr(COALESCE(user_projects, '') || char(31), char(30) || ? || char(31)) > 0"
                            "\nORDER BY last_activity_at DESC\n"
                            "LIMIT ?";
    StatementArguments arguments;
    if (folder) arguments = folderArguments(*folder);
    arguments.emplace_back(project.rawValue);
    arguments.emplace_back(limit);
    std::vector<SearchHit> hits;
    SessionRow::Reader reader;
    db.forEachRow(sql, arguments, [&](const Row& row) {
        if (auto summary = reader.summary(row)) {
            const double hitScore = score(*summary, 800);
            hits.push_back(SearchHit{std::move(*summary), SearchHit::Kind::project, std::nullopt, {}, hitScore});
        }
    });
    return hits;
}

std::optional<std::vector<std::string>> SearchQuery::otherTermsNaming(std::string_view name) const {
    const auto words = SearchText::words(name);
    std::vector<std::string> named;
    for (const auto& term : terms) {
        const bool begins = std::any_of(words.begin(), words.end(),
                                        [&](const std::string& word) { return word.starts_with(term); });
        if (begins) named.push_back(term);
    }
    if (named.empty()) return std::nullopt;
    std::vector<std::string> others;
    std::copy_if(terms.begin(), terms.end(), std::back_inserter(others), [&](const std::string& term) {
        return std::find(named.begin(), named.end(), term) == named.end();
    });
    return others;
}

std::vector<SearchHit> SearchQuery::matchMachineNames(DatabaseConnection& db, std::int64_t limit,
                                                      const std::optional<ProjectKey>& folder) const {
    std::vector<SearchHit> hits;
    for (const auto& row : namedRows(db, "SELECT id, name FROM machines")) {
        const auto machine = MachineID::fromRawValue(row.id);
        if (!machine) continue;
        const auto others = otherTermsNaming(row.name);
        if (!others) continue;
        if (others->empty()) {
            append(hits, listedSessions(*machine, db, limit, folder));
            continue;
        }
        const SearchQuery narrowed = withTerms(*others);
        append(hits, narrowed.matchMetadata(db, limit, machine, folder));
        append(hits, narrowed.matchQueries(db, limit, machine, folder));
    }
    return hits;
}

std::vector<SearchHit> SearchQuery::matchUserProjectNames(DatabaseConnection& db, std::int64_t limit,
                                                          const std::optional<ProjectKey>& folder) const {
    std::vector<SearchHit> hits;
    for (const auto& row : namedRows(db, "SELECT id, name FROM user_projects")) {
        const UserProjectID project{row.id};
        const auto others = otherTermsNaming(row.name);
        if (!others) continue;
        if (others->empty()) {
            append(hits, listedSessions(project, db, limit, folder));
            continue;
        }
        // Asked for more, since hits outside the project are dropped.
        const SearchQuery narrowed = withTerms(*others);
        const auto inProject = [&](const SearchHit& hit) {
            const auto& projects = hit.summary.userProjects;
            return std::find(projects.begin(), projects.end(), project) != projects.end();
        };
        for (auto found : {narrowed.matchMetadata(db, 4 * limit, std::nullopt, folder),
                           narrowed.matchQueries(db, 4 * limit, std::nullopt, folder)}) {
            for (auto& hit : found) {
                if (inProject(hit)) hits.push_back(std::move(hit));
            }
        }
    }
    return hits;
}

SearchQuery::Snippet SearchQuery::snippet(std::string_view source, const std::vector<std::string>& terms,
                                          std::size_t window) {
    std::vector<std::string> foldedTerms;
    for (const auto& term : terms) foldedTerms.push_back(SearchText::fold(term));

    const auto foldedSource = text::searchFoldedWithSources(source);
    const auto& boundaries = foldedSource.sourceBoundaries;
    const std::size_t length = boundaries.size() - 1;
    std::optional<std::size_t> anchor;
    for (const auto& term : foldedTerms) {
        if (const auto found = occurrence(foldedSource, term, 0)) {
            anchor = std::min(anchor.value_or(found->firstCharacter), found->firstCharacter);
        }
    }

    Snippet result;
    if (anchor && length > window) {
        const std::size_t start = *anchor > window / 3 ? *anchor - window / 3 : 0;
        const std::size_t end = std::min(length, start + window);
        const auto cut = source.substr(boundaries[start], boundaries[end] - boundaries[start]);
        result.text = (start > 0 ? ellipsis : "") + text::trimmed(cut) + (end < length ? ellipsis : "");
    } else {
        result.text = text::graphemePrefix(source, window);
    }

    // Most prompts are shorter than the window and are their own excerpt, already folded.
    std::optional<text::FoldedText> foldedCut;
    if (result.text != source) foldedCut = text::searchFoldedWithSources(result.text);
    const auto& foldedExcerpt = foldedCut ? *foldedCut : foldedSource;
    const auto& excerptBoundaries = foldedExcerpt.sourceBoundaries;
    for (const auto& term : foldedTerms) {
        std::size_t from = 0;
        while (const auto found = occurrence(foldedExcerpt, term, from)) {
            if (found->endCharacter <= found->firstCharacter) break;
            result.highlights.push_back(
                SearchHit::TextRange{excerptBoundaries[found->firstCharacter], excerptBoundaries[found->endCharacter]});
            from = foldedByteOfCharacter(foldedExcerpt, found->endCharacter);
        }
    }
    std::stable_sort(result.highlights.begin(), result.highlights.end(),
                     [](const SearchHit::TextRange& a, const SearchHit::TextRange& b) { return a.begin < b.begin; });
    return result;
}

}  // namespace kestrow
