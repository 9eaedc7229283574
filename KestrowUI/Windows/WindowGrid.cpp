/*
 * Finds how many columns and rows a number of windows take in an area, then cuts the area into
 * cells whose edges fall on rounded offsets. A last row with fewer windows stretches them over the
 * full width, so no gap is left. The Qt entry mirrors the area, runs the same computation and
 * mirrors the cells back.
 */
#include "KestrowUI/Windows/WindowGrid.h"

#include <algorithm>
#include <cmath>

namespace kestrow {

namespace {

// Halves away from zero, so that 707.5 becomes 708.
double nearest(double value) { return std::round(value); }

// For positive numbers only: 7 over 3 gives (7 + 2) / 3 = 3.
int divideRoundingUp(int numerator, int denominator) { return (numerator + denominator - 1) / denominator; }

}  // namespace

// A y of 100 with height 50 becomes -150, and toQt() gives back -(-150 + 50) = 100.
GridRect GridRect::fromQt(const QRect& rect) {
    return GridRect{double(rect.x()), -double(rect.y() + rect.height()), double(rect.width()), double(rect.height())};
}

QRect GridRect::toQt() const {
    return QRect(int(std::lround(x)), int(std::lround(-(y + height))), int(std::lround(width)), int(std::lround(height)));
}

int WindowGrid::preferredRows(int count) {
    if (count < 4) return 1;
    if (count <= 8) return 2;
    return 3;
}

WindowGrid WindowGrid::layout(int count, const GridRect& area, double minimumWidth, double minimumHeight) {
    if (count <= 0 || area.width < 1 || area.height < 1) {
        return empty();
    }
    // One column and one row are granted even in an area below the minimum, so at least one window
    // gets a cell. The inner max keeps a zero minimum from dividing by zero.
    const int fittingColumns = std::max(1, int(std::floor(area.width / std::max(1.0, minimumWidth))));
    const int fittingRows = std::max(1, int(std::floor(area.height / std::max(1.0, minimumHeight))));
    const int shown = int(std::min<long long>(static_cast<long long>(fittingColumns) * fittingRows, count));

    int rows = std::min(preferredRows(shown), fittingRows);
    int columns = divideRoundingUp(shown, rows);
    // Five windows where 2 columns and 3 rows fit start as 3 columns in 2 rows and end as 2
    // columns in 3 rows.
    while (columns > fittingColumns && rows < fittingRows) {
        ++rows;
        columns = divideRoundingUp(shown, rows);
    }
    WindowGrid grid;
    grid.columns = columns;
    grid.rows = divideRoundingUp(shown, columns);
    grid.leftOver = count - shown;

    const double top = area.y + area.height;
    for (int row = 0; row < grid.rows; ++row) {
        // Edges are rounded from the whole height, not summed from rounded rows, so neighbours
        // share them: a height of 1415 in two rows splits at 708.
        const double upper = top - nearest(area.height * row / grid.rows);
        const double lower = top - nearest(area.height * (row + 1) / grid.rows);
        const bool last = row == grid.rows - 1;
        // Five windows in 3 columns leave 5 - 3 = 2 for the last row, each half the width.
        const int inRow = last ? shown - grid.columns * (grid.rows - 1) : grid.columns;
        for (int cell = 0; cell < inRow; ++cell) {
            const double left = area.x + nearest(area.width * cell / inRow);
            const double right = area.x + nearest(area.width * (cell + 1) / inRow);
            grid.cells.push_back(GridRect{left, lower, right - left, upper - lower});
        }
    }
    return grid;
}

std::vector<QRect> WindowGrid::layoutQt(int count, const QRect& area, const QSize& minimum, int* leftOver) {
    const WindowGrid grid = layout(count, GridRect::fromQt(area), minimum.width(), minimum.height());
    if (leftOver) {
        *leftOver = grid.leftOver;
    }
    std::vector<QRect> cells;
    cells.reserve(grid.cells.size());
    for (const GridRect& cell : grid.cells) {
        cells.push_back(cell.toQt());
    }
    return cells;
}

}  // namespace kestrow
