#pragma once

#include "KestrowUI/Machines/MachineBadge.h"
#include "KestrowUI/Machines/RemoteSessionWording.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace kestrow {

class TerminalButton;

// The cover over a session that cannot be reached for now: a small card with the machines
// layer's words, a spinner while something is under way, and a button to connect again. Laid
// over the live terminal its backdrop lets the last screen show through and the card has a
// rounded background of its own; in place of the terminal it is opaque. Every click lands on
// the cover, never on the terminal beneath.
class RemoteOverlayView : public QWidget {
    Q_OBJECT

public:
    struct Colours {
        QColor background;
        QColor foreground;
    };

    static constexpr double backdropOverTerminal = 0.72;

    explicit RemoteOverlayView(QWidget* parent = nullptr);

    // `machine` is the computer whose own icon leads the title; none for this computer.
    void show(const RemoteSessionWording::Overlay& overlay, bool coversLastScreen, const Colours& colours,
              const std::optional<MachineBadge>& machine);
    static constexpr int machineIconSize = 14;
    static std::optional<std::string> buttonTitle(const std::optional<RemoteSessionWording::Overlay::Action>& action);

    // Both titles connect the machine again.
    std::function<void()> onConnect;
    // The button of a cover that only asks to be seen (Action::dismiss).
    std::function<void()> onDismiss;

    const RemoteSessionWording::Overlay& overlay() const { return overlay_; }
    bool coversLastScreen() const { return coversLastScreen_; }
    TerminalButton* button() const { return button_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // A wrapped label asks for less than its one line: the heading asks for its line, up to the
    // room the card leaves beside the icon and the spinner, and wraps only past that.
    void fitTitle();
    RemoteSessionWording::Overlay overlay_;
    bool coversLastScreen_ = false;
    Colours colours_;
    QWidget* card_ = nullptr;
    QLabel* icon_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    TerminalButton* button_ = nullptr;
};

}  // namespace kestrow
