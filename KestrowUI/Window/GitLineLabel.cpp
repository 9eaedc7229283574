/*
 * Keeps the line, the checking flag and the help as given, and derives the label's text and
 * tooltip from them each time, so fitting to one width loses nothing for the next. showLine stores
 * and shows everything; fitTo then narrows what is on screen to the room it is handed.
 */
#include "KestrowUI/Window/GitLineLabel.h"

#include "KestrowUI/Base/ElidedLabel.h"

#include <algorithm>

namespace kestrow {

namespace {

const QString checkingText = QStringLiteral("\u00a0\u00a0Checking\u2026");

}  // namespace

GitLineLabel::GitLineLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setForegroundRole(QPalette::PlaceholderText);
}

QString GitLineLabel::whole() const { return checking_ ? line_ + checkingText : line_; }

void GitLineLabel::showLine(const QString& line, bool checking, const QString& help) {
    line_ = line;
    checking_ = checking;
    help_ = help;
    if (text() != whole()) setText(whole());
    if (toolTip() != help_) setToolTip(help_);
    setVisible(hasLine());
}

int GitLineLabel::wholeWidth() const { return hasLine() ? fontMetrics().horizontalAdvance(whole()) : 0; }

int GitLineLabel::leastWidth() const { return ElidedLabel::leastReadable(fontMetrics(), line_, Qt::ElideRight); }

// Height still follows the font; only the width is given up, as a plain QLabel would ask for its
// whole text.
QSize GitLineLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

bool GitLineLabel::fitTo(int room) {
    const QFontMetrics metrics = fontMetrics();
    const bool shows = hasLine() && room >= leastWidth();
    QString shown = whole();
    // Eliding starts from line_ alone, so the suffix goes first. With a line of 80 px, a suffix of
    // 70 and room for 100, the 80 px line stays uncut; with room for 60 it is cut.
    if (shows && metrics.horizontalAdvance(shown) > room) shown = metrics.elidedText(line_, Qt::ElideRight, room);
    const bool cut = shows && shown != whole() && shown != line_;
    if (text() != shown) setText(shown);
    const QString help = cut && help_.isEmpty() ? line_ : help_;
    if (toolTip() != help) setToolTip(help);
    // isHidden tells the item's own flag; isVisible would also be false while the window is not
    // up.
    if (isHidden() == shows) setVisible(shows);
    return cut;
}

}  // namespace kestrow
