#include "KestrowUI/Base/PaintStyle.h"

#include <QHBoxLayout>
#include <QPalette>

namespace kestrow {

QFont scaledFont(const QFont& font, double factor, QFont::Weight weight) {
    QFont result = font;
    result.setPointSizeF(font.pointSizeF() * factor);
    result.setWeight(weight);
    return result;
}

QColor fadedColour(QColor colour, double opacity) {
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

QColor withOpacity(QColor colour, double opacity) {
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

bool isDarkPalette(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

QHBoxLayout* bannerRow(QFrame& frame, QFrame::Shape shape) {
    frame.setFrameShape(shape);
    frame.setAutoFillBackground(true);
    frame.setBackgroundRole(QPalette::AlternateBase);
    auto* row = new QHBoxLayout(&frame);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(8);
    return row;
}

}  // namespace kestrow
