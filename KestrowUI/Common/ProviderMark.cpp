#include "KestrowUI/Common/ProviderMark.h"

#include <QPainter>
#include <QPixmap>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace kestrow::ProviderMark {

void paint(QPainter& painter, const QRectF& box, ProviderID provider, const QPalette& palette, bool muted) {
    painter.save();
    if (muted) painter.setOpacity(painter.opacity() * 0.6);
    painter.setPen(Qt::NoPen);
    if (provider == ProviderID::codex) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette.color(QPalette::Text), 1.2));
        const QPointF centre = box.center();
        const qreal r = box.width() * 0.22;
        for (int petal = 0; petal < 6; ++petal) {
            QTransform turn;
            turn.translate(centre.x(), centre.y());
            turn.rotate(petal * 60.0);
            painter.setTransform(turn, true);
            painter.drawEllipse(QRectF(-r / 2, -r * 1.6, r, r * 1.6));
            painter.setTransform(turn.inverted(), true);
        }
    } else {
        static const char* mask[] = {".#########.", ".#########.", "##.#####.##", "###########",
                                     ".#########.", ".#########.", ".#.#...#.#.", ".#.#...#.#."};
        const qreal cell = std::max<qreal>(1.0, std::floor(std::min(box.height() / 8, box.width() / 11)));
        const qreal x0 = box.left() + std::floor((box.width() - 11 * cell) / 2);
        const qreal y0 = box.top() + std::floor((box.height() - 8 * cell) / 2);
        painter.setBrush(QColor(0xD9, 0x77, 0x57));
        for (int r = 0; r < 8; ++r) {
            int c = 0;
            while (c < 11) {
                if (mask[r][c] != '#') { ++c; continue; }
                int end = c;
                while (end < 11 && mask[r][end] == '#') ++end;
                painter.drawRect(QRectF(x0 + c * cell, y0 + r * cell, (end - c) * cell, cell));
                c = end;
            }
        }
    }
    painter.restore();
}

QIcon icon(ProviderID provider, int size, const QPalette& palette) {
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap pixmap(qRound(size * ratio), qRound(size * ratio));
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(painter, QRectF(0, 0, size, size), provider, palette);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace kestrow::ProviderMark
