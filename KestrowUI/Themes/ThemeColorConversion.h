#pragma once

#include "KestrowModel/TerminalTheme.h"

#include <QColor>

#include <optional>

namespace kestrow {

// A theme colour as the interface draws it: sRGB, each channel over 255, opaque.
QColor displayColor(const ThemeColor& color);
// A picked colour as a theme colour: its sRGB components, each clamped to 0…1, times 255 and
// rounded half away from zero; alpha is ignored. Nothing for an invalid colour.
std::optional<ThemeColor> themeColor(const QColor& color);

}  // namespace kestrow
