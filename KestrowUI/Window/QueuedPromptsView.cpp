/*
 * Rebuilds a column of labels from the waiting prompts each time show() is called: a small header
 * with the count, then one tinted row per prompt. No row is kept between calls, so the view holds
 * no state beyond its widgets. The rows show shortened text, while the accessible name carries
 * every prompt in full.
 */
#include "KestrowUI/Window/QueuedPromptsView.h"

#include "KestrowUI/Base/PaintStyle.h"
#include "KestrowUI/Base/ShownText.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kestrow {

namespace {

// A bare declaration with its semicolon, so it serves both as the header's whole style sheet and
// inside the braces of a row's rule.
QString css(const QColor& colour, double opacity) {
    return QStringLiteral("color: rgba(%1, %2, %3, %4);").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(opacity);
}

// At most two lines, the second ending in an ellipsis when the prompt goes on.
QString twoLines(const QString& text, const QFontMetrics& metrics, int width) {
    // Line breaks and runs of spaces become single spaces, so a prompt of many short lines still
    // fills both lines shown.
    QString rest = text.simplified();
    QString shown;
    for (int line = 0; line < 2 && !rest.isEmpty(); ++line) {
        if (line == 1) {
            shown += "\n" + metrics.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        int cut = rest.size();
        // Steps back one word at a time until the line fits. In "fix the parser" the cut goes from
        // 14 to the space at 7, leaving "fix the" and then "parser". A single word wider than the
        // line has no space to stop at and loses one character at a time.
        while (cut > 0 && metrics.horizontalAdvance(rest.left(cut)) > width) {
            const int space = rest.lastIndexOf(' ', cut - 1);
            cut = space > 0 ? space : cut - 1;
        }
        shown += rest.left(cut);
        rest = rest.mid(cut).trimmed();
    }
    return shown;
}

}  // namespace

QueuedPromptsView::QueuedPromptsView(QWidget* parent) : QWidget(parent) {
    setObjectName("queuedPrompts");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 10, 18, 10);
    column->setSpacing(6);
}

std::string QueuedPromptsView::header(std::size_t count) {
    return count == 1 ? "1 prompt waiting" : std::to_string(count) + " prompts waiting";
}

void QueuedPromptsView::show(const std::vector<QueuedPrompt>& prompts, const QColor& foreground) {
    // takeAt() hands over the layout item but leaves its label a child of this view, so both are
    // deleted. Otherwise the old rows would stay on screen.
    while (QLayoutItem* item = layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    setVisible(!prompts.empty());
    if (prompts.empty()) {
        return;
    }
    auto* title = new QLabel(QString::fromStdString("▸ " + header(prompts.size())), this);
    title->setObjectName("queuedHeader");
    QFont small = title->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    title->setFont(small);
    title->setStyleSheet(css(foreground, 0.55));
    layout()->addWidget(title);
    QString spoken = title->text();
    for (const QueuedPrompt& prompt : prompts) {
        auto* row = new QLabel(this);
        row->setObjectName("queuedPrompt");
        row->setTextFormat(Qt::PlainText);
        // Set before the text, because twoLines() measures with the row's own font.
        row->setFont(scaledFont(row->font(), 0.95));
        row->setText(twoLines(shownText(prompt.text), row->fontMetrics(), 640));
        row->setContentsMargins(10, 6, 10, 6);
        row->setStyleSheet(QStringLiteral("QLabel { %1 background: rgba(%2, %3, %4, 0.06); border-radius: 5px; }")
                               .arg(css(foreground, 0.8))
                               .arg(foreground.red())
                               .arg(foreground.green())
                               .arg(foreground.blue()));
        layout()->addWidget(row);
        // Uses the uncut text, giving for example "▸ 2 prompts waiting. first. second" with each
        // prompt whole.
        spoken += ". " + shownText(prompt.text);
    }
    setAccessibleName(spoken);
}

}  // namespace kestrow
