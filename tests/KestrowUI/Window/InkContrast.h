#pragma once

#include "KestrowModel/TerminalTheme.h"

#include <QColor>
#include <QImage>
#include <QRect>

#include <map>

namespace kestrow::testing {

inline double contrastRatio(const QColor& first, const QColor& second) {
    const auto channels = [](const QColor& colour) {
        const QColor rgb = colour.toRgb();
        return ThemeColor{static_cast<std::uint8_t>(rgb.red()), static_cast<std::uint8_t>(rgb.green()),
                          static_cast<std::uint8_t>(rgb.blue())};
    };
    return ThemeColor::contrastRatio(channels(first), channels(second));
}

// The colour most of `area` of `grab` is painted in: the ground what is drawn there stands on.
inline QColor commonestColour(const QImage& grab, const QRect& area) {
    std::map<QRgb, int> counts;
    const QRect inside = area.intersected(grab.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) ++counts[grab.pixel(x, y)];
    }
    QRgb commonest = 0;
    int most = 0;
    for (const auto& [colour, count] : counts) {
        if (count > most) {
            most = count;
            commonest = colour;
        }
    }
    return QColor::fromRgb(commonest);
}

// The ink of what is drawn in `area` of `grab` over `ground`: the pixel that stands out from the
// ground the most (a text's stems), or the ground itself where nothing is drawn.
inline QColor strongestInk(const QImage& grab, const QRect& area, const QColor& ground) {
    QColor ink = ground;
    double best = 1.0;
    const QRect inside = area.intersected(grab.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = grab.pixelColor(x, y);
            const double ratio = contrastRatio(pixel, ground);
            if (ratio > best) {
                best = ratio;
                ink = pixel;
            }
        }
    }
    return ink;
}

}  // namespace kestrow::testing
