#include "KestrowUI/Window/WindowFocus.h"

#include "KestrowUI/Base/FindBar.h"
#include "KestrowUI/Base/KeyboardLoan.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QChildEvent>
#include <QDialog>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScrollArea>
#include <QTabBar>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace kestrow {

namespace {

// Tells of every widget of the program that takes the keyboard, and why.
class FocusInWatch : public QObject {
public:
    FocusInWatch(QObject* parent, std::function<void(QWidget*, Qt::FocusReason)> took)
        : QObject(parent), took_(std::move(took)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
            took_(static_cast<QWidget*>(watched), static_cast<QFocusEvent*>(event)->reason());
        }
        return false;
    }

private:
    std::function<void(QWidget*, Qt::FocusReason)> took_;
};

}  // namespace

bool WindowFocus::takesTyping(const QWidget& widget) {
    return !qobject_cast<const QAbstractButton*>(&widget) && !qobject_cast<const QScrollArea*>(&widget) &&
           !qobject_cast<const QAbstractSlider*>(&widget) && !qobject_cast<const QTabBar*>(&widget) &&
           !qobject_cast<const QMenuBar*>(&widget);
}

bool WindowFocus::isSentByAction(Qt::FocusReason reason) {
    // Qt's own moves (back from a popup, to a window made active, past a widget that hid) and the
    // person's clicks and tabs are not an action's; a click is an act of its own.
    switch (reason) {
    case Qt::PopupFocusReason:
    case Qt::ActiveWindowFocusReason:
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::MouseFocusReason: return false;
    default: return true;
    }
}

WindowFocus::Move WindowFocus::whenAsked(const Facts& facts) {
    // A later ask took its place: that one decides.
    if (!facts.asked) return Move::later;
    if (facts.lent) return Move::later;
    if (facts.findBarHasKeyboard) return Move::keep;
    return Move::toFront;
}

WindowFocus::Move WindowFocus::whenWanted(const Facts& facts) {
    if (!facts.wanted) return Move::later;
    if (facts.lent && !facts.wantedIsOver) return Move::later;
    return Move::toWanted;
}

WindowFocus::Move WindowFocus::whenSheetClosed(const Facts& facts) {
    // Another taker still holding it keeps it; the find bar keeps what it had before the sheet came.
    if (facts.lent) return facts.wanted && facts.wantedIsOver ? Move::toWanted : Move::later;
    if (facts.wanted) return Move::toWanted;
    // The menu item chosen opened a field (a rename, a new folder's name): the loan ends there.
    if (facts.loanSentKeyboard && !facts.asked) return Move::keep;
    if (facts.findBarHasKeyboard && !facts.asked) return Move::keep;
    if (facts.hadKeyboardShows && !facts.asked) return Move::back;
    return Move::toFront;
}

WindowFocus::WindowFocus(QWidget* window, std::function<bool()> focusFront)
    : QObject(window), window_(window), focusFront_(std::move(focusFront)) {
    setObjectName(KeyboardOwner::objectName);
    window->installEventFilter(this);
    for (QObject* child : window->children()) follow(child);
    // The person's clicks that move the keyboard reach the widget clicked, anywhere in the window.
    qApp->installEventFilter(new FocusInWatch(this, [this](QWidget* widget, Qt::FocusReason reason) {
        if (!window_ || widget->window() != window_->window() || !window_->isAncestorOf(widget)) return;
        if (handingBack_ && isSentByAction(reason) && takesTyping(*widget) && !isOver(widget)) sentByLoan_ = widget;
        // A right click opens a context menu: it leaves where the person types as it was.
        const bool rightClick = reason == Qt::MouseFocusReason && (QGuiApplication::mouseButtons() & Qt::RightButton);
        rightClicked_ = rightClick ? widget : nullptr;
        if (takesTyping(*widget) && !rightClick && !isOver(widget)) typedIn_ = widget;
        if (reason != Qt::MouseFocusReason) return;
        // The person clicked the keyboard into a widget of the window: asks made before give way.
        latest_ = act();
        asked_ = false;
        wanted_ = nullptr;
        if (!isOver(widget)) hadKeyboard_ = nullptr;
    }));
}

bool WindowFocus::isLatest(Act act) {
    if (act < latest_) return false;
    latest_ = act;
    return true;
}

void WindowFocus::terminalAsked(Act act) {
    // The latest act wins: a view's widget asked for before gives way, one asked for since stays.
    if (!isLatest(act)) return;
    asked_ = true;
    wanted_ = nullptr;
    hadKeyboard_ = nullptr;
    decideLater(&whenAsked);
}

void WindowFocus::give(QWidget* widget, Qt::FocusReason reason, Act act) {
    if (!widget || !isLatest(act)) return;
    asked_ = false;
    wanted_ = widget;
    reason_ = reason;
    // Asked for outside what is up: that, not what had the keyboard before, takes it after.
    if (!isOver(widget)) hadKeyboard_ = nullptr;
    // A widget the same change is still bringing into view is given it at the next turn.
    if (widget->isVisible()) {
        decide(whenWanted(facts()));
    } else {
        decideLater(&whenWanted);
    }
}

