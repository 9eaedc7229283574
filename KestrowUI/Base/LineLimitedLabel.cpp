/*
 * Keeps a label's full text apart from the text it shows. Setting the text, a resize and a font
 * change each lead to showWithinLines, which shortens afresh from the full text, so a label that
 * grows gets its words back. The height limit hangs on the font and not on the width, so a resize
 * leaves it alone.
 */
#include "KestrowUI/Base/LineLimitedLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QList>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>

namespace kestrow {

LineLimitedLabel::LineLimitedLabel(int lines, QWidget* parent) : QLabel(parent), lines_(lines) {
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    fitHeightToLines();
}

// No taller than its lines, however its layout is asked.
void LineLimitedLabel::fitHeightToLines() {
    QStringList lines;
    for (int i = 0; i < lines_; ++i) lines << QStringLiteral("Xg");
    // The rectangle is 65536 wide and high so that no sample line wraps.
    const int text = fontMetrics().boundingRect(QRect(0, 0, 1 << 16, 1 << 16), Qt::TextWordWrap, lines.join('\n')).height();
    const QMargins margins = contentsMargins();
    setMaximumHeight(text + margins.top() + margins.bottom() + 2 * margin());
}

void LineLimitedLabel::setFullText(const QString& text) {
    fullText_ = text;
    setAccessibleName(text);
    showWithinLines();
}

void LineLimitedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    showWithinLines();
}

void LineLimitedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        fitHeightToLines();
        showWithinLines();
    }
}

void LineLimitedLabel::showWithinLines() {
    // Before its first layout the label has no width to wrap at: it shows the whole text, which
    // the first resize shortens.
    const QString shown = limited(fullText_, font(), contentsRect().width(), lines_);
    // Setting a text asks for a new layout, which can resize the label and lead back here;
    // skipping an unchanged text ends that round.
    if (shown != text()) setText(shown);
}

QString LineLimitedLabel::limited(const QString& text, const QFont& font, int width, int lines) {
    if (width <= 0 || lines <= 0) return text;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QTextLine> laid;
    // Lays out one line more than allowed, only to learn whether the text overflows: with 2 lines
    // the loop stops at 3.
    while (laid.size() <= lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        laid.push_back(line);
    }
    layout.endLayout();
    if (laid.size() <= lines) return text;
    QString shown;
    for (int i = 0; i < lines - 1; ++i) {
        shown += text.mid(laid[i].textStart(), laid[i].textLength()).trimmed();
        shown += QLatin1Char('\n');
    }
    // Takes all that is left, not just the last line's words, so that the elision has an overflow
    // to cut.
    const QString rest = text.mid(laid[lines - 1].textStart()).simplified();
    return shown + QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
}

}  // namespace kestrow
