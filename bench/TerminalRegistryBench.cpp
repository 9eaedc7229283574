// A flood of output through a hosted execution into a visible terminal view, beside the same
// bytes fed straight into a view: bytes and frames per second, and the longest the event loop
// went without turning (a 1 ms timer's largest gap) while the flood ran. And the floor under the
// hosted figure: the same bytes into a tmux pane that no client shows, so tmux's own reading and
// parsing alone. Beside each: the processor time tmux's server spent on it, and this process's.

#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Terminal/KestrowTerminalView.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"

#include "bench/HostingSetting.h"
#include "bench/ProcessorTime.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <fstream>
#include <random>
#include <sstream>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

using namespace kestrow;

// 100 MiB, or 104,857,600 bytes. The generated text ends on a whole line, so it can run past this
// by part of a line.
constexpr std::size_t totalBytes = 100u * 1024 * 1024;
// Printed by the hosted script after the flood. It must be a text that the generated lines cannot
// contain, or the wait for it would end early.
constexpr const char* endMarker = "flood-ended-here";

// The seed is fixed, so each call in a build produces the same lines, and the benchmarks differ
// only in the line ending they ask for. Whole lines are added until the size is reached.
std::string lsStyleOutput(std::size_t size, const char* lineEnd) {
    std::mt19937 random(7);
    // Gives 0 to limit - 1, so 1 + pick(28) is a day from 1 to 28.
    const auto pick = [&](int limit) { return static_cast<int>(random() % static_cast<unsigned>(limit)); };
    const char* names[] = {"README.md", "main.cpp", "CMakeLists.txt", "build", "src", "include", "Makefile", "notes.txt"};
    std::string out;
    while (out.size() < size) {
        const bool folder = pick(4) == 0;
        out += fmt::format("{}rwxr-xr-x {:>2} user group {:>8} Mar {:>2} 12:{:02} ", folder ? 'd' : '-', 1 + pick(9),
                           pick(1000000), 1 + pick(28), pick(60));
        out += folder ? "\x1b[01;34m" : (pick(3) == 0 ? "\x1b[01;32m" : "\x1b[0m");
        out += fmt::format("{}\x1b[0m{}", names[pick(8)], lineEnd);
    }
    return out;
}

// The largest gap between turns of the event loop while it lives, and the most processor time
// the main thread spent inside one gap: a long gap with little of it was the machine's load
// keeping the thread off a processor, not work that blocked the loop.
class LoopWatch {
public:
    // Each timeout closes one gap and opens the next. An idle loop therefore shows gaps of about 1
    // ms, the timer's own interval, and a gap still open when the figures are read is not in them.
    // If the loop stalls for 40 ms while the thread computes for 2 ms, the gap is 40 and the busy
    // time 2. The two maxima are kept apart and may come from different gaps.
    LoopWatch() {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double busy = threadSeconds() - busySince_;
            maxGap_ = std::max(maxGap_, since_.nsecsElapsed() / 1e6);
            maxBusy_ = std::max(maxBusy_, busy * 1e3);
            since_.restart();
            busySince_ = threadSeconds();
        });
        since_.start();
        busySince_ = threadSeconds();
        timer_.start();
    }
    double maxGapMilliseconds() const { return maxGap_; }
    double maxBusyMilliseconds() const { return maxBusy_; }

private:
    // Reads the clock of the calling thread, which stands still while the thread sleeps or waits
    // for a processor. The timer fires in the thread that made the watch, so the readings belong
    // to one clock.
    static double threadSeconds() {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    }

    QTimer timer_;
    QElapsedTimer since_;
    double busySince_ = 0;
    double maxGap_ = 0;
    double maxBusy_ = 0;
};

// The text must begin with a number, since std::stol throws on anything else.
double processSeconds(const std::string& pid) {
    return bench::processProcessorMilliseconds(static_cast<pid_t>(std::stol(pid))) / 1000.0;
}

