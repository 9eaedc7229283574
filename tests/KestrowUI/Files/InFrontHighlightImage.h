#pragma once

#include "KestrowUI/Files/InFrontHighlight.h"

#include <QImage>
#include <QPainter>

#include <cstdlib>

namespace kestrow::testing {

// Whether `grab`, of a widget whose whole face is the front item's, shows the in-front highlight
// of `theme` where no child covers it: the stripe along the bottom, and the backdrop along the
// leading edge, each as the shared highlight paints it over the ground at the grab's corner.
inline bool showsInFrontHighlight(const QImage& grab, const TerminalTheme& theme, bool darkScheme, double cornerRadius) {
    const QImage shown = grab.convertToFormat(QImage::Format_ARGB32);
    QImage expected(shown.size(), QImage::Format_ARGB32);
    expected.fill(QColor::fromRgba(shown.pixel(0, 0)));
    const QRectF area = QRectF(expected.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    {
        QPainter painter(&expected);
        InFrontHighlight::paint(painter, area, theme, darkScheme, InFrontHighlight::Edge::bottom, cornerRadius);
    }
    const auto same = [&](int x, int y) {
        const QRgb a = expected.pixel(x, y), b = shown.pixel(x, y);
        return std::abs(qRed(a) - qRed(b)) <= 3 && std::abs(qGreen(a) - qGreen(b)) <= 3 && std::abs(qBlue(a) - qBlue(b)) <= 3;
    };
    const QRect stripe = InFrontHighlight::stripeRect(area, InFrontHighlight::Edge::bottom, cornerRadius).toAlignedRect();
    const int stripeRow = stripe.center().y();
    for (int x = stripe.left() + 2; x <= stripe.right() - 2; ++x) {
        if (!same(x, stripeRow)) return false;
    }
    for (int y = static_cast<int>(cornerRadius) + 1; y < stripe.top() - 1; ++y) {
        for (int x = 2; x <= 4; ++x) {
            if (!same(x, y)) return false;
        }
    }
    return true;
}

}  // namespace kestrow::testing
