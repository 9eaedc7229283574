#pragma once

#include <QRectF>
#include <QString>

class QFontMetricsF;
class QPainter;

namespace kestrow {

// Text with monospaced digits: every digit takes the advance of the font's widest one, centred in
// it, so dates and counts in a column keep their place as they change whatever the font's own
// figures are; the other characters keep their own advances.
namespace TabularDigits {

// The width the text takes so drawn.
qreal width(const QFontMetricsF& metrics, const QString& text);
// Draws it in `rect` with the painter's font and pen, at the leading or trailing edge (as
// `alignment` says) and centred vertically.
void draw(QPainter& painter, const QRectF& rect, Qt::Alignment alignment, const QString& text);

}  // namespace TabularDigits

}  // namespace kestrow
