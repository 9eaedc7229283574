// Indexing a large home from an empty database, beside the providers' bare reading of the same
// files, and the time from one appended transcript line to the observed session list.
//
// The indexer's throughput is reported as a share of two floors over the same files in the same
// rounds: reading them with every line walked by simdjson's on-demand parser, and with every line
// parsed by nlohmann. The store's replay of the indexer's batches is set beside the floor of its
// own schema: the same rows copied into a fresh database in one transaction, the trigram index
// built once.
//
// The home holds 2,000 Claude Code transcripts and 2,000 Codex rollouts of about 200 KB each
// (about 800 MB) in 50 project folders that are git repositories. It is generated once, in the
// temp folder, and removed at the end.
#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Json.h"
#include "KestrowCore/Indexing/Indexer.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/System/ExecutableSearch.h"
#include "KestrowCore/System/ProcessEnvironment.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowProviders/InstalledProviders.h"
#include "bench/BareReadBaseline.h"
#include "tests/support/TranscriptCorpus.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

namespace {

using namespace kestrow;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int transcriptsPerAgent = 2000;
constexpr int projectCount = 50;
constexpr int turnsPerFile = 40;                // a prompt and an answer each
constexpr std::size_t answerLength = 4700;       // bytes of an answer's text: about 200 KB a file

using testing::corpus::isoTime;

struct Home {
    fs::path root;
    std::vector<fs::path> projects;
    std::vector<fs::path> claudeFiles;
    std::vector<fs::path> codexFiles;
    std::uint64_t bytes = 0;

    ~Home() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

void run(const std::string& line) {
    if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + line);
}

Home& home() {
    static Home made = [] {
        Home home;
        home.root = fs::temp_directory_path() / "kestrow-indexer-bench";
        fs::remove_all(home.root);
        for (int project = 0; project < projectCount; ++project) {
            const fs::path folder = home.root / "work" / ("project-" + std::to_string(project));
            fs::create_directories(folder);
            run("git init -q '" + folder.string() + "'");
            home.projects.push_back(folder);
        }
        for (int number = 0; number < transcriptsPerAgent; ++number) {
            const fs::path& project = home.projects[static_cast<std::size_t>(number % projectCount)];
            const testing::corpus::Shape shape{.turns = turnsPerFile, .answerLength = answerLength};
            home.claudeFiles.push_back(testing::corpus::claudeTranscriptPath(home.root, number, projectCount));
            fs::create_directories(home.claudeFiles.back().parent_path());
            testing::corpus::writeClaudeTranscript(home.claudeFiles.back(), testing::corpus::uuidOf(1, number), project,
                                                   number * 7, shape);

            home.codexFiles.push_back(testing::corpus::codexRolloutPath(home.root, number));
            fs::create_directories(home.codexFiles.back().parent_path());
            testing::corpus::writeCodexRollout(home.codexFiles.back(), testing::corpus::uuidOf(2, number), project,
                                               number * 11, shape);
        }
        for (const auto* files : {&home.claudeFiles, &home.codexFiles}) {
            for (const auto& file : *files) home.bytes += fs::file_size(file);
        }
        return home;
    }();
    return made;
}

std::shared_ptr<SystemFileWatcher> watcher() { return std::make_shared<SystemFileWatcher>(300ms); }

std::vector<std::shared_ptr<const SessionProvider>> providers(const std::shared_ptr<FileSystemWatching>& watching) {
    ProviderContext context({{"HOME", home().root.string()}, {"PATH", "/usr/bin:/bin"}}, asFolderPath(home().root),
                            std::nullopt, std::make_shared<SystemFileSystem>(), watching,
                            std::make_shared<SystemCommandRunner>(500ms), std::make_shared<SystemProcessInspector>(),
                            std::make_shared<SystemWallClock>(), ProcessDomain::thisComputer());
    return InstalledProviders::all(context, {});
}

std::shared_ptr<ProjectResolver> resolver() {
    const auto files = std::make_shared<SystemFileSystem>();
    const auto git = ExecutableSearch::candidates("git", processEnvironment(), *files);
    return std::make_shared<ProjectResolver>(
        std::make_shared<SystemCommandRunner>(500ms), files,
        GitCommands(git.empty() ? std::nullopt : std::optional<fs::path>(git.front()), {}, processEnvironment()));
}

// The store, timing what the indexer asks of it.
class TimedStore final : public IngestionStore {
public:
    explicit TimedStore(std::shared_ptr<SQLiteSessionStore> real) : real_(std::move(real)) {}

