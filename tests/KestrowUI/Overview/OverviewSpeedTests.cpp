// The overview's speed figures taken in the test build, the way its benchmark takes them, and
// printed: this build's sanitizers and missing optimisation make every time several times the
// release one, so the times are bounded only generously. What does not depend on the machine
// (how many cards get painted, what gets read) is checked exactly.
#include "bench/MainThread.h"
#include "bench/OverviewWorkloads.h"
#include "tests/support/ManualWallClock.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

namespace kestrow {
namespace {

using namespace kestrow::bench;

// Generous enough for a loaded machine and this build; the goals are the release figures.
constexpr double longestFrameBound = 2000;

TEST(OverviewSpeed, ScrollingPaintsEveryCardOnceAndSizeStepsRepaintOnlyWhatShows) {
    overview::Screen screen;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.window.get()));
    overview::ListBeside list(screen.host->shown);
    OverviewGrid& grid = screen.grid();
    const auto cold = overview::scrollFrames(grid, 60);
    EXPECT_EQ(grid.paintingsMade(), overview::sessionCount) << "every card painted once on the way down";
    const auto warm = overview::scrollFrames(grid, 60);
    EXPECT_EQ(grid.paintingsMade(), overview::sessionCount) << "scrolled again: every painting kept";
    const auto beside = overview::scrollFrames(*list.list, 60);

    // Each step paints the cards in sight at the new size, and no others.
    auto* bar = grid.verticalScrollBar();
    bar->setValue(bar->maximum() / 3);
    grid.viewport()->repaint();
    std::vector<double> relayouts;
    std::vector<double> glideFrames;
    std::vector<double> settled;
    for (int size : {2, 3, 4, 3, 2, 1, 0, 1}) {
        const int made = grid.paintingsMade();
        const auto figures = overview::sizeStep(screen, static_cast<OverviewCardSize>(size));
        relayouts.push_back(figures.relayoutMilliseconds);
        glideFrames.push_back(figures.longestGlideFrame);
        settled.push_back(figures.settledMilliseconds);
        EXPECT_FALSE(grid.isCatchingUp()) << "size " << size << ": frames go on until every card is painted at its size";
        EXPECT_GT(grid.paintingsMade(), made) << size;
        EXPECT_LT(grid.paintingsMade() - made, overview::sessionCount / 2)
            << "size " << size << ": the cards in sight and those passing through, not every card";
    }

    std::printf("[ figures  ] overview of %d cards, 1440x900, scrolled 60 px a frame (%zu frames):\n"
                "[ figures  ]   grid first pass: longest %.1f ms, p99 %.1f ms, mean %.2f ms\n"
                "[ figures  ]   grid again:      longest %.1f ms, mean %.2f ms\n"
                "[ figures  ]   QListView:       longest %.1f ms, mean %.2f ms; grid/list mean %.2f\n"
                "[ figures  ]   size steps: relayout to first frame longest %.1f ms, median %.1f ms; glide and catch-up "
                "frame longest %.1f ms; all in sight painted at the new size: longest %.1f ms, median %.1f ms\n",
                overview::sessionCount, cold.size(), largest(cold), percentile(cold, 0.99), overview::mean(cold),
                largest(warm), overview::mean(warm), largest(beside), overview::mean(beside),
                overview::mean(cold) / overview::mean(beside), largest(relayouts), median(relayouts), largest(glideFrames),
                largest(settled), median(settled));
    for (std::size_t i = 0; i < relayouts.size(); ++i) {
        std::printf("[ figures  ]   step %zu: first frame %.1f ms, longest later frame %.1f ms, all painted %.1f ms\n", i,
                    relayouts[i], glideFrames[i], settled[i]);
    }
    EXPECT_LT(largest(cold), longestFrameBound);
    EXPECT_LT(largest(relayouts), longestFrameBound);
}

TEST(OverviewSpeed, ProjectBlocksTakeAboutOnePassOverTheMembers) {
    const overview::ProjectCorpus corpus;
    const auto sections = corpus.sections();
    ASSERT_EQ(sections.size(), 100u);
    std::size_t listed = 0;
    for (const auto& section : sections) listed += section.sessions.size();
    EXPECT_EQ(listed, 11'000u - 2 * 500u) << "every row in its projects (one in ten in two), archived ones hidden";
    const double made = overview::fastest(5, [&] { (void)corpus.sections(); });
    const double plain = overview::fastest(5, [&] { (void)corpus.plainPass(); });
    const double oneByOne = overview::fastest(2, [&] { (void)corpus.sectionsOneByOne(); });
    std::printf("[ figures  ] blocks of 100 projects over 10,000 member rows: %.1f ms; one pass copying the rows: "
                "%.1f ms; ratio %.2f (a pass per block: %.1f ms)\n",
                made, plain, made / plain, oneByOne);
    // A block built by its own pass over every row would take the rows a hundred times over.
    EXPECT_LT(made, 10 * plain);
}

}  // namespace
}  // namespace kestrow
