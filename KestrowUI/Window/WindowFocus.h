#pragma once

#include "KestrowUI/Base/KeyboardOwner.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QWidget;

namespace kestrow {

// The one place that moves the keyboard between a window's areas after a change: when the
// window's model asks for the front terminal (a tab switched, a session opened or revealed), when
// a view asks for its widget (the switcher's field, the session list, the overview grid, an
// editor's field), and when whatever borrowed the keyboard (a menu, a sheet, a question, the
// switcher, a secondary window: see KeyboardLoan) gives it back. While a loan runs the window's
// views wait, and what was asked for meanwhile takes the keyboard once the last loan has ended;
// the latest act wins over an earlier one, by when the person acted, not by when the view asked
// (a shell that started after the person clicked elsewhere does not take it); a click that moves
// the keyboard is an act too; a find bar that has the keyboard keeps it while it is open; a loan
// that ends with nothing asked meanwhile gives the keyboard back to the widget of the window that
// had it when the first loan began (a shell beside the session, the editor, the list), and where
// that widget held it only since the click that opened the menu or sheet (a button, a strip of
// rows or tabs, a right click), to the pane or editor typed in before; otherwise, and when that
// one is gone, the front view (its terminal, or the overview the person asked for) takes it. A
// loan whose own action sent the keyboard somewhere (a menu item that opened a rename field)
// ends there: nothing is given back. Main thread only.
class WindowFocus : public QObject, public KeyboardOwner {
public:
    struct Facts {
        bool lent = false;          // a menu, sheet, question, cover or window borrows the keyboard
        bool findBarHasKeyboard = false;
        bool asked = false;         // the model asked for the terminal since the last hand-over
        bool wanted = false;        // a view asked for its widget since the last hand-over
        bool wantedIsOver = false;  // that widget lies in what borrows the keyboard
        bool hadKeyboardShows = false;  // the widget that had the keyboard before the first loan still shows
        bool loanSentKeyboard = false;  // what the loan did as it ended (a menu item's rename field) took the keyboard
    };
    enum class Move { toFront, toWanted, keep, back, later };

    // Whether a widget the keyboard rests in stands for the place the person types in, or only
    // for the control they clicked on the way (a button, a strip of rows or tabs, a slider).
    static bool takesTyping(const QWidget& widget);
    // Whether a widget that took the keyboard for `reason` was given it by the program's own
    // doing (a menu item's action), not by Qt's hand-back or by the person's click or tab.
    static bool isSentByAction(Qt::FocusReason reason);

    // Where the keyboard goes when the model asks for the terminal, when a view asks for its
    // widget, and after a loan ended. `later` also stands for "an ask since decides".
    static Move whenAsked(const Facts& facts);
    static Move whenWanted(const Facts& facts);
    static Move whenSheetClosed(const Facts& facts);

    // `focusFront` gives the keyboard to the window's front view, false when none takes it.
    WindowFocus(QWidget* window, std::function<bool()> focusFront);

    // The model asked for the front terminal on `act`: decided at the next turn, once the views
    // are in place.
    void terminalAsked(Act act);
    void give(QWidget* widget, Qt::FocusReason reason, Act act) override;
    void coverChanged(QWidget* cover, bool up) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Facts facts() const;
    bool isOver(const QWidget* widget) const;
    void follow(QObject* child);
    // A loan begins: the first of them notes the widget that has the keyboard.
    void noteComing(const QWidget* coming);
    void decide(Move move);
    void decideLater(Move (*rule)(const Facts&));
    // Whether `act` is still the latest, and if so takes it as the latest.
    bool isLatest(Act act);

    QPointer<QWidget> window_;
    std::function<bool()> focusFront_;
    bool asked_ = false;
    QPointer<QWidget> wanted_;
    Qt::FocusReason reason_ = Qt::OtherFocusReason;
    Act latest_ = 0;
    std::vector<QPointer<QWidget>> covers_;
    // The widget of the window that had the keyboard when the first loan began.
    QPointer<QWidget> hadKeyboard_;
    // The last widget of the window that took the keyboard and takes typing, outside any loan.
    QPointer<QWidget> typedIn_;
    // The widget a right click gave the keyboard to last, on the way to its context menu.
    QPointer<QWidget> rightClicked_;
    // Between the last loan's end and the hand-back it asked for: whether what the loan did as
    // it ended (the menu item chosen) gave the keyboard to a widget of the window that takes typing.
    bool handingBack_ = false;
    QPointer<QWidget> sentByLoan_;
};

}  // namespace kestrow
