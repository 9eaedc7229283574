#include "KestrowUI/Terminal/TerminalFindBar.h"

#include "KestrowUI/Base/FindCount.h"
#include "KestrowUI/Terminal/TerminalView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace kestrow {

namespace {

constexpr const char* barName = "terminalFindBar";

TerminalFindBar* barOf(const TerminalView& terminal) {
    return terminal.findChild<TerminalFindBar*>(barName, Qt::FindDirectChildrenOnly);
}

}  // namespace

TerminalFindBar& TerminalFindBar::open(TerminalView& terminal) {
    TerminalFindBar* bar = barOf(terminal);
    if (!bar) bar = new TerminalFindBar(terminal);
    bar->place();
    bar->show();
    bar->raise();
    bar->field_->setFocus(Qt::ShortcutFocusReason);
    bar->field_->selectAll();
    bar->search();
    return *bar;
}

TerminalView* TerminalFindBar::terminalOf(QWidget* widget) {
    for (QWidget* at = widget; at; at = at->parentWidget()) {
        if (auto* terminal = dynamic_cast<TerminalView*>(at)) return terminal;
    }
    return nullptr;
}

TerminalFindBar* TerminalFindBar::shownOver(const TerminalView& terminal) {
    TerminalFindBar* bar = barOf(terminal);
    return bar && bar->isVisible() ? bar : nullptr;
}

std::string TerminalFindBar::countText(std::size_t count, std::optional<std::size_t> current, bool typed) {
    return findCountText(count, current, typed);
}

TerminalFindBar::TerminalFindBar(TerminalView& terminal) : QFrame(&terminal), terminal_(terminal) {
    setObjectName(barName);
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    // The terminal sends every key to its program; the bar's field must keep its own.
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(6);
    field_ = new QLineEdit(this);
    field_->setObjectName("terminalFindField");
    field_->setPlaceholderText(QStringLiteral("Find in terminal"));
    field_->setClearButtonEnabled(true);
    field_->setMinimumWidth(120);
    field_->installEventFilter(this);
    layout->addWidget(field_, 1);
    count_ = new QLabel(this);
    count_->setObjectName("terminalFindCount");
    count_->setForegroundRole(QPalette::PlaceholderText);
    // Room for the widest count it shows, so the words are never cut.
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
    terminal.installEventFilter(this);
}

void TerminalFindBar::search() {
    terminal_.setSearchText(field_->text().toStdString());
    // The first match at or after the top of the screen is chosen at once, as editors do.
    if (!field_->text().isEmpty()) terminal_.findNext();
    showCount();
}

void TerminalFindBar::next() {
    terminal_.findNext();
    showCount();
}

void TerminalFindBar::previous() {
    terminal_.findPrevious();
    showCount();
}

void TerminalFindBar::close() {
    terminal_.setSearchText({});
    hide();
    terminal_.setFocus(Qt::OtherFocusReason);
}

void TerminalFindBar::showCount() {
    count_->setText(QString::fromStdString(
        countText(terminal_.searchMatchCount(), terminal_.currentSearchMatch(), !field_->text().isEmpty())));
}

void TerminalFindBar::place() {
    const QSize wanted = sizeHint().boundedTo(terminal_.size());
    setGeometry(terminal_.width() - wanted.width() - 8, 8, wanted.width(), wanted.height());
}

bool TerminalFindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &terminal_ && event->type() == QEvent::Resize && isVisible()) place();
    if (watched == field_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool shifted = key->modifiers() & Qt::ShiftModifier;
        const int pressed = key->key();
        const bool ours = pressed == Qt::Key_Return || pressed == Qt::Key_Enter || pressed == Qt::Key_Escape ||
                          pressed == Qt::Key_F3;
        if (!ours) return QFrame::eventFilter(watched, event);
        // The field's keys win over the window's shortcuts while it has the keyboard.
        event->accept();
        if (event->type() == QEvent::ShortcutOverride) return true;
        if (pressed == Qt::Key_Escape) {
            close();
        } else if (shifted) {
            previous();
        } else {
            next();
        }
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

}  // namespace kestrow
