// The process manager's two costs that people feel: how long a launch in the private tmux server
// takes until the agent is started (a viewer attached, the exit watch armed), and how fast a
// pane's output reaches the reader of its ExecutionIO through the viewer, beside a bare
// "tmux attach" on a pseudo-terminal whose output is read and thrown away.

#include "KestrowBase/Task.h"
#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowCore/Hosting/PseudoTerminal.h"
#include "KestrowCore/Hosting/TmuxServer.h"
#include "KestrowCore/Services/CoreConfiguration.h"
#include "KestrowCore/System/ExecutableSearch.h"
#include "KestrowCore/System/ProcessEnvironment.h"
#include "KestrowCore/System/ShellEnvironment.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowCore/System/SystemWallClock.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>

#include "bench/HostingSetting.h"

namespace {

using namespace kestrow;
using kestrow::bench::Setting;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t throughputBytes = 100'000'000;

std::string writerBody() {
    return "yes 'Moorwick throughput line: 0123456789abcdefghijklmnopqrstuvwxyz' | head -c " +
           std::to_string(throughputBytes);
}

bool paneIsDead(const TmuxServer& server, const std::string& session) {
    auto pane = server.pane(session, std::nullopt);
    return !pane || pane->isDead;
}

void launchToStarted(benchmark::State& state) {
    Setting setting;
    auto agent = setting.script("agent.sh", "exec cat");
    for (auto _ : state) {
        ExecutionID id = ExecutionID::random();
        auto begin = Clock::now();
        setting.manager().launch(setting.spec(agent), ProviderID::claude, id, std::nullopt);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        setting.server().killSession(TmuxServer::sessionName(id));
    }
}

// Reads everything the execution's viewer writes until the pane's program has ended and its
// last screen has come through.
void viewerThroughput(benchmark::State& state) {
    Setting setting;
    auto writer = setting.script("writer.sh", writerBody());
    for (auto _ : state) {
        ExecutionID id = ExecutionID::random();
        std::atomic<std::int64_t> received{0};
        auto begin = Clock::now();
        setting.manager().launch(setting.spec(writer), ProviderID::claude, id, std::nullopt);
        auto io = setting.manager().io(id);
        Task reader([&] {
            while (auto chunk = io->output().next()) {
                received += static_cast<std::int64_t>(chunk->size());
            }
        });
        std::string session = TmuxServer::sessionName(id);
        while (!paneIsDead(setting.server(), session)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        auto elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
        state.SetIterationTime(elapsed);
        reader.cancel();
        reader.wait();
        state.counters["client MB"] = static_cast<double>(received) / 1e6;
        setting.server().killSession(session);
    }
    state.SetBytesProcessed(state.iterations() * throughputBytes);
}

void bareAttachThroughput(benchmark::State& state) {
    Setting setting;
    auto writer = setting.script("writer.sh", writerBody());
    int index = 0;
    for (auto _ : state) {
        std::string session = "bare-" + std::to_string(index++);
        std::atomic<std::int64_t> received{0};
        auto begin = Clock::now();
        setting.server().createSession(session, "/", {writer.string()}, {}, 80, 24);
        auto terminal = PseudoTerminal::spawn(setting.server().executable().string(),
                                              setting.server().attachArguments(session), {"TERM=xterm-256color"}, "/",
                                              80, 24, false, false);
        terminal->start(
            [&](Bytes bytes) {
                received += static_cast<std::int64_t>(bytes.size());
                return false;
            },
            [] {}, [](PseudoTerminal::Ending) {});
        while (!paneIsDead(setting.server(), session)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        terminal->close();
        state.counters["client MB"] = static_cast<double>(received) / 1e6;
        setting.server().killSession(session);
    }
    state.SetBytesProcessed(state.iterations() * throughputBytes);
}

}  // namespace

BENCHMARK(launchToStarted)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(viewerThroughput)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bareAttachThroughput)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
