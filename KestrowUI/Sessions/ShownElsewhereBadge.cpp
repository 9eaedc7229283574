#include "KestrowUI/Sessions/ShownElsewhereBadge.h"

#include <QPainter>

#include <cmath>

namespace kestrow {

double ShownElsewhereBadge::paintEndingAt(QPainter& painter, double trailing, double middle, const QColor& ink) {
    constexpr double height = 8;
    const QPointF corner(std::round(trailing - width), std::round(middle - height / 2));
    // A frame with its title bar, its one-pixel lines laid on pixel centres.
    const QRectF frame(corner + QPointF(0.5, 0.5), QSizeF(width - 1, height - 1));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ink, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame, 1.5, 1.5);
    painter.drawLine(frame.topLeft() + QPointF(0, 2), frame.topRight() + QPointF(0, 2));
    painter.restore();
    return width;
}

}  // namespace kestrow
