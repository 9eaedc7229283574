// Indexing a large home from an empty database, beside the providers' bare reading of the same
// files, and the time from one appended transcript line to the observed session list.
//
// The indexer's throughput is reported as a share of floors over the same files in the same
// rounds: reading them with every line walked by simdjson's on-demand parser, and with every line
// parsed by nlohmann; and writing what the indexer wrote, by bare SQLite into a fresh database of
// the schema, transaction by transaction (bench/SchemaWriteFloor.h), with the log copied inside
// the commits that fill it and on a thread of its own. The store's replay of the indexer's
// batches is set beside the same write floor. The floor's database is compared with the
// indexer's before anything is timed.
//
// The home holds 2,000 Claude Code transcripts and 2,000 Codex rollouts of about 200 KB each
// (about 800 MB) in 50 project folders that are git repositories; KESTROW_INDEXER_BENCH_TRANSCRIPTS
// sets another count of transcripts (half of each agent), so that the indexer's time can be set
// beside the number of files; KESTROW_INDEXER_BENCH_WRITES=1 prints each round's writes, and the
// writer's waits between them. The list activity read right after the indexing is timed beside
// the statements over every listed prompt. The indexer's passes, the floor's, the bare simdjson
// read's and the providers' bare reading say the processor time the whole process spent in them
// (every thread's), which bounds the share on a machine with no processor to spare; the reading's
// beside the bare read's tells what the providers ask beyond walking the bytes. The home is generated once, in a folder of this run's
// own under the temp folder (runs at once do not meet), and removed at the end.
#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Json.h"
#include "KestrowCore/Indexing/Indexer.h"
#include "KestrowCore/Store/ListActivityCache.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/Store/SessionRow.h"
#include "KestrowCore/System/ExecutableSearch.h"
#include "KestrowCore/System/ProcessEnvironment.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowModel/PathKey.h"
#include "KestrowProviders/InstalledProviders.h"
#include "bench/BareReadBaseline.h"
#include "bench/SchemaWriteFloor.h"
#include "tests/support/RecomputedListActivity.h"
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
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <variant>
#include <vector>

namespace {

using namespace kestrow;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

int transcriptsPerAgent() {
    static const int count = [] {
        const char* asked = std::getenv("KESTROW_INDEXER_BENCH_TRANSCRIPTS");
        const int total = asked ? std::atoi(asked) : 4000;
        if (total < 2) throw std::runtime_error("KESTROW_INDEXER_BENCH_TRANSCRIPTS is not a count of transcripts");
        return total / 2;
    }();
    return count;
}
constexpr int projectCount = 50;
constexpr int turnsPerFile = 40;                // a prompt and an answer each
constexpr std::size_t answerLength = 4700;       // bytes of an answer's text: about 200 KB a file

using testing::corpus::isoTime;

// The processor time of the whole process so far, every thread's: set beside a pass's wall time,
// it tells what the pass asks of the processors, which bounds it once the machine has none spare.
double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// This run's own folder under the temp folder, holding the home and every database made of it.
const fs::path& runFolder() {
    static const fs::path folder = fs::temp_directory_path() / ("kestrow-indexer-bench-" + std::to_string(::getpid()));
    return folder;
}

struct Home {
    fs::path root;
    std::vector<fs::path> projects;
    std::vector<fs::path> claudeFiles;
    std::vector<fs::path> codexFiles;
    std::uint64_t bytes = 0;

    ~Home() {
        std::error_code ignored;
        fs::remove_all(runFolder(), ignored);
    }
};

void run(const std::string& line) {
    if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + line);
}

