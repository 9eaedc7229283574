#pragma once

#include "KestrowModel/MachineID.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace kestrow {

// Holds the terminal view of the session in front in a padding box (8 points at the sides, 4
// above and below) painted in the terminal's own background. The view belongs to the terminal
// view registry and lives on when another session comes to the front; the container adopts it,
// hands it the window's hooks (links, refused input and drops, its computer) and takes them
// back when it lets go. A click in the margin gives the terminal the keyboard.
class TerminalContainer : public QWidget {
    Q_OBJECT

public:
    struct Hooks {
        std::function<bool(const std::string&)> openLink{};
        bool refusesInput = false;
        std::function<void()> refuseDrop{};
        std::optional<MachineID> machine{};
    };

    explicit TerminalContainer(QWidget* parent = nullptr);
    // Hands the adopted view back, so that closing the window does not destroy it.
    ~TerminalContainer() override;
    // Takes the view into this container (nothing when it is already here); none lets it go.
    // A view that leaves loses this container's hooks.
    void adopt(QWidget* view);
    QWidget* adopted() const { return view_; }
    // Applies to the adopted terminal view (other widgets take no hooks).
    void setHooks(Hooks hooks);
    // Gives the adopted view the keyboard unless it has it; answers whether a view is held.
    // A click in the margin gives it for the mouse: the window's keyboard owner counts that as
    // the person's act, which asks made before it give way to.
    bool focusTerminal(Qt::FocusReason reason = Qt::OtherFocusReason);
    // The margin is painted in the terminal's background.
    void setMarginColour(const QColor& colour);

    // Clears a terminal view's hooks.
    static void release(QWidget* view);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPointer<QWidget> view_;
    QColor margin_;
};

}  // namespace kestrow
