// The session database under the indexer's and the session list's loads: discovery batches of
// 500 sessions with 20 prompts each; the lists the window keeps (the browser, the project
// members, the archive probe) over 10,000 sessions collapsed by thread, each beside the same
// list through the statement that collapses threads as it reads (the baseline); and the
// observed refetch after a one-row commit, alone and beside the project members' list. Every
// list is checked against its baseline once.
#include "bench/BareReadBaseline.h"
#include "bench/StoreCorpus.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace kestrow;
using namespace kestrow::bench;

void discoveryBatchOf500Sessions(benchmark::State& state) {
    Folder folder;
    SQLiteSessionStore store(KestrowDatabase::open(folder.path() / "kestrow.sqlite"), std::make_shared<SystemClock>());
    int number = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto next = corpusBatch(number++);
        state.ResumeTiming();
        store.apply(next, ProviderInstance{std::nullopt, ProviderID::claude}, corpusProjects(), std::nullopt);
    }
    state.counters["sessions"] = number * sessionsPerBatch;
}
BENCHMARK(discoveryBatchOf500Sessions)->Iterations(batchCount)->Unit(benchmark::kMillisecond);

enum class List { everything, browser, projectMembers, archivedProbe, browserFirstScreen };

SessionFilter filterOf(List list) {
    SessionFilter filter;
    if (list == List::everything) return filter;
    filter.pinnedFirst = true;
    if (list == List::projectMembers) filter.userProjectMembers = true, filter.showArchived = true;
    if (list == List::archivedProbe) filter.showArchived = true, filter.archivedOnly = true, filter.limit = 1;
    if (list == List::browserFirstScreen) filter.limit = 60;  // what a window shows before it scrolls
    return filter;
}

// The same list through the statement that collapses threads while it reads: naming the one
// agent the corpus holds asks for it and changes no row.
SessionFilter baselineOf(SessionFilter filter) {
    filter.providers = {ProviderID::claude};
    return filter;
}

// Each list equals its baseline; checked once per list and program.
bool matchesBaseline(benchmark::State& state, List list) {
    static bool checked[5] = {false, false, false, false, false};
    auto& done = checked[static_cast<int>(list)];
    if (done) return true;
    auto& store = *loadedCorpus().store;
    const auto listed = store.sessions(filterOf(list));
    if (listed.empty() || listed != store.sessions(baselineOf(filterOf(list)))) {
        state.SkipWithError("the list differs from its baseline, or is empty");
        return false;
    }
    done = true;
    return true;
}

