// The session database under the indexer's and the session list's loads: discovery batches of
// 500 sessions with 20 prompts each, listing 10,000 sessions collapsed by thread, and one
// observed refetch after a one-row commit.
#include "bench/StoreCorpus.h"

#include <benchmark/benchmark.h>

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
        store.apply(next, ProviderInstance{std::nullopt, ProviderID::claude}, {}, std::nullopt);
    }
    state.counters["sessions"] = number * sessionsPerBatch;
}
BENCHMARK(discoveryBatchOf500Sessions)->Iterations(batchCount)->Unit(benchmark::kMillisecond);

void listAllSessionsCollapsedByThread(benchmark::State& state) {
    auto& store = *loadedCorpus().store;
    std::size_t listed = 0;
    for (auto _ : state) {
        const auto list = store.sessions(SessionFilter{});
        listed = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(listAllSessionsCollapsedByThread)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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

void observedRefetchAfterAOneRowCommit(benchmark::State& state) {
    auto& store = *loadedCorpus().store;
    auto stream = store.observeSessions(SessionFilter{});
    stream.next();
    const auto key = SessionKey::session(ProviderID::claude, "session-42").rawValue();
    bool pinned = false;
    for (auto _ : state) {
        pinned = !pinned;
        store.database().writer()->write([&](DatabaseConnection& db) {
            db.execute("INSERT INTO session_user (session_key, pinned) VALUES (?, ?) "
                       "ON CONFLICT(session_key) DO UPDATE SET pinned = excluded.pinned",
                       {key, pinned});
        });
        const auto value = stream.next();
        benchmark::DoNotOptimize(value.has_value());
    }
}
BENCHMARK(observedRefetchAfterAOneRowCommit)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
