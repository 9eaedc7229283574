// The git service's first answer for a 10,000-file repository beside a bare git status in the
// same run, the project file listing beside a bare git ls-files, and Open File matching over
// 100,000 paths for a typed query.

#include "KestrowCore/Git/FileMatch.h"
#include "KestrowCore/Git/GitService.h"
#include "KestrowCore/Git/ProjectFileLister.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemFileWatcher.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace kestrow;

// Both the bare commands and the GitCommands objects take this, so each comparison runs under the
// same variables. HOME points nowhere and system configuration is switched off, which keeps the
// machine's git settings out of the figures.
const Command::Environment gitEnvironment{{"PATH", "/usr/bin:/bin"}, {"HOME", "/nonexistent"}, {"GIT_CONFIG_NOSYSTEM", "1"}};

// One runner, made on the first call, serves the bare commands, the service and the lister alike,
// so a difference between them does not come from how the processes are started.
std::shared_ptr<SystemCommandRunner> runner() {
    static auto shared = std::make_shared<SystemCommandRunner>(seconds(0.5));
    return shared;
}

CommandResult git(const fs::path& folder, std::vector<std::string> arguments) {
    Command command;
    command.executable = "/usr/bin/git";
    // The commit needs an identity, and no configuration file supplies one here. Git takes these
    // options only before the subcommand, so the caller's words are appended after them; a caller
    // may still begin with further global options.
    command.arguments = {"-C", folder.string(), "-c", "user.name=Bench", "-c", "user.email=bench@example.com"};
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    command.environment = gitEnvironment;
    command.timeout = std::chrono::seconds(120);
    // Ample for the listing: at most 20 bytes a path, NUL included, makes about 200 kB for 10,000
    // files.
    command.outputLimit = 16 * 1024 * 1024;
    return runner()->run(command);
}

// 10,000 tracked files in 100 folders, a few of them changed and a few untracked; made once.
const fs::path& repository() {
    // Every benchmark calls this before its timed loop, so the first one to run pays for the setup
    // outside its measured time.
    static const fs::path folder = [] {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kestrow-git-bench-XXXXXX";
        fs::path root = mkdtemp(pattern);
        git(root, {"init", "-q"});
        for (int directory = 0; directory < 100; ++directory) {
            fs::path sub = root / ("module" + std::to_string(directory));
            fs::create_directories(sub);
            for (int file = 0; file < 100; ++file) {
                std::ofstream(sub / ("source" + std::to_string(file) + ".c")) << "int f" << file << ";\n";
            }
        }
        git(root, {"add", "."});
        git(root, {"commit", "-qm", "bench"});
        // Opening for output truncates the file. This has to follow the commit: source0.c to
        // source4.c then count as modified, and the new files below, never added, as untracked.
        for (int file = 0; file < 5; ++file) std::ofstream(root / "module0" / ("source" + std::to_string(file) + ".c")) << "changed\n";
        for (int file = 0; file < 5; ++file) std::ofstream(root / ("new" + std::to_string(file) + ".txt")) << "new\n";
        git(root, {"status", "-q"});  // a fresh index, as a repository in use has
        return root;
    }();
    return folder;
}

void bareGitStatus(benchmark::State& state) {
    const fs::path& root = repository();
    for (auto _ : state) {
        CommandResult result = git(root, {"status", "--porcelain=v2"});
        benchmark::DoNotOptimize(result.exitStatus);
    }
}

// The service's own status command run bare: its arguments keep status to one thread
// ("core.preloadIndex=false"), which is most of the distance to the plain command above.
void bareServiceStatusCommand(benchmark::State& state) {
    const fs::path& root = repository();
    for (auto _ : state) {
        // Without optional locks, status does not write a refreshed index back, so the runs leave
        // the repository's index as it was.
        CommandResult result = git(root, {"--no-optional-locks", "-c", "core.fsmonitor=false", "-c",
                                          "core.preloadIndex=false", "status", "--porcelain=v2", "--branch",
                                          "--no-renames", "-z"});
        benchmark::DoNotOptimize(result.exitStatus);
    }
}

void serviceFirstStatusAnswer(benchmark::State& state) {
    const fs::path& root = repository();
    auto clock = std::make_shared<SystemContinuousClock>();
    for (auto _ : state) {
        // A new service and watcher for each iteration, so nothing held by an earlier service
        // object can supply the answer. Building them is part of the measured time.
        auto service = std::make_shared<GitService>(runner(), std::make_shared<SystemFileWatcher>(seconds(0.3), clock),
                                                    GitCommands(fs::path("/usr/bin/git"), {}, gitEnvironment),
                                                    GitServiceTiming::standard(), "/nonexistent-home", clock);
        Stream<GitObservation> observations = service->observe(root);
        // Observations without a status, or whose changes are not yet counted, are passed over;
        // the loop also ends when the stream does.
        while (std::optional<GitObservation> observation = observations.next()) {
            if (observation->status && observation->status->changes.kind == ChangeState::Kind::counted) break;
        }
        // Whatever teardown follows from dropping this reference stays out of the measured time.
        state.PauseTiming();
        service.reset();
        state.ResumeTiming();
    }
}

void bareGitLsFiles(benchmark::State& state) {
    const fs::path& root = repository();
    for (auto _ : state) {
        // Tracked files plus untracked ones that are not ignored: 10,000 + 5 = 10,005 paths.
        CommandResult result = git(root, {"ls-files", "-z", "--cached", "--others", "--exclude-standard"});
        benchmark::DoNotOptimize(result.output.size());
    }
}

void projectFileListing(benchmark::State& state) {
    const fs::path& root = repository();
    // Built once outside the loop, unlike the service above, so only the listing call is timed.
    const ProjectFileLister lister(runner(), GitCommands(fs::path("/usr/bin/git"), {}, gitEnvironment), "/nonexistent-home");
    for (auto _ : state) {
        ProjectFileListing listing = lister.files(root, false);
        benchmark::DoNotOptimize(listing.paths.size());
    }
}

void openFileMatching(benchmark::State& state) {
    static const std::vector<FileMatch::Candidate> candidates = [] {
        std::vector<FileMatch::Candidate> list;
        const char* folders[] = {"src", "KestrowCore/Git", "tests/support", "docs/guide", "third_party/lib"};
        for (int index = 0; index < 100000; ++index) {
            // Index 1201 gives "KestrowCore/Git/module12/FileName1201.h": 1201 % 5 is 1, 1201 /
            // 100 is 12, and 1201 % 3 is not 0. Ignoring case, that path holds the letters of the
            // query below in order.
            list.emplace_back(std::string(folders[index % 5]) + "/module" + std::to_string(index / 100) + "/FileName" +
                              std::to_string(index) + (index % 3 == 0 ? ".cpp" : ".h"));
        }
        return list;
    }();
    for (auto _ : state) {
        auto results = FileMatch::rank("gitmod12fn", candidates, 50);
        benchmark::DoNotOptimize(results.size());
    }
}

}  // namespace

// Wall time is what counts here, because git works in a child process whose processor time the
// benchmark's own figure leaves out. The fixed count stops the library from choosing one itself.
BENCHMARK(bareGitStatus)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bareServiceStatusCommand)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(serviceFirstStatusAnswer)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bareGitLsFiles)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(projectFileListing)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(openFileMatching)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();
