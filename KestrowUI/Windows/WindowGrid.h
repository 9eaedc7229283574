#pragma once

#include <QRect>

#include <vector>

namespace kestrow {

// A rectangle in points with y growing upwards, the convention the grid is reckoned in: "top"
// is the largest y. Qt's screens count y downwards; fromQt and toQt turn one into the other by
// mirroring at y = 0, which keeps every edge a whole number.
struct GridRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    static GridRect fromQt(const QRect& rect);
    QRect toQt() const;
    bool operator==(const GridRect&) const = default;
};

// Divides one screen area into frames for a number of windows that tile it edge to edge, each
// at least a minimum size where it can be. A pure computation.
struct WindowGrid {
    int columns = 0;
    int rows = 0;
    // Row by row from the top down, left to right within a row.
    std::vector<GridRect> cells;
    // How many of the windows asked for did not fit.
    int leftOver = 0;

    static WindowGrid empty() { return {}; }
    // Rows that n windows prefer: 1 below 4, 2 for 4 to 8, 3 from 9.
    static int preferredRows(int count);
    static WindowGrid layout(int count, const GridRect& area, double minimumWidth, double minimumHeight);
    // The same for an area and minimum in Qt's coordinates, with cells in Qt's coordinates, top
    // row first.
    static std::vector<QRect> layoutQt(int count, const QRect& area, const QSize& minimum, int* leftOver = nullptr);

    bool operator==(const WindowGrid&) const = default;
};

}  // namespace kestrow
