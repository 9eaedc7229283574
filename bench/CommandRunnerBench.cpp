// The cost of one run of /bin/true through SystemCommandRunner, beside the bare posix_spawn and
// waitpid that any runner pays, in the same process.

#include "KestrowCore/System/SystemCommandRunner.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Both benchmarks are held to the same count, so the two averages rest on equally many spawns.
constexpr int runs = 1000;

void bareSpawnAndWait(benchmark::State& state) {
    // A writable array, because argv takes char* and a string literal would not convert to it.
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        int status = 0;
        // Reaps the child inside the timed loop; without it each run would leave a zombie behind.
        waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(status);
    }
}

void systemCommandRunner(benchmark::State& state) {
    // Built ahead of the loop, so only run() is timed.
    kestrow::SystemCommandRunner runner(kestrow::seconds(0.5));
    kestrow::Command command;
    command.executable = "/bin/true";
    command.timeout = std::chrono::seconds(5);
    command.outputLimit = 16 * 1024 * 1024;
    // Matches the bare case, which hands environ to its child.
    command.inheritsEnvironment = true;
    for (auto _ : state) {
        kestrow::CommandResult result = runner.run(command);
        benchmark::DoNotOptimize(result.exitStatus);
    }
}

}  // namespace

// Real time, since the process's own processor time would leave out the wait for the child.
BENCHMARK(bareSpawnAndWait)->Iterations(runs)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(systemCommandRunner)->Iterations(runs)->Unit(benchmark::kMicrosecond)->UseRealTime();
