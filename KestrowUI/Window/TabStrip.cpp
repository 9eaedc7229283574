/*
 * Shows the open sessions as a row of tabs that scrolls sideways without a scroll bar. render()
 * matches the number of tabs to the sessions, gives every tab fresh facts and schedules a scroll
 * to the front tab when the front session changes. Clicks, closes, menus and drops come back from
 * the tabs through callbacks set when a tab is made. Edge widgets at both ends show when tabs are
 * hidden there, and the pointer resting on the strip puts a hold on the open sessions.
 */
#include "KestrowUI/Window/TabStrip.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Sessions/OpenSessionMenu.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/Window/TabsHost.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <chrono>

namespace kestrow {

TabStrip::TabStrip(std::shared_ptr<TabsHost> host, QWidget* parent) : QScrollArea(parent), tabsHost_(std::move(host)) {
    setObjectName("tabStrip");
    setFixedHeight(height);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setAccessibleName("Open sessions");
    row_ = new QWidget(this);
    row_->setObjectName("tabRow");
    rowLayout_ = new QHBoxLayout(row_);
    rowLayout_->setContentsMargins(8, 4, 8, 4);
    rowLayout_->setSpacing(4);
    rowLayout_->addStretch(1);
    setWidget(row_);
    // Lets eventFilter() see the row's own resizes, which the strip's resizeEvent() does not
    // report.
    row_->installEventFilter(this);
    // The row's fill must be turned off after setWidget(), which turns it on for the widget it is
    // given.
    viewport()->setAutoFillBackground(false);
    row_->setAutoFillBackground(false);
    leading_ = new TabStripEdge(TabStripEdge::Side::leading, this);
    trailing_ = new TabStripEdge(TabStripEdge::Side::trailing, this);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeEdges(); });
    // Adding or removing tabs can change the range while the value stays the same, so the edges
    // follow both signals.
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { placeEdges(); });

    // The default click handler holds the host weakly, so a copy of it does not keep the host
    // alive.
    onClick = [weak = std::weak_ptr<TabsHost>(tabsHost_)](const SessionSummary& session, TabClick click) {
        if (auto host = weak.lock()) host->clickTab(session, click);
    };
    renderer_ = new ObservedRender(this, [this] { render(); });
    // Renders again at each minute even when nothing else has changed. The callback uses
    // renderer_, which therefore has to be created first.
    minute_.start(
        tabsHost_->timers(), [this] { return ClockedRedraw::untilNextMinute(tabsHost_->now()); },
        [this] { renderer_->renderNow(); }, "tab strip minute");
}

// No leave event is certain to come once the strip is going, so a hold still in place is released
// here; it would otherwise outlive the strip in the open sessions.
TabStrip::~TabStrip() { setHeld(false); }

SessionTab* TabStrip::tab(const SessionKey& key) const {
    for (SessionTab* each : tabs_) {
        if (each->facts().session.key == key) {
            return each;
        }
    }
    return nullptr;
}

// Returns false and changes nothing when the dragged text is not a session key or the target does
// not accept the drop. Otherwise it moves the session and saves the window state, so the new order
// is kept.
bool TabStrip::drop(TabsHost& host, const std::string& draggedKey, const SessionSummary& target) {
    const auto key = SessionKey::fromRawValue(draggedKey);
    if (!key || !host.openSessions().acceptsDrop(target)) {
        return false;
    }
    host.openSessions().move(*key, target.key);
    host.saveWindowState();
    return true;
}

