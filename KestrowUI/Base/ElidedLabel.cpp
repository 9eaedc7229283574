/*
 * Keeps the whole text in fullText_ and gives QLabel only the cut that fits, made anew on each
 * resize and each change of text. Width hints are measured from fullText_ or a fixed sample, never
 * from the cut, so a shortened label can still ask for its full width.
 */
#include "KestrowUI/Base/ElidedLabel.h"

#include <algorithm>

#include <cmath>

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QResizeEvent>

namespace kestrow {

ElidedLabel::ElidedLabel(QWidget* parent, Qt::TextElideMode mode) : QLabel(parent), mode_(mode) {
    // Without this, QLabel could take a text that looks like markup for rich text.
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == fullText_ && !QLabel::text().isEmpty()) return;
    fullText_ = text;
    setToolTip(text);
    setAccessibleName(text);
    elide();
}

QSize ElidedLabel::sizeHint() const {
    const QSize hint = QLabel::sizeHint();
    // Whole pixels above the text's own fractional width: elidedText shortens a text given less.
    const int whole = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(fullText_))) + 1;
    return {whole + 2 * margin(), hint.height()};
}

// QLabel's own minimum would be the width of the text it holds, which would stop the label from
// shrinking further.
QSize ElidedLabel::minimumSizeHint() const {
    const QSize hint = QLabel::minimumSizeHint();
    return {fontMetrics().horizontalAdvance(QStringLiteral("/…/")) + 2 * margin(), hint.height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    const int room = contentsRect().width();
    // With no room yet, as before a first layout, the text stays whole until a resize cuts it.
    setText(room <= 0 ? fullText_ : elidedOnce(fontMetrics(), fullText_, mode_, room));
}

QString ElidedLabel::elidedOnce(const QFontMetrics& metrics, const QString& text, Qt::TextElideMode mode, int room) {
    QString elided = metrics.elidedText(text, mode, room);
    if (elided == text) return elided;
    // A cut next to the text's own "…" ("sessions… 33 of 267") shows one ellipsis, not two.
    const QString twice = QStringLiteral("\u2026\u2026");
    // A text that itself holds two ellipses in a row is left alone, since the pair may be its own.
    if (!text.contains(twice)) elided.replace(twice, QStringLiteral("\u2026"));
    return elided;
}

int ElidedLabel::leastReadable(const QFontMetrics& metrics, const QString& text, Qt::TextElideMode mode) {
    constexpr int keptCharacters = 4;
    // Up to five characters, cutting to four plus an ellipsis would save none.
    if (text.size() <= keptCharacters + 1) return metrics.horizontalAdvance(text);
    const QString ellipsis = QStringLiteral("\u2026");
    const QString least = mode == Qt::ElideLeft ? ellipsis + text.right(keptCharacters) : text.left(keptCharacters) + ellipsis;
    // A pixel over, as the system's cutting needs to keep those characters.
    return std::min(metrics.horizontalAdvance(text), metrics.horizontalAdvance(least) + 1);
}

}  // namespace kestrow
