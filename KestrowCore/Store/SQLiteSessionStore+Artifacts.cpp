/*
 * Reads the artifact pages stored for sessions, either for the threads of given sessions or as
 * search hits over one folder or the whole store. Both reads select the same artifact columns and
 * turn rows into pages through one converter, which drops rows whose address is no page. SQL
 * orders rows by session key only; the final order comes from SessionArtifact::newestFirst. For
 * hits, the publishing session is then exchanged for its thread's newest segment where one is
 * found.
 */
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/Store/SearchQuery.h"
#include "KestrowCore/Store/SessionRow.h"
#include "KestrowModel/ArtifactLink.h"

#include <set>

namespace kestrow {

namespace {

// The converter below reads columns by these aliases, and a statement using them must name
// session_artifacts `a`.
constexpr const char* artifactColumns =
    "a.url AS artifact_url, a.title AS artifact_title, a.published_at AS artifact_published_at,\n"
    "a.opened AS artifact_opened";

// The page of a row, none for an address that is no page.
std::optional<SessionArtifact> artifact(const Row& row) {
    const auto address = row.textView("artifact_url");
    if (!address) return std::nullopt;
    auto url = ArtifactLink::page(*address);
    if (!url) return std::nullopt;
    // A null title becomes empty and a null opened flag reads as not opened, while a missing
    // publication date stays missing.
    return SessionArtifact{std::move(*url), row.text("artifact_title").value_or(""), row.date("artifact_published_at"),
                           row.flag("artifact_opened").value_or(false)};
}

}  // namespace

std::vector<SessionArtifact> SQLiteSessionStore::artifacts(const std::vector<SessionKey>& threads) const {
    auto found = read([&](DatabaseConnection& db) {
        // Two asked sessions of one thread can yield the same keys; the set keeps each once, so it
        // takes one placeholder.
        std::set<std::string> keys;
        for (const auto& key : threads) {
            for (auto& threadKey : threadKeys(key, db)) keys.insert(std::move(threadKey));
        }
        std::vector<SessionArtifact> artifacts;
        if (keys.empty()) return artifacts;
        std::string placeholders;
        StatementArguments arguments;
        // Placeholders and arguments grow in the same pass, so their counts agree: three keys give
        // "?,?,?" and three arguments.
        for (const auto& key : keys) {
            placeholders += placeholders.empty() ? "?" : ",?";
            arguments.emplace_back(key);
        }
        db.forEachRow(std::string("SELECT ") + artifactColumns +
                          "\nFROM session_artifacts a\n"
                          "JOIN sessions s ON s.id = a.session_id\n"
                          "WHERE s.session_key IN (" +
                          placeholders +
                          ")\n"
                          "ORDER BY s.session_key",
                      arguments, [&](const Row& row) {
                          if (auto page = artifact(row)) artifacts.push_back(std::move(*page));
                      });
        return artifacts;
    });
    return SessionArtifact::newestFirst(std::move(found));
}

std::vector<ArtifactHit> SQLiteSessionStore::artifactHits(const std::optional<ProjectKey>& folder) const {
    // Visibility is selected as a column, not used as a filter: a page whose publisher is not
    // listed must still come back, because its thread may have a segment to show instead.
    static const std::string select = "SELECT " + SessionRow::columns() + ",\n" + artifactColumns + ",\nCASE WHEN " +
                                      SessionRow::listingVisibilityRule() +
                                      " THEN 1 ELSE 0 END AS publisher_listed\n"
                                      "FROM session_artifacts a\n"
                                      "JOIN sessions s ON s.id = a.session_id" +
                                      SessionRow::joins() + "\n";
    const std::string sql = select + (folder ? "WHERE " + SearchQuery::folderCondition() + "\n" : std::string()) +
                            "ORDER BY s.session_key";
    const StatementArguments arguments = folder ? SearchQuery::folderArguments(*folder) : StatementArguments{};

    struct Found {
        SessionArtifact artifact;
        SessionSummary publisher;
        bool publisherListed;
    };
    const auto rows = read([&](DatabaseConnection& db) {
        std::vector<Found> found;
        SessionRow::Reader reader;
        db.forEachRow(sql, arguments, [&](const Row& row) {
            auto page = artifact(row);
            if (!page) return;
            auto summary = reader.summary(row);
            if (!summary) return;
            found.push_back(Found{std::move(*page), std::move(*summary), row.int64("publisher_listed") == 1});
        });
        return found;
    });

    // A thread with several pages is looked up once.
    std::unordered_set<SessionThread> threads;
    for (const auto& row : rows) {
        if (auto thread = SessionThread::of(row.publisher)) threads.insert(std::move(*thread));
    }
    const auto newest = threads.empty() ? std::unordered_map<SessionThread, SessionSummary>{}
                                        : newestSegments(threads, folder);

    std::vector<std::pair<SessionArtifact, SessionSummary>> pairs;
    for (const auto& row : rows) {
        const auto thread = SessionThread::of(row.publisher);
        // A publisher without a thread and a thread without a found segment both end at `end()`,
        // and so share the fallback below.
        const auto segment = thread ? newest.find(*thread) : newest.end();
        // If segment A published the page and C is its thread's newest, the hit carries C, even
        // when A is not listed. With no segment found, A stands for itself if listed; otherwise
        // the page is left out.
        if (segment != newest.end()) {
            pairs.emplace_back(row.artifact, segment->second);
        } else if (row.publisherListed) {
            pairs.emplace_back(row.artifact, row.publisher);
        }
    }
    std::vector<ArtifactHit> hits;
    for (auto& [page, session] : SessionArtifact::newestFirst(std::move(pairs))) {
        hits.push_back(ArtifactHit{std::move(page), std::move(session)});
    }
    return hits;
}

}  // namespace kestrow
