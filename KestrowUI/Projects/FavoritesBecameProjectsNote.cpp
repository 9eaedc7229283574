#include "KestrowUI/Projects/FavoritesBecameProjectsNote.h"

#include "KestrowUI/Common/EarlierNote.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrow {

namespace {

QLabel* wrapping(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    return label;
}

}  // namespace

std::string FavoritesBecameProjectsNote::title(int count) {
    return count == 1 ? "Your favorite project is now a project" : "Your favorite projects are now projects";
}

FavoritesBecameProjectsNote::FavoritesBecameProjectsNote(QWidget* parent) : QWidget(parent) {
    setObjectName("favoritesBecameProjectsNote");
    // The list's notes share one look.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(EarlierNote::cardMargins());
    layout->setSpacing(6);

    QFont callout = font();
    callout.setPointSizeF(font().pointSizeF() * 0.95);
    callout.setWeight(QFont::DemiBold);
    title_ = wrapping(QString::fromStdString(title(2)), callout, this);
    layout->addWidget(title_);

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

void FavoritesBecameProjectsNote::setCount(int count) { title_->setText(QString::fromStdString(title(count))); }

void FavoritesBecameProjectsNote::paintEvent(QPaintEvent*) { EarlierNote::paintCard(*this); }

}  // namespace kestrow
