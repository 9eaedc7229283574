#pragma once

#include <QPainterPath>
#include <QRect>

#include <optional>
#include <vector>

namespace kestrow {

// A character the terminal draws itself rather than leaving to the font: block elements
// (U+2580 to U+259F) and box drawing (U+2500 to U+257F). Fonts draw these with side bearings
// and at sizes whose cells are no whole number of pixels, so neighbouring cells show seams;
// drawn here they fill their cells edge to edge in whole pixels. `rects` are filled as they
// stand; `path` (arcs and diagonals) is filled antialiased; both with the cell's foreground
// at `opacity` (the shades).
struct CellFill {
    std::vector<QRect> rects;
    QPainterPath path;
    qreal opacity = 1;
};

// The fill of `character` in `cell` (whole pixels), or none for a character the font draws.
std::optional<CellFill> cellFill(char32_t character, QRect cell);

}  // namespace kestrow