// User and system time together, over all threads of this process.
double ownSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& value) { return static_cast<double>(value.tv_sec) + value.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The processor time tmux's server and this process spend from the value's making on.
class CpuWatch {
public:
    // A null server stands for a run without tmux: the pid stays empty and report() leaves the
    // tmux counter out. Our own time is read first, so the cost to this process of asking for the
    // pid falls inside its figure.
    explicit CpuWatch(const TmuxServer* server) : ownSince_(ownSeconds()) {
        if (server != nullptr) {
            const std::string pid = stringOf(server->run({"display-message", "-p", "#{pid}"}).output);
            // Cuts the answer at its line end; without one, the whole text is kept.
            serverPid_ = pid.substr(0, pid.find('\n'));
            serverSince_ = processSeconds(serverPid_);
        }
    }
    void report(benchmark::State& state) const {
        state.counters["our_cpu_s"] = ownSeconds() - ownSince_;
        if (!serverPid_.empty()) state.counters["tmux_cpu_s"] = processSeconds(serverPid_) - serverSince_;
    }

private:
    double ownSince_;
    std::string serverPid_;
    double serverSince_ = 0;
};

// Looks at one line at a time, so a text that wraps onto a second line is not found.
bool shows(const KestrowTerminalView& view, const char* text) {
    for (const auto& line : view.snapshot().lines) {
        if (line.text.find(text) != std::string::npos) return true;
    }
    return false;
}

// The benchmarks are registered with manual time, so the seconds passed here are the ones
// reported, and setup stays out of them. 300 frames in 5 seconds give 60 frames per second. The
// byte count is a total over the iterations, which fits because each run has just one.
void report(benchmark::State& state, double seconds, int frames, const LoopWatch& watch) {
    state.SetIterationTime(seconds);
    state.SetBytesProcessed(static_cast<std::int64_t>(totalBytes));
    state.counters["frames_per_second"] = frames / seconds;
    state.counters["max_loop_gap_ms"] = watch.maxGapMilliseconds();
    state.counters["max_loop_busy_ms"] = watch.maxBusyMilliseconds();
}

// Starts the script in a hosted pane, waits for the view to show something, then releases the
// flood with a keypress and runs the event loop until the end marker is on screen.
void hostedFloodIntoView(benchmark::State& state) {
    kestrow::bench::Setting setting;
    const auto data = setting.script("flood.txt", "");
    // The empty script serves to get a path, and its contents are replaced here. The temporary
    // stream closes at the end of the statement, so the whole flood is on disk before a program
    // reads it.
    std::ofstream(data, std::ios::trunc) << lsStyleOutput(totalBytes, "\n");  // the pane adds the CR
    // The read holds the flood back until Return arrives, so it cannot begin before the timer and
    // the watches are in place. With echo off, the key adds nothing to the screen.
    const auto agent = setting.script("agent.sh", "stty -echo; read -r _; cat '" + data.string() + "'; echo " + endMarker +
                                                      "; exec sleep 600");
    TimerAwaitableClock clock;
    for (auto _ : state) {
        TerminalViewRegistry registry(QGuiApplication::clipboard(), clock);
        const ExecutionID id = ExecutionID::random();
        setting.manager().launch(setting.spec(agent), ProviderID::claude, id, {});
        auto* view = registry.view(id, setting.manager().io(id), std::nullopt, false);
        view->resize(1200, 800);
        view->show();
        QElapsedTimer ready;
        ready.start();
        while (view->snapshot().lines.empty() && ready.elapsed() < 10000) QApplication::processEvents();
        QApplication::processEvents();
        const int paintsBefore = view->paintCount();
        LoopWatch watch;
        // Made before the timer starts, because asking the server for its pid takes time that is
        // not part of the flood.
        const CpuWatch cpu(&setting.server());
        QElapsedTimer timer;
        timer.start();
        view->send(std::string_view("\r"));
        QEventLoop loop;
        QTimer check;
        // Searching the whole snapshot on each turn would weigh on the flood being measured, so it
        // is done every 100 ms. The end can be noticed about that much late, which is little
        // beside a run of several seconds.
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (shows(*view, endMarker)) loop.quit();
        });
        check.start(100);
        loop.exec();
        report(state, timer.nsecsElapsed() / 1e9, view->paintCount() - paintsBefore, watch);
        cpu.report(state);
        // The script is asleep by now and would hold its pane for up to ten minutes. The view's
        // paint count has been read before the registry discards it.
        setting.manager().stop(id, StopMode::kill);
        registry.discard(id);
    }
}

