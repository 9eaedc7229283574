#include "KestrowUI/Settings/WrappedText.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTextLine>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrow {

namespace {

// Characters QPainter turns into something else before it lays a text out (line breaks, tabs,
// mnemonics): such a text is left to QLabel.
bool needsRewriting(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return c == u'\n' || c == u'\r' || c == u'\t' || c == u'&' || c == QChar::LineSeparator;
    });
}

int whole(qreal length) { return int(std::ceil(length)); }

}  // namespace

WrappedText::WrappedText(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
}

WrappedText::~WrappedText() = default;

void WrappedText::setLaidWidth(int width) {
    if (std::max(width, 0) == laidWidth_) return;
    laidWidth_ = std::max(width, 0);
    hintsValid_ = false;
    updateGeometry();
}

// The one case measured here: plain wrapped text, left to right, left-aligned, with no margin,
// indent, frame, buddy or selectable text, and no style sheet's style in between.
bool WrappedText::handlesItself() const {
    if (!wordWrap() || textFormat() != Qt::PlainText || text().isEmpty() || margin() != 0 || indent() > 0 ||
        frameShape() != QFrame::NoFrame || buddy() != nullptr) {
        return false;
    }
    if (textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::TextEditable)) return false;
    const Qt::Alignment horizontal = QStyle::visualAlignment(Qt::LeftToRight, alignment()) & Qt::AlignHorizontal_Mask;
    if (horizontal & (Qt::AlignRight | Qt::AlignHCenter | Qt::AlignJustify)) return false;
    if (std::strcmp(style()->metaObject()->className(), "QStyleSheetStyle") == 0) return false;
    followTextAndFont();
    return !textRefused_;
}

void WrappedText::followTextAndFont() const {
    const QString& current = text();
    const QFont currentFont = font();
    if (laidText_ == current && laidFont_ == currentFont) return;
    laidText_ = current;
    laidFont_ = currentFont;
    textRefused_ = needsRewriting(current) || current.isRightToLeft();
    // A soft hyphen adds its width where it breaks a line: such a text is laid out at each width.
    lineEndSlack_ = current.contains(QChar::SoftHyphen) ? -1 : std::max<qreal>(0, -QFontMetricsF(currentFont, this).minRightBearing()) + 1;
    for (Laid& laid : laid_) laid = Laid{};
    hintsValid_ = false;
}

// Line by line as QPainter lays out a wrapped text: each line on a whole pixel, the font's
// leading between lines.
WrappedText::Laid WrappedText::layOut(int lineWidth) const {
    Laid laid{lineWidth, 0, 0, 0, 0, std::make_shared<QTextLayout>(laidText_, laidFont_, const_cast<WrappedText*>(this))};
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    option.setAlignment(Qt::AlignLeft);
    option.setTextDirection(Qt::LeftToRight);
    laid.layout->setTextOption(option);
    // Keeps the shaped glyphs for the paint rather than shaping the text again to draw it.
    laid.layout->setCacheEnabled(true);
    const qreal leading = fontMetrics().leading();
    qreal ascent = 0;
    qreal descent = 0;
    laid.height = -leading;
    laid.layout->beginLayout();
    for (QTextLine line = laid.layout->createLine(); line.isValid(); line = laid.layout->createLine()) {
        line.setLineWidth(std::max(0, lineWidth));
        laid.height = std::ceil(laid.height + leading);
        line.setPosition(QPointF(0, laid.height));
        laid.height += line.ascent() + line.descent();
        laid.width = std::max(laid.width, line.naturalTextWidth());
        ascent = std::max(ascent, line.ascent());
        descent = std::max(descent, line.descent());
    }
    laid.layout->endLayout();
    laid.widestWord = laid.layout->minimumWidth();
    laid.oneLineHeight = ascent + descent;
    return laid;
}

// Lines are filled greedily: a line that fits a narrower width with room for its last glyph's
// overhang takes the same words there, and the word that did not fit does not fit either.
std::optional<WrappedText::Laid> WrappedText::sameLinesAt(int lineWidth) const {
    if (lineEndSlack_ < 0) return std::nullopt;
    for (const Laid& laid : laid_) {
        if (laid.layout && laid.lineWidth > lineWidth && laid.width + lineEndSlack_ <= lineWidth) {
            Laid same{lineWidth, laid.width, laid.height, laid.widestWord, laid.oneLineHeight, laid.layout};
            return same;
        }
    }
    return std::nullopt;
}