void WindowFocus::coverChanged(QWidget* cover, bool up) {
    std::erase_if(covers_, [cover](const QPointer<QWidget>& each) { return !each || each == cover; });
    if (up) {
        noteComing(cover);
        covers_.emplace_back(cover);
        handingBack_ = false;
        sentByLoan_ = nullptr;
        return;
    }
    // From here to the hand-back, a widget of the window that takes the keyboard by the program's
    // own doing was sent there by what ended the loan.
    handingBack_ = true;
    sentByLoan_ = nullptr;
    decideLater(&whenSheetClosed);
}

void WindowFocus::decideLater(Move (*rule)(const Facts&)) {
    QTimer::singleShot(0, this, [this, rule, asOf = latest_] {
        // A sheet or cover gone hands the keyboard on only when nothing was asked since: an ask
        // since has decided for itself.
        if (rule == &whenSheetClosed && latest_ != asOf) return;
        const Move move = rule(facts());
        if (rule == &whenSheetClosed) {
            handingBack_ = false;
            sentByLoan_ = nullptr;
        }
        if (move == Move::toFront && window_ && !window_->isActiveWindow()) window_->activateWindow();
        decide(move);
    });
}

void WindowFocus::noteComing(const QWidget* coming) {
    if (!window_) return;
    if (std::any_of(covers_.begin(), covers_.end(), [coming](const QPointer<QWidget>& cover) { return cover && cover != coming; })) {
        return;
    }
    // Asked before the sheet's own widgets take it: the window's widget that has it still does.
    // One that only holds it since the click that opened the menu or sheet (a button, the rows'
    // strip, a right click) gives way to the pane or editor typed in before it.
    QWidget* had = window_->focusWidget();
    if (had && (had == coming || isOver(had))) had = nullptr;
    if (had && (!takesTyping(*had) || had == rightClicked_)) had = typedIn_;
    hadKeyboard_ = had && !isOver(had) ? had : nullptr;
}

// Sheets are window-modal dialogs made as children of the window: each borrows the keyboard
// while it shows.
void WindowFocus::follow(QObject* child) {
    if (auto* dialog = qobject_cast<QDialog*>(child)) lendKeyboardWhileShown(*dialog, window_);
}

bool WindowFocus::eventFilter(QObject* watched, QEvent* event) {
    // A widget asked for while it was not shown yet takes the keyboard once it shows.
    if (watched == wanted_ && event->type() == QEvent::Show) {
        watched->removeEventFilter(this);
        decideLater(&whenWanted);
        return false;
    }
    // Polished, not added: a child is told of before it is a dialog.
    if (watched == window_ && event->type() == QEvent::ChildPolished) follow(static_cast<QChildEvent*>(event)->child());
    return QObject::eventFilter(watched, event);
}

bool WindowFocus::isOver(const QWidget* widget) const {
    if (!window_ || !widget) return false;
    return std::any_of(covers_.begin(), covers_.end(),
                       [widget](const QPointer<QWidget>& cover) { return cover && (cover == widget || cover->isAncestorOf(widget)); });
}

WindowFocus::Facts WindowFocus::facts() const {
    Facts facts;
    facts.asked = asked_;
    facts.wanted = wanted_ != nullptr;
    if (!window_) return facts;
    facts.lent = std::any_of(covers_.begin(), covers_.end(), [](const QPointer<QWidget>& cover) { return cover != nullptr; });
    facts.wantedIsOver = isOver(wanted_);
    facts.loanSentKeyboard = sentByLoan_ && sentByLoan_->hasFocus();
    facts.hadKeyboardShows = hadKeyboard_ && hadKeyboard_->isVisible() && hadKeyboard_->isEnabled() &&
                             hadKeyboard_->window() == window_->window() && !isOver(hadKeyboard_);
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
    case Move::toWanted: {
        asked_ = false;
        if (wanted_ && !wanted_->isVisible()) {
            // Still on its way into view (made by the change that asked for it): it takes the
            // keyboard when it shows, unless a later act has come by then.
            wanted_->installEventFilter(this);
            return;
        }
        QWidget* widget = std::exchange(wanted_, nullptr);
        if (!widget) return;
        if (widget->hasFocus()) return;
        if (!widget->window()->isActiveWindow()) widget->window()->activateWindow();
        widget->setFocus(reason_);
        return;
    }
    case Move::back: {
        asked_ = false;
        QWidget* widget = std::exchange(hadKeyboard_, nullptr);
        if (!widget || widget->hasFocus()) return;
        if (!widget->window()->isActiveWindow()) widget->window()->activateWindow();
        widget->setFocus(Qt::OtherFocusReason);
        return;
    }
    case Move::toFront:
        asked_ = false;
        wanted_ = nullptr;
        focusFront_();
        return;
    }
}

}  // namespace kestrow
