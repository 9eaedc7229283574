// Full-text search over the benchmark corpus (10,000 sessions, 200,000 prompts): a word every
// prompt holds, a word of one session, and terms too short for the trigram index (one common,
// one found nowhere), and a rare word beside a short term. Every case checks its hits before it
// is timed. Each prompt matcher is also timed alone.
// KESTROW_BENCH_DATABASE=<file> keeps a copy of the corpus there, for reading query plans.
#include "KestrowCore/Store/SearchQuery.h"
#include "KestrowModel/SearchText.h"
#include "bench/StoreCorpus.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>

namespace {

using namespace kestrow;
using namespace kestrow::bench;

constexpr int switcherLimit = 50;

SQLiteSessionStore& corpus() {
    static SQLiteSessionStore& store = [] () -> SQLiteSessionStore& {
        auto& loaded = *loadedCorpus().store;
        if (const char* copy = std::getenv("KESTROW_BENCH_DATABASE")) {
            std::filesystem::remove(copy);
            loaded.database().writer()->writeWithoutTransaction(
                [&](DatabaseConnection& db) { db.execute("VACUUM INTO ?", {std::string(copy)}); });
        }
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