const WrappedText::Laid& WrappedText::laidAt(int lineWidth) const {
    for (const Laid& laid : laid_) {
        if (laid.layout && laid.lineWidth == lineWidth) return laid;
    }
    std::optional<Laid> same = sameLinesAt(lineWidth);
    Laid& slot = laid_[nextLaid_];
    nextLaid_ = (nextLaid_ + 1) % laid_.size();
    slot = same ? std::move(*same) : layOut(lineWidth);
    return slot;
}

QSize WrappedText::withMargins(QSize text) const {
    const QMargins margins = contentsMargins();
    return (text + QSize(margins.left() + margins.right(), margins.top() + margins.bottom())).expandedTo(minimumSize());
}

// QLabel's own reckoning, for the case handled here: a width of about 80 characters when none is
// given, narrowed for a short text; the text's bounds in whole pixels; the contents margins.
QSize WrappedText::sizeForWidth(int width) const {
    if (width < 0 && laidWidth_ > 0) width = laidWidth_;
    if (minimumWidth() > 0) width = std::max(width, minimumWidth());
    const QMargins margins = contentsMargins();
    const QFontMetrics metrics = fontMetrics();
    const bool tryWidth = width < 0;
    if (tryWidth) width = std::min(metrics.averageCharWidth() * 80, maximumSize().width());
    width -= margins.left() + margins.right();
    const auto bounds = [this](int lineWidth) {
        const Laid& laid = laidAt(lineWidth);
        return QSize(whole(laid.width), whole(laid.height));
    };
    QSize text = bounds(width);
    if (tryWidth && text.height() < 4 * metrics.lineSpacing() && text.width() > width / 2) text = bounds(width / 2);
    if (tryWidth && text.height() < 2 * metrics.lineSpacing() && text.width() > width / 4) text = bounds(width / 4);
    return withMargins(text);
}

// QLabel's hints: its size at about 80 characters, and at least the widest word on a line of the
// one-line height. Both come from the preferred width's layout, where QLabel lays the text out at
// no width and at the widest.
QSize WrappedText::minimumSizeHint() const {
    if (!handlesItself()) return QLabel::minimumSizeHint();
    ensurePolished();
    followTextAndFont();
    if (!hintsValid_ || hintPolicy_ != sizePolicy()) {
        sizeHint_ = sizeForWidth(-1);
        // Every layout holds the whole text: any gives its widest word and its tallest glyphs.
        const Laid& preferred = *std::find_if(laid_.begin(), laid_.end(), [](const Laid& laid) { return laid.layout != nullptr; });
        const int widestWord = minimumWidth() > 0 ? sizeForWidth(0).width() : withMargins({whole(preferred.widestWord), 0}).width();
        const int oneLine = withMargins({0, whole(preferred.oneLineHeight)}).height();
        minimumSizeHint_ = QSize(widestWord, std::min(oneLine, sizeHint_.height()));
        hintPolicy_ = sizePolicy();
        hintsValid_ = true;
    }
    return minimumSizeHint_;
}

QSize WrappedText::sizeHint() const {
    if (!handlesItself()) return QLabel::sizeHint();
    minimumSizeHint();
    return sizeHint_;
}

int WrappedText::heightForWidth(int width) const {
    if (!handlesItself()) return QLabel::heightForWidth(width);
    return sizeForWidth(width).height();
}

// Draws the lines laid out for the contents' width where QLabel would, in the colour it would;
// a text taller or wider than its room (QLabel clips and drops lines) or a disabled label (the
// style may etch it) is left to QLabel.
void WrappedText::paintEvent(QPaintEvent* event) {
    if (!handlesItself() || !isEnabled()) return QLabel::paintEvent(event);
    const QRect room = contentsRect();
    const Laid& laid = laidAt(room.width());
    if (laid.height > room.height() || laid.width > room.width()) return QLabel::paintEvent(event);
    qreal top = 0;
    if (alignment() & Qt::AlignBottom) {
        top = room.height() - laid.height;
    } else if (alignment() & Qt::AlignVCenter) {
        top = (room.height() - laid.height) / 2;
    }
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    painter.setPen(QPen(option.palette.brush(foregroundRole()), painter.pen().widthF()));
    const QPointF origin(room.x(), room.y() + top);
    for (int i = 0; i < laid.layout->lineCount(); ++i) laid.layout->lineAt(i).draw(&painter, origin);
}

}  // namespace kestrow
