// The terminal view under a flood of output: the workloads of TerminalWorkloads.h fed as the
// output pump feeds them.

#include "KestrowUI/Terminal/TerminalView.h"

#include "TerminalWorkloads.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <cstdlib>

namespace {

// The view fed as the output pump feeds it, one read per turn of the event loop, painting as
// its frame limit allows. Counters: frames painted per second of the run.
void viewUnderFlood(benchmark::State& state) {
    const auto& data = workload(static_cast<int>(state.range(0)));
    double frames = 0;
    double seconds = 0;
    for (auto _ : state) {
        kestrow::TerminalView view;
        view.resize(1200, 800);
        view.show();
        QApplication::processEvents();
        const int paintsBefore = view.paintCount();
        QElapsedTimer timer;
        timer.start();
        feedHundredMegabytes(data, [&](const char* bytes, std::size_t length) {
            view.feed(std::string_view(bytes, length));
            QApplication::processEvents();
        });
        QApplication::processEvents();
        seconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;
        frames += view.paintCount() - paintsBefore;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes));
    state.counters["frames_per_second"] = frames / seconds;
}

BENCHMARK(viewUnderFlood)->Arg(0)->Arg(1)->ArgNames({"fullscreen"})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
