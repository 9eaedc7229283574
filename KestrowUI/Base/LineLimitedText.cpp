/*
 * Shortens a text to a number of wrapped lines: all but the last keep the breaks the layout found,
 * and the rest of the text is elided into the last.
 */
#include "KestrowUI/Base/LineLimitedText.h"

#include <QFontMetrics>
#include <QTextLayout>
#include <QTextOption>

namespace kestrow {

QString lineLimited(const QString& text, const QFont& font, int width, int lines) {
    if (width <= 0 || lines <= 0) return text;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QTextLine> laid;
    // With 3 lines allowed, a fourth valid line ends the loop and proves that the text does not
    // fit.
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
    const QString rest = text.mid(laid[lines - 1].textStart()).simplified();
    return shown + QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
}

}  // namespace kestrow
