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
// a view asks for its own widget (the switcher's field, the session list, the overview grid, an
// editor's field), and when a sheet or a cover over the window goes. A sheet or cover that is up
// keeps the keyboard, and what was asked for meanwhile takes it once the last of them has gone;
// the latest act wins over an earlier one, by when the person acted, not by when the view asked
// (a shell that started after the person clicked elsewhere does not take it); a click that moves
// the keyboard is an act too; a find bar that has the keyboard keeps it while it is open; a
// sheet, question or cover that goes with nothing asked meanwhile gives the keyboard back to the
// widget of the window that had it when the first of them came (a shell beside the session, the
// list); otherwise the front view (its terminal, or the overview the person asked for) takes it.
// Main thread only.
class WindowFocus : public QObject, public KeyboardOwner {
public:
    struct Facts {
        bool sheetUp = false;
        bool coverUp = false;
        bool findBarHasKeyboard = false;
        bool asked = false;         // the model asked for the terminal since the last hand-over
        bool wanted = false;        // a view asked for its widget since the last hand-over
        bool wantedIsOver = false;  // that widget lies in the sheet or cover that is up
        bool hadKeyboardShows = false;  // the widget that had the keyboard before the first sheet or cover still shows
    };
    enum class Move { toFront, toWanted, keep, back, later };

    // Where the keyboard goes when the model asks for the terminal, when a view asks for its
    // widget, and after a sheet or cover went. `later` also stands for "an ask since decides".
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
    // A sheet or cover comes up: the first of them notes the widget that has the keyboard.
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
    // The widget of the window that had the keyboard when the first sheet or cover came.
    QPointer<QWidget> hadKeyboard_;
};

}  // namespace kestrow
