/*
 * Builds the rows of a conversation preview: a turn with its marker and wrapped text, and a
 * divider with a centred caption. Colours and fonts are settled in the constructors from the
 * optional terminal appearance or else the palette, so a later change of either needs new widgets.
 * The labels draw the text, while the paint methods add only the prompt's band and the divider's
 * rules from the stored stroke colour.
 */
#include "KestrowUI/Window/TurnView.h"

#include "KestrowModel/PromptRules.h"
#include "KestrowUI/Base/ShownText.h"

#include <QDateTime>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>

namespace kestrow {

namespace {

// The opacity multiplies the colour's own alpha, so a mark colour already at 0.55 keeps it with
// the default of 1.
QString css(const QColor& colour, double opacity = 1.0) {
    return QStringLiteral("color: rgba(%1, %2, %3, %4);").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(colour.alphaF() * opacity);
}

// The terminal's font is used unscaled; the fallback is the system's fixed font at 95% of the base
// size, so 10 points become 9.5.
QFont turnFont(const std::optional<TerminalAppearance>& appearance, const QFont& base) {
    if (appearance) return appearance->font;
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(base.pointSizeF() * 0.95);
    return font;
}

QColor strokeOf(const std::optional<TerminalAppearance>& appearance, const QPalette& palette) {
    return appearance ? appearance->foreground : palette.color(QPalette::Text);
}

// A wrapped text measured once for each width its row is given. A plain QLabel lays its whole
// text out anew for each of its size hints (one at no width at all, a word to a line) and for
// each width it is asked about, which for a turn of a kilobyte was most of a row's cost on the
// window's thread. The width it is placed at is the one it was measured for, so its paint uses
// that layout again.
class WrappedText final : public QLabel {
public:
    using QLabel::QLabel;

    // Keeps one result, for the last width asked; -1 means none yet. The entry is keyed by width
    // alone, which holds because TurnView gives the text once, at construction.
    int heightForWidth(int width) const override {
        if (width != measuredWidth_) {
            measuredHeight_ = QLabel::heightForWidth(width);
            measuredWidth_ = width;
        }
        return measuredHeight_;
    }
    // Its row's layout gives it the width beside the marker whatever it hints, so the hints
    // need no layout of their own.
    QSize sizeHint() const override {
        // Before the first measurement the height is that of a single line, afterwards the last
        // measured one.
        const QFontMetrics metrics = fontMetrics();
        return {metrics.averageCharWidth() * 80, measuredWidth_ >= 0 ? measuredHeight_ : metrics.height()};
    }
    // A minimum width of 0 lets the row shrink below the longest word instead of being held wide
    // by it.
    QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }

protected:
    void changeEvent(QEvent* event) override {
        // A new font or style changes the line breaks even at the same width, so the height is
        // dropped before the base class reacts.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) measuredWidth_ = -1;
        QLabel::changeEvent(event);
    }

private:
    mutable int measuredWidth_ = -1;
    mutable int measuredHeight_ = 0;
};

}  // namespace

// Without an appearance the assistant's text is the palette's text colour at 0.7 alpha; with one
// it is the plain foreground, and the other turns take the emphasised one.
QColor TurnView::textColour(ConversationTurn::Role role, const std::optional<TerminalAppearance>& appearance, const QPalette& palette) {
    if (!appearance) {
        QColor colour = palette.color(QPalette::Text);
        if (role == ConversationTurn::Role::assistant) colour.setAlphaF(0.7F);
        return colour;
    }
    return role == ConversationTurn::Role::assistant ? appearance->foreground : appearance->emphasisedForeground();
}

// The role counts as well as the text: the same words in an assistant turn are an ordinary reply.
bool TurnView::isAgentsMark(const ConversationTurn& turn) {
    return turn.role == ConversationTurn::Role::user && PromptRules::isInterruptionMark(turn.text);
}

QColor TurnView::markColour(const std::optional<TerminalAppearance>& appearance, const QPalette& palette) {
    QColor faint = appearance ? appearance->foreground : palette.color(QPalette::Text);
    faint.setAlphaF(0.55F);
    return faint;
}

// The mark is tested first because it also has the user role and would otherwise be announced as
// "You".
std::string TurnView::spoken(const ConversationTurn& turn) {
    if (isAgentsMark(turn)) return "Agent's note: " + turn.text;
    return std::string(turn.role == ConversationTurn::Role::user ? "You" : "Agent") + ": " + turn.text;
}

