// The process manager's two costs that people feel: how long a launch in the private tmux server
// takes until the agent is started (a viewer attached, the exit watch armed), and how fast a
// pane's output reaches the reader of its ExecutionIO through the viewer, beside a bare
// "tmux attach" on a pseudo-terminal whose output is read and thrown away.
//
// tmux forwards the pane's screen to its clients, not every byte the program wrote: a client
// that keeps up sees most of it, one that falls behind sees the screens it missed redrawn. So a
// throughput run ends when the viewer shows the line the writer prints after its 100 MB (the
// screen it ends on has reached the client), not when the program ends; the pane stays open
// after it. "client MB" is what the client received.

#include "KestrowBase/Task.h"
#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowCore/Hosting/PseudoTerminal.h"
#include "KestrowCore/Tmux/TmuxServer.h"
#include "KestrowCore/System/CoreConfiguration.h"
#include "KestrowCore/System/ExecutableSearch.h"
#include "KestrowCore/System/ProcessEnvironment.h"
#include "KestrowCore/System/ShellEnvironment.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowCore/System/SystemWallClock.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <sys/stat.h>

#include "bench/HostingSetting.h"

namespace {

using namespace kestrow;
using kestrow::bench::Setting;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t throughputBytes = 100'000'000;

constexpr std::string_view endMarker = "MOORWICK-THROUGHPUT-END-7f3a9c";
constexpr auto longestWait = std::chrono::seconds(120);

std::string writerBody() {
    return "yes 'Moorwick throughput line: 0123456789abcdefghijklmnopqrstuvwxyz' | head -c " +
           std::to_string(throughputBytes) + "; printf '\\n" + std::string(endMarker) + "\\n'; exec sleep 600";
}

// Watches a client's bytes for the end marker, which may arrive cut across reads.
class EndWatch {
public:
    void add(const Bytes& bytes) {
        received_ += static_cast<std::int64_t>(bytes.size());
        tail_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (tail_.find(endMarker) != std::string::npos) {
            std::lock_guard lock(mutex_);
            seen_ = true;
            changed_.notify_all();
        }
        if (tail_.size() > endMarker.size()) tail_.erase(0, tail_.size() - endMarker.size());
    }
    // Whether the marker came within the longest wait.
    bool waitForEnd() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, longestWait, [this] { return seen_; });
    }
    double receivedMegabytes() const { return static_cast<double>(received_.load()) / 1e6; }

private:
    std::string tail_;
    std::atomic<std::int64_t> received_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool seen_ = false;
};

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

// Reads everything the execution's viewer writes until the writer's last screen has come
// through.
void viewerThroughput(benchmark::State& state) {
    Setting setting;
    auto writer = setting.script("writer.sh", writerBody());
    for (auto _ : state) {
        ExecutionID id = ExecutionID::random();
        EndWatch watch;
        auto begin = Clock::now();
        setting.manager().launch(setting.spec(writer), ProviderID::claude, id, std::nullopt);
        auto io = setting.manager().io(id);
        Task reader([&] {
            while (auto chunk = io->output().next()) watch.add(*chunk);
        });
        const bool ended = watch.waitForEnd();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        reader.cancel();
        reader.wait();
        setting.server().killSession(TmuxServer::sessionName(id));
        if (!ended) {
            state.SkipWithError("the writer's last line never reached the viewer");
            return;
        }
        state.counters["client MB"] = watch.receivedMegabytes();
    }
    state.SetBytesProcessed(state.iterations() * throughputBytes);
}

void bareAttachThroughput(benchmark::State& state) {
    Setting setting;
    auto writer = setting.script("writer.sh", writerBody());
    int index = 0;
    for (auto _ : state) {
        std::string session = "bare-" + std::to_string(index++);
        EndWatch watch;
        auto begin = Clock::now();
        setting.server().createSession(session, "/", {writer.string()}, {}, 80, 24);
        auto terminal = PseudoTerminal::spawn(setting.server().executable().string(),
                                              setting.server().attachArguments(session), {"TERM=xterm-256color"}, "/",
                                              80, 24, false, false);
        terminal->start(
            [&](Bytes bytes) {
                watch.add(bytes);
                return false;
            },
            [] {}, [](PseudoTerminal::Ending) {});
        const bool ended = watch.waitForEnd();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        terminal->close();
        setting.server().killSession(session);
        if (!ended) {
            state.SkipWithError("the writer's last line never reached the client");
            return;
        }
        state.counters["client MB"] = watch.receivedMegabytes();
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
