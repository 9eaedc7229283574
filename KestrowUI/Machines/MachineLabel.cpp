#include "KestrowUI/Machines/MachineLabel.h"

#include "KestrowUI/Machines/MachineSymbols.h"

#include <QFontMetricsF>
#include <QPainter>

namespace kestrow {

double MachineLabel::width(const MachineBadge& badge, int size, const QFont& font) {
    return MachineSymbols::badgeWidth(badge, size) + gap + QFontMetricsF(font).horizontalAdvance(QString::fromStdString(badge.name));
}

double MachineLabel::paint(QPainter& painter, const MachineBadge& badge, int size, const QFont& font, const QColor& colour,
                           double left, double middle) {
    const double icon = MachineSymbols::badgeWidth(badge, size);
    MachineSymbols::paintBadgeEndingAt(painter, badge, size, colour, left + icon, middle);
    painter.save();
    painter.setFont(font);
    painter.setPen(colour);
    const QFontMetricsF metrics(font);
    const QString name = QString::fromStdString(badge.name);
    const double textWidth = metrics.horizontalAdvance(name);
    painter.drawText(QRectF(left + icon + gap, middle - metrics.height() / 2, textWidth + 1, metrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, name);
    painter.restore();
    return icon + gap + textWidth;
}

}  // namespace kestrow