// isUser_ is false for an interruption mark despite its role, which keeps the marker, the padding
// and the band off it.
TurnView::TurnView(const ConversationTurn& turn, const std::optional<TerminalAppearance>& appearance, QWidget* parent)
    : QWidget(parent), isUser_(turn.role == ConversationTurn::Role::user && !isAgentsMark(turn)), stroke_(strokeOf(appearance, palette())) {
    const bool mark = isAgentsMark(turn);
    setObjectName(isUser_ ? "previewPrompt" : mark ? "previewAgentNote" : "previewReply");
    auto* row = new QHBoxLayout(this);
    // Only prompts get the 7 above and below, as room for the band that fills their whole
    // rectangle.
    row->setContentsMargins(10, isUser_ ? 7 : 0, 10, isUser_ ? 7 : 0);
    row->setSpacing(9);
    const QFont font = turnFont(appearance, this->font());
    // The label is added even when empty: its fixed 9, with the margin of 10 and the spacing of 9,
    // starts the text of every turn at 28.
    auto* marker = new QLabel(isUser_ ? QStringLiteral("›") : QString(), this);
    QFont markerFont = font;
    markerFont.setWeight(QFont::DemiBold);
    marker->setFont(markerFont);
    marker->setFixedWidth(9);
    marker->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    marker->setStyleSheet(css(palette().color(QPalette::Highlight)));
    row->addWidget(marker, 0, Qt::AlignTop);
    auto* text = new WrappedText(shownLines(turn.text), this);
    text->setObjectName("previewTurnText");
    // QLabel would otherwise guess the format and could render a turn containing HTML as markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    QFont textFont = font;
    // The agent's own mark, never the person's words: set apart in italics, without the prompt's band.
    textFont.setItalic(mark);
    text->setFont(textFont);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setStyleSheet(css(mark ? markColour(appearance, palette()) : textColour(turn.role, appearance, palette())));
    row->addWidget(text, 1);
    setAccessibleName(shownLines(spoken(turn)));
}

void TurnView::paintEvent(QPaintEvent*) {
    if (!isUser_) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor band = stroke_;
    band.setAlphaF(0.075F);
    painter.setPen(Qt::NoPen);
    painter.setBrush(band);
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
}

// The start is cut to whole milliseconds, then shown as local date and time in the default
// locale's short formats.
std::string SegmentDivider::label(const std::optional<Date>& startedAt) {
    if (!startedAt) {
        return "Continued in a new session";
    }
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(startedAt->time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(milliseconds);
    const QLocale locale;
    const QString when = locale.toString(local.date(), QLocale::ShortFormat) + " " + locale.toString(local.time(), QLocale::ShortFormat);
    return "Continued in a new session · " + when.toStdString();
}

SegmentDivider::SegmentDivider(const std::optional<Date>& startedAt, const std::optional<TerminalAppearance>& appearance, QWidget* parent)
    : QWidget(parent), stroke_(strokeOf(appearance, palette())) {
    setObjectName("segmentDivider");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    auto* caption = new QLabel(QString::fromStdString(label(startedAt)), this);
    QFont font = caption->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    caption->setFont(font);
    caption->setStyleSheet(css(stroke_, 0.5));
    caption->setAlignment(Qt::AlignCenter);
    row->addWidget(caption, 1);
    setAccessibleName(caption->text());
}

void SegmentDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor rule = stroke_;
    rule.setAlphaF(0.12F);
    // The caption is the only label in here; its text width is measured at each paint to leave a
    // gap in the rule.
    const auto* caption = findChild<QLabel*>();
    const int textWidth = caption ? caption->fontMetrics().horizontalAdvance(caption->text()) : 0;
    const int middle = width() / 2;
    const int y = height() / 2;
    // At width 400 with a caption 100 wide, the left rule runs from 10 to 140 and the right from
    // 260 to 390, leaving 10 on each side of the text. In a narrow row the widths stop at 0 and no
    // rule is drawn.
    painter.fillRect(QRect(10, y, std::max(0, middle - textWidth / 2 - 20), 1), rule);
    const int right = middle + textWidth / 2 + 10;
    painter.fillRect(QRect(right, y, std::max(0, width() - 10 - right), 1), rule);
}

}  // namespace kestrow
