/*
 * Converts colours between the 8-bit channels of a theme and QColor, dropping alpha on the way
 * back.
 */
#include "KestrowUI/Themes/ThemeColorConversion.h"

#include <algorithm>
#include <cmath>

namespace kestrow {

namespace {

std::uint8_t channel(float component) {
    // Written as a negation so that NaN gives 0 too. Above that, 0.5 becomes 127.5 and rounds to
    // 128, and 1.2 is held at 255.
    if (!(component > 0)) return 0;
    return static_cast<std::uint8_t>(std::round(std::min(component, 1.0f) * 255.0f));
}

}  // namespace

QColor displayColor(const ThemeColor& color) {
    return QColor(color.red, color.green, color.blue);
}

std::optional<ThemeColor> themeColor(const QColor& color) {
    if (!color.isValid()) return std::nullopt;
    const QColor srgb = color.toExtendedRgb();
    if (!srgb.isValid()) return std::nullopt;
    return ThemeColor{channel(srgb.redF()), channel(srgb.greenF()), channel(srgb.blueF())};
}

}  // namespace kestrow
