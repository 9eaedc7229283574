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
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(cardMargins());
    layout->setSpacing(6);

    QFont callout = font();
    callout.setPointSizeF(font().pointSizeF() * 0.95);
    callout.setWeight(QFont::DemiBold);
    layout->addWidget(wrapping(QString::fromUtf8(title), callout, this));

    QFont caption = font();
    caption.setPointSizeF(font().pointSizeF() * 0.85);
    auto* rest = wrapping(QString::fromUtf8(explanation), caption, this);
    QPalette secondary = rest->palette();
    QColor ink = secondary.color(QPalette::WindowText);
    ink.setAlphaF(0.6f);
    secondary.setColor(QPalette::WindowText, ink);
    rest->setPalette(secondary);
    layout->addWidget(rest);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    gotIt_ = new QPushButton(QStringLiteral("Got it"), this);
    QFont small = gotIt_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    gotIt_->setFont(small);
    connect(gotIt_, &QPushButton::clicked, this, [this] {
        if (onDismiss) onDismiss();
    });
    row->addWidget(gotIt_);
    layout->addLayout(row);
}

QMargins EarlierNote::cardMargins() {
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
