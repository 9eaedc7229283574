/*
 * Draws an agent's mark as one filled path, with shape and colour chosen by provider and palette.
 * icon() draws through paint(), which takes its colour from fill(), so icons and painted rows look
 * the same.
 */
#include "KestrowUI/Common/ProviderMark.h"

#include "KestrowUI/Base/PaintStyle.h"
#include "KestrowUI/Common/ClawdShape.h"
#include "KestrowUI/Common/OpenAIBlossom.h"

#include <QPaintDevice>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

namespace kestrow::ProviderMark {

ThemeColor claudeColour(bool darkScheme) {
    const ThemeColor brand{0xD9, 0x77, 0x57};
    const ThemeColor background = darkScheme ? ThemeColor{0x32, 0x32, 0x32} : ThemeColor{0xE8, 0xE8, 0xE8};
    return brand.withContrast(3.0, background);
}

QColor fill(ProviderID provider, const QPalette& palette, bool muted) {
    if (muted) return palette.color(QPalette::PlaceholderText);
    if (provider == ProviderID::codex) return palette.color(QPalette::Text);
    const ThemeColor colour = claudeColour(isDarkPalette(palette));
    return QColor(colour.red, colour.green, colour.blue);
}

void paint(QPainter& painter, const QRectF& box, ProviderID provider, const QPalette& palette, bool muted) {
    // The shape gets the device's pixel ratio to place its cells by; 1.0 stands in when the
    // painter has no device.
    const double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPainterPath shape =
        provider == ProviderID::codex ? OpenAIBlossom::path(box) : ClawdShape{scale}.path(box);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, fill(provider, palette, muted));
    painter.restore();
}

QIcon icon(ProviderID provider, int size, const QPalette& palette) {
    QIcon icon;
    // A size of 16 gives pixmaps of 16 and 32 pixels, both painted in the same 16 by 16 box
    // because the ratio scales the painter.
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap pixmap(qRound(size * ratio), qRound(size * ratio));
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(painter, QRectF(0, 0, size, size), provider, palette);
        // Painting has to end before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace kestrow::ProviderMark
