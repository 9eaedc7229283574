#pragma once

#include "KestrowUI/Common/SessionStatusWording.h"

class QPainter;
class QPalette;
class QRectF;

namespace kestrow {

// What a live session waits on the person for, as that attention's own symbol in its colour:
// alike in session rows, open rows, project rows and overview cards.
struct AttentionMark {
    static constexpr double size = 10;

    // Draws the mark in the square `box`, moved onto whole pixels so it looks the same wherever
    // it stands.
    static void paint(QPainter& painter, const QRectF& box, Attention attention, const QPalette& palette);
    // Draws the mark with its trailing edge at `trailing` and its middle on `middle`; gives the
    // width it took.
    static double paintEndingAt(QPainter& painter, double trailing, double middle, Attention attention, const QPalette& palette);
};

}  // namespace kestrow
