#include "KestrowBase/Text.h"
#include "KestrowCore/Store/FolderCache.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/Store/SearchQuery.h"
#include "KestrowCore/Store/SessionRow.h"
#include "KestrowModel/SearchText.h"

#include <algorithm>
#include <numeric>

namespace kestrow {

// A hit, whether its snippet still holds its whole prompt and whether its summary holds only
// what merging, collapsing and ordering read: the excerpt is cut, and the summary read whole,
// only if the hit is returned.
struct FoundHit {
    SearchHit hit;
    bool excerptDue = false;
    bool summaryDue = false;
};

namespace {

bool keyPrecedes(const SearchHit& first, const SearchHit& second) {
    return SessionThread::textPrecedes(first.id().rawValue(), second.id().rawValue());
}

// Whether `candidate` replaces `kept` as the one hit of its session.
bool replacesForSession(const SearchHit& candidate, const SearchHit& kept) {
    if (candidate.score != kept.score) return candidate.score > kept.score;
    return !kept.snippet && candidate.snippet;
}

bool ranksBefore(const SearchHit& first, const SearchHit& second) {
    if (first.score != second.score) return first.score > second.score;
    if (first.summary.lastActivityAt != second.summary.lastActivityAt) {
        return first.summary.lastActivityAt > second.summary.lastActivityAt;
    }
    return keyPrecedes(first, second);
}

// One hit per session, the first met winning among equals.
std::vector<FoundHit> mergedBySession(std::vector<std::vector<FoundHit>> lists) {
    std::vector<FoundHit> kept;
    std::unordered_map<std::string, std::size_t> indexOfKey;
    for (auto& list : lists) {
        for (auto& found : list) {
            const auto [index, inserted] = indexOfKey.try_emplace(found.hit.id().rawValue(), kept.size());
            if (inserted) {
                kept.push_back(std::move(found));
            } else if (replacesForSession(found.hit, kept[index->second].hit)) {
                kept[index->second] = std::move(found);
            }
        }
    }
    return kept;
}

std::vector<FoundHit> foundHits(std::vector<SearchHit> hits, bool due = false) {
    std::vector<FoundHit> result;
    result.reserve(hits.size());
    for (auto& hit : hits) result.push_back({std::move(hit), due, due});
    return result;
}

// Reads the whole summary of every hit whose summary is due, in one statement, by the row ids
// found with the hits (by key should one lack its id); a hit whose session row gives none is
// dropped.
void readDueSummaries(std::vector<FoundHit>& hits, DatabaseConnection& db, FolderCache& folders,
                      const SearchQuery::DeferredRows& rows) {
    std::string placeholders;
    StatementArguments ids;
    StatementArguments keys;
    for (const auto& each : hits) {
        if (!each.summaryDue) continue;
        placeholders += placeholders.empty() ? "?" : ", ?";
        keys.emplace_back(each.hit.id().rawValue());
        if (const auto row = rows.find(each.hit.id().rawValue()); row != rows.end() && row->second.id != 0) {
            ids.emplace_back(row->second.id);
        }
    }
    if (keys.empty()) return;
    const bool byID = ids.size() == keys.size();
    // Each row is read into its hit's summary where it stands.
    std::unordered_map<std::string_view, std::size_t> dueByKey;
    for (std::size_t index = 0; index < hits.size(); ++index) {
        if (hits[index].summaryDue) dueByKey.emplace(hits[index].hit.id().rawValue(), index);
    }
    SessionRow::Reader reader(folders);
    std::optional<int> keyColumn;
    db.forEachRow(SessionRow::selection() + (byID ? "\nWHERE s.id IN (" : "\nWHERE s.session_key IN (") +
                      placeholders + ")",
                  byID ? ids : keys,
                  [&](const Row& row) {
                      if (!keyColumn) keyColumn = row.index("session_key");
                      const auto key = row.textView(*keyColumn);
                      const auto due = key ? dueByKey.find(*key) : dueByKey.end();
                      if (due == dueByKey.end()) return;
                      auto& found = hits[due->second];
                      if (found.summaryDue && reader.readInto(found.hit.summary, row)) found.summaryDue = false;
                  });
    std::erase_if(hits, [](const FoundHit& each) { return each.summaryDue; });
}

}  // namespace

std::vector<SearchHit> SQLiteSessionStore::search(const std::string& text, int limit,
                                                  const std::optional<ProjectKey>& folder) const {
    const std::string trimmed = text::trimmed(text);
    // A term said twice asks nothing more.
    std::vector<std::string> terms;
    std::unordered_set<std::string> seen;
    for (auto& word : SearchText::words(trimmed)) {
        if (seen.insert(word).second) terms.push_back(std::move(word));
    }
    SearchQuery query{trimmed, std::move(terms), clock_->now()};
    if (query.terms.empty()) return {};
    const std::int64_t kept = std::max(limit, 0);
    const std::int64_t asked = 4 * kept;

    // The prompts' excerpts are cut, and their sessions' summaries read, only for the hits
    // returned, a quarter of those found or fewer. The threads are looked up in the same read, so
    // the hits and the segments they stand on come from one state of the database.
    auto folders = borrowFolders();
    auto collapsed = read([&](DatabaseConnection& db) {
        std::vector<std::vector<FoundHit>> lists;
        SearchQuery::DeferredRows deferredRows;
        lists.push_back(foundHits(query.matchMetadata(db, asked, std::nullopt, folder)));
        lists.push_back(foundHits(query.matchQueries(db, asked, std::nullopt, folder, SearchQuery::Excerpts::deferred,
                                                     kept, SearchQuery::Summaries::deferred, &deferredRows),
                                  true));
        lists.push_back(foundHits(query.matchMachineNames(db, asked, folder)));
        lists.push_back(foundHits(query.matchUserProjectNames(db, asked, folder)));
        auto collapsed = collapseByThread(mergedBySession(std::move(lists)), folder, db, deferredRows);
        // Keys are unique after the collapse, so the order is total and the best `kept` come out
        // as a whole sort would give them; the hits themselves are moved once.
        std::vector<std::size_t> order(collapsed.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        const auto shownCount = std::min(order.size(), static_cast<std::size_t>(kept));
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shownCount), order.end(),
                          [&](std::size_t first, std::size_t second) {
                              return ranksBefore(collapsed[first].hit, collapsed[second].hit);
                          });
        std::vector<FoundHit> shown;
        shown.reserve(shownCount);
        for (std::size_t index = 0; index < shownCount; ++index) shown.push_back(std::move(collapsed[order[index]]));
        readDueSummaries(shown, db, *folders, deferredRows);
        return shown;
    });
    giveBackFolders(std::move(folders));
    std::vector<SearchHit> hits;
    hits.reserve(collapsed.size());
    for (auto& each : collapsed) {
        if (each.excerptDue) query.cutExcerpt(each.hit);
        hits.push_back(std::move(each.hit));
    }
    return hits;
}

