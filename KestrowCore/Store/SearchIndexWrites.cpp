#include "KestrowCore/Store/SearchIndexWrites.h"

#include "KestrowCore/Store/SessionRow.h"
#include "KestrowCore/Store/StatementPieces.h"
#include "KestrowBase/Text.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/SearchText.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kestrow {

namespace {

using statementpieces::inPieces;
using statementpieces::repeated;

const std::string& metadataSelection() {
    // The thread's name is looked up for each row through the conversation index rather than
    // through the listing's thread joins, which would visit every segment of every thread. One
    // statement for all the rows a transaction refreshes, in ascending order of their ids.
    static const std::string text =
        "SELECT s.id AS id, s.provider AS provider, s.cwd AS cwd, s.git_branch AS git_branch, "
        "s.provider_title AS provider_title, s.inferred_title AS inferred_title, s.first_query AS first_query, "
        "s.created_at AS created_at, s.last_activity_at AS last_activity_at,\n"
        "COALESCE(u.user_name, CASE WHEN s.conversation_id IS NOT NULL THEN ("
        "SELECT u2.user_name FROM sessions s2 JOIN session_user u2 ON u2.session_key = s2.session_key "
        "WHERE s2.machine = s.machine AND s2.conversation_id = s.conversation_id AND u2.user_name IS NOT NULL "
        "ORDER BY s2.last_activity_at DESC, s2.session_key DESC LIMIT 1) END) AS user_name,\n"
        "u.project_override AS project_override, p.path AS project_path, p.name AS project_name, "
        "p.repo_root AS repo_root\n"
        "FROM sessions s\n"
        "LEFT JOIN projects p ON p.id = s.project_id\n"
        "LEFT JOIN session_user u ON u.session_key = s.session_key\n"
        "WHERE s.id IN (SELECT value FROM json_each(?))\n"
        "ORDER BY s.id";
    return text;
}

// The metadata rows' seven values each (rowid first) of those of the sessions that have a row,
// in ascending order of their ids.
std::vector<StatementArguments> metadataRows(const std::vector<std::int64_t>& sessionIDs, DatabaseConnection& db) {
    std::vector<StatementArguments> rows;
    if (sessionIDs.empty()) return rows;
    std::string ids = "[";
    for (const auto id : sessionIDs) {
        if (ids.size() > 1) ids += ',';
        ids += std::to_string(id);
    }
    ids += ']';
    // Built by hand: g++ 12 warns of an uninitialised variant in a one-element initialiser list here.
    StatementArguments arguments;
    arguments.emplace_back(std::move(ids));
    db.forEachRow(metadataSelection(), arguments, [&](const Row& row) {
        std::string projectPath = row.text("project_path").value_or("");
        std::string projectName = row.text("project_name").value_or("");
        if (const auto override = SessionRow::overridePath(row)) {
            projectPath = *override;
            projectName = FilePathText::name(*override);
        }
        const auto repoRoot = row.textView("repo_root");
        rows.push_back({*row.int64("id"),
                        SessionRow::displayName(row, {}).first,
                        std::move(projectName),
                        std::move(projectPath),
                        repoRoot ? FilePathText::name(*repoRoot) : std::string(),
                        row.text("git_branch").value_or(""),
                        row.text("cwd").value_or("")});
    });
    return rows;
}

// The session id of an id or of a metadata row (its first value).
std::int64_t idOf(std::int64_t id) {
    return id;
}
std::int64_t idOf(const StatementArguments& row) {
    return std::get<std::int64_t>(row.front().storage());
}

}  // namespace

void SearchIndexWrites::addedPrompts(std::int64_t sessionID, std::int64_t fromSequence,
                                     const std::vector<std::int64_t>& rows) {
    auto& unindexed = unindexed_.try_emplace(sessionID, Unindexed{fromSequence, {}}).first->second;
    unindexed.rows.insert(unindexed.rows.end(), rows.begin(), rows.end());
}

