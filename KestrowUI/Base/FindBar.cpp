#include "KestrowUI/Base/FindBar.h"

#include "KestrowUI/Base/FindCount.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrow {

FindBar::FindBar(QWidget& over, const Names& names) : QFrame(&over), over_(over), rightMargin_(names.rightMargin) {
    setObjectName(names.bar);
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    // A terminal sends every key to its program; the bar's field must keep its own.
    setFocusPolicy(Qt::NoFocus);
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(6, 4, 6, 4);
    rows->setSpacing(4);
    auto* layout = new QHBoxLayout();
    layout->setSpacing(6);
    rows->addLayout(layout);
    field_ = new QLineEdit(this);
    field_->setObjectName(names.field);
    field_->setPlaceholderText(QString::fromUtf8(names.placeholder));
    field_->setClearButtonEnabled(true);
    field_->setMinimumWidth(names.fieldWidth);
    field_->installEventFilter(this);
    layout->addWidget(field_, 1);
    count_ = new QLabel(this);
    count_->setObjectName(names.count);
    count_->setForegroundRole(QPalette::PlaceholderText);
    // Room for "No matches" at least, so the bar does not widen for the usual counts.
    count_->setMinimumWidth(count_->fontMetrics().horizontalAdvance(QStringLiteral("No matches")));
    layout->addWidget(count_);
    const auto button = [&](const QString& text, const QString& tip, auto action) {
        auto* made = new QToolButton(this);
        made->setText(text);
        made->setToolTip(tip);
        made->setAutoRaise(true);
        made->setFocusPolicy(Qt::NoFocus);
        connect(made, &QToolButton::clicked, this, action);
        layout->addWidget(made);
    };
    button(QStringLiteral("\u2191"), QStringLiteral("Previous match (Shift+Return)"), [this] { previous(); });
    button(QStringLiteral("\u2193"), QStringLiteral("Next match (Return)"), [this] { next(); });
    button(QStringLiteral("Done"), QStringLiteral("End the search (Escape)"), [this] { close(); });
    connect(field_, &QLineEdit::textChanged, this, [this] { search(); });
    over_.installEventFilter(this);
    hide();
}

void FindBar::showWithKeyboard() {
    place();
    show();
    raise();
    field_->setFocus(Qt::ShortcutFocusReason);
    field_->selectAll();
    search();
}

void FindBar::showLeavingKeyboard() {
    place();
    show();
    raise();
    search();
}

void FindBar::addRow(QWidget* row) { static_cast<QVBoxLayout*>(layout())->addWidget(row); }

void FindBar::showCount(std::size_t count, std::optional<std::size_t> current) {
    setCountText(QString::fromStdString(findCountText(count, current, !field_->text().isEmpty())));
}

// The bar keeps the width it has while the words fit (a narrower count leaves it as it is, so it
// does not shift as the numbers change); it is fitted again each time it is shown.
void FindBar::setCountText(const QString& text) {
    count_->setText(text);
    if (isVisible() && count_->sizeHint().width() > count_->width()) place();
}

void FindBar::place() {
    // Invalidating the outer layout alone keeps the rows' cached hints, so the bar would be fitted
    // to the count's old words; activating it drops every nested cache first.
    if (layout()) {
        layout()->invalidate();
        layout()->activate();
    }
    const QSize wanted = sizeHint().boundedTo(over_.size());
    setGeometry(over_.width() - wanted.width() - rightMargin_, 8, wanted.width(), wanted.height());
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &over_ && event->type() == QEvent::Resize && isVisible()) place();
    if (watched == field_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        if (takeKey(event)) return true;
    }
    return QFrame::eventFilter(watched, event);
}

bool FindBar::takeKey(QEvent* event) {
    auto* key = static_cast<QKeyEvent*>(event);
    const int pressed = key->key();
    const bool ours = pressed == Qt::Key_Return || pressed == Qt::Key_Enter || pressed == Qt::Key_Escape ||
                      pressed == Qt::Key_F3;
    if (!ours) return false;
    event->accept();
    if (event->type() == QEvent::ShortcutOverride) return true;
    if (pressed == Qt::Key_Escape) {
        close();
    } else if (key->modifiers() & Qt::ShiftModifier) {
        previous();
    } else {
        next();
    }
    return true;
}

}  // namespace kestrow
