/*
 * Looks up an attention's symbol and colour and hands both to the shared symbol painter, in a
 * given box or in one built back from a trailing edge.
 */
#include "KestrowUI/Sessions/AttentionMark.h"

#include "KestrowUI/Machines/MachineSymbols.h"

#include <QPainter>
#include <QRectF>

#include <cmath>

namespace kestrow {

void AttentionMark::paint(QPainter& painter, const QRectF& box, Attention attention, const QPalette& palette) {
    // Only the origin is rounded, so the size stays exact: a left edge of 90.4 becomes 90 and a
    // width of 10 stays 10.
    const QRectF whole(std::round(box.left()), std::round(box.top()), box.width(), box.height());
    MachineSymbols::paint(painter, whole, attentionSymbol(attention), resolvedColor(attentionColor(attention), palette));
}

double AttentionMark::paintEndingAt(QPainter& painter, double trailing, double middle, Attention attention,
                                    const QPalette& palette) {
    paint(painter, QRectF(trailing - size, middle - size / 2, size, size), attention, palette);
    return size;
}

}  // namespace kestrow