std::vector<FoundHit> SQLiteSessionStore::collapseByThread(std::vector<FoundHit> hits,
                                                           const std::optional<ProjectKey>& folder,
                                                           DatabaseConnection& db,
                                                           SearchQuery::DeferredRows& rows) {
    std::vector<FoundHit> result;
    std::vector<std::pair<SessionThread, FoundHit>> best;
    std::unordered_map<SessionThread, std::size_t> indexOfThread;
    for (auto& each : hits) {
        auto thread = SessionThread::of(each.hit.summary);
        if (!thread) {
            result.push_back(std::move(each));
            continue;
        }
        const auto [found, inserted] = indexOfThread.try_emplace(*thread, best.size());
        if (inserted) {
            best.emplace_back(std::move(*thread), std::move(each));
        } else if (SearchQuery::replacesForThread(each.hit, best[found->second].second.hit)) {
            best[found->second].second = std::move(each);
        }
    }
    if (best.empty()) return result;
    // A thread whose best hit is on its newest listed segment keeps the hit as it is; a hit moved
    // onto another segment has that segment's summary read whole if it is returned. A hit on the
    // segment its thread is listed by stands on it in any folder too, since the hit lies in the
    // folder; only the other threads are looked up.
    std::unordered_set<SessionThread> threads;
    std::unordered_set<std::string> standing;
    for (const auto& [thread, each] : best) {
        if (const auto row = rows.find(each.hit.id().rawValue()); row != rows.end() && row->second.threadHead) continue;
        threads.insert(thread);
        standing.insert(each.hit.id().rawValue());
    }
    std::unordered_map<SessionThread, SessionSummary> newest;
    if (!threads.empty()) newest = newestSegmentIdentities(db, threads, folder, standing, rows);
    // The threads' hits follow the lone ones in the order they were met: the search orders every
    // hit after the collapse by an order with no ties.
    for (auto& [thread, each] : best) {
        if (const auto segment = newest.find(thread); segment != newest.end() && segment->second.key != each.hit.id()) {
            each.hit.summary = std::move(segment->second);
            each.summaryDue = true;
        }
        result.push_back(std::move(each));
    }
    return result;
}