void SearchIndexWrites::deletePrompts(std::int64_t sessionID, DatabaseConnection& db) {
    std::int64_t indexedBelow = std::numeric_limits<std::int64_t>::max();
    if (const auto found = unindexed_.find(sessionID); found != unindexed_.end()) {
        indexedBelow = found->second.fromSequence;
        unindexed_.erase(found);
    }
    // Every prompt of the session was counted, when it was stored or earlier in this transaction.
    bool any = false;
    db.forEachRow("SELECT text_folded FROM session_queries WHERE session_id = ?", {sessionID}, [&](const Row& row) {
        any = true;
        notes_.countWords(row.textView(0).value_or(""), -1);
    });
    if (!any) return;  // a new session's first read
    db.execute("INSERT INTO queries_fts (queries_fts, rowid, text_folded) "
               "SELECT 'delete', id, text_folded FROM session_queries WHERE session_id = ? AND seq < ?",
               {sessionID, indexedBelow});
    db.execute("DELETE FROM session_queries WHERE session_id = ?", {sessionID});
}

void SearchIndexWrites::notePrompt(std::string_view folded) {
    notes_.notePrompt(folded);
}

void SearchIndexWrites::addNotes(const PromptNotes& notes) {
    notes_.add(notes);
}

void SearchIndexWrites::refreshMetadata(std::int64_t sessionID) {
    metadata_.insert(sessionID);
}

void SearchIndexWrites::notePromptTimes(std::int64_t sessionID, std::vector<Date> times, bool replaced) {
    promptTimes_.push_back({sessionID, std::move(times), replaced});
}

void SearchIndexWrites::flush(DatabaseConnection& db) {
    flushPrompts(db);
    flushGrams(db);
    flushMetadata(db);
    flushWords(db);
}

void SearchIndexWrites::flushWords(DatabaseConnection& db) {
    writeWordChanges(notes_.takeWordChanges(), db);
}

void SearchIndexWrites::writeWordChanges(const PromptNotes::WordCounts& changes, DatabaseConnection& db) {
    std::vector<std::pair<std::string_view, std::int64_t>> changed;
    for (const auto& [word, change] : changes) {
        if (change != 0) changed.emplace_back(word, change);
    }
    std::sort(changed.begin(), changed.end());
    inPieces(changed.size(), [&](std::size_t start, std::size_t size) {
        StatementArguments arguments;
        for (std::size_t index = start; index < start + size; ++index) {
            arguments.emplace_back(std::string(changed[index].first));
            arguments.emplace_back(changed[index].second);
        }
        db.execute("INSERT INTO prompt_words (word, prompts) VALUES " + repeated("(?, ?)", size) +
                       "\nON CONFLICT (word) DO UPDATE SET prompts = prompts + excluded.prompts",
                   arguments);
    });
    if (std::any_of(changed.begin(), changed.end(), [](const auto& each) { return each.second < 0; })) {
        db.execute("DELETE FROM prompt_words WHERE prompts <= 0");
    }
}

void SearchIndexWrites::recountPromptWords(DatabaseConnection& db) {
    PromptNotes counts;
    db.forEachRow("SELECT text_folded FROM session_queries", {},
                  [&](const Row& row) { counts.countWords(row.textView(0).value_or(""), 1); });
    db.execute("DELETE FROM prompt_words");
    writeWordChanges(counts.takeWordChanges(), db);
}

namespace {

// The rows of `table` whose folded text holds a NUL: their ids and texts. (SQLite's replace()
// takes a NUL for an empty pattern and changes nothing, so the texts are mended here.)
std::vector<std::pair<std::int64_t, std::string>> foldedWithNULs(DatabaseConnection& db, const std::string& table) {
    std::vector<std::pair<std::int64_t, std::string>> found;
    db.forEachRow("SELECT id, text_folded FROM " + table + " WHERE instr(text_folded, char(0)) > 0", {},
                  [&](const Row& row) { found.emplace_back(row.int64(0).value_or(0), row.text(1).value_or("")); });
    return found;
}

}  // namespace

