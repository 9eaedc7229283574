#pragma once

#include "KestrowModel/SessionSummary.h"

#include <QAbstractButton>

#include <optional>
#include <string>

namespace kestrow {

// The small round button at the end of a hovered session tab or open row: a cross that puts the view of a
// session that no longer runs away, or a stop mark that stops the session's program. It only
// shows which, and hands the click to its owner (the window model's close-or-stop).
class CloseOrStopButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Symbol { close, stop };

    struct Face {
        Symbol symbol = Symbol::close;
        std::string tooltip{};
        std::string accessibleName{};
        bool operator==(const Face&) const = default;
    };

    // The stop tooltip of a session on this computer.
    static const std::string stopHelp;

    // `isRunning` (the tab's reading) picks the symbol and the spoken label; the tooltip asks
    // again: a refusal first, then whether the runner still holds a running key for it. The stop
    // help of a session on another computer names it; none is this computer's wording.
    static Face face(const SessionSummary& session, bool isRunning, const std::optional<std::string>& refusal,
                     bool runnerHoldsRunningKey, const std::optional<std::string>& machineName,
                     const std::optional<std::string>& stopHelp = std::nullopt);

    CloseOrStopButton(QWidget* parent = nullptr);
    void setFace(const Face& face);
    const Face& currentFace() const { return face_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Face face_;
    bool isHovering_ = false;
};

}  // namespace kestrow
