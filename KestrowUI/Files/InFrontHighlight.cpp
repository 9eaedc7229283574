/*
 * Paints a translucent rounded backdrop in the theme's accent and lays a small opaque stripe over
 * it. paint() combines the other three functions, which give the two colours and the stripe's
 * place, and restores the painter's state afterwards.
 */
#include "KestrowUI/Files/InFrontHighlight.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrow {

namespace {

QColor toQColor(const ThemeColor& color) { return QColor(color.red, color.green, color.blue); }

}  // namespace

QColor InFrontHighlight::backdrop(const ThemeColor& accent) {
    QColor color = toQColor(accent);
    color.setAlphaF(0.3f);
    return color;
}

ThemeColor InFrontHighlight::stripe(const ThemeColor& accent, bool darkScheme) {
    const ThemeColor reference = darkScheme ? ThemeColor{0x32, 0x32, 0x32} : ThemeColor{0xE8, 0xE8, 0xE8};
    return accent.withContrast(3.0, reference);
}

QRectF InFrontHighlight::stripeRect(const QRectF& rect, Edge edge, double cornerRadius) {
    if (edge == Edge::bottom) {
        // The stripe starts after the rounded corners and ends 1 above the edge: a 100 by 30 rect
        // with radius 6 gives x 6, y 27, width 88, height 2.
        return QRectF(rect.left() + cornerRadius, rect.bottom() - 1 - 2, rect.width() - 2 * cornerRadius, 2);
    }
    return QRectF(rect.left() + 2, rect.top() + 5, 3, rect.height() - 10);
}

void InFrontHighlight::paint(QPainter& painter, const QRectF& rect, const TerminalTheme& theme, bool darkScheme,
                             Edge edge, double cornerRadius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(backdrop(theme.accent()));
    painter.drawRoundedRect(rect, cornerRadius, cornerRadius);
    const QRectF bar = stripeRect(rect, edge, cornerRadius);
    // Half the shorter side gives fully round ends, 1.5 for the 3 wide leading stripe.
    const double round = std::min(bar.width(), bar.height()) / 2;
    painter.setBrush(toQColor(stripe(theme.accent(), darkScheme)));
    painter.drawRoundedRect(bar, round, round);
    painter.restore();
}

}  // namespace kestrow