void SearchIndexWrites::foldStoredNULsAsSpaces(DatabaseConnection& db) {
    std::set<std::string> grams;
    for (auto& [id, folded] : foldedWithNULs(db, "session_queries")) {
        // The index row goes with the text it was made of.
        db.execute("INSERT INTO queries_fts (queries_fts, rowid, text_folded) VALUES ('delete', ?, ?)", {id, folded});
        std::replace(folded.begin(), folded.end(), '\0', ' ');
        db.execute("UPDATE session_queries SET text_folded = ? WHERE id = ?", {folded, id});
        db.execute("INSERT INTO queries_fts (rowid, text_folded) VALUES (?, ?)", {id, folded});
        // A NUL and a space are alike outside words: the words' counts stand, the sequences change.
        for (auto& gram : PromptNotes::grams(folded)) grams.insert(std::move(gram));
    }
    for (const std::string& gram : grams) db.execute("INSERT OR IGNORE INTO query_grams (gram) VALUES (?)", {gram});
    for (auto& [id, folded] : foldedWithNULs(db, "deferred_queries")) {
        std::replace(folded.begin(), folded.end(), '\0', ' ');
        db.execute("UPDATE deferred_queries SET text_folded = ? WHERE id = ?", {folded, id});
    }
}

namespace {

struct FoldedAgain {
    std::int64_t id;
    std::string before;
    std::string after;
};

// Whether `folded` is what search once made of `shown`: each character folded on its own, a
// bidirectional control dropped (or, earlier still, kept as it stood).
bool wasFoldedFrom(std::string_view shown, std::string_view folded) {
    const auto boundaries = text::graphemeBoundaries(shown);
    std::string dropped;
    std::string kept;
    for (std::size_t index = 0; index + 1 < boundaries.size(); ++index) {
        const std::string_view character = shown.substr(boundaries[index], boundaries[index + 1] - boundaries[index]);
        const std::string piece = SearchText::fold(character);
        dropped += piece;
        kept += piece.empty() && text::withoutBidirectionalControls(character).empty() ? std::string(character) : piece;
    }
    return folded == dropped || folded == kept;
}

// The rows of `table` whose shown text holds a bidirectional control and whose folded text,
// made from it, search now folds otherwise.
std::vector<FoldedAgain> foldedOtherwiseNow(DatabaseConnection& db, const std::string& table) {
    std::vector<FoldedAgain> found;
    // Every such control begins with an E2 byte.
    db.forEachRow("SELECT id, text, text_folded FROM " + table + " WHERE instr(CAST(text AS BLOB), X'E2') > 0", {},
                  [&](const Row& row) {
                      const std::string_view shown = row.textView(1).value_or("");
                      const std::string_view folded = row.textView(2).value_or("");
                      if (text::withoutBidirectionalControls(shown) == shown || !wasFoldedFrom(shown, folded)) return;
                      std::string now = SearchText::fold(shown);
                      if (now != folded) found.push_back({row.int64(0).value_or(0), std::string(folded), std::move(now)});
                  });
    return found;
}

}  // namespace

void SearchIndexWrites::foldStoredTextsWithoutBidirectionalControls(DatabaseConnection& db) {
    PromptNotes notes;
    for (const auto& [id, before, after] : foldedOtherwiseNow(db, "session_queries")) {
        // The index row goes with the text it was made of.
        db.execute("INSERT INTO queries_fts (queries_fts, rowid, text_folded) VALUES ('delete', ?, ?)", {id, before});
        db.execute("UPDATE session_queries SET text_folded = ? WHERE id = ?", {after, id});
        db.execute("INSERT INTO queries_fts (rowid, text_folded) VALUES (?, ?)", {id, after});
        notes.countWords(before, -1);
        notes.notePrompt(after);
    }
    writeWordChanges(notes.takeWordChanges(), db);
    for (const std::string& gram : notes.takeGrams()) db.execute("INSERT OR IGNORE INTO query_grams (gram) VALUES (?)", {gram});
    for (const auto& [id, before, after] : foldedOtherwiseNow(db, "deferred_queries")) {
        db.execute("UPDATE deferred_queries SET text_folded = ? WHERE id = ?", {after, id});
    }
}

