/*
 * Draws a capsule button whose fill, outline and label are one foreground colour at three
 * opacities. Each paint asks opacities for them afresh from the style and the button's enabled and
 * pressed state, so no drawn state is stored.
 */
#include "KestrowUI/Window/TerminalButtonStyle.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrow {

namespace {

constexpr int horizontalPadding = 12;
constexpr int verticalPadding = 5;

// Scales the alpha the colour already has: a foreground at 0.5 with opacity 0.30 ends at 0.15.
QColor withAlpha(QColor colour, double opacity) {
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

}  // namespace

TerminalButtonStyle::Opacities TerminalButtonStyle::opacities(bool prominent, bool enabled, bool pressed) {
    double fill = (prominent ? 0.14 : 0.07) + (pressed ? 0.12 : 0.0);
    if (!enabled) {
        fill /= 2;
    }
    const double border = enabled ? (prominent ? 0.30 : 0.18) : 0.12;
    return Opacities{fill, border, enabled ? 1.0 : 0.35};
}

TerminalButton::TerminalButton(const QString& text, TerminalButtonStyle style, QWidget* parent)
    : QAbstractButton(parent), style_(std::move(style)) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(text);
}

// A repaint is enough, since the size hint depends on text and font, not on the style.
void TerminalButton::setStyle(TerminalButtonStyle style) {
    style_ = std::move(style);
    update();
}

QSize TerminalButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2 * horizontalPadding, metrics.height() + 2 * verticalPadding};
}

void TerminalButton::paintEvent(QPaintEvent*) {
    const auto shown = TerminalButtonStyle::opacities(style_.isProminent, isEnabled(), isDown());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the whole one-wide outline inside the widget.
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = capsule.height() / 2;
    painter.setPen(QPen(withAlpha(style_.foreground, shown.border), 1));
    painter.setBrush(withAlpha(style_.foreground, shown.fill));
    painter.drawRoundedRect(capsule, radius, radius);
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        painter.setBrush(Qt::NoBrush);
        // The radius shrinks with the inset, so the focus ring stays parallel to the capsule.
        painter.drawRoundedRect(capsule.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }
    painter.setPen(withAlpha(style_.foreground, shown.label));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace kestrow
