#include "KestrowUI/Window/WindowFocus.h"

#include "KestrowUI/Base/FindBar.h"

#include <QApplication>
#include <QChildEvent>
#include <QDialog>
#include <QTimer>
#include <QWidget>

namespace kestrow {

WindowFocus::Move WindowFocus::whenAsked(const Facts& facts) {
    if (facts.sheetUp) return Move::later;
    if (facts.findBarHasKeyboard) return Move::keep;
    return Move::toTerminal;
}

WindowFocus::Move WindowFocus::whenSheetClosed(const Facts& facts) {
    // Another sheet still up keeps it; the find bar keeps what it had before the sheet came.
    if (facts.sheetUp) return Move::later;
    if (facts.findBarHasKeyboard && !facts.asked) return Move::keep;
    return Move::toTerminal;
}

WindowFocus::WindowFocus(QWidget* window, std::function<bool()> focusTerminal)
    : QObject(window), window_(window), focusTerminal_(std::move(focusTerminal)) {
    window->installEventFilter(this);
    for (QObject* child : window->children()) follow(child);
}

void WindowFocus::terminalAsked() {
    asked_ = true;
    QTimer::singleShot(0, this, [this] {
        if (asked_) decide(whenAsked(facts()));
    });
}

// Sheets are window-modal dialogs made as children of the window.
void WindowFocus::follow(QObject* child) {
    if (auto* dialog = qobject_cast<QDialog*>(child)) dialog->installEventFilter(this);
}

bool WindowFocus::eventFilter(QObject* watched, QEvent* event) {
    // Polished, not added: a child is told of before it is a dialog.
    if (watched == window_ && event->type() == QEvent::ChildPolished) {
        follow(static_cast<QChildEvent*>(event)->child());
    } else if (watched != window_ && event->type() == QEvent::Hide && qobject_cast<QDialog*>(watched)) {
        // After the sheet has gone; the window is made the active one again, as not every
        // platform hands it back from a closed child window by itself.
        QTimer::singleShot(0, this, [this] {
            const Move move = whenSheetClosed(facts());
            if (move == Move::toTerminal && window_ && !window_->isActiveWindow()) window_->activateWindow();
            decide(move);
        });
    }
    return QObject::eventFilter(watched, event);
}

WindowFocus::Facts WindowFocus::facts() const {
    Facts facts;
    facts.asked = asked_;
    if (!window_) return facts;
    for (auto* dialog : window_->findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) {
        if (dialog->isVisible()) facts.sheetUp = true;
    }
    for (QWidget* holder = QApplication::focusWidget(); holder; holder = holder->parentWidget()) {
        if (auto* bar = dynamic_cast<FindBar*>(holder); bar && bar->isVisible() && bar->window() == window_->window()) {
            facts.findBarHasKeyboard = true;
        }
    }
    return facts;
}

void WindowFocus::decide(Move move) {
    switch (move) {
    case Move::later:
        return;
    case Move::keep:
        asked_ = false;
        return;
    case Move::toTerminal:
        asked_ = false;
        focusTerminal_();
        return;
    }
}

}  // namespace kestrow