    mutable double writeSeconds = 0;   // batches with their projects, prompts and cursors
    mutable double cursorSeconds = 0;  // the cursors read before each bootstrap and discovery
    int batches = 0;
    int transactions = 0;

    // What the indexer asked the store to write, in order, when `recording`: each entry one
    // transaction.
    struct Applied {
        std::vector<ResolvedBatch> batches;
        ProviderInstance instance;
    };
    bool recording = false;
    std::vector<Applied> applied;

    void apply(const std::vector<ResolvedBatch>& written, const ProviderInstance& instance) override {
        batches += static_cast<int>(written.size());
        ++transactions;
        if (recording) applied.push_back({written, instance});
        timed(writeSeconds, [&] { real_->apply(written, instance); });
    }
    void applyProjects(const ResolvedProjects& projects, const std::optional<MachineID>& machine) override {
        real_->applyProjects(projects, machine);
    }
    std::vector<std::filesystem::path> missingFolders() const override { return real_->missingFolders(); }
    std::optional<IndexCursor> providerCursor(const ProviderInstance& instance) const override {
        std::optional<IndexCursor> cursor;
        timed(cursorSeconds, [&] { cursor = real_->providerCursor(instance); });
        return cursor;
    }
    void apply(const QueryChunk& chunk, const ProviderInstance& instance) override { real_->apply(chunk, instance); }
    std::optional<IngestCursor> cursor(const QuerySource& source) const override { return real_->cursor(source); }
    std::unordered_map<std::string, IngestCursor> sourceCursors(const ProviderInstance& instance) const override {
        std::unordered_map<std::string, IngestCursor> cursors;
        timed(cursorSeconds, [&] { cursors = real_->sourceCursors(instance); });
        return cursors;
    }
    std::unordered_map<SessionKey, fs::path> resumableTranscripts() const override {
        return real_->resumableTranscripts();
    }
    std::unordered_map<SessionKey, fs::path> resumableTranscripts(const ProviderInstance& instance) const override {
        return real_->resumableTranscripts(instance);
    }
    void markTranscriptsDeleted(const std::vector<SessionKey>& keys) override { real_->markTranscriptsDeleted(keys); }
    void rebuildDerivedData() override { real_->rebuildDerivedData(); }

private:
    template <class Body>
    void timed(double& total, Body&& body) const {
        const auto start = std::chrono::steady_clock::now();
        body();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    std::shared_ptr<SQLiteSessionStore> real_;
};

// The continuous clock, adding up the pauses the indexer takes between backlog cycles, so that
// the indexing time is reported with its pauses apart. (The safety timer and the debounce sleep
// beside the passes and hold nothing up.)
class TimedClock final : public ContinuousClock {
public:
    Instant now() const override { return real_.now(); }
    void sleep(Duration duration) const override {
        if (duration != Indexer::backlogPause) return real_.sleep(duration);
        timed([&] { real_.sleep(duration); });
    }
    void sleepUntil(Instant deadline) const override { real_.sleepUntil(deadline); }

    mutable std::atomic<double> pauseSeconds{0};

private:
    template <class Body>
    void timed(Body&& body) const {
        const auto start = std::chrono::steady_clock::now();
        try {
            body();
        } catch (...) {
            add(start);
            throw;
        }
        add(start);
    }
    void add(std::chrono::steady_clock::time_point start) const {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double seen = pauseSeconds.load();
        while (!pauseSeconds.compare_exchange_weak(seen, seen + seconds)) {
        }
    }

    SystemContinuousClock real_;
};

struct Indexed {
    fs::path folder;
    std::shared_ptr<SQLiteSessionStore> store;
    std::shared_ptr<TimedStore> timed;
    std::shared_ptr<TimedClock> clock = std::make_shared<TimedClock>();
    std::shared_ptr<Indexer> indexer;

