#pragma once

#include "KestrowModel/TerminalTheme.h"

#include <QColor>
#include <QRectF>

class QPainter;

namespace kestrow {

// The tinted backdrop with an accent stripe behind the session a window shows in front; it
// depends only on the thing's terminal theme, so tabs and rows of every kind can share it.
struct InFrontHighlight {
    enum class Edge { leading, bottom };

    // The backdrop: the accent at 30 %.
    static QColor backdrop(const ThemeColor& accent);
    // The stripe: the accent moved until it stands out at 3:1 against the scheme's grey.
    static ThemeColor stripe(const ThemeColor& accent, bool darkScheme);
    // Where the stripe goes inside `rect`.
    static QRectF stripeRect(const QRectF& rect, Edge edge, double cornerRadius);

    static void paint(QPainter& painter, const QRectF& rect, const TerminalTheme& theme, bool darkScheme,
                      Edge edge = Edge::leading, double cornerRadius = 6);
};

}  // namespace kestrow
