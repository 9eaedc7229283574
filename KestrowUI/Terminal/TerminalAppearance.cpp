/*
 * Judges a background dark or light by its weighted channels and moves the foreground towards the
 * opposite end.
 */
#include "KestrowUI/Terminal/TerminalAppearance.h"

namespace kestrow {

bool TerminalAppearance::isDark() const {
    if (!background.isValid()) return true;
    const QColor rgb = background.toRgb();
    return 0.2126 * rgb.redF() + 0.7152 * rgb.greenF() + 0.0722 * rgb.blueF() < 0.5;
}

QColor TerminalAppearance::emphasisedForeground() const {
    if (!foreground.isValid()) return foreground;
    const QColor from = foreground.toRgb();
    const QColor to = isDark() ? QColor(Qt::white) : QColor(Qt::black);
    // A channel of 0.2 going towards 1 becomes 0.2 + 0.8 * 0.45 = 0.56.
    const auto mix = [](float a, float b) { return a + (b - a) * 0.45f; };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()), mix(from.blueF(), to.blueF()));
}

}  // namespace kestrow
