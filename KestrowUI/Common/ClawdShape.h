#pragma once

#include <QPainterPath>
#include <QRectF>

#include <string_view>
#include <vector>

namespace kestrow {

// Claude Code's mark: a pixel creature drawn from a mask of 8 rows of 11 cells ("#" filled), each
// cell kept on whole device pixels so the creature stays crisp at every size.
struct ClawdShape {
    // The screen's points-to-pixels factor; below 1 counts as 1.
    double scale = 1;

    static const std::vector<std::string_view>& rows();
    // The mask's filled cells as rectangles, one per run of filled cells in a row, centred in
    // `rect` with the offset rounded down to a whole pixel; a cell is never below one pixel, so a
    // tiny rect may be overflowed.
    QPainterPath path(const QRectF& rect) const;
};

}  // namespace kestrow
