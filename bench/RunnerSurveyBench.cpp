// One pass of the runner's 2 s live survey with N sessions held in the private tmux server (fake
// Claude Code agents registered as the real one registers): its wall time, and the longest the
// event loop went without turning (a 1 ms timer's largest gap) during it; beside a bare
// `tmux list-panes -a` with the /proc reads of every pane's process.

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

#include "bench/HostingSetting.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <fstream>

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
    std::shared_ptr<SessionRunner> runner;

    SurveySetting() {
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
                                ProcessDomain::thisMac());
        auto registry = std::make_shared<ProviderRegistry>(
            std::vector<std::shared_ptr<const SessionProvider>>{std::make_shared<ClaudeCodeProvider>(context)},
            ProviderRegistry::MachinePorts{files, watcher, inspector, std::nullopt});
        const std::shared_ptr<ProcessManager>& processes = hosting.sharedManager();
        launcher = SessionLauncher::make(registry, std::make_shared<ProcessManagerHosting>(processes), nullptr, store,
                                         LaunchSettings{}, std::make_shared<SystemWallClock>(), inspector, commands, files);
        runner = std::make_shared<SessionRunner>(SessionRunner::Collaborators{
            launcher, processes, nullptr, std::nullopt, inspector, &clock, std::make_shared<SystemWallClock>()});
    }
};

// The longest gap between the turns of a 1 ms timer while `work` runs on the event loop.
template <class Work>
double longestStallMs(Work work) {
    QElapsedTimer since;
    since.start();
    double longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, since.nsecsElapsed() / 1e6);
        since.restart();
    });
    tick.start(1);
    work();
    tick.stop();
    return std::max(longest, since.nsecsElapsed() / 1e6);
}

void surveyPass(benchmark::State& state) {
    SurveySetting setting;
    const auto sessions = static_cast<int>(state.range(0));
    for (int i = 0; i < sessions; ++i) {
        if (!QCoro::waitFor(setting.runner->start(setting.project, {std::nullopt, ProviderID::claude}, {}))) {
            state.SkipWithError("a session did not start");
            return;
        }
    }
    double stall = 0;
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        stall = std::max(stall, longestStallMs([&] { QCoro::waitFor(setting.runner->refreshSurvey()); }));
        state.SetIterationTime(wall.nsecsElapsed() / 1e9);
    }
    state.counters["sessions"] = sessions;
    state.counters["longest_stall_ms"] = stall;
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
        state.SetIterationTime(wall.nsecsElapsed() / 1e9);
    }
    state.counters["sessions"] = sessions;
}

BENCHMARK(surveyPass)->Arg(10)->Arg(50)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bareListing)->Arg(10)->Arg(50)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
