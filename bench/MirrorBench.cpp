// The transcript mirror against the test machine (sshd on 127.0.0.1; needs root and the account
// scripts/setup makes), each figure beside its bare counterpart in the same run:
// - the first copy of a 200 MB tree of transcripts beside `rsync -az` of the same tree over the
//   same master;
// - one appended prompt, mirrored and listed as the session's newest prompt at the fast tick,
//   beside one `tail -c` of the new bytes over the master;
// - while a first copy runs, a 1 MB copy read as the indexer reads it (metadata, then ranges)
//   through the mirror's file system beside a bare open, fstat and pread of the same copy.
#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Json.h"
#include "KestrowCore/Indexing/Indexer.h"
#include "KestrowCore/Indexing/MachineScopedProvider.h"
#include "KestrowCore/Mirror/Mirror.h"
#include "KestrowCore/Mirror/MirrorPath.h"
#include "KestrowCore/Remote/SSHCommandRunner.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowProviders/MachineProviders.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMachine.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>

namespace {

using namespace kestrow;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Measures the mirror by building test data once and then running timed loops against it.
// Function-local statics set things up on first use, each pulling in the one before: the machine,
// its ssh master and runner, its cache folder, then the transcript tree. The machine is this same
// computer reached through sshd, so the bench writes the machine's files directly, and one path is
// valid on both sides. Each loop takes its own clock readings around the parts it compares and
// reports them as counters. A wait that runs out, or a copy whose size does not match, throws
// instead of giving a figure.
constexpr std::int64_t treeBytes = 200'000'000;
constexpr std::int64_t readFileBytes = 1'000'000;

testing::TestMachine& theMachine() {
    static testing::TestMachine machine;
    return machine;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs a program on this computer with the transport's environment added to the process's own, so
// that ssh and the ssh that rsync starts see the settings the test machine needs. Output is
// bounded at 1 MiB. The caller checks the exit status.
CommandResult runLocal(const std::filesystem::path& executable, std::vector<std::string> arguments, Duration timeout = 60s) {
    Command command;
    command.executable = executable;
    command.arguments = std::move(arguments);
    command.environment = theMachine().transport().environment;
    command.inheritsEnvironment = true;
    command.timeout = timeout;
    command.outputLimit = 1 << 20;
    return SystemCommandRunner(500ms).run(command);
}

// The machine's master, up once for the whole run, and a runner riding it.
const std::shared_ptr<SSHCommandRunner>& theRunner() {
    // The master has to be up before the first command, because the runner rides its connection.
    // If the start fails, the exception leaves the static uninitialised and the next call tries
    // again. The machine finishes its construction inside this initialiser, so at exit it is
    // destroyed after the runner that uses it.
    static const std::shared_ptr<SSHCommandRunner> runner = [] {
        const SSHTransport transport = theMachine().transport();
        if (runLocal(transport.executable, transport.masterArguments()).exitStatus != 0) {
            throw std::runtime_error("the master did not start");
        }
        return std::make_shared<SSHCommandRunner>(transport, std::make_shared<SystemCommandRunner>(500ms));
    }();
    return runner;
}

// Runs a shell script on the machine through the shared runner and gives back its output, waiting
// at most 60 s and taking at most 1 MiB.
std::string onMachine(const std::string& script) {
    return stringOf(theRunner()->run(RemoteScript::make(script, RemoteToken::make("KESTROW_")), 60s, 1 << 20).output);
}

// The machine's per-run cache folder, as its sessions see it.
const std::string& machineBase() {
    // The variable is expanded by the machine's shell, not here, since the two sessions may have
    // different cache folders. printf writes no trailing newline, so the answer can be used
    // directly as the start of a path. The runtime folder made here is the one sessionFor names in
    // its report.
    static const std::string base = onMachine("mkdir -p \"$XDG_CACHE_HOME/runtime\" && printf '%s' \"$XDG_CACHE_HOME\"");
    return base;
}

// The bench runs as root, so what it writes belongs to root until this hands it to the account
// that ssh signs in as. Call it after the last file is created: it changes only what exists by
// then. It takes a single file as well as a folder.
void giveToMachineAccount(const std::filesystem::path& folder) {
    std::system(("chown -R " + std::string(testing::TestMachine::user) + " '" + folder.string() + "'").c_str());
}

// Words of a made-up language, so that text compresses about as well as real prose and code.
class Prose {
public:
    explicit Prose(std::uint32_t seed) : random_(seed) {
        static const char* syllables[] = {"ka", "ro", "mi", "te", "su", "lan", "der", "po", "vi", "nes", "tor", "al",
                                          "ex", "qu", "ing", "str", "con", "fig", "ure", "ment", "pa", "th", "io", "re"};
        for (int i = 0; i < 1500; ++i) {
            std::string word;
            const int length = 1 + static_cast<int>(random_() % 4);
            for (int j = 0; j < length; ++j) word += syllables[random_() % std::size(syllables)];
            words_.push_back(word);
        }
    }
    std::string words(std::size_t count) {
        std::string text;
        // Zipf-like: a few words are common, most are rare.
        std::uniform_real_distribution<double> unit(0, 1);
        for (std::size_t i = 0; i < count; ++i) {
            if (i) text += (random_() % 12 == 0) ? ". " : " ";
            // Cubing a number between 0 and 1 pulls it towards 0, so low indexes come up far more
            // often. With 1500 words, a draw of 0.5 gives 0.125 * 1500 = 187, so half of all draws
            // land in the first 187 or so words. The clamp on the next line covers a draw that
            // rounds up to 1, which would index one past the end.
            const auto index = static_cast<std::size_t>(std::pow(unit(random_), 3) * static_cast<double>(words_.size()));
            text += words_[std::min(index, words_.size() - 1)];
        }
        return text;
    }
    std::string hex(std::size_t length) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += "0123456789abcdef"[random_() % 16];
        return text;
    }
    // Hands out the generator itself, not a copy: draws made by callers advance the same sequence
    // that words and hex use.
    std::mt19937& random() { return random_; }

private:
    std::mt19937 random_;
    std::vector<std::string> words_;
};

// A prompt's content is a plain string, while transcriptLine gives tool results, which also have
// the type "user", a list of blocks. The result has no line end; callers add it. The append
// benchmarks look for the text in the raw bytes, so text passed there must hold nothing that JSON
// would escape.
std::string promptLine(const std::string& folder, const std::string& session, const std::string& text) {
    return json::compactText(Json{{"type", "user"},
                                  {"cwd", folder},
                                  {"sessionId", session},
                                  {"message", {{"role", "user"}, {"content", text}}},
                                  {"timestamp", "2025-03-01T10:00:00Z"}});
}

// One line as an agent writes it: mostly assistant text, tool calls and their (long) results.
std::string transcriptLine(Prose& prose, const std::string& folder, const std::string& session) {
    // Out of ten values, 0 makes a prompt, 1 to 4 an assistant text and 5 to 9 a tool result:
    // about 10, 40 and 50 percent of the lines. Tool results have 5 to 124 lines of 3 to 14 words,
    // so they make up most of the bytes.
    const std::uint32_t kind = prose.random()() % 10;
    Json line{{"uuid", prose.hex(8) + "-" + prose.hex(4) + "-" + prose.hex(4) + "-" + prose.hex(12)},
              {"parentUuid", prose.hex(8) + "-" + prose.hex(4) + "-" + prose.hex(4) + "-" + prose.hex(12)},
              {"cwd", folder},
              {"sessionId", session},
              {"timestamp", "2025-03-01T10:" + std::to_string(10 + prose.random()() % 50) + ":00.123Z"}};
    if (kind == 0) return promptLine(folder, session, prose.words(5 + prose.random()() % 60));
    if (kind < 5) {
        line["type"] = "assistant";
        line["message"] = {{"role", "assistant"},
                           {"model", "model-4"},
                           {"content", Json::array({{{"type", "text"}, {"text", prose.words(20 + prose.random()() % 200)}}})},
                           {"usage", {{"input_tokens", prose.random()() % 90000}, {"output_tokens", prose.random()() % 4000}}}};
    } else {
        std::string output;
        const std::size_t lines = 5 + prose.random()() % 120;
        for (std::size_t i = 0; i < lines; ++i) output += "    " + prose.words(3 + prose.random()() % 12) + ";\n";
        line["type"] = "user";
        line["message"] = {{"role", "user"},
                           {"content", Json::array({{{"type", "tool_result"}, {"tool_use_id", "toolu_" + prose.hex(24)},
                                                     {"content", output}}})}};
    }
    return json::compactText(line);
}

// Where the generated transcripts lie and what they add up to. The paths in files serve both as
// the machine's names for the files, which the mirror is asked about, and as local paths whose
// sizes are checked. The byte total and the file count include readFile.
struct Tree {
    std::string home;
    std::string projects;
    std::vector<std::string> files;
    std::int64_t bytes = 0;
    // A file of readFileBytes, the newest of the tree.
    std::string readFile;
};

// A file of at least `size` bytes of whole transcript lines.
std::int64_t writeTranscript(const std::filesystem::path& file, std::int64_t size, Prose& prose, const std::string& folder) {
    // The parent folder must exist already. The session's identifier is the file name without its
    // extension. Lines are never cut, so the file ends up to one line longer than asked, and the
    // returned count is what was really written; callers add that, not the size they asked for.
    std::ofstream out(file, std::ios::binary);
    const std::string session = file.stem().string();
    std::int64_t written = 0;
    while (written < size) {
        const std::string line = transcriptLine(prose, folder, session) + "\n";
        out << line;
        written += static_cast<std::int64_t>(line.size());
    }
    return written;
}

// 200 MB of transcripts in 24 project folders on the machine's side: file sizes spread evenly
// over the logarithm between 2 KB and 8 MB, as a person's transcripts are (many small, a few
// large).
const Tree& theTree() {
    static const Tree tree = [] {
        Tree tree;
        tree.home = machineBase() + "/tree";
        tree.projects = tree.home + "/.claude/projects";
        Prose prose(44);
        // Drawing the logarithm evenly and taking its exponential later makes each doubling of
        // size equally likely. Half of the files fall below the geometric mean, the square root of
        // 2,000 * 8,000,000, which is about 126 KB, though the range reaches 8 MB.
        std::uniform_real_distribution<double> logSize(std::log(2'000.0), std::log(8'000'000.0));
        int index = 0;
        while (tree.bytes < treeBytes) {
            const std::string folder = "/home/dev/project" + std::to_string(index % 24);
            std::string folderName = folder;
            // Turns /home/dev/project0 into -home-dev-project0, the way Claude Code names a
            // project's folder. The file for the read benchmark is put in a folder of exactly that
            // name further down, which the first pass of this loop has created.
            std::replace(folderName.begin(), folderName.end(), '/', '-');
            const std::filesystem::path dir = std::filesystem::path(tree.projects) / folderName;
            std::filesystem::create_directories(dir);
            const std::filesystem::path file = dir / (prose.hex(8) + "-" + prose.hex(4) + "-" + prose.hex(12) + ".jsonl");
            const auto size = static_cast<std::int64_t>(std::exp(logSize(prose.random())));
            // The last file is cut to what is still missing plus one byte, so that the loop ends
            // just past the target. With 5,000 bytes to go, a draw of 3 MB becomes 5,001, and the
            // file, being at least that long, takes the total over 200 MB.
            tree.bytes += writeTranscript(file, std::min(size, treeBytes - tree.bytes + 1), prose, folder);
            tree.files.push_back(file.string());
            ++index;
        }
        const std::filesystem::path read = std::filesystem::path(tree.projects) / "-home-dev-project0" / "read-me.jsonl";
        tree.bytes += writeTranscript(read, readFileBytes, prose, "/home/dev/project0");
        tree.files.push_back(read.string());
        tree.readFile = read.string();
        // Comes after the last write, so that every folder and file of the tree is handed over at
        // once.
        giveToMachineAccount(tree.home);
        return tree;
    }();
    return tree;
}

// Builds by hand what connecting would report: a Linux machine with GNU tools and the runtime
// folder made by machineBase. Asking for that folder also brings the master up. Only the home and
// the layout of its .claude folder differ between the benchmarks.
MirrorSession sessionFor(const std::string& home, std::vector<StoragePattern> layout) {
    MirrorSession session;
    session.remote = theRunner();
    session.report.system.kind = RemoteConnectReport::System::Kind::linux;
    session.report.userland = RemoteConnectReport::Userland::gnu;
    session.report.stat = RemoteConnectReport::StatDialect::gnu;
    session.report.runtimeFolder = machineBase() + "/runtime";
    session.roots = {{ProviderID::claude, home + "/.claude", std::move(layout)}};
    return session;
}

std::vector<StoragePattern> transcriptLayout() { return {{"projects", 2, "*.jsonl", StoragePattern::Kind::appendOnly}}; }

// A mirror of its own, in a folder of its own, connected to the machine's tree.
struct MirrorRun {
    // Declared before the mirror because the mirror's initialiser uses it, and therefore removed
    // after the mirror is released. The destructor disconnects first, so the folder goes only
    // after both steps.
    testing::TempDir dir{"mirror-bench"};
    std::shared_ptr<Mirror> mirror = Mirror::make(*MachineID::fromRawValue("bench"), dir / "machines/bench",
                                                  Mirror::Tuning::standard(), std::make_shared<SystemContinuousClock>());
    explicit MirrorRun(const Tree& tree) { mirror->connected(sessionFor(tree.home, transcriptLayout())); }
    ~MirrorRun() { mirror->disconnected(); }
    // Asks for the file count as well as the flag, so that a first sync that covered fewer files
    // than the tree holds does not count as done.
    bool isFirstCopyDone(const Tree& tree) const {
        const MirrorProgress progress = mirror->state().progress();
        return progress.isFirstSyncDone && progress.filesDone == static_cast<std::int64_t>(tree.files.size());
    }
    std::filesystem::path copyOf(const std::string& path) const { return dir / "machines/bench/mirror" / MirrorPath::copyName(path); }
};

// The condition is tried before the clock, so one that already holds returns without sleeping. A
// success is noticed up to one poll interval late, which is part of the times measured with it: 5
// ms by default, 2 ms for the appended prompts.
void waitFor(const std::function<bool()>& condition, Duration timeout, const char* what, Duration poll = 5ms) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline) throw std::runtime_error(what);
        std::this_thread::sleep_for(poll);
    }
}