void TabStrip::render() {
    const auto& sessions = tabsHost_->openSessions().sessions.get();
    (void)tabsHost_->openSessions().moves.get();
    // Tabs keep their identity by position; a tab's facts say which session it stands for.
    while (tabs_.size() > sessions.size()) {
        // Surplus tabs go from the end, whichever session closed: with five tabs and the second
        // session closed, the fifth widget is deleted and the second to fourth take over the facts
        // of the sessions that moved up.
        delete tabs_.back();
        tabs_.pop_back();
    }
    while (tabs_.size() < sessions.size()) {
        const int index = static_cast<int>(tabs_.size());
        auto* tab = new SessionTab(SessionTab::facts(*tabsHost_, sessions[tabs_.size()], index), row_);
        // The callbacks look up the strip's handlers when they fire, so a handler set after the
        // tab was made still works.
        tab->onClick = [this](const SessionSummary& session, TabClick click) {
            if (onClick) onClick(session, click);
        };
        tab->onCloseOrStop = [this](const SessionSummary& session) {
            if (onCloseOrStop) onCloseOrStop(session);
        };
        tab->onContextMenu = [this](const SessionSummary& session, const QPoint& global) { showMenu(session, global); };
        tab->onDrop = [this](const std::string& dragged, const SessionSummary& target) {
            return drop(*tabsHost_, dragged, target);
        };
        // The index equals the number of tabs so far, which puts the new one after them and before
        // the closing stretch.
        rowLayout_->insertWidget(static_cast<int>(tabs_.size()), tab);
        tabs_.push_back(tab);
    }
    for (std::size_t index = 0; index < sessions.size(); ++index) {
        tabs_[index]->setFacts(SessionTab::facts(*tabsHost_, sessions[index], static_cast<int>(index)));
    }
    const std::optional<SessionKey> front = tabsHost_->frontKey();
    // Scrolls only when the front session differs from the one last revealed, so a minute's redraw
    // does not undo the person's own scrolling.
    if (!revealed_ || *revealed_ != front) {
        revealed_ = front;
        // After the row has laid out the tabs it just got.
        QTimer::singleShot(0, this, [this, front] { reveal(front); });
    }
}

// Without a menu host the list is empty.
std::vector<MenuItem> TabStrip::menuItems(const SessionSummary& session) const {
    return host_ ? OpenSessionMenu::items(*host_, session) : std::vector<MenuItem>{};
}

void TabStrip::showMenu(const SessionSummary& session, const QPoint& global) {
    // The session is captured by value, because the tab it came from may be given another
    // session's facts later.
    popUpMenu(*this, [this, session] { return menuItems(session); }, global);
}

void TabStrip::reveal(const std::optional<SessionKey>& key) {
    if (!key) {
        return;
    }
    if (SessionTab* shown = tab(*key); shown && isVisible()) {
        // Scrolls only as far as it must; a tab already in sight does not move.
        ensureWidgetVisible(shown, 8, 0);
    }
}

// Waits for the event loop so that the layout has settled, and reads the front key only then, so
// the latest front session is the one revealed.
void TabStrip::revealFrontLater() {
    QTimer::singleShot(0, this, [this] { reveal(tabsHost_->frontKey()); });
}

void TabStrip::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    revealFrontLater();
}

void TabStrip::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    placeEdges();
    revealFrontLater();
}

void TabStrip::placeEdges() {
    const QScrollBar* bar = horizontalScrollBar();
    const QRect area = viewport()->geometry();
    for (TabStripEdge* edge : {leading_, trailing_}) {
        // QRect::right() is the last pixel inside, hence the added 1: for an area from 0 to 299
        // the trailing edge starts at 300 less its width.
        const int x = edge->side() == TabStripEdge::Side::leading ? area.left() : area.right() + 1 - TabStripEdge::width;
        edge->setGeometry(x, area.top(), TabStripEdge::width, area.height());
        edge->setVisible(TabStripEdge::hidesTabs(edge->side(), bar->value(), bar->maximum()));
        // Keeps the edge above the viewport, whose tabs would otherwise cover it.
        edge->raise();
    }
}

bool TabStrip::eventFilter(QObject* watched, QEvent* event) {
    // The row grows or shrinks with the tabs it holds: the front one may have moved out of sight.
    if (watched == row_ && event->type() == QEvent::Resize) revealFrontLater();
    return QScrollArea::eventFilter(watched, event);
}

// Passes on changes only, so repeated enter or leave events do not repeat the hold. It is keyed by
// window, which keeps the strips of different windows apart.
void TabStrip::setHeld(bool held) {
    if (held == held_) {
        return;
    }
    held_ = held;
    tabsHost_->openSessions().hold(OpenSessions::Hold::pointer(tabsHost_->windowID()), held);
}

void TabStrip::enterEvent(QEnterEvent* event) {
    setHeld(true);
    QScrollArea::enterEvent(event);
}

void TabStrip::leaveEvent(QEvent* event) {
    setHeld(false);
    QScrollArea::leaveEvent(event);
}

void TabStrip::wheelEvent(QWheelEvent* event) {
    // A plain wheel scrolls the row sideways: it has nothing to scroll up or down.
    const QPoint delta = event->angleDelta();
    // A sideways delta wins over a vertical one. One notch down on a common mouse wheel is -120,
    // which moves the row 60 pixels to the right; the scroll bar keeps the value within its range.
    const int step = delta.x() != 0 ? delta.x() : delta.y();
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - step / 2);
    // Accepted even at the end of the row, so the wheel does not go on to scroll a parent.
    event->accept();
}

}  // namespace kestrow
