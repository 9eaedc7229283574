#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace kestrow {

// The one place that moves the keyboard between a window's areas after a change: when the
// window's model asks for the front terminal (a tab switched, a session opened or revealed) and
// when a sheet over the window closes. A sheet that is up keeps the keyboard, and the terminal
// asked for meanwhile takes it once the last sheet closes; a find bar that has the keyboard keeps
// it while it is open; otherwise the front terminal takes it. Main thread only.
class WindowFocus : public QObject {
public:
    struct Facts {
        bool sheetUp = false;
        bool findBarHasKeyboard = false;
        bool asked = false;  // the model asked for the terminal since the last hand-over
    };
    enum class Move { toTerminal, keep, later };

    // Where the keyboard goes when the model asks for the terminal, and after a sheet closed.
    static Move whenAsked(const Facts& facts);
    static Move whenSheetClosed(const Facts& facts);

    // `focusTerminal` gives the keyboard to the front terminal, false when none is shown.
    WindowFocus(QWidget* window, std::function<bool()> focusTerminal);

    // The model asked for the front terminal: decided at the next turn, once the views are in place.
    void terminalAsked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Facts facts() const;
    void follow(QObject* child);
    void decide(Move move);

    QPointer<QWidget> window_;
    std::function<bool()> focusTerminal_;
    bool asked_ = false;
};

}  // namespace kestrow
