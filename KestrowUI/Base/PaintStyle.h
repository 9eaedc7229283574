#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>

class QHBoxLayout;
class QPalette;
class QWidget;

namespace kestrow {

// The callout and caption sizes of text against the text around it.
inline constexpr double calloutScale = 0.95;
inline constexpr double captionScale = 0.85;
// `font` at `factor` times its point size, in `weight`.
QFont scaledFont(const QFont& font, double factor, QFont::Weight weight = QFont::Normal);
// Gives a button or link the small control size: its title a little under the text around it.
void setSmallControlSize(QWidget& control);
// `colour` with its own opacity multiplied by `opacity`.
QColor fadedColour(QColor colour, double opacity);
// `colour` at exactly `opacity`, whatever it had.
QColor withOpacity(QColor colour, double opacity);
// Gives `frame` the face of a banner across a pane (the alternate ground, `shape` for its edge)
// and a row for its contents, with the banners' margins and spacing.
QHBoxLayout* bannerRow(QFrame& frame, QFrame::Shape shape);
// The one ink of the small marks that rows, tabs, cards and headers share (a computer's icon, the
// shown-elsewhere badge) wherever they stand: the palette's secondary text.
QColor markInk(const QPalette& palette);
// Whether the palette's window is dark, so that what is drawn on it must be light.
bool isDarkPalette(const QPalette& palette);
// The window's palette in the dark or the light colour scheme: the window's own when it is
// already of that darkness, else one of that darkness with the window's tint, so that the
// primary, secondary and tertiary inks, the tint and the scroll bars drawn with it follow it.
QPalette schemePalette(const QPalette& window, bool dark);
// Gives `widget` the ink `colour` on every role its text is drawn with: a label over a window
// draws with WindowText, one over a Base background (a list, a text area) with Text.
void setInk(QWidget& widget, const QColor& colour);

}  // namespace kestrow
