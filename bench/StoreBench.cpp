// The session database under the indexer's and the session list's loads: discovery batches of
// 500 sessions with 20 prompts each, listing 10,000 sessions collapsed by thread, and one
// observed refetch after a one-row commit.
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowModel/WallClock.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace kestrow;

constexpr int sessionsPerBatch = 500;
constexpr int promptsPerSession = 20;
constexpr int batchCount = 20;  // 10,000 sessions

class SystemClock final : public WallClock {
public:
    Date now() const override { return std::chrono::system_clock::now(); }
};

class Folder {
public:
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrow-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~Folder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

const Date base{std::chrono::seconds(1700000000)};

// Every fifth session continues the thread of the one before it, as Remote Control segments do.
DiscoveryBatch batch(int number) {
    DiscoveryBatch result;
    for (int index = 0; index < sessionsPerBatch; ++index) {
        const int serial = number * sessionsPerBatch + index;
        const std::string id = "session-" + std::to_string(serial);
        DiscoveredSession session{SessionKey::session(ProviderID::claude, id), ProviderID::claude, id};
        session.workingDirectory = std::filesystem::path("/home/ana/src/project-" + std::to_string(serial % 40));
        session.transcript = std::filesystem::path("/home/ana/.claude/projects/p/" + id + ".jsonl");
        session.title = "Session " + std::to_string(serial);
        session.gitBranch = "main";
        session.createdAt = base + std::chrono::seconds(serial * 60);
        session.lastActivityAt = base + std::chrono::seconds(serial * 60 + 30);
        session.origin = SessionOrigin::interactive;
        if (serial % 5 != 0) session.conversationID = "thread-" + std::to_string(serial / 5);
        QueryChunk chunk;
        chunk.source = QuerySource{"claude:transcript:" + id, ProviderID::claude, QuerySource::Kind::transcript,
                                   *session.transcript};
        chunk.mode = QueryChunk::Mode::replaceAll;
        chunk.cursor.inode = static_cast<std::uint64_t>(serial);
        chunk.cursor.offset = 4096;
        auto& prompts = chunk.queries[session.key];
        for (int prompt = 0; prompt < promptsPerSession; ++prompt) {
            const std::string text = "please look at the failing test number " + std::to_string(prompt) +
                                     " in module " + std::to_string(serial);
            prompts.push_back(UserQuery{prompt, text, text, base + std::chrono::seconds(serial * 60 + prompt)});
        }
        result.sessions.push_back(std::move(session));
        result.chunks.push_back(std::move(chunk));
    }
    return result;
}

struct Loaded {
    Folder folder;
    std::unique_ptr<SQLiteSessionStore> store;

    Loaded() {
        store = std::make_unique<SQLiteSessionStore>(KestrowDatabase::open(folder.path() / "kestrow.sqlite"),
                                                     std::make_shared<SystemClock>());
        for (int number = 0; number < batchCount; ++number) {
            store->apply(batch(number), ProviderInstance{std::nullopt, ProviderID::claude}, {}, std::nullopt);
        }
    }
};

Loaded& loaded() {
    static Loaded instance;
    return instance;
}

void discoveryBatchOf500Sessions(benchmark::State& state) {
    Folder folder;
    SQLiteSessionStore store(KestrowDatabase::open(folder.path() / "kestrow.sqlite"), std::make_shared<SystemClock>());
    int number = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto next = batch(number++);
        state.ResumeTiming();
        store.apply(next, ProviderInstance{std::nullopt, ProviderID::claude}, {}, std::nullopt);
    }
    state.counters["sessions"] = number * sessionsPerBatch;
}
BENCHMARK(discoveryBatchOf500Sessions)->Iterations(batchCount)->Unit(benchmark::kMillisecond);

void listAllSessionsCollapsedByThread(benchmark::State& state) {
    auto& store = *loaded().store;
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
    auto& store = *loaded().store;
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
    auto& store = *loaded().store;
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
