/*
 * Turns a fixed character mask into a painter path scaled to a rectangle. The path method reads
 * its grid size from the mask, picks a whole number of device pixels per cell, and converts back
 * to logical units for the caller's painter.
 */
#include "KestrowUI/Common/ClawdShape.h"

#include <algorithm>
#include <cmath>

namespace kestrow {

const std::vector<std::string_view>& ClawdShape::rows() {
    // Rows must all be as long as the first, whose length gives the column count.
    static const std::vector<std::string_view> mask{".#########.", ".#########.", "##.#####.##", "###########",
                                                    ".#########.", ".#########.", ".#.#...#.#.", ".#.#...#.#."};
    return mask;
}

QPainterPath ClawdShape::path(const QRectF& rect) const {
    const auto& mask = rows();
    const double s = std::max(1.0, scale);
    const double columns = static_cast<double>(mask.front().size());
    const double rowCount = static_cast<double>(mask.size());
    // A 16 by 16 rect at scale 2 allows min(32/8, 32/11), floored to 2 pixels, so a cell is 1 unit
    // and x0 is left + 2.5.
    const double pixels = std::max(1.0, std::floor(std::min(rect.height() * s / rowCount, rect.width() * s / columns)));
    const double cell = pixels / s;
    const double x0 = rect.left() + std::floor((rect.width() * s - columns * pixels) * 0.5) / s;
    const double y0 = rect.top() + std::floor((rect.height() * s - rowCount * pixels) * 0.5) / s;
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (std::size_t r = 0; r < mask.size(); ++r) {
        const std::string_view row = mask[r];
        std::size_t a = 0;
        while (a < row.size()) {
            if (row[a] != '#') {
                ++a;
                continue;
            }
            std::size_t b = a;
            while (b < row.size() && row[b] == '#') ++b;
            path.addRect(QRectF(x0 + static_cast<double>(a) * cell, y0 + static_cast<double>(r) * cell,
                                static_cast<double>(b - a) * cell, cell));
            a = b;
        }
    }
    return path;
}

}  // namespace kestrow
