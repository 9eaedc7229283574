#pragma once

#include "KestrowUI/Machines/MachineBadge.h"

#include <QString>

#include <optional>

class QColor;
class QFont;
class QPainter;
class QPalette;

namespace kestrow {

// A computer's icon at `size` followed by its name, 3 apart, on one line in the given (caption)
// font and the icon's one ink, for rows that are painted rather than laid out (the list's folder
// headers). The icon's own help stays off: the row's help names the computer.
struct MachineLabel {
    static constexpr double gap = 3;

    // The width it takes; `name` in place of the badge's where a narrow row cut it (empty: the
    // icon alone).
    static double width(const MachineBadge& badge, int size, const QFont& font, const std::optional<QString>& name = std::nullopt);
    // Draws it from `left`, its middle on `middle`; gives the width it took.
    static double paint(QPainter& painter, const MachineBadge& badge, int size, const QFont& font, const QPalette& palette,
                        double left, double middle, const std::optional<QString>& name = std::nullopt);
};

}  // namespace kestrow
