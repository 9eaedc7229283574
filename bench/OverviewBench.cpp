// The overview of 200 open sessions with 5,000-character replies, at 1440 by 900 (offscreen):
// scrolling it from top to bottom, every frame painted, beside a QListView in icon mode showing
// the same texts (goal: every frame within 16 ms, the mean paint within 1.5 times the list's); a
// step of the card size, from the step to its first frame painted (goal: 50 ms); a pass of the
// overview model over the same sessions once read (goal: nothing read, the event loop never held
// over 16 ms); and the project blocks of 100 projects over 10,000 member rows beside one plain
// pass copying the rows (goal: within 2 times).
#include "bench/MainThread.h"
#include "bench/OverviewWorkloads.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowUI/Base/AwaitableClock.h"

#include <benchmark/benchmark.h>

#include <QApplication>

namespace {

using namespace kestrow;
using namespace kestrow::bench;

constexpr int scrollStep = 60;  // pixels a frame: a brisk scroll at 60 frames a second

// A fresh screen every time, so the grid paints every card for the first time as it scrolls.
void overviewScrolling(benchmark::State& state) {
    std::vector<double> gridFrames;
    std::vector<double> listFrames;
    for (auto _ : state) {
        overview::Screen screen;
        overview::ListBeside list(screen.host->shown);
        const auto grid = overview::scrollFrames(screen.grid(), scrollStep);
        const auto beside = overview::scrollFrames(*list.list, scrollStep);
        gridFrames.insert(gridFrames.end(), grid.begin(), grid.end());
        listFrames.insert(listFrames.end(), beside.begin(), beside.end());
    }
    const double gridMean = overview::mean(gridFrames);
    const double listMean = overview::mean(listFrames);
    state.counters["frames"] = static_cast<double>(gridFrames.size());
    state.counters["grid_longest_ms"] = largest(gridFrames);
    state.counters["grid_p99_ms"] = percentile(gridFrames, 0.99);
    state.counters["grid_mean_ms"] = gridMean;
    state.counters["list_longest_ms"] = largest(listFrames);
    state.counters["list_mean_ms"] = listMean;
    state.counters["mean_ratio"] = listMean > 0 ? gridMean / listMean : 0;
}

// Every step up from small to largest and back down, scrolled a third of the way in.
void overviewSizeSteps(benchmark::State& state) {
    std::vector<double> relayouts;
    std::vector<double> glideFrames;
    std::vector<double> settled;
    for (auto _ : state) {
        overview::Screen screen;
        screen.view->sizeBar()->slider()->setValue(0);
        QApplication::processEvents();
        auto* bar = screen.grid().verticalScrollBar();
        bar->setValue(bar->maximum() / 3);
        screen.grid().viewport()->repaint();
        for (int size : {1, 2, 3, 4, 3, 2, 1, 0}) {
            const auto figures = overview::sizeStep(screen, static_cast<OverviewCardSize>(size));
            relayouts.push_back(figures.relayoutMilliseconds);
            glideFrames.push_back(figures.longestGlideFrame);
            settled.push_back(figures.settledMilliseconds);
        }
    }
    state.counters["steps"] = static_cast<double>(relayouts.size());
    state.counters["relayout_longest_ms"] = largest(relayouts);
    state.counters["relayout_median_ms"] = median(relayouts);
    state.counters["glide_frame_longest_ms"] = largest(glideFrames);
    state.counters["settled_longest_ms"] = largest(settled);
    state.counters["settled_median_ms"] = median(settled);
}

// The first pass reads all 200; the passes after it, over the same sources, read nothing.
void overviewPasses(benchmark::State& state) {
    int unchangedReads = 0;
    int unchangedLooks = 0;
    double firstStall = 0;
    double unchangedStall = 0;
    for (auto _ : state) {
        overview::ModelPasses passes(std::make_shared<SystemWallClock>(), std::make_shared<TimerAwaitableClock>());
        EventLoopStall stall;
        stall.start();
        runToEnd([&]() -> QCoro::Task<> { co_await passes.model->refresh(passes.sources); });
        firstStall = std::max(firstStall, stall.stop());
        if (passes.reads != overview::sessionCount) state.SkipWithError("the first pass did not read every session");
        const int reads = passes.reads;
        const int looks = passes.looks;
        stall.start();
        for (int pass = 0; pass < 5; ++pass) {
            runToEnd([&]() -> QCoro::Task<> { co_await passes.model->refresh(passes.sources); });
        }
        unchangedStall = std::max(unchangedStall, stall.stop());
        unchangedReads += passes.reads - reads;
        unchangedLooks += passes.looks - looks;
    }
    state.counters["unchanged_reads"] = unchangedReads;
    state.counters["unchanged_looks"] = unchangedLooks;
    state.counters["first_pass_stall_ms"] = firstStall;
    state.counters["unchanged_pass_stall_ms"] = unchangedStall;
}

void projectSections(benchmark::State& state) {
    const overview::ProjectCorpus corpus;
    for (auto _ : state) benchmark::DoNotOptimize(corpus.sections());
    const double sections = overview::fastest(5, [&] { benchmark::DoNotOptimize(corpus.sections()); });
    const double plain = overview::fastest(5, [&] { benchmark::DoNotOptimize(corpus.plainPass()); });
    state.counters["sections_ms"] = sections;
    state.counters["pass_per_block_ms"] = overview::fastest(2, [&] { benchmark::DoNotOptimize(corpus.sectionsOneByOne()); });
    state.counters["plain_pass_ms"] = plain;
    state.counters["ratio"] = sections / plain;
}

BENCHMARK(overviewScrolling)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(overviewSizeSteps)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(overviewPasses)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(projectSections)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