    ~Indexed() {
        if (indexer) indexer->stopAndSettle();
        indexer.reset();
        store.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

// The last round's indexing, kept until the next begins so that letting go of it is not timed.
std::unique_ptr<Indexed> lastIndexed;

// A fresh database next to the home, and an indexer that has settled over it.
std::unique_ptr<Indexed> indexedHome(bool recording = false) {
    lastIndexed.reset();  // its folder is the one made again here
    auto indexed = std::make_unique<Indexed>();
    indexed->folder = home().root.parent_path() / "kestrow-indexer-bench-database";
    fs::remove_all(indexed->folder);
    fs::create_directories(indexed->folder);
    indexed->store = std::make_shared<SQLiteSessionStore>(KestrowDatabase::open(indexed->folder / "kestrow.sqlite"),
                                                          std::make_shared<SystemWallClock>());
    indexed->timed = std::make_shared<TimedStore>(indexed->store);
    indexed->timed->recording = recording;
    const auto watching = watcher();
    indexed->indexer = Indexer::makeForProviders(indexed->timed, providers(watching), watching,
                                                 std::make_shared<SystemFileSystem>(), resolver(),
                                                 std::make_shared<SystemProcessInspector>(), indexed->clock);
    indexed->indexer->start();
    indexed->indexer->settle();
    return indexed;
}

// The providers alone: a bootstrap, then discoveries until no backlog is left, with the cursors
// kept in memory as the store would keep them and the listing made once. No store, no projects,
// no pauses.
void providersBareReading(benchmark::State& state) {
    const auto bytes = home().bytes;
    std::size_t sessions = 0;
    for (auto _ : state) {
        sessions = 0;
        for (const auto& provider : providers(nullptr)) {
            std::optional<IndexCursor> cursor;
            std::unordered_map<std::string, IngestCursor> sources;
            const auto keep = [&](const DiscoveryBatch& batch) {
                cursor = batch.cursor;
                for (const auto& chunk : batch.chunks) sources[chunk.source.key] = chunk.cursor;
                sessions += batch.sessions.size();
            };
            {
                IndexPass pass;
                keep(provider->bootstrap(cursor, pass));
            }
            // One memo for the whole backlog, as the indexer keeps it: the files are listed once.
            IndexPass pass;
            for (bool more = true; more;) {
                const auto batch = provider->discover(cursor, sources, pass);
                keep(batch);
                more = batch.hasMore;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["sessions"] = static_cast<double>(sessions);
}
BENCHMARK(providersBareReading)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// start() and settle() over an empty database: every transcript read, resolved and written.
void indexFromAnEmptyDatabase(benchmark::State& state) {
    const auto bytes = home().bytes;
    std::size_t listed = 0;
    for (auto _ : state) {
        auto indexed = indexedHome();
        state.PauseTiming();
        listed = indexed->store->sessions(SessionFilter{}).size();
        state.counters["writeSeconds"] = indexed->timed->writeSeconds;
        state.counters["cursorSeconds"] = indexed->timed->cursorSeconds;
        state.counters["batches"] = indexed->timed->batches;
        state.counters["transactions"] = indexed->timed->transactions;
        state.counters["pauseSeconds"] = indexed->clock->pauseSeconds.load();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(indexFromAnEmptyDatabase)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

std::vector<fs::path> everyTranscript() {
    std::vector<fs::path> files = home().claudeFiles;
    files.insert(files.end(), home().codexFiles.begin(), home().codexFiles.end());
    return files;
}

// The indexer end to end beside the two floors, alternated in each of 5 rounds.
[[maybe_unused]] const int sharesRegistered = [] {
    bench::registerShares(
        {{"readAndSimdjsonWalk",
          [] { return std::map<std::string, double>{{"lines", static_cast<double>(bench::bareReadAndWalk(everyTranscript()))}}; }},
         {"readAndNlohmann",
          [] { return std::map<std::string, double>{{"lines", static_cast<double>(bench::bareReadAndParse(everyTranscript()))}}; }}},
        {"indexer",
         [] {
             auto indexed = indexedHome();
             indexed->indexer->stopAndSettle();
             std::map<std::string, double> counters{{"writeSeconds", indexed->timed->writeSeconds},
                                                    {"batches", static_cast<double>(indexed->timed->batches)},
                                                    {"transactions", static_cast<double>(indexed->timed->transactions)}};
             lastIndexed = std::move(indexed);
             return counters;
         }},
        [] { return home().bytes; }, [] { lastIndexed.reset(); });
    return 0;
}();

void sqliteOrThrow(sqlite3* database, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(database, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "unknown";
        sqlite3_free(message);
        throw std::runtime_error(sql + ": " + text);
    }
}

std::vector<std::string> sqliteColumn(sqlite3* database, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) throw std::runtime_error(sql);
    std::vector<std::string> values;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        values.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    return values;
}

// The floor of the schema: a fresh database of the same schema (its triggers and indexes
// included) gets every row of `replayed` in one transaction, and the trigram index is built once
// from the prompts. Answers the seconds it took; `closed`, when given, gets them with the closing
// of the database, which copies its log into the file.
double schemaFloorSeconds(const fs::path& replayed, const fs::path& fresh, double* closed = nullptr) {
    fs::remove(fresh);
    KestrowDatabase::open(fresh);  // the schema, then closed
    sqlite3* database = nullptr;
    if (sqlite3_open(fresh.c_str(), &database) != SQLITE_OK) throw std::runtime_error("cannot open the floor's database");
    const auto start = std::chrono::steady_clock::now();
    sqliteOrThrow(database, "ATTACH DATABASE '" + replayed.string() + "' AS replayed");
    sqliteOrThrow(database, "BEGIN IMMEDIATE");
    for (const auto& table :
         sqliteColumn(database, "SELECT name FROM replayed.sqlite_master WHERE type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL%' "
                                "AND name NOT LIKE 'sqlite_%' AND name NOT LIKE '%fts_%'")) {
        // What the schema fills itself (its migrations) is there already.
        if (!sqliteColumn(database, "SELECT 1 FROM main." + table + " LIMIT 1").empty()) continue;
        sqliteOrThrow(database, "INSERT INTO main." + table + " SELECT * FROM replayed." + table);
    }
    sqliteOrThrow(database, "INSERT INTO main.meta_fts (rowid, display_name, project_name, project_path, repo_name, branch, cwd) "
                            "SELECT rowid, display_name, project_name, project_path, repo_name, branch, cwd FROM replayed.meta_fts");
    sqliteOrThrow(database, "INSERT INTO main.queries_fts (queries_fts) VALUES ('rebuild')");
    sqliteOrThrow(database, "COMMIT");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sqlite3_close(database);
    if (closed) *closed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return seconds;
}

// The indexer's batches written again into a fresh store, against the floor of the schema, in 3
// rounds; the median of each and of their ratio.
void storeReplayAgainstSchemaFloor(benchmark::State& state) {
    auto indexed = indexedHome(/*recording=*/true);
    indexed->indexer->stopAndSettle();
    const auto applied = std::move(indexed->timed->applied);
    indexed.reset();
    const fs::path folder = home().root.parent_path() / "kestrow-indexer-bench-replay";
    std::vector<double> replays, floors, ratios, closedRatios;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            fs::remove_all(folder);
            fs::create_directories(folder);
            double replay = 0;
            std::chrono::steady_clock::time_point start;
            {
                SQLiteSessionStore store(KestrowDatabase::open(folder / "replayed.sqlite"), std::make_shared<SystemWallClock>());
                start = std::chrono::steady_clock::now();
                for (const auto& each : applied) store.apply(each.batches, each.instance);
                replay = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
            // Both again with their databases closed: every page copied from the log into the file.
            const double replayClosed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            double floorClosed = 0;
            const double floor = schemaFloorSeconds(folder / "replayed.sqlite", folder / "floor.sqlite", &floorClosed);
            replays.push_back(replay);
            floors.push_back(floor);
            ratios.push_back(replay / floor);
            closedRatios.push_back(replayClosed / floorClosed);
        }
    }
    fs::remove_all(folder);
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    state.counters["transactions"] = static_cast<double>(applied.size());
    state.counters["replaySeconds"] = median(replays);
    state.counters["floorSeconds"] = median(floors);
    state.counters["replayOverFloor"] = median(ratios);
    state.counters["replayOverFloorClosed"] = median(closedRatios);
}
BENCHMARK(storeReplayAgainstSchemaFloor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One prompt appended to a transcript, until the observed session list shows it: the watcher's
// latency (0.3 s), the debounce (0.5 s), the pass and the list's refetch.
void appendedLineToListUpdate(benchmark::State& state) {
    auto indexed = indexedHome();
    const fs::path transcript = home().claudeFiles.front();
    const std::string id = transcript.stem().string();
    const auto key = SessionKey::session(ProviderID::claude, id);
    auto list = indexed->store->observeSessions(SessionFilter{});
    list.next();
    int appended = 0;
    for (auto _ : state) {
        const std::string prompt = "Appended prompt " + std::to_string(++appended);
        {
            std::ofstream out(transcript, std::ios::app | std::ios::binary);
            out << json::compactText(Json{{"type", "user"},
                                          {"cwd", home().projects.front().string()},
                                          {"sessionId", id},
                                          {"message", {{"role", "user"}, {"content", prompt}}},
                                          {"timestamp", isoTime(100000 + appended)}})
                << '\n';
        }
        for (bool shown = false; !shown;) {
            auto delivery = list.next();
            if (!delivery) throw std::runtime_error("the observation ended");
            const auto* sessions = std::get_if<SessionList>(&*delivery);
            if (!sessions) continue;
            for (const auto& summary : *sessions) {
                if (summary.key == key && summary.lastQuery == prompt) shown = true;
            }
        }
        state.PauseTiming();
        std::this_thread::sleep_for(1s);  // a quiet spell, so that each append starts afresh
        state.ResumeTiming();
    }
}
BENCHMARK(appendedLineToListUpdate)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
