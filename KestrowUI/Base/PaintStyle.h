#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>

class QHBoxLayout;
class QPalette;

namespace kestrow {

// `font` at `factor` times its point size, in `weight`.
QFont scaledFont(const QFont& font, double factor, QFont::Weight weight = QFont::Normal);
// `colour` with its own opacity multiplied by `opacity`.
QColor fadedColour(QColor colour, double opacity);
// `colour` at exactly `opacity`, whatever it had.
QColor withOpacity(QColor colour, double opacity);
// Gives `frame` the face of a banner across a pane (the alternate ground, `shape` for its edge)
// and a row for its contents, with the banners' margins and spacing.
QHBoxLayout* bannerRow(QFrame& frame, QFrame::Shape shape);
// Whether the palette's window is dark, so that what is drawn on it must be light.
bool isDarkPalette(const QPalette& palette);

}  // namespace kestrow