void listing(benchmark::State& state, List list, bool baseline) {
    if (!matchesBaseline(state, list)) return;
    auto& store = *loadedCorpus().store;
    const auto filter = baseline ? baselineOf(filterOf(list)) : filterOf(list);
    std::size_t listed = 0;
    for (auto _ : state) {
        const auto rows = store.sessions(filter);
        listed = rows.size();
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK_CAPTURE(listing, everything, List::everything, false)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(listing, everythingBaseline, List::everything, true)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(listing, browser, List::browser, false)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(listing, browserBaseline, List::browser, true)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(listing, projectMembers, List::projectMembers, false)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(listing, archivedProbe, List::archivedProbe, false)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(listing, browserFirstScreen, List::browserFirstScreen, false)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void listingStatementAlone(benchmark::State& state) {
    auto& store = *loadedCorpus().store;
    const auto [sql, arguments] = SQLiteSessionStore::query(SessionFilter{});
    for (auto _ : state) {
        std::size_t rows = 0;
        store.database().writer()->read([&, &sql = sql, &arguments = arguments](DatabaseConnection& db) {
            db.forEachRow(sql, arguments, [&](const Row&) { ++rows; });
        });
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(listingStatementAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// What any reader of the list must do at the least: the same statement stepped and every column
// of every row read in its own type (a text's bytes as a view, an integer, a real), with nothing
// made of them. With `owned`, every text is copied into a string of its row's own, kept until the
// pass ends, as a list whose rows hold their texts must at the least. Answers the rows read.
std::size_t everyColumnRead(DatabaseConnection& db, const std::string& sql, const StatementArguments& arguments,
                            bool owned = false) {
    std::vector<std::vector<std::string>> texts;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db.handle(), sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
        return 0;
    }
    for (std::size_t position = 0; position < arguments.size(); ++position) {
        const auto& value = arguments[position].storage();
        const int index = static_cast<int>(position) + 1;
        if (const auto* number = std::get_if<std::int64_t>(&value)) sqlite3_bind_int64(statement, index, *number);
        if (const auto* text = std::get_if<std::string>(&value)) {
            sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
        }
    }
    std::size_t rows = 0;
    std::size_t bytes = 0;
    std::int64_t numbers = 0;
    const int columns = sqlite3_column_count(statement);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        ++rows;
        if (owned) texts.emplace_back().reserve(static_cast<std::size_t>(columns));
        for (int column = 0; column < columns; ++column) {
            switch (sqlite3_column_type(statement, column)) {
            case SQLITE_INTEGER:
                numbers += sqlite3_column_int64(statement, column);
                break;
            case SQLITE_FLOAT:
                numbers += static_cast<std::int64_t>(sqlite3_column_double(statement, column));
                break;
            case SQLITE_TEXT: {
                const auto* text = sqlite3_column_text(statement, column);
                const std::string_view view(reinterpret_cast<const char*>(text),
                                            static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
                bytes += view.size();
                if (owned) texts.back().emplace_back(view);
                break;
            }
            default:
                break;
            }
        }
    }
    sqlite3_finalize(statement);
    benchmark::DoNotOptimize(bytes);
    benchmark::DoNotOptimize(numbers);
    return rows;
}

// The default listing beside its statement with every column read, one after the other in each of
// five rounds so that both meet the same load; each pass lists ten times.
const int registeredListingBesideItsColumns = [] {
    constexpr int listingsPerPass = 10;
    const Reading columns{"listingEveryColumnRead", [] {
        auto& store = *loadedCorpus().store;
        const auto statement = SQLiteSessionStore::query(SessionFilter{});
        std::size_t rows = 0;
        for (int time = 0; time < listingsPerPass; ++time) {
            rows = store.database().writer()->read(
                [&](DatabaseConnection& db) { return everyColumnRead(db, statement.first, statement.second); });
        }
        return std::map<std::string, double>{{"rows", static_cast<double>(rows)}};
    }};
    const Reading listed{"listingBesideItsColumns", [] {
        auto& store = *loadedCorpus().store;
        std::size_t rows = 0;
        for (int time = 0; time < listingsPerPass; ++time) rows = store.sessions(SessionFilter{}).size();
        return std::map<std::string, double>{{"rows", static_cast<double>(rows)}};
    }};
    registerInterleaved(columns, listed, [] {
        loadedCorpus();
        return std::uint64_t{1};
    });
    const Reading owned{"listingEveryTextOwned", [] {
        auto& store = *loadedCorpus().store;
        const auto statement = SQLiteSessionStore::query(SessionFilter{});
        std::size_t rows = 0;
        for (int time = 0; time < listingsPerPass; ++time) {
            rows = store.database().writer()->read(
                [&](DatabaseConnection& db) { return everyColumnRead(db, statement.first, statement.second, true); });
        }
        return std::map<std::string, double>{{"rows", static_cast<double>(rows)}};
    }};
    const Reading listedAgain{"listingBesideItsTextsOwned", listed.pass};
    registerInterleaved(owned, listedAgain, [] {
        loadedCorpus();
        return std::uint64_t{1};
    });
    return 0;
}();

// A pin toggled through the store, until the observed list shows it. Each round flips what
// the store holds, so every commit changes the list. With `beside`, that list is observed too, in
// the background as a window observes its project members' list, and every commit refetches
// both; the pinned session is in no user project, so only the first list's delivery is waited for.
void observedRefetchAfterAOneRowCommit(benchmark::State& state, List list, std::optional<List> beside) {
    auto& store = *loadedCorpus().store;
    std::optional<Stream<SessionListResult>> other;
    if (beside) {
        other.emplace(store.observeSessions(filterOf(*beside), ObservationPriority::background));
        other->next();
    }
    auto stream = store.observeSessions(filterOf(list));
    stream.next();
    const auto key = corpusKey(4242);
    bool pinned = store.session(key)->isPinned;
    for (auto _ : state) {
        pinned = !pinned;
        store.setPinned(pinned, key);
        const auto value = stream.next();
        const auto* rows = value ? std::get_if<SessionList>(&*value) : nullptr;
        if (!rows) {
            state.SkipWithError("the observation ended or failed");
            return;
        }
        benchmark::DoNotOptimize(rows->size());
    }
}
BENCHMARK_CAPTURE(observedRefetchAfterAOneRowCommit, everything, List::everything, std::nullopt)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(observedRefetchAfterAOneRowCommit, browser, List::browser, std::nullopt)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(observedRefetchAfterAOneRowCommit, browserBesideProjectMembers, List::browser, List::projectMembers)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// The one-row commit of the refetch above alone, with nobody observing: what the refetch's time
// holds besides the re-listing and its delivery.
void oneRowCommitAlone(benchmark::State& state) {
    auto& store = *loadedCorpus().store;
    const auto key = corpusKey(4242);
    bool pinned = store.session(key)->isPinned;
    for (auto _ : state) {
        pinned = !pinned;
        store.setPinned(pinned, key);
    }
}
BENCHMARK(oneRowCommitAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
