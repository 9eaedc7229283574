#pragma once

#include "KestrowBase/Time.h"
#include "KestrowCore/Store/DatabaseConnection.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/SearchHit.h"
#include "KestrowModel/UserProject.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kestrow {

// One search of the typed text: its terms (search words, already folded) and the moment it
// began, with the matchers that run its statements on the connection of the search's one read.
// Terms reach SQLite only as bound values, quoted or escaped so that nothing in them acts as
// FTS5 syntax or as a LIKE wildcard. Every matcher applies the listing visibility rule (so it
// finds only sessions a list can show) and no archive filter; each throws the database's errors.
struct SearchQuery {
    std::string original;  // the typed text, trimmed
    std::vector<std::string> terms;
    Date now{};  // every hit's age is measured against it

    // What the prompt matcher and the highlights of a hit are cut from.
    struct Snippet {
        std::string text;
        std::vector<SearchHit::TextRange> highlights;
    };

    // The terms of three characters or more, which the trigram index can answer, and the others.
    std::vector<std::string> trigramTerms() const;
    std::vector<std::string> shortTerms() const;
    // Every term as an FTS5 prefix string, all of them required.
    std::string metadataExpression() const;
    // Every trigram term as an FTS5 string, all of them required.
    std::string promptExpression() const;

    // Names, projects, folders, branches and working directories; best match first.
    std::vector<SearchHit> matchMetadata(DatabaseConnection& db, std::int64_t limit,
                                         const std::optional<MachineID>& machine,
                                         const std::optional<ProjectKey>& folder) const;
    // The user's prompts, one hit per matching session (at most `limit` sessions) with its best
    // prompt: best match first through the trigram index, or, when a term is too short for it or
    // more than rankedPromptLimit prompts match (ranking every one of them would take longer
    // than a keystroke may), most recently active session first with its earliest matching
    // prompt. A short term that no prompt holds (query_grams) answers nothing at once.
    // With deferred excerpts, each hit's snippet holds its whole prompt and no highlights, for
    // `cutExcerpt` to cut if the hit is kept.
    // With `kept` (the driver's own limit; 0 for none), the walk by recency stops once `kept`
    // threads and lone sessions score above every session still to come: no later hit could
    // enter the driver's result or change a hit that does. Nor does it return a hit that a hit of
    // the same thread it returns already beats (replacesForThread): the thread's hit is the same.
    // With deferred summaries, each hit's summary holds only its key, provider, last activity and
    // conversation (what merging, collapsing and ordering read) for the caller to read whole if
    // the hit is kept; a row that would give no summary still gives no hit. `deferredRows` then
    // gains, by each hit's key, its session's row id (so that the row is read whole by it) and
    // whether the session is the segment its thread is listed by (the newest one not archived that
    // a list can show).
    enum class Excerpts { cut, deferred };
    enum class Summaries { whole, deferred };
    struct DeferredRow {
        std::int64_t id = 0;
        bool threadHead = false;
    };
    using DeferredRows = std::unordered_map<std::string, DeferredRow>;
    std::vector<SearchHit> matchQueries(DatabaseConnection& db, std::int64_t limit,
                                        const std::optional<MachineID>& machine,
                                        const std::optional<ProjectKey>& folder,
                                        Excerpts excerpts = Excerpts::cut, std::int64_t kept = 0,
                                        Summaries summaries = Summaries::whole,
                                        DeferredRows* deferredRows = nullptr) const;
    // Replaces a prompt hit's whole prompt with its excerpt and highlights for these terms.
    void cutExcerpt(SearchHit& hit) const;
    // Machines and user projects whose names the terms name (a term begins a word of the name):
    // their sessions when every term names them, else the other terms searched among them.
    // Each named machine or project gives up to `limit` hits of its own.
    std::vector<SearchHit> matchMachineNames(DatabaseConnection& db, std::int64_t limit,
                                             const std::optional<ProjectKey>& folder) const;
    std::vector<SearchHit> matchUserProjectNames(DatabaseConnection& db, std::int64_t limit,
                                                 const std::optional<ProjectKey>& folder) const;

    // The excerpt of `text` of at most `window` characters around the earliest place a term
    // occurs (ignoring case, diacritical marks and width), with every occurrence of every term
    // in the excerpt marked, sorted by start. Cut sides are marked with "…".
    static Snippet snippet(std::string_view text, const std::vector<std::string>& terms, std::size_t window);

