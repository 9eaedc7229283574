/*
 * Lays the card grid over the size bar and turns arrow keys, pinches, size steps and clicks into
 * calls on the shared host, which supplies the cards and the card size. The view itself keeps only
 * the selection, the size a pinch began at and whether it is on screen. Changes come back through
 * render(), which hands the host's cards and size to both child widgets and passes on a pending
 * request for the keyboard. Showing and hiding the view bracket the host's startOverview() and
 * stopOverview(), so each start gets one stop.
 */
#include "KestrowUI/Overview/SessionOverviewView.h"

#include "KestrowUI/Base/KeyboardTaking.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Overview/OverviewGrid.h"
#include "KestrowUI/Overview/OverviewHost.h"
#include "KestrowUI/Overview/OverviewSizeBar.h"

#include <QFrame>
#include <QHideEvent>
#include <QShowEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kestrow {

// Truncation leaves a dead zone around 1: a magnification of 1.65 gives 0.65 / 0.3 = 2.17 and so 2
// steps, 0.5 gives -1.67 and so -1, and 1.2 gives 0.
int SessionOverviewView::pinchSteps(double magnification) {
    if (!std::isfinite(magnification)) return 0;
    const double steps = std::trunc((magnification - 1) / 0.3);
    // Clamped while still a double, because converting a value outside int's range is undefined.
    return static_cast<int>(std::clamp(steps, -5.0, 5.0));
}

std::optional<SessionKey> SessionOverviewView::moved(Direction direction, const std::vector<SessionKey>& cards,
                                                     const std::optional<SessionKey>& selected, int columns) {
    if (cards.empty()) return std::nullopt;
    const auto found = selected ? std::find(cards.begin(), cards.end(), *selected) : cards.end();
    // A selection whose card has gone is treated like none, so whichever arrow was pressed lands
    // on the first card.
    if (found == cards.end()) return cards.front();
    const int count = static_cast<int>(cards.size());
    const int at = static_cast<int>(found - cards.begin());
    // The Down case divides by the column count, so a grid too narrow to report a column still
    // counts as one.
    columns = std::max(columns, 1);
    int target = at;
    switch (direction) {
    // Left and Right follow list order across row ends: with 3 columns, Right from index 2 goes to
    // index 3, the start of the next row.
    case Direction::left: target = std::max(at - 1, 0); break;
    case Direction::right: target = at + 1 < count ? at + 1 : at; break;
    case Direction::up: target = at - columns >= 0 ? at - columns : at; break;
    case Direction::down:
        // With 8 cards in 3 columns, Down from index 4 goes to 7. From index 5 there is no index
        // 8, but row 1 is above the last row 2, so it goes to 7 as well; from 6 or 7 it stays put.
        if (at + columns < count) {
            target = at + columns;
        } else if (at / columns < (count - 1) / columns) {
            target = count - 1;
        }
        break;
    }
    return cards[static_cast<std::size_t>(target)];
}

SessionOverviewView::SessionOverviewView(std::shared_ptr<OverviewHost> host, QWidget* parent)
    : QWidget(parent), host_(std::move(host)) {
    setObjectName("sessionOverview");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    grid_ = new OverviewGrid(this);
    layout->addWidget(grid_, 1);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    sizeBar_ = new OverviewSizeBar(this);
    layout->addWidget(sizeBar_);

    grid_->onOpen = [this](const SessionSummary& session) { host_->open(session); };
    grid_->copyWords = [this](const MachineID& machine) {
        return host_->copyWords(machine).value_or("Not copied here yet.");
    };
    grid_->now = [this] { return host_->now(); };
    grid_->onKey = [this](QKeyEvent* event) { return handleKey(event); };
    grid_->onPinch = [this](double magnification) {
        // The first report of a pinch fixes the starting size. Reports of 1.4 and then 1.7
        // therefore give one and then two steps from that size, not three in total.
        if (!pinchStart_) pinchStart_ = host_->cardSize();
        // Every step is measured from the size the pinch began at, so one pinch never adds up.
        setSize(stepped(*pinchStart_, pinchSteps(magnification)));
    };
    // Without this reset the next pinch would be measured from the size the previous one began at.
    grid_->onPinchEnd = [this] { pinchStart_.reset(); };
    grid_->onSizeStep = [this](int steps) { setSize(stepped(host_->cardSize(), steps)); };
    // render() looks at the grid's focus to decide whether the selection shows, so gaining or
    // losing focus has to draw again.
    grid_->onFocusChange = [this] { renderer_->renderNow(); };
    sizeBar_->setSize = [this](OverviewCardSize size) { setSize(size); };
    // Built after both child widgets because render() uses them; the focus callback above relies
    // on it in turn and must not fire before this point.
    renderer_ = new ObservedRender(this, [this] { render(); });
}

