/*
 * Paints one end of the tab strip as a fade of the window colour with a chevron on it, and works
 * out from a scroll position whether that end hides tabs. The widget starts hidden, so its owner
 * has to show it.
 */
#include "KestrowUI/Window/TabStripEdge.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace kestrow {

TabStripEdge::TabStripEdge(Side side, QWidget* parent) : QWidget(parent), side_(side) {
    setObjectName(side == Side::leading ? "tabStripLeadingEdge" : "tabStripTrailingEdge");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedWidth(width);
    hide();
}

// With a maximum of 120, value 0 hides tabs only at the trailing end and 120 only at the leading
// one; a maximum of 0 gives false for both.
bool TabStripEdge::hidesTabs(Side side, int value, int maximum) {
    return side == Side::leading ? value > 0 : value < maximum;
}

void TabStripEdge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor solid = palette().color(QPalette::Window);
    QColor clear = solid;
    clear.setAlpha(0);
    const bool leading = side_ == Side::leading;
    // Runs from the outer edge inwards, solid for 45% of the 28 width (about 12.6), so the chevron
    // at 5 to 9 sits on solid colour.
    QLinearGradient fade(leading ? rect().topLeft() : rect().topRight(), leading ? rect().topRight() : rect().topLeft());
    fade.setColorAt(0.0, solid);
    fade.setColorAt(0.45, solid);
    fade.setColorAt(1.0, clear);
    painter.fillRect(rect(), fade);

    // A small chevron at the very end points the way the hidden tabs lie.
    QColor ink = palette().color(QPalette::WindowText);
    ink.setAlphaF(0.55);
    QPen pen(ink, 1.4);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    const qreal middle = height() / 2.0;
    const qreal tip = leading ? 5.0 : width - 5.0;
    const qreal back = leading ? 9.0 : width - 9.0;
    QPainterPath chevron;
    chevron.moveTo(back, middle - 4);
    chevron.lineTo(tip, middle);
    chevron.lineTo(back, middle + 4);
    painter.drawPath(chevron);
}

}  // namespace kestrow
