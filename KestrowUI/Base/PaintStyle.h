#pragma once

#include <QColor>
#include <QFont>

class QPalette;

namespace kestrow {

// `font` at `factor` times its point size, in `weight`.
QFont scaledFont(const QFont& font, double factor, QFont::Weight weight = QFont::Normal);
// `colour` with its own opacity multiplied by `opacity`.
QColor fadedColour(QColor colour, double opacity);
// `colour` at exactly `opacity`, whatever it had.
QColor withOpacity(QColor colour, double opacity);
// Whether the palette's window is dark, so that what is drawn on it must be light.
bool isDarkPalette(const QPalette& palette);

}  // namespace kestrow
