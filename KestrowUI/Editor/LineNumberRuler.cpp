/*
 * Paints line numbers in a margin that the text view keeps free for it. A change in the count of
 * blocks goes through refreshWidth(), which tells the view of a new width and then lays the ruler
 * over the margin; scrolling, edits and cursor moves only repaint. Painting asks visibleLabels()
 * for the rows, which starts at the first shown block and stops below the viewport, so long
 * documents cost no more than what is on screen.
 */
#include "KestrowUI/Editor/LineNumberRuler.h"

#include "KestrowUI/Editor/EditorTextView.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

#include <algorithm>
#include <cmath>

namespace kestrow {

namespace {

constexpr int padding = 16;
constexpr int rightInset = 8;

// Counts by dividing: 1250 goes to 125, 12 and 1, which makes four digits. Zero counts as one
// digit.
int digitsOf(int count) {
    int digits = 1;
    while (count >= 10) {
        count /= 10;
        ++digits;
    }
    return digits;
}

}  // namespace

LineNumberRuler::LineNumberRuler(EditorTextView& text, QFont textFont)
    : QWidget(&text), text_(text), textFont_(std::move(textFont)) {
    setObjectName("lineNumberRuler");
    // The view's own signal: it follows the view to a document that replaces the first.
    connect(&text_, &QPlainTextEdit::blockCountChanged, this, [this] { refreshWidth(); });
    // The view emits this when its viewport scrolls or needs repainting; the ruler lies outside
    // the viewport and would otherwise keep stale numbers.
    connect(&text_, &QPlainTextEdit::updateRequest, this, [this](const QRect&, int) { update(); });
    connect(&text_, &QPlainTextEdit::cursorPositionChanged, this, [this] { update(); });
    refreshWidth();
    show();
}

QFont LineNumberRuler::labelFont(const QFont& textFont) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Two points below the text but at least 9: 13 gives 11, 10 gives 9. A font sized in pixels
    // reports -1 points and so gets 9 too.
    font.setPointSizeF(std::max(textFont.pointSizeF() - 2, 9.0));
    font.setWeight(QFont::Normal);
    return font;
}

int LineNumberRuler::thickness(int lines, const QFont& textFont) {
    const int digits = std::max(3, digitsOf(std::max(lines, 1)));
    // One digit can stand for all, as the label font has a fixed pitch. With digits 8 wide, 50
    // lines take 3 × 8 + 16 = 40 pixels and 1000 lines take 48.
    const double digit = QFontMetricsF(labelFont(textFont)).horizontalAdvance(QLatin1Char('8'));
    return int(std::ceil(digit * digits + padding));
}

void LineNumberRuler::setTextFont(const QFont& font) {
    if (font == textFont_) return;
    textFont_ = font;
    refreshWidth();
    // The new font can lead to the same width, so the repaint is asked for separately.
    update();
}

void LineNumberRuler::setPalette(const std::optional<EditorPalette>& palette) {
    if (palette == palette_) return;
    palette_ = palette;
    update();
}

void LineNumberRuler::refreshWidth() { refreshWidth(text_.document()->blockCount()); }

void LineNumberRuler::refreshWidth(int lines) {
    const int wanted = thickness(lines, textFont_);
    // Typing within the same number of digits never moves the text.
    if (wanted != thickness_) {
        thickness_ = wanted;
        text_.setRulerWidth(thickness_);
    }
    // Runs even when the width stays, because the geometry also depends on the view's contents
    // rectangle.
    place();
}

void LineNumberRuler::place() {
    const QRect area = text_.contentsRect();
    setGeometry(area.left(), area.top(), thickness_, area.height());
}

int LineNumberRuler::currentLine() const {
    // The selection's start is its smaller end, so selecting upwards or downwards marks the same
    // line. Blocks count from 0, lines from 1.
    return text_.document()->findBlock(text_.textCursor().selectionStart()).blockNumber() + 1;
}

std::vector<LineNumberRuler::Label> LineNumberRuler::visibleLabels() const {
    std::vector<Label> labels;
    const double bottom = text_.viewport()->height();
    for (QTextBlock block = text_.firstShownBlock(); block.isValid(); block = block.next()) {
        const QRectF rect = text_.blockGeometry(block);
        if (rect.top() > bottom) break;
        // A hidden block gets no label but keeps its number, so the labels can jump, say from 12
        // to 20.
        if (!block.isVisible()) continue;
        // A wrapped line is numbered beside its first row only.
        const QTextLayout* layout = block.layout();
        // A block without laid-out lines has no first row to measure, so its whole height stands
        // in.
        const double first = layout && layout->lineCount() > 0 ? layout->lineAt(0).height() : rect.height();
        labels.push_back({block.blockNumber() + 1, rect.top(), first});
    }
    return labels;
}

void LineNumberRuler::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette_ ? EditorPalette::qColor(palette_->background) : text_.palette().color(QPalette::Base));
    const int current = currentLine();
    const QFont font = labelFont(textFont_);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const QFontMetricsF textMetrics(textFont_);
    for (const Label& label : visibleLabels()) {
        const bool isCurrent = label.number == current;
        QColor colour = palette_ ? EditorPalette::qColor(isCurrent ? palette_->foreground : palette_->muted)
                                 : text_.palette().color(isCurrent ? QPalette::Text : QPalette::PlaceholderText);
        painter.setPen(colour);
        const QString number = QString::number(label.number);
        const double width = metrics.horizontalAdvance(number);
        const double lineHeight = std::min(label.height, textMetrics.ascent() + textMetrics.descent() + textMetrics.leading());
        // drawText() takes the baseline. For a row 18 high and a label 14 high with an ascent of
        // 11, it lies 2 + 11 = 13 below the row's top.
        const double y = label.y + (lineHeight - metrics.height()) * 0.5 + metrics.ascent();
        // Aligns the numbers on the right: in a ruler 48 wide, a number 16 wide starts at 24.
        painter.drawText(QPointF(thickness_ - rightInset - width, y), number);
    }
}

}  // namespace kestrow