    // Whether `candidate` replaces `best` as the one hit of its thread: a greater score, then a
    // snippet, then later activity, then the key that sorts first. Distinct sessions' hits are
    // never equal in this order, so a thread's hit is the greatest of its hits in any order.
    static bool replacesForThread(const SearchHit& candidate, const SearchHit& best);

    // The hit's score: the kind's base plus up to 100 for recent activity, falling to 0 at 365
    // days before `now`.
    double score(const SessionSummary& summary, double base) const;

    // The project-folder test of the listing (aliases s, u, p): the session ran on the folder's
    // machine and its effective folder is the folder. Its arguments follow it.
    static const std::string& folderCondition();
    static StatementArguments folderArguments(const ProjectKey& folder);

    // An FTS5 string holding the term literally; a LIKE pattern (for "ESCAPE '\'") finding it
    // anywhere, literally.
    static std::string quoted(std::string_view term);
    static std::string containsPattern(std::string_view term);
    // The terms joined by char(31), as kestrow_contains_all(text, terms) takes them: whether the
    // text holds every term (search words never hold that character).
    std::string packedTerms() const;
    // Registers kestrow_contains_all on a connection.
    static void registerContainsFunction(DatabaseConnection& connection);
    // Registers kestrow_walk_needs, which the driver's walk by recency asks of each session.
    static void registerWalkFunction(DatabaseConnection& connection);

    static constexpr std::int64_t rankedPromptLimit = 5000;
    // How many prompts each phrase of a ranked search is counted up to for its weight: a
    // phrase in more weighs as bm25 weighs one in half the prompts (kestrow_bm25, PromptRank).
    static constexpr std::int64_t weighedPhraseLimit = 1000;
    static constexpr std::int64_t scannedPhraseLimit = 200;

    // Whether the trigram terms match few enough prompts (at most rankedPromptLimit) to answer
    // from the index, and, when every term is a trigram term (a search that is ranked then), how
    // many prompts each term's phrase is in, counted up to one past weighedPhraseLimit, for the
    // rank's weights. Each count is made once: a rare phrase spares the match its count, and the
    // match of a single term is its phrase. The prompt matcher makes these counts before it reads
    // a prompt; the search benchmark times them alone.
    // With `singlePhraseInMatch`, a search of one phrase that its words' counts do not show to be
    // in too many prompts is not counted here (`inMatch`): the ranked statement counts the rows
    // its own scan meets, up to one past scannedPhraseLimit, and ranks them when they are no more;
    // only a phrase in more prompts is counted then, as any other search is. A rare phrase so
    // costs one scan of its prompts, and a common one that its words do not show (a piece inside
    // words) the rank of scannedPhraseLimit prompts more, not of every prompt it is in.
    struct MatchCounts {
        bool few = false;
        std::vector<std::int64_t> phraseRows;
        bool inMatch = false;
    };
    MatchCounts matchCounts(DatabaseConnection& db, bool singlePhraseInMatch = false) const;
    // The most prompts that hold one word holding the term, among the words in more than
    // weighedPhraseLimit prompts (prompt_words); 0 when there is none. The term's phrase is in at
    // least that many prompts.
    static std::int64_t promptsHoldingAtLeast(DatabaseConnection& db, std::string_view term);

private:
    static const std::string& ownJoins();
    // How many prompts the trigram expression matches, counted up to one past rankedPromptLimit.
    std::int64_t matchingPromptCount(DatabaseConnection& db) const;
    // How many prompts the term's phrase is in, counted up to one past weighedPhraseLimit.
    static std::int64_t phraseRowCount(DatabaseConnection& db, const std::string& term);
    bool contains(std::string_view text) const;
    bool folderHoldsTerms(const SessionSummary& summary) const;
    // Whether a term too short for the trigram index has a character sequence no prompt holds.
    bool someShortTermIsInNoPrompt(DatabaseConnection& db) const;
    SearchQuery withTerms(std::vector<std::string> otherTerms) const;
    static std::pair<std::string, StatementArguments> narrowing(const std::optional<MachineID>& machine,
                                                                const std::optional<ProjectKey>& folder);
    std::vector<SearchHit> listedSessions(const MachineID& machine, DatabaseConnection& db, std::int64_t limit,
                                          const std::optional<ProjectKey>& folder) const;
    std::vector<SearchHit> listedSessions(const UserProjectID& project, DatabaseConnection& db, std::int64_t limit,
                                          const std::optional<ProjectKey>& folder) const;
    // The terms that begin a word of the name, and the others (none when no term names it).
    std::optional<std::vector<std::string>> otherTermsNaming(std::string_view name) const;
};

}  // namespace kestrow
