// Indexing a large home from an empty database, beside the providers' bare reading of the same
// files, and the time from one appended transcript line to the observed session list.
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

#include <benchmark/benchmark.h>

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

// A never-ending filler text, deterministic, that JSON leaves as it is.
std::string filler(std::size_t length, int seed) {
    static const std::string words =
        "the parser reads each line and keeps its cursor so that the next pass starts where this one ended ";
    std::string text;
    text.reserve(length);
    for (std::size_t at = static_cast<std::size_t>(seed) % words.size(); text.size() < length; at = 0) {
        text.append(words, at, std::min(words.size() - at, length - text.size()));
    }
    return text;
}

std::string uuidOf(int agent, int number) {
    char text[37];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", agent, number);
    return text;
}

std::string isoTime(int minute) {
    char text[32];
    std::snprintf(text, sizeof text, "2025-01-%02dT%02d:%02d:00.000Z", 1 + (minute / 1440) % 28, (minute / 60) % 24,
                  minute % 60);
    return text;
}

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

void writeClaudeTranscript(const fs::path& file, const std::string& id, const fs::path& project, int seed) {
    std::ofstream out(file, std::ios::binary);
    for (int turn = 0; turn < turnsPerFile; ++turn) {
        const std::string time = isoTime(seed + turn);
        out << json::compactText(Json{{"type", "user"},
                                      {"cwd", project.string()},
                                      {"sessionId", id},
                                      {"gitBranch", "main"},
                                      {"message", {{"role", "user"}, {"content", "Prompt " + std::to_string(turn) + " of " + id}}},
                                      {"timestamp", time}})
            << '\n'
            << json::compactText(Json{{"type", "assistant"},
                                      {"sessionId", id},
                                      {"message",
                                       {{"role", "assistant"},
                                        {"content", Json::array({{{"type", "text"}, {"text", filler(answerLength, seed + turn)}}})}}},
                                      {"timestamp", time}})
            << '\n';
    }
}

void writeCodexRollout(const fs::path& file, const std::string& id, const fs::path& project, int seed) {
    std::ofstream out(file, std::ios::binary);
    out << json::compactText(Json{{"timestamp", isoTime(seed)},
                                  {"type", "session_meta"},
                                  {"payload",
                                   {{"id", id}, {"timestamp", isoTime(seed)}, {"cwd", project.string()},
                                    {"cli_version", "0.40.0"}, {"source", "cli"}}}})
        << '\n';
    for (int turn = 0; turn < turnsPerFile; ++turn) {
        const std::string time = isoTime(seed + turn);
        const std::string prompt = "Prompt " + std::to_string(turn) + " of " + id;
        out << json::compactText(Json{{"timestamp", time},
                                      {"type", "event_msg"},
                                      {"payload", {{"type", "user_message"}, {"message", prompt}}}})
            << '\n'
            << json::compactText(Json{{"timestamp", time},
                                      {"type", "response_item"},
                                      {"payload",
                                       {{"type", "message"},
                                        {"role", "assistant"},
                                        {"content", Json::array({{{"type", "output_text"},
                                                                  {"text", filler(answerLength, seed + turn)}}})}}}})
            << '\n';
    }
}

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
            const fs::path claudeFolder =
                home.root / ".claude" / "projects" / ("-work-project-" + std::to_string(number % projectCount));
            fs::create_directories(claudeFolder);
            const std::string claudeID = uuidOf(1, number);
            home.claudeFiles.push_back(claudeFolder / (claudeID + ".jsonl"));
            writeClaudeTranscript(home.claudeFiles.back(), claudeID, project, number * 7);

            const int day = 1 + number % 28;
            char dayFolder[8];
            std::snprintf(dayFolder, sizeof dayFolder, "%02d", day);
            const fs::path codexFolder = home.root / ".codex" / "sessions" / "2025" / "01" / dayFolder;
            fs::create_directories(codexFolder);
            const std::string codexID = uuidOf(2, number);
            char name[96];
            std::snprintf(name, sizeof name, "rollout-2025-01-%02dT10-00-00-%s.jsonl", day, codexID.c_str());
            home.codexFiles.push_back(codexFolder / name);
            writeCodexRollout(home.codexFiles.back(), codexID, project, number * 11);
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

    void apply(const DiscoveryBatch& batch, const ProviderInstance& instance, const ResolvedProjects& projects,
               const std::optional<IndexCursor>& cursor) override {
        ++batches;
        timed(writeSeconds, [&] { real_->apply(batch, instance, projects, cursor); });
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

// A fresh database next to the home, and an indexer that has settled over it.
std::unique_ptr<Indexed> indexedHome() {
    auto indexed = std::make_unique<Indexed>();
    indexed->folder = home().root.parent_path() / "kestrow-indexer-bench-database";
    fs::remove_all(indexed->folder);
    fs::create_directories(indexed->folder);
    indexed->store = std::make_shared<SQLiteSessionStore>(KestrowDatabase::open(indexed->folder / "kestrow.sqlite"),
                                                          std::make_shared<SystemWallClock>());
    indexed->timed = std::make_shared<TimedStore>(indexed->store);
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
        state.counters["pauseSeconds"] = indexed->clock->pauseSeconds.load();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(indexFromAnEmptyDatabase)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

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
