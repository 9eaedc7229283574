#include "KestrowBase/Text.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/Store/SearchQuery.h"
#include "KestrowCore/Store/SessionRow.h"
#include "KestrowModel/SearchText.h"

#include <algorithm>

namespace kestrow {

namespace {

bool keyPrecedes(const SearchHit& first, const SearchHit& second) {
    return SessionThread::textPrecedes(first.id().rawValue(), second.id().rawValue());
}

// Whether `candidate` replaces `kept` as the one hit of its session.
bool replacesForSession(const SearchHit& candidate, const SearchHit& kept) {
    if (candidate.score != kept.score) return candidate.score > kept.score;
    return !kept.snippet && candidate.snippet;
}

// Whether `candidate` replaces `best` as the one hit of its thread.
bool replacesForThread(const SearchHit& candidate, const SearchHit& best) {
    if (candidate.score != best.score) return candidate.score > best.score;
    if (candidate.snippet.has_value() != best.snippet.has_value()) return candidate.snippet.has_value();
    if (candidate.summary.lastActivityAt != best.summary.lastActivityAt) {
        return candidate.summary.lastActivityAt > best.summary.lastActivityAt;
    }
    return keyPrecedes(candidate, best);
}

bool ranksBefore(const SearchHit& first, const SearchHit& second) {
    if (first.score != second.score) return first.score > second.score;
    if (first.summary.lastActivityAt != second.summary.lastActivityAt) {
        return first.summary.lastActivityAt > second.summary.lastActivityAt;
    }
    return keyPrecedes(first, second);
}

// One hit per session, the first met winning among equals.
std::vector<SearchHit> mergedBySession(std::vector<std::vector<SearchHit>> lists) {
    std::vector<SearchHit> kept;
    std::unordered_map<std::string, std::size_t> indexOfKey;
    for (auto& list : lists) {
        for (auto& hit : list) {
            const auto [found, inserted] = indexOfKey.try_emplace(hit.id().rawValue(), kept.size());
            if (inserted) {
                kept.push_back(std::move(hit));
            } else if (replacesForSession(hit, kept[found->second])) {
                kept[found->second] = std::move(hit);
            }
        }
    }
    return kept;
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

    auto lists = read([&](DatabaseConnection& db) {
        std::vector<std::vector<SearchHit>> found;
        found.push_back(query.matchMetadata(db, asked, std::nullopt, folder));
        found.push_back(query.matchQueries(db, asked, std::nullopt, folder));
        found.push_back(query.matchMachineNames(db, asked, folder));
        found.push_back(query.matchUserProjectNames(db, asked, folder));
        return found;
    });
    auto hits = collapseByThread(mergedBySession(std::move(lists)), folder);
    std::sort(hits.begin(), hits.end(), ranksBefore);
    if (hits.size() > static_cast<std::size_t>(kept)) hits.erase(hits.begin() + kept, hits.end());
    return hits;
}

std::vector<SearchHit> SQLiteSessionStore::collapseByThread(std::vector<SearchHit> hits,
                                                            const std::optional<ProjectKey>& folder) const {
    std::unordered_set<SessionThread> threads;
    for (const auto& hit : hits) {
        if (auto thread = SessionThread::of(hit.summary)) threads.insert(std::move(*thread));
    }
    if (threads.empty()) return hits;
    auto newest = newestSegments(threads, folder);

    std::vector<SearchHit> result;
    std::vector<std::pair<SessionThread, SearchHit>> best;
    std::unordered_map<SessionThread, std::size_t> indexOfThread;
    for (auto& hit : hits) {
        auto thread = SessionThread::of(hit.summary);
        if (!thread) {
            result.push_back(std::move(hit));
            continue;
        }
        const auto [found, inserted] = indexOfThread.try_emplace(*thread, best.size());
        if (inserted) {
            best.emplace_back(std::move(*thread), std::move(hit));
        } else if (replacesForThread(hit, best[found->second].second)) {
            best[found->second].second = std::move(hit);
        }
    }
    std::sort(best.begin(), best.end(), [](const auto& first, const auto& second) { return first.first < second.first; });
    for (auto& [thread, hit] : best) {
        if (const auto segment = newest.find(thread); segment != newest.end() && segment->second.key != hit.id()) {
            hit.summary = segment->second;
        }
        result.push_back(std::move(hit));
    }
    return result;
}

std::pair<std::string, StatementArguments> SQLiteSessionStore::newestSegmentsStatement(
    const std::unordered_set<SessionThread>& threads, const std::optional<ProjectKey>& folder) {
    std::vector<SessionThread> sorted(threads.begin(), threads.end());
    std::sort(sorted.begin(), sorted.end());

    StatementArguments arguments;
    std::string pairList;
    for (const auto& thread : sorted) {
        pairList += pairList.empty() ? "(?, ?)" : ", (?, ?)";
        arguments.emplace_back(thread.machine ? thread.machine->rawValue() : std::string());
        arguments.emplace_back(thread.conversationID);
    }
    // The threads are joined, not tested with "(machine, conversation_id) IN (VALUES ...)":
    // SQLite answers a row-value IN with a scan of every session, a join with a search of the
    // conversation index per thread.
    std::string sql = "WITH threads(machine, conversation_id) AS (VALUES " + pairList +
                      "),\n"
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
                      SessionRow::listingVisibilityRule();
    if (folder) {
        sql += "\n  AND " + SearchQuery::folderCondition();
        const auto folderArguments = SearchQuery::folderArguments(*folder);
        arguments.insert(arguments.end(), folderArguments.begin(), folderArguments.end());
    }
    sql += "\n)\n" + SessionRow::selection() + "\nJOIN ranked r ON r.id = s.id AND r.rn = 1";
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

}  // namespace kestrow
