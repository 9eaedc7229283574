// One round of the runner's 2 s live survey with N sessions held in the private tmux server (fake
// Claude Code agents registered as the real one registers): its wall time, the main thread's CPU
// time in it (the event loop's share of the round), and the longest the event loop went without
// turning (the largest gap between the turns of a zero-interval timer, in wall and in CPU time,
// measured in rounds of their own so that the timer's cost stays out of the CPU figure); beside a
// bare `tmux list-panes -a` with the /proc reads of every pane's process. And 200 sessions idle
// with their terminal views: the threads each costs and the event loop's longest gap.

#include "KestrowBase/Json.h"
#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowCore/Launching/LaunchHosting.h"
#include "KestrowCore/Launching/SessionLauncher.h"
#include "KestrowCore/Store/KestrowDatabase.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowProviders/ClaudeCode/ClaudeCodeProvider.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/Runner/SessionRunnerTunables.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"

#include "bench/HostingSetting.h"
#include "tests/support/ManualAwaitableClock.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <time.h>

namespace {

using namespace kestrow;
using namespace std::chrono_literals;

// The runner over a real process manager, private tmux server, store and launcher.
struct SurveySetting {
    bench::Setting hosting;
    std::filesystem::path home = hosting.root();
    std::filesystem::path claudeRoot = home / "claude";
    std::filesystem::path project = home / "project";
    std::shared_ptr<SystemProcessInspector> inspector = std::make_shared<SystemProcessInspector>();
    std::shared_ptr<SQLiteSessionStore> store;
    std::shared_ptr<SessionLauncher> launcher;
    ManualAwaitableClock clock;
    // The sessions' terminal views, when asked for: each waits for its program's output.
    std::unique_ptr<TerminalViewRegistry> views;
    std::shared_ptr<SessionRunner> runner;

    explicit SurveySetting(bool withViews = false) {
        if (withViews) views = std::make_unique<TerminalViewRegistry>(nullptr, clock);
        std::filesystem::create_directories(claudeRoot);
        std::filesystem::create_directories(project);
        store = std::make_shared<SQLiteSessionStore>(KestrowDatabase::open(home / "kestrow.sqlite"),
                                                     std::make_shared<SystemWallClock>());
        auto files = std::make_shared<SystemFileSystem>();
        auto commands = std::make_shared<SystemCommandRunner>(500ms);
        auto watcher = std::make_shared<SystemFileWatcher>(50ms);
        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        ProviderContext context({{"HOME", home.string()}, {"CLAUDE_CONFIG_DIR", claudeRoot.string()}, {"PATH", path}},
                                asFolderPath(home), std::filesystem::path(KESTROW_FIXTURES_DIR) / "launching" / "fake-claude.sh",
                                files, watcher, commands, inspector, std::make_shared<SystemWallClock>(),
                                ProcessDomain::thisComputer());
        auto registry = std::make_shared<ProviderRegistry>(
            std::vector<std::shared_ptr<const SessionProvider>>{std::make_shared<ClaudeCodeProvider>(context)},
            ProviderRegistry::MachinePorts{files, watcher, inspector, std::nullopt});
        const std::shared_ptr<ProcessManager>& processes = hosting.sharedManager();
        launcher = SessionLauncher::make(registry, std::make_shared<ProcessManagerHosting>(processes), nullptr, store,
                                         LaunchSettings{}, std::make_shared<SystemWallClock>(), inspector, commands, files);
        runner = std::make_shared<SessionRunner>(SessionRunner::Collaborators{
            launcher, processes, views.get(), std::nullopt, inspector, &clock, std::make_shared<SystemWallClock>()});
    }
};

// The CPU time the calling thread has used, in milliseconds.
double threadCpuMs() {
    timespec spent{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
    return static_cast<double>(spent.tv_sec) * 1e3 + static_cast<double>(spent.tv_nsec) / 1e6;
}

// The longest gaps between two turns of the event loop while `work` runs on it, in wall time and
// in the main thread's CPU time (the wall gap also holds the time a loaded machine left the
// thread waiting for a core): a zero-interval timer fires once every turn.
struct Stall {
    double wallMs = 0;
    double cpuMs = 0;
};
template <class Work>
Stall longestStall(Work work) {
    QElapsedTimer since;
    since.start();
    double cpuSince = threadCpuMs();
    Stall longest;
    const auto turn = [&] {
        const double cpu = threadCpuMs();
        longest.wallMs = std::max(longest.wallMs, static_cast<double>(since.nsecsElapsed()) / 1e6);
        longest.cpuMs = std::max(longest.cpuMs, cpu - cpuSince);
        since.restart();
        cpuSince = cpu;
    };
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, turn);
    tick.start(0);
    work();
    tick.stop();
    turn();
    return longest;
}

constexpr int stallRounds = 5;

void surveyPass(benchmark::State& state) {
    SurveySetting setting;
    const auto sessions = static_cast<int>(state.range(0));
    for (int i = 0; i < sessions; ++i) {
        if (!QCoro::waitFor(setting.runner->start(setting.project, {std::nullopt, ProviderID::claude}, {}))) {
            state.SkipWithError("a session did not start");
            return;
        }
    }
    // The first round reads every register entry and transcript for the first time.
    QCoro::waitFor(setting.runner->refreshSurvey());
    double mainThread = 0;
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        const double before = threadCpuMs();
        QCoro::waitFor(setting.runner->refreshSurvey());
        mainThread += threadCpuMs() - before;
        state.SetIterationTime(static_cast<double>(wall.nsecsElapsed()) / 1e9);
    }
    Stall stall;
    for (int round = 0; round < stallRounds; ++round) {
        const Stall seen = longestStall([&] { QCoro::waitFor(setting.runner->refreshSurvey()); });
        stall.wallMs = std::max(stall.wallMs, seen.wallMs);
        stall.cpuMs = std::max(stall.cpuMs, seen.cpuMs);
    }
    std::size_t writing = 0;
    for (const auto& record : setting.runner->liveSessions()) writing += record.writing.empty() ? 0 : 1;
    state.counters["sessions"] = sessions;
    state.counters["writing"] = static_cast<double>(writing);
    state.counters["main_thread_ms"] = benchmark::Counter(mainThread, benchmark::Counter::kAvgIterations);
    state.counters["longest_stall_ms"] = stall.wallMs;
    state.counters["longest_block_cpu_ms"] = stall.cpuMs;
}

