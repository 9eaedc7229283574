/*
 * Checks the layout of windows in an area against fixed cells and against rules that each layout
 * in the table must meet. Grid rectangles count y upwards, so the top row has the largest y, while
 * the Qt form counts it downwards. Cells come row by row from the top left, and windows that find
 * no room are counted as left over.
 */
#include "KestrowUI/Windows/WindowGrid.h"

#include <gtest/gtest.h>

#include <numeric>

namespace kestrow {
namespace {

// An empty cells or rowLengths skips that comparison; the counts and the tiling are checked for
// each case all the same.
struct GridCase {
    const char* name;
    int count;
    GridRect area;
    int columns;
    int rows;
    int leftOver;
    std::vector<GridRect> cells;  // empty: checked only by the invariants
    std::vector<int> rowLengths{};
};

// The cells tile the area: no gaps, no overlaps, every edge a whole number.
void expectTiles(const WindowGrid& grid, const GridRect& area) {
    // A gap lowers the sum and an overlap raises it, while the bounds below keep cells from
    // reaching outside. Whole numbers of this size are exact in double, so the sums can be
    // compared for equality.
    double covered = 0;
    for (const auto& cell : grid.cells) {
        covered += cell.width * cell.height;
        EXPECT_EQ(cell.x, std::round(cell.x));
        EXPECT_EQ(cell.y, std::round(cell.y));
        EXPECT_GE(cell.x, area.x);
        EXPECT_LE(cell.x + cell.width, area.x + area.width);
        EXPECT_GE(cell.y, area.y);
        EXPECT_LE(cell.y + cell.height, area.y + area.height);
    }
    EXPECT_EQ(covered, area.width * area.height);
}

TEST(WindowGrid, Layouts) {
    // How many fit follows from the minimum of 480 by 452: 2560 / 480 gives 5 columns and 1415 /
    // 452 gives 3 rows, so 15 of twenty windows get cells and 5 are left over. Band edges are
    // rounded as measured from the top: 1415 / 2 = 707.5 becomes 708, which leaves 707 for the
    // bottom row.
    const GridCase cases[] = {
        {"five where one row of three fits", 5, {0, 0, 1440, 875}, 3, 1, 2,
         {{0, 0, 480, 875}, {480, 0, 480, 875}, {960, 0, 480, 875}}},
        {"five in two rows, the band edge rounded half up", 5, {0, 0, 2560, 1415}, 3, 2, 0,
         {{0, 707, 853, 708}, {853, 707, 854, 708}, {1707, 707, 853, 708}, {0, 0, 1280, 707}, {1280, 0, 1280, 707}}},
        {"ten in three rows of 4, 4 and 2", 10, {0, 0, 2560, 1415}, 4, 3, 0, {}, {4, 4, 2}},
        {"twenty where fifteen fit", 20, {0, 0, 2560, 1415}, 5, 3, 5, {}},
        {"nine where eight fit", 9, {0, 0, 1920, 1055}, 4, 2, 1, {}, {4, 4}},
        {"five in a tall area take three rows", 5, {0, 0, 1000, 2000}, 2, 3, 0, {}, {2, 2, 1}},
        {"three in a tall area take two rows", 3, {0, 0, 1000, 2000}, 2, 2, 0,
         {{0, 1000, 500, 1000}, {500, 1000, 500, 1000}, {0, 0, 1000, 1000}}},
        {"an area below the minimum holds one", 2, {0, 0, 400, 300}, 1, 1, 1, {{0, 0, 400, 300}}},
        {"one fills an offset area", 1, {0, 25, 1440, 875}, 1, 1, 0, {{0, 25, 1440, 875}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowGrid grid = WindowGrid::layout(c.count, c.area, 480, 452);
        EXPECT_EQ(grid.columns, c.columns);
        EXPECT_EQ(grid.rows, c.rows);
        EXPECT_EQ(grid.leftOver, c.leftOver);
        EXPECT_EQ(int(grid.cells.size()) + grid.leftOver, c.count);
        if (!c.cells.empty()) {
            EXPECT_EQ(grid.cells, c.cells);
        }
        if (!c.rowLengths.empty()) {
            std::vector<int> lengths;
            for (std::size_t i = 0; i < grid.cells.size(); ++i) {
                // A change of y starts a new row, which relies on the cells of a row standing
                // together. The first cell is tested by index because it has none before it.
                if (i == 0 || grid.cells[i].y != grid.cells[i - 1].y) lengths.push_back(0);
                ++lengths.back();
            }
            EXPECT_EQ(lengths, c.rowLengths);
        }
        expectTiles(grid, c.area);
    }
}

TEST(WindowGrid, TenInThreeRowsHaveBandsOf472And471AndAWideLastRow) {
    // The band edges from the top are 471.67, 943.33 and 1415, rounded to 472, 943 and 1415, hence
    // the heights 472, 471 and 472. Cells 0, 4 and 8 begin the three rows.
    const WindowGrid grid = WindowGrid::layout(10, {0, 0, 2560, 1415}, 480, 452);
    EXPECT_EQ(grid.cells[0].height, 472);
    EXPECT_EQ(grid.cells[4].height, 471);
    EXPECT_EQ(grid.cells[8].height, 472);
    EXPECT_EQ(grid.cells[8].width, 1280);
    EXPECT_EQ(grid.cells[9].width, 1280);
}

TEST(WindowGrid, NothingToLayOut) {
    EXPECT_EQ(WindowGrid::layout(0, {0, 0, 1440, 875}, 480, 452), WindowGrid::empty());
    EXPECT_EQ(WindowGrid::layout(-1, {0, 0, 1440, 875}, 480, 452), WindowGrid::empty());
    EXPECT_EQ(WindowGrid::layout(3, {0, 0, 0.5, 875}, 480, 452), WindowGrid::empty());
    EXPECT_EQ(WindowGrid::layout(3, {0, 0, 1440, 0.5}, 480, 452), WindowGrid::empty());
    // A minimum of nothing counts as one point.
    EXPECT_EQ(WindowGrid::layout(3, {0, 0, 2, 1}, 0, 0).cells.size(), 2u);
    EXPECT_EQ(WindowGrid::preferredRows(3), 1);
    EXPECT_EQ(WindowGrid::preferredRows(8), 2);
    EXPECT_EQ(WindowGrid::preferredRows(9), 3);
}

// Qt counts y downwards from the top of the screen: the grid's top row is the smallest Qt y.
TEST(WindowGrid, QtCoordinatesPutTheFirstCellTopLeft) {
    // Starts at -1 so that a 0 proves the call has written it.
    int leftOver = -1;
    const auto cells = WindowGrid::layoutQt(3, QRect(100, 30, 1000, 2000), QSize(480, 452), &leftOver);
    EXPECT_EQ(leftOver, 0);
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[0], QRect(100, 30, 500, 1000));
    EXPECT_EQ(cells[1], QRect(600, 30, 500, 1000));
    EXPECT_EQ(cells[2], QRect(100, 1030, 1000, 1000));
    EXPECT_EQ(GridRect::fromQt(QRect(5, 7, 11, 13)).toQt(), QRect(5, 7, 11, 13));
}

}  // namespace
}  // namespace kestrow
