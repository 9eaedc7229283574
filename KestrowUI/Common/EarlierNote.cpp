/*
 * Builds and paints a dismissible note as a title, a quieter explanation and a button on a rounded
 * card. Layout and painting are static and take any widget, so another note can share the look by
 * calling both. They agree through the same outer insets: the layout adds the card's padding to
 * them, while the painting uses them alone.
 */
#include "KestrowUI/Common/EarlierNote.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrow {

namespace {

// The card sits inside the note's margins; the card's own padding is the layout's.
constexpr int outerLeading = 10, outerTop = 4, outerTrailing = 10, outerBottom = 6;
constexpr int cardPadding = 10;

// Plain text keeps any markup in the message literal instead of letting the label detect rich
// text.
QLabel* wrapping(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    return label;
}

}  // namespace

EarlierNote::EarlierNote(QWidget* parent) : QWidget(parent) {
    setObjectName("earlierNote");
    // The callback is looked up at click time, so it can be set after construction or left empty.
    gotIt_ = layOutCard(*this, QString::fromUtf8(title), QString::fromUtf8(explanation), [this] {
                 if (onDismiss) onDismiss();
             }).gotIt;
}

EarlierNote::Card EarlierNote::layOutCard(QWidget& note, const QString& title, const QString& explanation,
                                          std::function<void()> dismiss) {
    auto* layout = new QVBoxLayout(&note);
    layout->setContentsMargins(cardMargins());
    layout->setSpacing(6);

    QFont callout = note.font();
    callout.setPointSizeF(note.font().pointSizeF() * 0.95);
    callout.setWeight(QFont::DemiBold);
    Card card{wrapping(title, callout, &note), nullptr};
    layout->addWidget(card.title);

    QFont caption = note.font();
    caption.setPointSizeF(note.font().pointSizeF() * 0.85);
    auto* rest = wrapping(explanation, caption, &note);
    QPalette secondary = rest->palette();
    QColor ink = secondary.color(QPalette::WindowText);
    // Fading the palette's own text colour keeps the line readable on light and dark themes alike.
    ink.setAlphaF(0.6f);
    secondary.setColor(QPalette::WindowText, ink);
    rest->setPalette(secondary);
    layout->addWidget(rest);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    card.gotIt = new QPushButton(QStringLiteral("Got it"), &note);
    QFont small = card.gotIt->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    card.gotIt->setFont(small);
    // With the note as context object, the connection ends when the note is destroyed.
    QObject::connect(card.gotIt, &QPushButton::clicked, &note, std::move(dismiss));
    row->addWidget(card.gotIt);
    layout->addLayout(row);
    return card;
}

QMargins EarlierNote::cardMargins() {
    // Left to bottom this gives 20, 14, 20 and 16, which leaves 10 between the painted card's edge
    // and its contents.
    return {outerLeading + cardPadding, outerTop + cardPadding, outerTrailing + cardPadding, outerBottom + cardPadding};
}

void EarlierNote::paintCard(QWidget& note) {
    QPainter painter(&note);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = note.palette().color(QPalette::WindowText);
    fill.setAlphaF(0.05f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(note.rect()).adjusted(outerLeading, outerTop, -outerTrailing, -outerBottom), 8, 8);
}

void EarlierNote::paintEvent(QPaintEvent*) { paintCard(*this); }

}  // namespace kestrow