std::pair<std::string, StatementArguments> SQLiteSessionStore::newestSegmentsStatement(
    const std::unordered_set<SessionThread>& threads, const std::optional<ProjectKey>& folder, SegmentColumns columns) {
    std::vector<SessionThread> sorted(threads.begin(), threads.end());
    std::sort(sorted.begin(), sorted.end());

    StatementArguments arguments;
    std::string pairList;
    for (const auto& thread : sorted) {
        pairList += pairList.empty() ? "(?, ?)" : ", (?, ?)";
        arguments.emplace_back(thread.machine ? thread.machine->rawValue() : std::string());
        arguments.emplace_back(thread.conversationID);
    }
    const std::string selected =
        columns == SegmentColumns::whole ? SessionRow::columns() : SessionRow::identityColumns() + ", s.id AS id";
    const std::string threadsTable = "WITH threads(machine, conversation_id) AS (VALUES " + pairList + ")";
    // The threads are joined, not tested with "(machine, conversation_id) IN (VALUES ...)":
    // SQLite answers a row-value IN with a scan of every session, a join with a search of the
    // conversation index per thread.
    if (!folder) {
        // Without a folder the segment that stands for its thread is the one the lists show,
        // which the listing's triggers mark on its row (listed_head) by the same rule: not
        // archived, passing the visibility rule, newest by last activity, then by key.
        std::string sql = threadsTable + "\nSELECT " + selected +
                          "\nFROM threads t\n"
                          "JOIN sessions s ON s.machine = t.machine AND s.conversation_id = t.conversation_id "
                          "AND s.listed_head = 1" +
                          (columns == SegmentColumns::whole ? SessionRow::joins() : std::string());
        return {std::move(sql), std::move(arguments)};
    }
    // In a folder a thread may stand on a segment the lists do not show, so its segments there
    // are ranked.
    std::string sql = threadsTable +
                      ",\n"
                      "ranked AS (\n"
                      "  SELECT s.id, ROW_NUMBER() OVER (\n"
                      "    PARTITION BY s.machine, s.conversation_id\n"
                      "    ORDER BY s.last_activity_at DESC, s.session_key DESC\n"
                      "  ) AS rn\n"
                      "  FROM threads t\n"
                      "  JOIN sessions s ON s.machine = t.machine AND s.conversation_id = t.conversation_id\n"
                      "  LEFT JOIN session_user u ON u.session_key = s.session_key\n"
                      "  LEFT JOIN projects p ON p.id = s.project_id\n"
                      "  WHERE COALESCE(u.archived, 0) = 0\n"
                      "  AND " +
                      SessionRow::listingVisibilityRule() + "\n  AND " + SearchQuery::folderCondition();
    const auto folderArguments = SearchQuery::folderArguments(*folder);
    arguments.insert(arguments.end(), folderArguments.begin(), folderArguments.end());
    sql += "\n)\n" +
           (columns == SegmentColumns::whole ? SessionRow::selection() : "SELECT " + selected + "\nFROM sessions s") +
           "\nJOIN ranked r ON r.id = s.id AND r.rn = 1";
    return {std::move(sql), std::move(arguments)};
}

std::unordered_map<SessionThread, SessionSummary> SQLiteSessionStore::newestSegments(
    const std::unordered_set<SessionThread>& threads, const std::optional<ProjectKey>& folder) const {
    const auto statement = newestSegmentsStatement(threads, folder);
    return read([&](DatabaseConnection& db) {
        std::unordered_map<SessionThread, SessionSummary> newest;
        SessionRow::Reader reader;
        db.forEachRow(statement.first, statement.second, [&](const Row& row) {
            auto summary = reader.summary(row);
            if (!summary) return;
            if (auto thread = SessionThread::of(*summary)) newest.insert_or_assign(std::move(*thread), std::move(*summary));
        });
        return newest;
    });
}

std::unordered_map<SessionThread, SessionSummary> SQLiteSessionStore::newestSegmentIdentities(
    DatabaseConnection& db, const std::unordered_set<SessionThread>& threads, const std::optional<ProjectKey>& folder,
    const std::unordered_set<std::string>& standing, SearchQuery::DeferredRows& rows) {
    const auto statement = newestSegmentsStatement(threads, folder, SegmentColumns::identity);
    std::unordered_map<SessionThread, SessionSummary> newest;
    SessionRow::IdentityReader reader;
    db.forEachRow(statement.first, statement.second, [&](const Row& row) {
        if (const auto key = row.textView("session_key"); key && standing.contains(std::string(*key))) return;
        auto summary = reader.summary(row);
        if (!summary) return;
        auto& found = rows[summary->key.rawValue()];
        found.id = row.int64("id").value_or(0);
        if (auto thread = SessionThread::of(*summary)) newest.insert_or_assign(std::move(*thread), std::move(*summary));
    });
    return newest;
}

}  // namespace kestrow
