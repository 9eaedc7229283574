#pragma once

// Drives the session store with outside prompts and folders the way a fuzzer shapes them, and
// checks what the listing and search rely on. Shared by the fuzz target and the tests that replay
// what it found, so a saved input means the same run in both.
//
// Input layout: pieces split at each byte 0x1E. The first is the text typed into search, the
// second the folder the session ran in (under "/"), the rest the session's prompts in order (the
// first names the session, which has no title and no project row).
//
// The prompts are written twice into a store over a fresh in-memory database: as a replacement,
// which takes the first and last prompts from the prompts it writes, and as an append, which
// reads them back from the stored ones. Both must give the same. Then the typed text is searched:
// a prompt hit is a prompt that holds every term and comes with its excerpt, so a session whose
// folder holds every term, or whose terms are split between its name (the first prompt) and its
// folder, is found by its folder, never as a prompt without an excerpt.

#include "KestrowCore/Store/KestrowDatabase.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowModel/SearchText.h"
#include "KestrowModel/WallClock.h"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrow::fuzzing {

struct StoreFuzzCase {
    std::string typed;
    std::string folder;
    std::vector<std::string> prompts;
};

inline StoreFuzzCase storeFuzzCase(std::string_view input) {
    std::vector<std::string> pieces;
    for (std::size_t start = 0; start <= input.size();) {
        const std::size_t end = std::min(input.find('\x1e', start), input.size());
        pieces.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }
    StoreFuzzCase result;
    result.typed = pieces[0];
    if (pieces.size() > 1) result.folder = "/" + pieces[1];
    result.prompts.assign(pieces.begin() + std::min<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(pieces.size())), pieces.end());
    return result;
}

namespace detail {

class FixedClock final : public WallClock {
public:
    Date now() const override { return Date(std::chrono::milliseconds(1709640000000LL)); }
};

// The session's first and last prompts as its row holds them.
inline std::pair<std::optional<std::string>, std::optional<std::string>> queryEdges(const KestrowDatabase& database,
                                                                                     const SessionKey& key) {
    return database.writer()->read([&](DatabaseConnection& db) {
        std::pair<std::optional<std::string>, std::optional<std::string>> edges;
        db.forEachRow("SELECT first_query, last_query FROM sessions WHERE session_key = ?", {key.rawValue()},
                      [&](const Row& row) { edges = {row.text(0), row.text(1)}; });
        return edges;
    });
}

// A text in quotes, each byte outside printable ASCII as \xHH.
inline std::string escaped(std::string_view text) {
    std::string result = "\"";
    for (const char byte : text) {
        const auto value = static_cast<unsigned char>(byte);
        result += value >= 0x20 && value < 0x7F && byte != '"' ? std::string(1, byte) : fmt::format("\\x{:02X}", value);
    }
    return result + "\"";
}

inline std::string shown(const std::optional<std::string>& text) {
    return text ? escaped(*text) : std::string("none");
}

}  // namespace detail

// The empty text when the store kept every property for this input, else what broke.
inline std::string runStoreFuzzInput(std::string_view input) {
    const StoreFuzzCase fuzzCase = storeFuzzCase(input);
    const auto clock = std::make_shared<detail::FixedClock>();
    KestrowDatabase database = KestrowDatabase::inMemory(*clock);
    SQLiteSessionStore store(database, clock);

    const ProviderInstance instance{std::nullopt, ProviderID::claude};
    const SessionKey key = SessionKey::session(ProviderID::claude, "fuzzed");
    DiscoveredSession session{key, ProviderID::claude, "fuzzed"};
    if (!fuzzCase.folder.empty()) session.workingDirectory = std::filesystem::path(fuzzCase.folder);
    session.transcript = std::filesystem::path("/transcripts/fuzzed.jsonl");
    session.lastActivityAt = clock->now();
    session.origin = SessionOrigin::interactive;
    store.apply(DiscoveryBatch{{session}, false, {}, {}, {}}, instance, {}, std::nullopt);

    std::vector<UserQuery> queries;
    for (std::size_t index = 0; index < fuzzCase.prompts.size(); ++index) {
        queries.push_back(UserQuery{static_cast<std::int64_t>(index), fuzzCase.prompts[index], fuzzCase.prompts[index], std::nullopt});
    }
    const auto written = [&](std::vector<UserQuery> prompts, QueryChunk::Mode mode, std::uint64_t offset) {
        QueryChunk chunk;
        chunk.source = QuerySource{"claude:transcript:fuzzed", ProviderID::claude, QuerySource::Kind::transcript,
                                   "/transcripts/fuzzed.jsonl"};
        chunk.queries = {{key, std::move(prompts)}};
        chunk.mode = mode;
        chunk.cursor.inode = 7;
        chunk.cursor.offset = offset;
        store.apply(chunk, instance);
    };
    written(queries, QueryChunk::Mode::replaceAll, 100);
    const auto replaced = detail::queryEdges(database, key);
    written({}, QueryChunk::Mode::replaceAll, 200);
    written(queries, QueryChunk::Mode::append, 300);
    const auto appended = detail::queryEdges(database, key);
    if (replaced != appended) {
        return fmt::format("a replacement gives the first and last prompts {} and {}, an append {} and {}",
                           detail::shown(replaced.first), detail::shown(replaced.second), detail::shown(appended.first),
                           detail::shown(appended.second));
    }

    for (const SearchHit& hit : store.search(fuzzCase.typed, 10, std::nullopt)) {
        if (hit.kind == SearchHit::Kind::prompt && !hit.snippet) {
            const auto& folder = hit.summary.workingDirectory;
            return fmt::format("the session in {} is found by {} as a prompt without an excerpt",
                               folder ? detail::escaped(folder->string()) : std::string("no folder"), detail::escaped(fuzzCase.typed));
        }
    }
    return {};
}

}  // namespace kestrow::fuzzing
