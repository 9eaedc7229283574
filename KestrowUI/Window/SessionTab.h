#pragma once

#include "KestrowModel/ReportedActivity.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Common/SessionStatusWording.h"
#include "KestrowUI/Machines/MachineBadge.h"
#include "KestrowUI/Window/TabsHost.h"

#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace kestrow {

class CloseOrStopButton;

// How a click on a tab was meant (TabsHost.h), by the keys held.
TabClick tabClick(Qt::KeyboardModifiers modifiers);

// One tab of the tab strip: a small rounded capsule for one open session showing its state, its
// project and name, where it runs and whether another window shows it. A click hands the session
// to the strip; hovering offers the close-or-stop button; the tab can be dragged onto another
// tab, of this or another window, to reorder the shared list of open sessions.
class SessionTab : public QWidget {
    Q_OBJECT

public:
    // Everything the tab shows, read from the window's model and the runner in one place.
    struct Facts {
        SessionSummary session;
        int index = 0;
        bool isSelected = false;       // the window's front session
        bool inGroup = false;          // in the window's group selection of tabs
        bool hasRunner = false;
        bool isRunning = false;        // the runner holds a running key for it
        bool isStopping = false;       // its stop waits for its program to end
        bool stateUnknown = false;     // its computer has not answered yet
        std::optional<ReportedActivity> activity{};
        bool hasUnreadTurn = false;
        std::optional<MachineBadge> machine{};  // the computer it is on; none for this one
        // The project's name as the session list gives it: two folders of one name told apart.
        std::string folderName{};
        std::optional<std::string> closeRefusal{};
        std::optional<std::string> stopHelp{};
        bool shownElsewhere = false;
        int fadeLevel = 0;
        bool acceptsDrops = true;      // a dragged tab may be dropped here
        std::string tooltip{};
        std::optional<std::string> machineName() const { return machine ? std::optional(machine->name) : std::nullopt; }
        bool operator==(const Facts&) const = default;
    };

    struct Mark {
        enum class Kind { none, ring, dot, symbol };
        Kind kind = Kind::none;
        StateColor color = StateColor::secondary;
        std::string label{};
        std::string symbol{};  // the symbol drawn, for a symbol mark
        bool operator==(const Mark&) const = default;
    };

    static Facts facts(const TabsHost& host, const SessionSummary& session, int index);
    static bool isPinned(const SessionSummary& session) { return session.isPinned && !session.isArchived; }
    static Mark mark(const Facts& facts, bool differentiateWithoutColor);
    static std::string accessibleName(const Facts& facts);
    // The project's name on the tab: the list's name for it, else its own; empty without one.
    static std::string folderShown(const Facts& facts);
    // The first nine tabs name the shortcut that brings them to the front.
    static std::optional<std::string> shortcutHint(int index);
    // Hovering shows the button, except on a pinned tab whose session does not run.
    static bool showsCloseOrStop(const Facts& facts, bool hovering);
    // Of the agent mark and the names: full while hovered, else by idle fade, half-way back to
    // full with increased contrast.
    static double opacity(int fadeLevel, bool hovering, bool increasedContrast);
    static double borderWidth(bool isDropTarget, bool inGroup);
    // The size of the computer's icon, and where it stands in the tab; none on this computer.
    static constexpr int machineIconSize = 9;
    std::optional<QRectF> machinePlace() const;
    // Where the status mark's symbol or dot and the agent's mark stand.
    static constexpr int providerMarkSize = 11;
    std::optional<QRectF> markPlace() const;
    QRectF providerPlace() const;

    explicit SessionTab(const Facts& facts, QWidget* parent = nullptr);
    void setFacts(const Facts& facts);
    const Facts& facts() const { return facts_; }
    bool isHovering() const { return isHovering_; }
    bool isDropTarget() const { return isDropTarget_; }
    CloseOrStopButton* closeOrStopButton() const { return button_; }

    std::function<void(const SessionSummary&, TabClick)> onClick;
    std::function<void(const SessionSummary&)> onCloseOrStop;
    // The session's context menu was asked for at a place on the screen.
    std::function<void(const SessionSummary&, const QPoint&)> onContextMenu;
    // A dragged tab's key text dropped here; answers whether the drop was taken.
    std::function<bool(const std::string& draggedKey, const SessionSummary& target)> onDrop;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct Layout;
    Layout layout() const;
    // Without colour to tell the states apart each is drawn as its symbol; no setting of this
    // platform asks for that, so only an attention draws one.
    static constexpr bool differentiatesWithoutColor = false;
    void placeButton();
    void startDrag();

    Facts facts_;
    CloseOrStopButton* button_ = nullptr;
    bool isHovering_ = false;
    bool isDropTarget_ = false;
    std::optional<QPoint> pressedAt_;
};

}  // namespace kestrow