// rsync and the mirror take turns, each copying the whole tree afresh, so that both see the same
// load; the figure is the ratio of their rates.
void BM_FirstCopyBesideRsync(benchmark::State& state) {
    const Tree& tree = theTree();
    const SSHTransport transport = theMachine().transport();
    // Makes rsync's ssh ride the open master instead of connecting anew, so that neither side pays
    // for a handshake. The master is already up at this point, because building the tree ran a
    // command over it.
    const std::string shell = transport.executable.string() + " -o ControlMaster=no -o ControlPath=" + transport.controlPath();
    double rsyncSeconds = 0, mirrorSeconds = 0;
    for (auto _ : state) {
        {
            testing::TempDir into{"rsync-bench"};
            const auto started = Clock::now();
            const CommandResult result = runLocal("/usr/bin/rsync",
                                                  {"-az", "-e", shell, transport.destination + ":" + tree.projects + "/",
                                                   (into / "copy").string() + "/"},
                                                  600s);
            // The clock is read before the temporary folder is removed, so deleting 200 MB is not
            // charged to rsync. The mirror's time below likewise leaves out the size checks and
            // its clean-up. The benchmark's own time does include all of this, so the figures to
            // read are the counters.
            rsyncSeconds += secondsSince(started);
            if (result.exitStatus != 0) throw std::runtime_error("rsync failed: " + stringOf(result.output));
        }
        {
            const auto started = Clock::now();
            MirrorRun run(tree);
            waitFor([&] { return run.isFirstCopyDone(tree); }, 600s, "the first copy did not finish");
            mirrorSeconds += secondsSince(started);
            for (const std::string& file : tree.files) {
                if (std::filesystem::file_size(run.copyOf(file)) != std::filesystem::file_size(file)) {
                    throw std::runtime_error("a copy differs from its file: " + file);
                }
            }
        }
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["rsync_s"] = rsyncSeconds / iterations;
    state.counters["mirror_s"] = mirrorSeconds / iterations;
    state.counters["rsync_MBps"] = static_cast<double>(tree.bytes) * iterations / rsyncSeconds / 1e6;
    state.counters["mirror_MBps"] = static_cast<double>(tree.bytes) * iterations / mirrorSeconds / 1e6;
    // The mirror's rate as a share of rsync's.
    state.counters["ratio"] = rsyncSeconds / mirrorSeconds;
    state.counters["files"] = static_cast<double>(tree.files.size());
}

Bytes barePread(const std::filesystem::path& file) {
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw std::runtime_error("open failed");
    struct stat status {};
    ::fstat(descriptor, &status);
    Bytes bytes(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    // One pread may return fewer bytes than asked for, so each turn continues at the offset
    // reached so far.
    while (done < bytes.size()) {
        const ssize_t got = ::pread(descriptor, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    ::close(descriptor);
    return bytes;
}

// As the indexer reads a transcript from its start: its metadata, then ranges of its chunk size.
Bytes indexerRead(const FileSystemReading& files, const std::filesystem::path& path) {
    // A file of 10,000,000 bytes is read as two ranges of 4,194,304 and one of 1,611,392; the 1 MB
    // file of this benchmark fits in one. The first range is moved into the result, not copied, so
    // a single-range read bears no extra copy. An empty range ends the loop early, and the caller
    // notices it by the size.
    constexpr std::int64_t chunk = 4 * 1024 * 1024;
    const std::optional<FileMetadata> metadata = files.metadata(path);
    if (!metadata) throw std::runtime_error("no metadata");
    Bytes bytes;
    while (bytes.size() < metadata->size) {
        Bytes part = files.read(path, bytes.size(), std::min<std::int64_t>(chunk, static_cast<std::int64_t>(metadata->size - bytes.size())));
        if (part.empty()) break;
        if (bytes.empty()) {
            bytes = std::move(part);
        } else {
            bytes.insert(bytes.end(), part.begin(), part.end());
        }
    }
    return bytes;
}

// Reads the 1 MB copy while the rest of the first copy goes on: the mirror's file system and the
// bare read take turns, each timed on its own; once the copy is done another first copy starts.
void BM_ReadDuringFirstCopy(benchmark::State& state) {
    const Tree& tree = theTree();
    const auto expected = static_cast<std::size_t>(std::filesystem::file_size(tree.readFile));
    std::unique_ptr<MirrorRun> run;
    const auto fresh = [&] {
        // Ends the previous mirror before the next one is made. Otherwise the assignment would
        // build and connect the new mirror while the old one was still running. It then waits
        // until the mirror's state shows the whole file as copied, so the reads never meet a
        // partial copy.
        run.reset();
        run = std::make_unique<MirrorRun>(tree);
        waitFor(
            [&] {
                const MirrorState mirrored = run->mirror->state();
                const auto found = mirrored.files.find(tree.readFile);
                return found != mirrored.files.end() && found->second.copy &&
                       found->second.copy->bytes == static_cast<std::int64_t>(expected);
            },
            600s, "the 1 MB file was not copied");
    };
    fresh();
    double mirrorSeconds = 0, bareSeconds = 0, wholeSeconds = 0;
    std::int64_t reads = 0;
    for (auto _ : state) {
        const auto started = Clock::now();
        const Bytes mirrored = indexerRead(*run->mirror->fileSystem(), tree.readFile);
        const auto between = Clock::now();
        const Bytes bare = barePread(run->copyOf(tree.readFile));
        const auto ended = Clock::now();
        // A whole-file read through the mirror too (what small files and settings get).
        const Bytes whole = run->mirror->fileSystem()->read(tree.readFile);
        const auto wholeEnded = Clock::now();
        benchmark::DoNotOptimize(whole.data());
        benchmark::DoNotOptimize(mirrored.data());
        benchmark::DoNotOptimize(bare.data());
        if (mirrored.size() != expected || bare.size() != expected) throw std::runtime_error("short read");
        state.PauseTiming();
        // Asked after the three reads: if the first copy is still unfinished now, it was
        // unfinished during all of them, and the sample counts. Otherwise the sample is dropped
        // and a new first copy is started while the benchmark's clock is paused. Hence
        // reads_during_copy can be lower than the number of iterations.
        if (!run->isFirstCopyDone(tree)) {
            mirrorSeconds += std::chrono::duration<double>(between - started).count();
            bareSeconds += std::chrono::duration<double>(ended - between).count();
            wholeSeconds += std::chrono::duration<double>(wholeEnded - ended).count();
            ++reads;
        } else {
            fresh();
        }
        state.ResumeTiming();
    }
    run.reset();
    state.counters["mirror_us"] = reads ? mirrorSeconds / static_cast<double>(reads) * 1e6 : 0;
    state.counters["bare_us"] = reads ? bareSeconds / static_cast<double>(reads) * 1e6 : 0;
    state.counters["whole_us"] = reads ? wholeSeconds / static_cast<double>(reads) * 1e6 : 0;
    // Time over time, so here a value above 1 means the mirror's read is slower than the bare one,
    // the other way round from the first copy's ratio.
    state.counters["ratio"] = bareSeconds > 0 ? mirrorSeconds / bareSeconds : 0;
    state.counters["reads_during_copy"] = static_cast<double>(reads);
}

// A session of its own, indexed by the real Claude Code provider through the mirror's ports,
// the mirror at the fast tick.
struct IndexedMachine {
    std::string home = machineBase() + "/indexed";
    std::string project = home + "/project";
    std::string transcript;
    testing::TempDir dir{"mirror-index-bench"};
    MachineID id = MachineID::fromIdentity("linux:mirror-bench");
    std::shared_ptr<Mirror> mirror;
    std::shared_ptr<SQLiteSessionStore> store;
    std::shared_ptr<Indexer> indexer;

    IndexedMachine() {
        std::string folderName = project;
        std::replace(folderName.begin(), folderName.end(), '/', '-');
        const std::filesystem::path folder = home + "/.claude/projects/" + folderName;
        std::filesystem::create_directories(folder);
        transcript = (folder / "live.jsonl").string();
        // Opening without append empties the file, so each repetition starts again from a single
        // prompt even though the home folder is the same throughout the run.
        std::ofstream(transcript, std::ios::binary) << promptLine(project, "live", "the first prompt") << "\n";
        // The record a running agent keeps of its session: the watch channel lists that
        // session's transcript at every tick, not only at its full listings.
        std::filesystem::create_directories(home + "/.claude/sessions");
        std::ofstream(home + "/.claude/sessions/4242.json")
            << json::compactText(Json{{"pid", 4242}, {"sessionId", "live"}, {"cwd", project}, {"startedAt", 1740823200000}});
        giveToMachineAccount(home);

        const auto clock = std::make_shared<SystemContinuousClock>();
        mirror = Mirror::make(id, dir / "machines" / id.rawValue(), Mirror::Tuning::standard(), clock);
        // The provider sees the machine only through these ports: files, watching and processes
        // all come from the mirror. The link's function holds its own shared reference to the
        // mirror, so it stays valid for as long as the ports are kept.
        const ProviderRegistry::MachinePorts ports{mirror->fileSystem(), mirror->watcher(), mirror->processInspector(),
                                                  ProviderRegistry::MachineLink{[m = mirror] { m->refreshNow(); }, theRunner()}};
        MachineProviderSetup setup{id, ProviderID::claude, {{"HOME", home}}, home, std::nullopt, theRunner(),
                                   std::make_shared<SystemWallClock>(), std::nullopt, ports};
        const auto provider = MachineProviders::make(setup);
        if (!provider) throw std::runtime_error("no provider");
        // The registry starts with no providers of this computer, so the indexer has only the
        // machine's sessions to work on. The machine's provider is added once the indexer has
        // started and settled.
        const auto registry = std::make_shared<ProviderRegistry>(
            std::vector<std::shared_ptr<const SessionProvider>>{},
            ProviderRegistry::MachinePorts{std::make_shared<SystemFileSystem>(), std::make_shared<SystemFileWatcher>(50ms),
                                           std::make_shared<SystemProcessInspector>()});
        store = std::make_shared<SQLiteSessionStore>(KestrowDatabase::open(dir / "kestrow.sqlite"), std::make_shared<SystemWallClock>());
        const auto resolver = std::make_shared<ProjectResolver>(std::make_shared<SystemCommandRunner>(500ms),
                                                                std::make_shared<SystemFileSystem>(), GitCommands(std::nullopt, {}, {}));
        indexer = Indexer::make(store, registry, resolver, nullptr, clock);
        indexer->start();
        indexer->settle();
        registry->add(ProviderInstance{id, ProviderID::claude}, std::make_shared<MachineScopedProvider>(id, provider), ports);
        mirror->setHostsSessions(true);
        mirror->connected(sessionFor(home, provider->storageLayout()));
        waitFor([&] { return newestPrompt() == "the first prompt"; }, 120s, "the session was never listed", 20ms);
        // Measuring starts only when the mirror has reached its fast tick; earlier appends would
        // be timed at another interval.
        waitFor([&] { return mirror->channelInterval() == Mirror::Tuning::standard().fastTick; }, 60s, "no fast tick", 20ms);
    }
    ~IndexedMachine() {
        // The indexer reads through the mirror and writes to the store, so it is stopped and
        // settled before the mirror is disconnected. The temporary folder with the database and
        // the copies was declared ahead of them and is removed after their members are released.
        indexer->stopAndSettle();
        mirror->disconnected();
    }
    // Gives nothing both when the session is not listed yet and when it is listed without a
    // prompt. Either compares unequal to the expected text, so the waits simply go on.
    std::optional<std::string> newestPrompt() const {
        for (const SessionSummary& summary : store->sessions(SessionFilter{})) {
            if (summary.key.identifier() == "live") {
                if (!summary.lastQuery) return std::nullopt;
                return summary.lastQuery->str();
            }
        }
        return std::nullopt;
    }
    std::string copied() const { return stringOf(mirror->fileSystem()->read(transcript)); }
};

void append(const std::string& file, const std::string& line) {
    // The temporary stream is closed at the end of the statement, so the whole line is in the file
    // on return. The file exists already and keeps its owner.
    std::ofstream(file, std::ios::binary | std::ios::app) << line << "\n" << std::flush;
}

void BM_AppendedPromptListed(benchmark::State& state) {
    IndexedMachine machine;
    std::mt19937 random(44);
    double mirroredSeconds = 0, slowestListed = 0, slowestMirrored = 0;
    int number = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // At no fixed phase of the tick.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 2000));
        // The rising number makes each text new to the transcript, so finding it proves that this
        // append has arrived and not an earlier one.
        const std::string text = "appended prompt " + std::to_string(++number);
        const std::string line = promptLine(machine.project, "live", text);
        state.ResumeTiming();
        const auto started = Clock::now();
        append(machine.transcript, line);
        waitFor([&] { return machine.copied().find(text) != std::string::npos; }, 60s, "never mirrored", 2ms);
        const double mirrored = secondsSince(started);
        waitFor([&] { return machine.newestPrompt() == text; }, 60s, "never listed", 2ms);
        // Counted from the append, like the mirrored time, so it contains it: the difference
        // between the two is what indexing and listing add.
        const double listed = secondsSince(started);
        mirroredSeconds += mirrored;
        slowestMirrored = std::max(slowestMirrored, mirrored);
        slowestListed = std::max(slowestListed, listed);
    }
    state.counters["mirrored_s"] = benchmark::Counter(mirroredSeconds, benchmark::Counter::kAvgIterations);
    state.counters["slowest_mirrored_s"] = slowestMirrored;
    state.counters["slowest_listed_s"] = slowestListed;
}

// The bare counterpart: the new bytes fetched by one run over the master right after the append.
void BM_BareAppendFetch(benchmark::State& state) {
    const std::string file = machineBase() + "/bare-append.jsonl";
    std::ofstream(file, std::ios::binary) << promptLine("/p", "bare", "first") << "\n";
    giveToMachineAccount(file);
    int number = 0;
    for (auto _ : state) {
        // The size has to be taken before the append. tail -c +N counts bytes from 1, so for a
        // file of 150 bytes +151 prints exactly what was added after them.
        const std::int64_t from = static_cast<std::int64_t>(std::filesystem::file_size(file));
        const std::string text = "appended prompt " + std::to_string(++number);
        append(file, promptLine("/p", "bare", text));
        const std::string fetched = onMachine("tail -c +" + std::to_string(from + 1) + " '" + file + "'");
        if (fetched.find(text) == std::string::npos) throw std::runtime_error("the bare fetch missed the line");
    }
}

}  // namespace

// Real time is used because the work is done by other processes and threads, whose processor time
// the benchmark's thread does not show. The iteration counts are fixed, so the costly loops are
// not repeated to fill a minimum time: here 5 iterations twice, which is ten full copies by each
// side. The tree and the master are shared by all repetitions.
BENCHMARK(BM_FirstCopyBesideRsync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(2);
BENCHMARK(BM_ReadDuringFirstCopy)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200)->Repetitions(3);
BENCHMARK(BM_BareAppendFetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(3);
BENCHMARK(BM_AppendedPromptListed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(3);
