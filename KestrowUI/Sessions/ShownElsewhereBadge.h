#pragma once

#include <string>

class QColor;
class QPainter;

namespace kestrow {

// The small window beside a session whose tab another window shows, alike in rows, tabs and
// overview cards. A click on it is a click on what holds it, which speaks for it too.
struct ShownElsewhereBadge {
    static inline const std::string help = "In another window. Click to bring it to the front.";
    static constexpr double width = 11;

    // Draws the mark with its trailing edge at `trailing` and its middle on `middle`, on whole
    // pixels so it looks the same wherever it stands; gives the width it took.
    static double paintEndingAt(QPainter& painter, double trailing, double middle, const QColor& ink);
};

}  // namespace kestrow