std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// N sessions, each with its terminal view, idle for 10 s while the runner's loops survey them
// every 2 s as in the program: the threads an idle session costs, and the longest the event loop
// went without turning meanwhile.
void idleWithViews(benchmark::State& state) {
    SurveySetting setting(true);
    const auto sessions = static_cast<int>(state.range(0));
    setting.runner->start();
    const std::size_t threadsBefore = threadCount();
    for (int i = 0; i < sessions; ++i) {
        if (!QCoro::waitFor(setting.runner->start(setting.project, {std::nullopt, ProviderID::claude}, {}))) {
            state.SkipWithError("a session did not start");
            return;
        }
    }
    if (setting.views->liveViewCount() != static_cast<std::size_t>(sessions)) {
        state.SkipWithError("a session has no view");
        return;
    }
    Stall stall;
    std::size_t threadsIdle = 0;
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        // The short work of each start has ended by now.
        QEventLoop settle;
        QTimer::singleShot(2000, &settle, &QEventLoop::quit);
        settle.exec();
        threadsIdle = threadCount();
        const Stall seen = longestStall([&] {
            QEventLoop idle;
            QTimer survey;
            QObject::connect(&survey, &QTimer::timeout, [&] { setting.clock.advance(SessionRunnerTunables::elsewhereInterval); });
            survey.start(2000);
            QTimer::singleShot(10000, &idle, &QEventLoop::quit);
            idle.exec();
        });
        stall.wallMs = std::max(stall.wallMs, seen.wallMs);
        stall.cpuMs = std::max(stall.cpuMs, seen.cpuMs);
        state.SetIterationTime(static_cast<double>(wall.nsecsElapsed()) / 1e9);
    }
    setting.runner->stop();
    state.counters["sessions"] = sessions;
    state.counters["threads_per_idle_session"] =
        static_cast<double>(threadsIdle - std::min(threadsIdle, threadsBefore)) / static_cast<double>(sessions);
    state.counters["longest_stall_ms"] = stall.wallMs;
    state.counters["longest_block_cpu_ms"] = stall.cpuMs;
}

void bareListing(benchmark::State& state) {
    bench::Setting hosting;
    const auto sessions = static_cast<int>(state.range(0));
    const auto waiting = hosting.script("wait.sh", "exec sleep 600");
    for (int i = 0; i < sessions; ++i) {
        hosting.manager().launch(hosting.spec(waiting), ProviderID::claude, ExecutionID::random(), std::nullopt);
    }
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        const auto listing = hosting.server().panes();
        std::size_t read = 0;
        for (const auto& pane : listing.panes) {
            std::ifstream stat("/proc/" + std::to_string(pane.pid) + "/stat");
            std::string text;
            std::getline(stat, text);
            read += text.size();
        }
        benchmark::DoNotOptimize(read);
        state.SetIterationTime(static_cast<double>(wall.nsecsElapsed()) / 1e9);
    }
    state.counters["sessions"] = sessions;
}

BENCHMARK(surveyPass)->Arg(10)->Arg(50)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bareListing)->Arg(10)->Arg(50)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(idleWithViews)->Arg(200)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