SessionOverviewView::~SessionOverviewView() {
    // A hide during QWidget's own destruction no longer reaches this class's hideEvent(), so a
    // view destroyed while on screen ends its registration here.
    if (onScreen_) host_->stopOverview();
}

void SessionOverviewView::render() {
    const bool asked = host_->overviewAsked();
    // Shown by itself, the grid leaves the keyboard where it is until a click gives it.
    grid_->setFocusPolicy(asked ? Qt::StrongFocus : Qt::ClickFocus);
    // A selection shows only while the grid has the keyboard, which it takes only when asked for.
    grid_->show(host_->cards(), host_->cardSize(), asked && grid_->hasFocus() ? selected_ : std::nullopt);
    sizeBar_->show(host_->cardSize());
    // While the view is hidden the request stays with the host, and showEvent() picks it up.
    if (isVisible()) handOnAsk();
}

void SessionOverviewView::handOnAsk() {
    // One ask asks once, under the act of the person's that asked for the overview: a grid that
    // shows only later gives way to what the person did since.
    const auto asked = host_->overviewToFocus();
    if (!asked) return;
    // Reported before the keyboard moves: the grid's focus change renders again, and render()
    // comes back here, where a request still pending would be served twice.
    host_->overviewTookFocus();
    takeKeyboard(grid_, Qt::OtherFocusReason, asked->act);
}

void SessionOverviewView::setSize(OverviewCardSize size) {
    host_->setCardSize(size);
    renderer_->renderNow();
    if (host_->overviewAsked()) takeKeyboard(grid_);
}

void SessionOverviewView::select(std::optional<SessionKey> key) {
    selected_ = std::move(key);
    renderer_->renderNow();
    // Scrolls after rendering, so the grid already holds the current cards and selection.
    if (selected_) grid_->scrollToCard(*selected_, false, OverviewGrid::selectionGlide);
}

bool SessionOverviewView::handleKey(QKeyEvent* event) {
    // Uses the cards the grid is showing, not a fresh list from the host, so a key acts on the
    // order the person sees.
    const auto& cards = grid_->cards();
    std::vector<SessionKey> keys;
    keys.reserve(cards.size());
    for (const auto& card : cards) keys.push_back(card.id());
    const auto direction = [&]() -> std::optional<Direction> {
        switch (event->key()) {
        case Qt::Key_Left: return Direction::left;
        case Qt::Key_Right: return Direction::right;
        case Qt::Key_Up: return Direction::up;
        case Qt::Key_Down: return Direction::down;
        default: return std::nullopt;
        }
    }();
    if (direction) {
        // Worked out at each key press, since resizing the window or changing the card size
        // changes how far Up and Down jump.
        const int columns = OverviewGrid::columns(grid_->size(), grid_->viewport()->width());
        select(moved(*direction, keys, selected_, columns));
        return true;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        // Only a selection the person can see opens.
        if (!grid_->hasFocus()) return false;
        for (const auto& card : cards) {
            if (card.id() == selected_) {
                // Copied because opening may replace the grid's cards, which `card` refers into.
                const SessionSummary session = card.session;
                host_->open(session);
                return true;
            }
        }
        return false;
    }
    if (event->key() == Qt::Key_Escape) {
        host_->leaveOverview();
        return true;
    }
    return false;
}

void SessionOverviewView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window coming back from being minimised says so to the model by itself.
    if (onScreen_ || event->spontaneous()) return;
    onScreen_ = true;
    host_->startOverview();
    selected_.reset();
    // Preselects the card of the session the person came from, so Return leads straight back. If
    // there is none, the first arrow key picks the first card.
    for (const auto& card : host_->cards()) {
        if (card.isReturn) {
            selected_ = card.id();
            break;
        }
    }
    // Goes ahead of the render, which shows the selection only if the grid has the keyboard by
    // then.
    handOnAsk();
    renderer_->renderNow();
}

void SessionOverviewView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Minimising arrives as a spontaneous event and keeps the registration; the flag keeps a
    // repeated hide from stopping twice.
    if (!onScreen_ || event->spontaneous()) return;
    onScreen_ = false;
    host_->stopOverview();
}

}  // namespace kestrow