// Measures the server alone: the script signals a channel once cat has finished, and the benchmark
// blocks on that channel. No event loop turns meanwhile, so there are no frames or loop gaps to
// report.
void tmuxAloneFlood(benchmark::State& state) {
    kestrow::bench::Setting setting;
    const auto data = setting.script("flood.txt", "");
    std::ofstream(data, std::ios::trunc) << lsStyleOutput(totalBytes, "\n");
    const std::string channel = "flood-ended";
    // The script names the server's own executable and socket, so its signal reaches the private
    // server that the benchmark waits on and not the user's default one.
    const auto agent = setting.script("agent.sh", "cat '" + data.string() + "'; '" + setting.server().executable().string() +
                                                      "' -S '" + setting.server().socket().string() + "' wait-for -S " +
                                                      channel + "; exec sleep 600");
    // The pane the hosted flood's view gets.
    KestrowTerminalView sizing;
    sizing.resize(1200, 800);
    sizing.show();
    // Qt delivers a hidden widget's resize when it is shown, so the columns and rows are read only
    // after that.
    QApplication::processEvents();
    const int columns = sizing.columns();
    const int rows = sizing.rows();
    sizing.hide();
    for (auto _ : state) {
        // A new name for each run, so that no run meets a session left by another.
        const std::string session = "flood-" + ExecutionID::random().text().substr(0, 8);
        Command wait = setting.server().command({"wait-for", channel});
        wait.timeout = std::chrono::minutes(5);
        QElapsedTimer timer;
        // Started before the session is made, because this script waits for no key and floods as
        // soon as its pane exists. Should it signal before the wait begins, tmux remembers the
        // signal and the wait returns at once.
        timer.start();
        setting.server().createSession(session, data.parent_path(), {agent.string()}, {}, columns, rows);
        const CpuWatch cpu(&setting.server());  // the server runs once it has a session
        setting.server().runner()->run(wait);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        state.SetBytesProcessed(static_cast<std::int64_t>(totalBytes));
        cpu.report(state);
        setting.server().killSession(session);
    }
}

// No terminal device stands between the data and the view here, so the text must carry its own
// carriage returns.
void directFeedIntoView(benchmark::State& state) {
    const std::string data = lsStyleOutput(totalBytes, "\r\n");
    for (auto _ : state) {
        KestrowTerminalView view;
        view.resize(1200, 800);
        view.show();
        QApplication::processEvents();
        const int paintsBefore = view.paintCount();
        LoopWatch watch;
        const CpuWatch cpu(nullptr);
        QElapsedTimer timer;
        timer.start();
        constexpr std::size_t readSize = 65536;  // the pseudo-terminal's read buffer
        // About 1600 pieces of 64 KiB, the last cut short by substr. Turning the event loop after
        // each lets the view paint and the watch's timer fire; feeding everything in one call
        // would show up as a single long gap.
        for (std::size_t offset = 0; offset < data.size(); offset += readSize) {
            view.feed(std::string_view(data).substr(offset, readSize));
            QApplication::processEvents();
        }
        // One more turn, so that a paint still pending after the last piece is in both the time
        // and the frame count.
        QApplication::processEvents();
        report(state, timer.nsecsElapsed() / 1e9, view.paintCount() - paintsBefore, watch);
        cpu.report(state);
    }
}

// One iteration is enough for a flood of this size. The two repetitions each call the function
// again, so the text and the setup are made anew outside the measured time.
BENCHMARK(directFeedIntoView)->Iterations(1)->Repetitions(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(hostedFloodIntoView)->Iterations(1)->Repetitions(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(tmuxAloneFlood)->Iterations(1)->Repetitions(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The final 0 keeps a platform already set in the environment, so the bench can also run on a
    // real display. It has to come before QApplication, which chooses its platform when
    // constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
