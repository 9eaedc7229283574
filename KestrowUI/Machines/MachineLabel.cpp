/*
 * Measures and paints a badge's icon with its name after it; both methods add up the same parts,
 * so a row can reserve the measured width and then paint into it.
 */
#include "KestrowUI/Machines/MachineLabel.h"
#include "KestrowUI/Base/PaintStyle.h"

#include "KestrowUI/Machines/MachineSymbols.h"

#include <QFontMetricsF>
#include <QPainter>

namespace kestrow {

namespace {

// An empty name still counts as given and hides the text, while nullopt falls back to the badge's
// own.
QString shownName(const MachineBadge& badge, const std::optional<QString>& name) {
    return name.value_or(QString::fromStdString(badge.name));
}

}  // namespace

double MachineLabel::width(const MachineBadge& badge, int size, const QFont& font, const std::optional<QString>& name) {
    const QString shown = shownName(badge, name);
    const double icon = MachineSymbols::badgeWidth(badge, size);
    return shown.isEmpty() ? icon : icon + gap + QFontMetricsF(font).horizontalAdvance(shown);
}

double MachineLabel::paint(QPainter& painter, const MachineBadge& badge, int size, const QFont& font, const QPalette& palette,
                           double left, double middle, const std::optional<QString>& name) {
    const QColor colour = markInk(palette);
    const double icon = MachineSymbols::badgeWidth(badge, size);
    MachineSymbols::paintBadgeEndingAt(painter, badge, size, colour, left + icon, middle);
    const QString shown = shownName(badge, name);
    if (shown.isEmpty()) return icon;
    painter.save();
    painter.setFont(font);
    painter.setPen(colour);
    const QFontMetricsF metrics(font);
    const double textWidth = metrics.horizontalAdvance(shown);
    // The extra 1 keeps rounding from clipping the last glyph and is left out of the returned
    // width. With an icon width of 20, the text starts at left + 23.
    painter.drawText(QRectF(left + icon + gap, middle - metrics.height() / 2, textWidth + 1, metrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, shown);
    painter.restore();
    return icon + gap + textWidth;
}

}  // namespace kestrow