Home& home() {
    static Home made = [] {
        Home home;
        home.root = runFolder() / "home";
        fs::remove_all(home.root);
        for (int project = 0; project < projectCount; ++project) {
            const fs::path folder = home.root / "work" / ("project-" + std::to_string(project));
            fs::create_directories(folder);
            run("git init -q '" + folder.string() + "'");
            home.projects.push_back(folder);
        }
        for (int number = 0; number < transcriptsPerAgent(); ++number) {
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
    // When the first batch came to be written, and when the last write ended.
    std::optional<std::chrono::steady_clock::time_point> firstWrite;
    std::chrono::steady_clock::time_point lastWriteEnd;
    int batches = 0;
    int transactions = 0;
    struct Write {
        std::chrono::steady_clock::time_point begun, ended;
        std::size_t batches = 0;
        std::string instance;
    };
    std::vector<Write> writes;

    // What the indexer asked the store to write, in order, when `recorder` is given: each entry
    // one transaction, which the recorder notes too.
    struct Applied {
        std::vector<ResolvedBatch> batches;
        ProviderInstance instance;
    };
    bench::WriteRecorder* recorder = nullptr;
    std::vector<Applied> applied;

    void apply(const std::vector<ResolvedBatch>& written, const ProviderInstance& instance) override {
        batches += static_cast<int>(written.size());
        ++transactions;
        if (recorder) {
            applied.push_back({written, instance});
            // A kept copy is no read waiting for its write: it must not hold the readers' allowance,
            // or every later indexing in this process finds it full.
            for (auto& copy : applied.back().batches) {
                for (auto& chunk : copy.batch.chunks) chunk.heldBytes.reset();
            }
        }
        if (!firstWrite) firstWrite = std::chrono::steady_clock::now();
        const auto begun = std::chrono::steady_clock::now();
        timed(writeSeconds, [&] { real_->apply(written, instance); });
        lastWriteEnd = std::chrono::steady_clock::now();
        writes.push_back({begun, lastWriteEnd, written.size(), instance.description()});
        if (recorder && !written.empty()) recorder->noteTransaction();
    }
    void prepare(DiscoveryBatch& batch) const override { real_->prepare(batch); }
    void applyProjects(const ResolvedProjects& projects, const std::optional<MachineID>& machine) override {
        real_->applyProjects(projects, machine);
        if (recorder && !projects.empty()) recorder->noteTransaction();
    }
    std::vector<std::filesystem::path> missingFolders() const override { return real_->missingFolders(); }
    std::vector<std::filesystem::path> listedFolders() const override { return real_->listedFolders(); }
    std::optional<IndexCursor> providerCursor(const ProviderInstance& instance) const override {
        std::optional<IndexCursor> cursor;
        timed(cursorSeconds, [&] { cursor = real_->providerCursor(instance); });
        return cursor;
    }
    void apply(const QueryChunk& chunk, const ProviderInstance& instance) override {
        real_->apply(chunk, instance);
        if (recorder) recorder->noteTransaction();
    }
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
    void markTranscriptsDeleted(const std::vector<SessionKey>& keys) override {
        real_->markTranscriptsDeleted(keys);
        if (recorder && !keys.empty()) recorder->noteTransaction();
    }
    void rebuildDerivedData() override {
        real_->rebuildDerivedData();
        if (recorder) recorder->noteTransaction();
    }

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
    std::unique_ptr<bench::WriteRecorder> recorder;
    std::chrono::steady_clock::time_point startedAt;

    // Seconds from the start to the first write, and from the last write's end to now.
    double secondsToFirstWrite() const {
        return timed->firstWrite ? std::chrono::duration<double>(*timed->firstWrite - startedAt).count() : 0;
    }
    double secondsAfterLastWrite() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - timed->lastWriteEnd).count();
    }

    ~Indexed() {
        if (indexer) indexer->stopAndSettle();
        indexer.reset();
        store.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

// Each write of the indexing, when it began, how long it took and how long the writer waited
// before it: where the indexer's time goes besides the store's writes.
void printWrites(const Indexed& indexed) {
    const auto milliseconds = [](auto duration) { return std::chrono::duration<double, std::milli>(duration).count(); };
    auto previousEnd = indexed.startedAt;
    for (const auto& write : indexed.timed->writes) {
        std::fprintf(stderr, "write at %7.1f ms: %6.1f ms of %2zu batches of %s, %5.1f ms after the one before\n",
                     milliseconds(write.begun - indexed.startedAt), milliseconds(write.ended - write.begun), write.batches,
                     write.instance.c_str(), milliseconds(write.begun - previousEnd));
        previousEnd = write.ended;
    }
}

// The last round's indexing, kept until the next begins so that letting go of it is not timed.
std::unique_ptr<Indexed> lastIndexed;

// A fresh database next to the home, and an indexer that has settled over it.
std::unique_ptr<Indexed> indexedHome(bool recording = false) {
    lastIndexed.reset();  // its folder is the one made again here
    auto indexed = std::make_unique<Indexed>();
    indexed->folder = runFolder() / "database";
    fs::remove_all(indexed->folder);
    fs::create_directories(indexed->folder);
    indexed->store = std::make_shared<SQLiteSessionStore>(KestrowDatabase::open(indexed->folder / "kestrow.sqlite"),
                                                          std::make_shared<SystemWallClock>());
    indexed->timed = std::make_shared<TimedStore>(indexed->store);
    if (recording) {
        indexed->recorder = std::make_unique<bench::WriteRecorder>(indexed->folder / "kestrow.sqlite");
        indexed->timed->recorder = indexed->recorder.get();
    }
    const auto watching = watcher();
    indexed->indexer = Indexer::makeForProviders(indexed->timed, providers(watching), watching,
                                                 std::make_shared<SystemFileSystem>(), resolver(),
                                                 std::make_shared<SystemProcessInspector>(), indexed->clock);
    indexed->startedAt = std::chrono::steady_clock::now();
    indexed->indexer->start();
    indexed->indexer->settle();
    return indexed;
}

// The providers alone: a bootstrap, then discoveries until no backlog is left, with the cursors
// kept in memory as the store would keep them and the listing made once. No store, no projects,
// no pauses. Answers the sessions read and the processor seconds spent, every thread's.
std::pair<std::size_t, double> readByProviders() {
    std::size_t sessions = 0;
    const double cpuBefore = processCpuSeconds();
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
    return {sessions, processCpuSeconds() - cpuBefore};
}

void providersBareReading(benchmark::State& state) {
    const auto bytes = home().bytes;
    std::pair<std::size_t, double> read;
    for (auto _ : state) read = readByProviders();
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["sessions"] = static_cast<double>(read.first);
    state.counters[bench::cpuSecondsCounter] = read.second;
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

// The first indexing with one project folder whose git hangs (its HEAD a FIFO, which git blocks
// opening until its time-out) beside the same indexing with every folder answering: the seconds
// until every session of the other folders is written, and until every session is.
void indexWithOneHungFolder(benchmark::State& state) {
    const bool hangs = state.range(0) != 0;
    const fs::path& hung = home().projects.front();
    const fs::path head = hung / ".git" / "HEAD";
    std::string headText;
    if (hangs) {
        std::ifstream original(head);
        std::getline(original, headText);
        fs::remove(head);
        if (::mkfifo(head.c_str(), 0600) != 0) throw std::runtime_error("no FIFO could be made in " + hung.string());
    }
    const std::size_t total = 2 * static_cast<std::size_t>(transcriptsPerAgent());
    const std::string hungKey = pathKey(hung);
    double othersSeconds = 0;
    double allSeconds = 0;
    for (auto _ : state) {
        std::atomic<bool> done = false;
        std::unique_ptr<Indexed> indexed;
        const auto started = std::chrono::steady_clock::now();
        std::thread indexing([&] {
            indexed = indexedHome();
            done = true;
        });
        // Watched through its own reader of the database file, as a window would.
        std::optional<double> others;
        while (!done) {
            std::this_thread::sleep_for(10ms);
            const fs::path file = runFolder() / "database" / "kestrow.sqlite";
            if (others || !fs::exists(file)) continue;
            try {
                SQLiteSessionStore reader(KestrowDatabase::open(file), std::make_shared<SystemWallClock>());
                const auto listed = reader.sessions(SessionFilter{});
                const auto outside = std::count_if(listed.begin(), listed.end(), [&](const SessionSummary& session) {
                    return !session.workingDirectory || pathKey(*session.workingDirectory) != hungKey;
                });
                if (static_cast<std::size_t>(outside) >= total - total / projectCount) {
                    others = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                }
            } catch (const std::exception&) {
            }
        }
        indexing.join();
        allSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        othersSeconds = others.value_or(allSeconds);
        state.PauseTiming();
        state.counters["listed"] = static_cast<double>(indexed->store->sessions(SessionFilter{}).size());
        indexed.reset();
        state.ResumeTiming();
    }
    if (hangs) {
        fs::remove(head);
        std::ofstream(head) << "ref: refs/heads/main\n";
    }
    state.counters["othersWrittenSeconds"] = othersSeconds;
    state.counters["allWrittenSeconds"] = allSeconds;
}
BENCHMARK(indexWithOneHungFolder)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

std::vector<fs::path> everyTranscript() {
    std::vector<fs::path> files = home().claudeFiles;
    files.insert(files.end(), home().codexFiles.begin(), home().codexFiles.end());
    return files;
}

// The providers' bare reading beside the bare simdjson walk of the same files, alternated in each
// of 5 rounds: "cpuOver_bareWalk" is the readers' processor time as a multiple of the walk's, the
// median of the rounds' ratios.
[[maybe_unused]] const int readersRegistered = [] {
    const auto processorTimed = [](const auto& pass) {
        return [pass] {
            const double cpuBefore = processCpuSeconds();
            const double count = pass();
            return std::map<std::string, double>{{"count", count}, {bench::cpuSecondsCounter, processCpuSeconds() - cpuBefore}};
        };
    };
    bench::registerShares(
        {{"bareWalk", processorTimed([] { return static_cast<double>(bench::bareReadAndWalk(everyTranscript())); })}},
        {"readers", processorTimed([] { return static_cast<double>(readByProviders().first); })},
        [] { return home().bytes; });
    return 0;
}();

// One indexing of the home, recorded: what it asked the store, what each of its transactions
// wrote (the write floor's plan) and the database it left, kept as the reference the floor's
// databases are compared with.
struct Recorded {
    std::vector<TimedStore::Applied> applied;
    bench::FloorPlan plan;
    fs::path folder = runFolder() / "reference";
    fs::path reference = folder / "kestrow.sqlite";

    ~Recorded() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

const Recorded& recorded() {
    static const Recorded made = [] {
        Recorded recorded;
        auto indexed = indexedHome(/*recording=*/true);
        indexed->indexer->stopAndSettle();
        recorded.applied = std::move(indexed->timed->applied);
        recorded.plan = indexed->recorder->takePlan();
        // Closed, its log copied into the file, before the file is kept.
        indexed->indexer.reset();
        indexed->timed.reset();
        indexed->recorder.reset();
        indexed->store.reset();
        fs::remove_all(recorded.folder);
        fs::create_directories(recorded.folder);
        fs::copy_file(indexed->folder / "kestrow.sqlite", recorded.reference);
        return recorded;
    }();
    return made;
}

const fs::path& floorFolder() {
    static const fs::path folder = runFolder() / "floor";
    return folder;
}

// Words of the prompts, the most and the least frequent, and a project's name: what the
// databases are searched for when compared.
std::vector<std::string> searchedTerms(const fs::path& database) {
    sqlite3* connection = nullptr;
    if (sqlite3_open_v2(database.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        throw std::runtime_error("cannot open " + database.string());
    }
    std::vector<std::string> terms{"project-7"};
    for (const char* order : {"DESC", "ASC"}) {
        for (auto& word : bench::floordetail::column(
                 connection, std::string("SELECT word FROM prompt_words WHERE length(word) >= 3 AND word NOT LIKE '%\"%' "
                                         "AND word NOT LIKE '%''%' ORDER BY prompts ") +
                                 order + ", word LIMIT 4")) {
            terms.push_back(std::move(word));
        }
    }
    sqlite3_close(connection);
    return terms;
}

// What the store's searches find in the database at `subject` and not in the one at
// `reference`, or the other way round, for each term.
std::vector<std::string> searchDifferences(const fs::path& subject, const fs::path& reference,
                                           const std::vector<std::string>& terms) {
    const auto clock = std::make_shared<SystemWallClock>();
    const SQLiteSessionStore subjectStore(KestrowDatabase::open(subject), clock);
    const SQLiteSessionStore referenceStore(KestrowDatabase::open(reference), clock);
    std::vector<std::string> found;
    for (const auto& term : terms) {
        if (subjectStore.search(term, 50, std::nullopt) != referenceStore.search(term, 50, std::nullopt)) {
            found.push_back("the search for \"" + term + "\" finds other hits");
        }
    }
    return found;
}

// The write floor, written once in each of its ways and compared with the indexer's database:
// a floor that wrote something else would measure nothing.
void checkTheFloor() {
    const auto& reference = recorded().reference;
    const auto terms = searchedTerms(reference);
    fs::remove_all(floorFolder());
    fs::create_directories(floorFolder());
    for (const bool aside : {false, true}) {
        const fs::path floor = floorFolder() / "floor.sqlite";
        bench::writeFloor(recorded().plan, floor, aside);
        auto found = bench::differences(floor, reference, terms);
        const auto searches = searchDifferences(floor, reference, terms);
        found.insert(found.end(), searches.begin(), searches.end());
        if (!found.empty()) {
            for (const auto& each : found) std::fprintf(stderr, "the write floor differs: %s\n", each.c_str());
            throw std::runtime_error("the write floor's database is not the indexer's");
        }
    }
    std::fprintf(stderr, "the write floor's database holds what the indexer's does (%zu transactions, %zu terms searched)\n",
                 recorded().plan.transactions.size(), terms.size());
}

std::map<std::string, double> writeFloorPass(bool aside) {
    const double cpuBefore = processCpuSeconds();
    const double seconds = bench::writeFloor(recorded().plan, floorFolder() / "floor.sqlite", aside);
    return {{bench::timedSecondsCounter, seconds},
            {bench::cpuSecondsCounter, processCpuSeconds() - cpuBefore},
            {"transactions", static_cast<double>(recorded().plan.transactions.size())}};
}

// The indexer end to end beside the floors, alternated in each of 5 rounds.
[[maybe_unused]] const int sharesRegistered = [] {
    bench::registerShares(
        {{"readAndSimdjsonWalk",
          [] {
              const double cpuBefore = processCpuSeconds();
              const auto lines = bench::bareReadAndWalk(everyTranscript());
              return std::map<std::string, double>{{"lines", static_cast<double>(lines)},
                                                   {bench::cpuSecondsCounter, processCpuSeconds() - cpuBefore}};
          }},
         {"readAndNlohmann",
          [] { return std::map<std::string, double>{{"lines", static_cast<double>(bench::bareReadAndParse(everyTranscript()))}}; }},
         {"writeFloorCheckpointInCommits", [] { return writeFloorPass(false); }},
         {"writeFloor", [] { return writeFloorPass(true); }}},
        {"indexer",
         [] {
             const double cpuBefore = processCpuSeconds();
             auto indexed = indexedHome();
             const double cpu = processCpuSeconds() - cpuBefore;
             indexed->indexer->stopAndSettle();
             std::map<std::string, double> counters{{bench::cpuSecondsCounter, cpu},
                                                    {"writeSeconds", indexed->timed->writeSeconds},
                                                    {"toFirstWriteSeconds", indexed->secondsToFirstWrite()},
                                                    {"afterLastWriteSeconds", indexed->secondsAfterLastWrite()},
                                                    {"batches", static_cast<double>(indexed->timed->batches)},
                                                    {"transactions", static_cast<double>(indexed->timed->transactions)}};
             if (std::getenv("KESTROW_INDEXER_BENCH_WRITES")) printWrites(*indexed);
             lastIndexed = std::move(indexed);
             return counters;
         }},
        [] {
            checkTheFloor();
            return home().bytes;
        },
        [] { lastIndexed.reset(); });
    return 0;
}();

// The indexer's batches written again into a fresh store, against the write floor of the same
// transactions (with the log copied on a thread of its own, as the store copies it), in 3
// rounds; the median of each and of their ratio. The batches are replayed as recorded, their
// prompts folded and noted by the store's writes, and again prepared beforehand, untimed, as the
// indexer hands them over (it prepares each batch on the thread that read it): the store's
// writes alone. Beside the times, the processor time of each against the floor's: what the
// store's side of an indexing costs at least, which with the bare simdjson read's bounds the
// indexer's own processor time from below.
void storeReplayAgainstSchemaFloor(benchmark::State& state) {
    const auto& applied = recorded().applied;
    const fs::path folder = runFolder() / "replay";
    std::vector<double> replays, preparedReplays, floors, floorsInCommits, ratios, preparedRatios, cpuRatios,
        preparedCpuRatios;
    // Wall and processor seconds of the timed writes, the store's own thread and its log copier's.
    struct Timed {
        double seconds = 0;
        double cpu = 0;
    };
    const auto timed = [](const auto& write) {
        const double cpuBefore = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        write();
        return Timed{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                     processCpuSeconds() - cpuBefore};
    };
    const auto replayed = [&](const std::vector<TimedStore::Applied>& batches, bool prepared) {
        SQLiteSessionStore store(KestrowDatabase::open(folder / (prepared ? "prepared.sqlite" : "replayed.sqlite")),
                                 std::make_shared<SystemWallClock>());
        auto copies = prepared ? batches : std::vector<TimedStore::Applied>();
        for (auto& each : copies) {
            for (auto& resolved : each.batches) store.prepare(resolved.batch);
        }
        return timed([&] {
            for (const auto& each : prepared ? copies : batches) store.apply(each.batches, each.instance);
        });
    };
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            fs::remove_all(folder);
            fs::create_directories(folder);
            const Timed replay = replayed(applied, false);
            const Timed preparedReplay = replayed(applied, true);
            Timed floor;
            floor.cpu = timed([&] {
                floor.seconds = bench::writeFloor(recorded().plan, folder / "floor.sqlite", /*checkpointAside=*/true);
            }).cpu;
            floorsInCommits.push_back(bench::writeFloor(recorded().plan, folder / "floor.sqlite", false));
            replays.push_back(replay.seconds);
            preparedReplays.push_back(preparedReplay.seconds);
            floors.push_back(floor.seconds);
            ratios.push_back(replay.seconds / floor.seconds);
            preparedRatios.push_back(preparedReplay.seconds / floor.seconds);
            cpuRatios.push_back(replay.cpu / floor.cpu);
            preparedCpuRatios.push_back(preparedReplay.cpu / floor.cpu);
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
    state.counters["floorCheckpointInCommitsSeconds"] = median(floorsInCommits);
    state.counters["replayOverFloor"] = median(ratios);
    state.counters["preparedReplaySeconds"] = median(preparedReplays);
    state.counters["preparedReplayOverFloor"] = median(preparedRatios);
    state.counters["replayCpuOverFloorCpu"] = median(cpuRatios);
    state.counters["preparedReplayCpuOverFloorCpu"] = median(preparedCpuRatios);
}
BENCHMARK(storeReplayAgainstSchemaFloor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The list activity read right after a first indexing, as the window reads it once the indexing
// has settled: from a store opened over the empty database the indexer filled. Beside it, in each
// of 5 rounds over a database indexed afresh, its anchor, the two statements that group every
// listed prompt (each thread's gaps by a window over its prompts, the quarter hours by a
// DISTINCT), and the first read of another store over the same database, which reads every listed
// prompt once. All three are checked to agree.
void activityReadAfterAFirstIndexing(benchmark::State& state) {
    std::vector<double> reads, anchors, firstReads, ratios;
    std::uint64_t promptRows = 0;
    std::size_t threads = 0;
    const auto seconds = [](auto&& body) {
        const auto start = std::chrono::steady_clock::now();
        auto result = body();
        return std::pair(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), std::move(result));
    };
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            state.PauseTiming();
            auto indexed = indexedHome();
            indexed->indexer->stopAndSettle();
            state.ResumeTiming();
            auto [read, activity] = seconds([&] { return indexed->store->listActivity(); });
            auto [anchor, everyPrompt] = seconds([&] {
                return indexed->store->database().writer()->read(
                    [](DatabaseConnection& db) { return testing::recomputedListActivity(db); });
            });
            const SQLiteSessionStore other(indexed->store->database(), std::make_shared<SystemWallClock>());
            auto [firstRead, again] = seconds([&] { return other.listActivity(); });
            if (activity != everyPrompt || again != everyPrompt || activity.threads.empty()) {
                state.SkipWithError("the activity kept differs from the statements' over every prompt");
                return;
            }
            promptRows = indexed->store->listActivityCache().promptRowsRead();
            threads = activity.threads.size();
            reads.push_back(read);
            anchors.push_back(anchor);
            firstReads.push_back(firstRead);
            ratios.push_back(read / anchor);
            lastIndexed = std::move(indexed);
        }
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    state.counters["readMs"] = median(reads) * 1e3;
    state.counters["everyPromptStatementsMs"] = median(anchors) * 1e3;
    state.counters["firstReadOfAnotherStoreMs"] = median(firstReads) * 1e3;
    state.counters["readOverStatements"] = median(ratios);
    state.counters["promptRowsRead"] = static_cast<double>(promptRows);
    state.counters["threads"] = static_cast<double>(threads);
}
BENCHMARK(activityReadAfterAFirstIndexing)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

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
