/*
 * Derives fonts, colours and palettes from the ones passed in, and applies such styling to
 * widgets. The font and colour functions return changed copies, while those taking a widget or
 * frame alter it in place.
 */
#include "KestrowUI/Base/PaintStyle.h"

#include <QHBoxLayout>
#include <QPalette>
#include <QWidget>

namespace kestrow {

QFont scaledFont(const QFont& font, double factor, QFont::Weight weight) {
    QFont result = font;
    result.setPointSizeF(font.pointSizeF() * factor);
    result.setWeight(weight);
    return result;
}

QColor fadedColour(QColor colour, double opacity) {
    // An alpha of 0.5 faded by 0.5 becomes 0.25, where withOpacity() would give 0.5.
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

QColor withOpacity(QColor colour, double opacity) {
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

// Works from the control's present font, so a second call shrinks it again: 10 pt gives 9, then
// 8.1. The weight is passed on because scaledFont() would otherwise make it normal.
void setSmallControlSize(QWidget& control) { control.setFont(scaledFont(control.font(), 0.9, static_cast<QFont::Weight>(control.font().weight()))); }

QColor markInk(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }

bool isDarkPalette(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

QPalette schemePalette(const QPalette& window, bool dark) {
    if (isDarkPalette(window) == dark) return window;
    // Made from a button and a window colour, Qt derives the rest (light, mid and dark shades,
    // a black or white text and base) from their darkness.
    QPalette scheme = dark ? QPalette(QColor(0x3C, 0x3C, 0x3C), QColor(0x32, 0x32, 0x32))
                           : QPalette(QColor(0xF0, 0xF0, 0xF0), QColor(0xEC, 0xEC, 0xEC));
    const QColor ink = dark ? QColor(Qt::white) : QColor(Qt::black);
    // The disabled group is left with what Qt derived, so disabled text does not take on these
    // inks.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        scheme.setColor(group, QPalette::PlaceholderText, fadedColour(ink, 0.5));
        scheme.setColor(group, QPalette::Highlight, window.color(group, QPalette::Highlight));
        scheme.setColor(group, QPalette::HighlightedText, window.color(group, QPalette::HighlightedText));
        scheme.setColor(group, QPalette::Link, window.color(group, QPalette::Link));
    }
    return scheme;
}

void setInk(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    for (const auto role : {QPalette::WindowText, QPalette::Text}) palette.setColor(role, colour);
    widget.setPalette(palette);
}

QHBoxLayout* bannerRow(QFrame& frame, QFrame::Shape shape) {
    frame.setFrameShape(shape);
    // Without this a child widget leaves its background unpainted, and the role set next would not
    // show.
    frame.setAutoFillBackground(true);
    frame.setBackgroundRole(QPalette::AlternateBase);
    auto* row = new QHBoxLayout(&frame);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(8);
    return row;
}

}  // namespace kestrow
