/*
 * Splits text into stretches of digits and of other characters, and gives each digit a cell as
 * wide as the font's widest one. Measuring and drawing walk the same stretches with the same cell
 * width, so right-aligned text ends at the rectangle's edge.
 */
#include "KestrowUI/Base/TabularDigits.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace kestrow::TabularDigits {

namespace {

// Only ASCII digits count; those of other scripts are measured as ordinary text.
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

qreal digitWidth(const QFontMetricsF& metrics) {
    qreal widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit) widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(digit)));
    return widest;
}

// Calls `run` for each stretch of digits or of other characters, in order.
template <typename Run>
void eachRun(const QString& text, Run run) {
    qsizetype from = 0;
    while (from < text.size()) {
        const bool digits = isDigit(text[from]);
        // The character at `from` matches its own kind, so each pass takes at least one: "12:30"
        // gives "12", ":" and "30".
        qsizetype to = from;
        while (to < text.size() && isDigit(text[to]) == digits) ++to;
        run(text.mid(from, to - from), digits);
        from = to;
    }
}

}  // namespace

qreal width(const QFontMetricsF& metrics, const QString& text) {
    const qreal digit = digitWidth(metrics);
    qreal total = 0;
    eachRun(text, [&](const QString& part, bool digits) {
        // With a digit cell of 8 and a colon of 3, "12:30" measures 16 + 3 + 16 = 35.
        total += digits ? digit * static_cast<qreal>(part.size()) : metrics.horizontalAdvance(part);
    });
    return total;
}

void draw(QPainter& painter, const QRectF& rect, Qt::Alignment alignment, const QString& text) {
    const QFontMetricsF metrics(painter.font());
    const qreal digit = digitWidth(metrics);
    // Without AlignRight the text starts at the left edge, even for AlignHCenter.
    qreal x = alignment.testFlag(Qt::AlignRight) ? rect.right() - width(metrics, text) : rect.left();
    eachRun(text, [&](const QString& part, bool digits) {
        if (!digits) {
            const qreal advance = metrics.horizontalAdvance(part);
            painter.drawText(QRectF(x, rect.top(), advance, rect.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, part);
            x += advance;
            return;
        }
        for (const QChar c : part) {
            painter.drawText(QRectF(x, rect.top(), digit, rect.height()), Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextDontClip,
                             QString(c));
            x += digit;
        }
    });
}

}  // namespace kestrow::TabularDigits