void SearchIndexWrites::flushPrompts(DatabaseConnection& db) {
    if (unindexed_.empty()) return;
    std::vector<std::int64_t> rows;
    for (auto& [sessionID, unindexed] : unindexed_) rows.insert(rows.end(), unindexed.rows.begin(), unindexed.rows.end());
    unindexed_.clear();
    std::sort(rows.begin(), rows.end());
    // The rows as runs of consecutive ids, each [first, last].
    std::string ranges = "[";
    for (std::size_t index = 0; index < rows.size();) {
        const std::int64_t first = rows[index];
        std::int64_t last = first;
        while (++index < rows.size() && rows[index] == last + 1) ++last;
        if (ranges.size() > 1) ranges += ',';
        ranges += '[' + std::to_string(first) + ',' + std::to_string(last) + ']';
    }
    ranges += ']';
    // One statement for the transaction, rowids ascending: FTS5 writes its pending terms as a
    // new segment whenever a rowid goes down or another statement starts, and every segment
    // costs merging later. The ranges are disjoint and ascending, and each is walked in rowid
    // order, so the rows come in ascending order without being sorted.
    db.execute("INSERT INTO queries_fts (rowid, text_folded)\n"
               "SELECT q.id, q.text_folded FROM json_each(?) r\n"
               "CROSS JOIN session_queries q ON q.id BETWEEN r.value ->> 0 AND r.value ->> 1",
               {ranges});
}

void SearchIndexWrites::flushGrams(DatabaseConnection& db) {
    auto grams = notes_.takeGrams();
    inPieces(grams.size(), [&](std::size_t start, std::size_t size) {
        StatementArguments arguments;
        for (std::size_t index = start; index < start + size; ++index) arguments.emplace_back(std::move(grams[index]));
        db.execute("INSERT OR IGNORE INTO query_grams (gram) VALUES " + repeated("(?)", size), arguments);
    });
}

void SearchIndexWrites::flushMetadata(DatabaseConnection& db) {
    const std::vector<std::int64_t> ids(metadata_.begin(), metadata_.end());
    metadata_.clear();
    const auto rows = metadataRows(ids, db);
    // A session that has a row replaces its old one; only those that have gone are deleted.
    std::vector<std::int64_t> gone;
    std::set_difference(ids.begin(), ids.end(), rows.begin(), rows.end(), std::back_inserter(gone),
                        [](const auto& left, const auto& right) { return idOf(left) < idOf(right); });
    inPieces(gone.size(), [&](std::size_t start, std::size_t size) {
        StatementArguments arguments(gone.begin() + static_cast<std::ptrdiff_t>(start),
                                     gone.begin() + static_cast<std::ptrdiff_t>(start + size));
        db.execute("DELETE FROM meta_fts WHERE rowid IN (" + repeated("?", size) + ")", arguments);
    });
    inPieces(rows.size(), [&](std::size_t start, std::size_t size) {
        StatementArguments arguments;
        for (std::size_t index = start; index < start + size; ++index) {
            arguments.insert(arguments.end(), rows[index].begin(), rows[index].end());
        }
        db.execute("INSERT OR REPLACE INTO meta_fts (rowid, display_name, project_name, project_path, repo_name, branch, "
                   "cwd) VALUES " +
                       repeated("(?, ?, ?, ?, ?, ?, ?)", size),
                   arguments);
    });
}

void SearchIndexWrites::forgetPromptsOfMachine(const std::string& machine, DatabaseConnection& db) {
    db.execute("INSERT INTO queries_fts (queries_fts, rowid, text_folded) "
               "SELECT 'delete', q.id, q.text_folded FROM session_queries q JOIN sessions s ON s.id = q.session_id "
               "WHERE s.machine = ?",
               {machine});
    PromptNotes lost;
    db.forEachRow("SELECT q.text_folded FROM session_queries q JOIN sessions s ON s.id = q.session_id WHERE s.machine = ?",
                  {machine}, [&](const Row& row) { lost.countWords(row.textView(0).value_or(""), -1); });
    writeWordChanges(lost.takeWordChanges(), db);
}

}  // namespace kestrow
