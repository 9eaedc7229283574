#pragma once

#include "KestrowUI/Base/ClockedRedraw.h"
#include "KestrowUI/Base/MenuItems.h"
#include "KestrowUI/Window/SessionTab.h"
#include "KestrowUI/Window/TabStripEdge.h"

#include <QScrollArea>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QHBoxLayout;

namespace kestrow {

class ObservedRender;
class SessionListHost;
class TabsHost;

// The row of tabs at the top of the workspace: one tab per open session, in the shared list's
// order. It scrolls sideways without scroll bars (a fade at an end says tabs lie past it), keeps
// the front session's tab in sight, refreshes every tab at each minute, and holds the
// open-session list's order while the pointer is over it.
class TabStrip : public QScrollArea {
    Q_OBJECT

public:
    static constexpr int height = 28;

    explicit TabStrip(std::shared_ptr<TabsHost> host, QWidget* parent = nullptr);
    ~TabStrip() override;

    // Moves the dragged session to the target's place in the shared list and saves the window;
    // a key text that names no session is refused.
    static bool drop(TabsHost& host, const std::string& draggedKey, const SessionSummary& target);

    std::vector<SessionTab*> tabs() const { return tabs_; }
    SessionTab* tab(const SessionKey& key) const;
    TabStripEdge* edge(TabStripEdge::Side side) const { return side == TabStripEdge::Side::leading ? leading_ : trailing_; }

    // The window's list host, through which a tab's context menu acts as an open row's does;
    // without one a tab has no menu.
    void setListHost(SessionListHost* host) { host_ = host; }
    std::vector<MenuItem> menuItems(const SessionSummary& session) const;

    // What a click on a tab does; by default the window's model opens the session in front, or
    // changes the tab selection with it (Ctrl and Shift).
    std::function<void(const SessionSummary&, TabClick)> onClick;
    // The close-or-stop button of a tab was clicked.
    std::function<void(const SessionSummary&)> onCloseOrStop;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void reveal(const std::optional<SessionKey>& key);
    // The front tab again, once the row is laid out: a tab placed while the strip was hidden,
    // or a strip that narrowed, leaves it wherever it fell.
    void revealFrontLater();
    void setHeld(bool held);
    // Shows the fade of each end past which tabs lie out of sight, over the viewport's ends.
    void placeEdges();

    void showMenu(const SessionSummary& session, const QPoint& global);

    std::shared_ptr<TabsHost> tabsHost_;
    SessionListHost* host_ = nullptr;
    QWidget* row_ = nullptr;
    QHBoxLayout* rowLayout_ = nullptr;
    std::vector<SessionTab*> tabs_;
    TabStripEdge* leading_ = nullptr;
    TabStripEdge* trailing_ = nullptr;
    ObservedRender* renderer_ = nullptr;
    ClockedRedraw minute_;
    std::optional<std::optional<SessionKey>> revealed_;
    bool held_ = false;
};

}  // namespace kestrow
