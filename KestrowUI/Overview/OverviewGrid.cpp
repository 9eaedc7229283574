/*
 * Lays cards out in equal columns inside a vertical scroll area, paints them through a cache of
 * pixmaps, and hands clicks, keys, pinches and wheel steps to callbacks. Painting, hit testing,
 * scrolling and tooltips take a card's place from cardRect in content coordinates, and the scroll
 * bar's value shifts that into the viewport. show swaps the cards in, refits the scroll range and
 * may start a relayout glide, during which drawnAt blends old places into new ones. paintEvent
 * draws from painted_ and asks for another frame while it had to fall back on earlier paintings.
 */
#include "KestrowUI/Overview/OverviewGrid.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QNativeGestureEvent>
#include <QPainterPath>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrow {

namespace {

// Added on all four sides of a cached pixmap, so paintEvent shifts the drawing back by it and
// stretches it along with the card.
constexpr int paintedMargin = 4;  // room for the selection ring outside the card

}  // namespace

// The lower bound gives way only in a narrow grid: a width of 200 leaves 164 inside the padding,
// so a lowest width above 164 becomes 164 and a smaller one stays. A width of zero, below zero or
// NaN gets the size's own range.
std::pair<double, double> OverviewGrid::cardWidths(OverviewCardSize size, double width) {
    const OverviewCardMeasures& m = measures(size);
    if (!(width > 0)) return {m.lowestWidth, m.highestWidth};
    // The floor of 1 keeps the width positive even when the padding takes up the whole grid.
    const double minimum = std::min(std::max(width - 2 * padding, 1.0), static_cast<double>(m.lowestWidth));
    const double maximum = std::max(minimum, static_cast<double>(m.highestWidth));
    return {minimum, maximum};
}

int OverviewGrid::columns(OverviewCardSize size, double width) {
    const double lowest = cardWidths(size, width).first;
    // n columns need n widths but only n - 1 gaps, so one gap is added to the room before
    // dividing. With a lowest width of 200, a grid 700 wide gives (664 + 14) / 214 = 3.17, so 3
    // columns, which need 628 of the 664.
    return std::max(1, static_cast<int>(std::floor((width - 2 * padding + spacing) / (lowest + spacing))));
}

QRectF OverviewGrid::cardRect(OverviewCardSize size, double width, int index) {
    const auto [lowest, highest] = cardWidths(size, width);
    const int count = columns(size, width);
    const double room = std::max(0.0, width - 2 * padding);
    // The columns share what the gaps leave: 664 in three columns gives (664 - 28) / 3 = 212 each.
    // Once the highest width is reached, the rest stays empty at the right.
    const double cardWidth = std::clamp((room - spacing * (count - 1)) / count, lowest, highest);
    const double height = measures(size).height;
    // Cards fill row by row: in three columns, index 7 stands in row 2, column 1, both counted
    // from 0.
    const int row = index / count;
    const int column = index % count;
    return QRectF(padding + column * (cardWidth + spacing), padding + row * (height + spacing), cardWidth, height);
}

double OverviewGrid::contentHeight(OverviewCardSize size, double width, int count) {
    // Without this, no cards would still give a height of 22: both paddings less one gap.
    if (count == 0) return 0;
    // Rounds up, so a row that is only partly filled counts in full: 7 cards in 3 columns make (7
    // + 2) / 3 = 3 rows.
    const int rows = (count + columns(size, width) - 1) / columns(size, width);
    return 2 * padding + rows * measures(size).height + (rows - 1) * spacing;
}

OverviewGrid::OverviewGrid(QWidget* parent) : QAbstractScrollArea(parent) {
    setObjectName("overviewGrid");
    setAccessibleName("All sessions");
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, move events come only while a button is held, and hovered_ would not
    // follow the pointer.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Window);
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents, false);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), [this] { viewport()->update(); });
    relayout_ = new QVariantAnimation(this);
    relayout_->setStartValue(0.0);
    relayout_->setEndValue(1.0);
    relayout_->setEasingCurve(QEasingCurve::OutCubic);
    relayout_->setDuration(static_cast<int>(relayoutGlide.count()));
    connect(relayout_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // A value delivered while the animation stands still must not pull relayoutProgress_ below
        // 1, which drawnAt and paintEvent read as a glide under way.
        if (relayout_->state() == QAbstractAnimation::Stopped) return;
        relayoutProgress_ = value.toDouble();
        viewport()->update();
    });
    // The last frame is the layout itself, whatever the timer delivered before.
    connect(relayout_, &QAbstractAnimation::finished, this, [this] {
        relayoutProgress_ = 1;
        relayoutFrom_.clear();
        viewport()->update();
    });
}

// The order of steps matters. The top card and the drawn places are read from the old cards, size
// and scroll value before these are replaced. The scroll range is refitted before scrollToCard,
// because scrollTo clamps its target to that range.
void OverviewGrid::show(std::vector<OverviewCard> cards, OverviewCardSize size, std::optional<SessionKey> selected) {
    const bool resized = size != size_;
    const auto top = resized ? topCard() : std::nullopt;
    // Only a grid on screen glides, and only when a card stands elsewhere: fresh excerpts or a
    // new selection leave a glide under way to go on.
    const bool sameOrder = std::equal(cards.begin(), cards.end(), cards_.begin(), cards_.end(),
                                      [](const OverviewCard& a, const OverviewCard& b) { return a.id() == b.id(); });
    auto from = isVisible() && !cards_.empty() && !(sameOrder && !resized) ? drawnRects()
                                                                           : std::unordered_map<SessionKey, QRectF>{};
    cards_ = std::move(cards);
    size_ = size;
    selected_ = std::move(selected);
    // Paintings of cards that went are dropped.
    for (auto it = painted_.begin(); it != painted_.end();) {
        // A painting that is merely out of date stays, since paintEvent can stretch it until a
        // fresh one is made.
        it = indexOf(it->first) < 0 ? painted_.erase(it) : std::next(it);
    }
    updateScrollRange();
    if (!from.empty()) glideCards(std::move(from));
    if (top) scrollToCard(*top, true, resizeGlide);
    viewport()->update();
}

// During a glide these are the blended places, so a layout change in the middle of one picks the
// cards up where they are seen and they do not jump.
std::unordered_map<SessionKey, QRectF> OverviewGrid::drawnRects() const {
    std::unordered_map<SessionKey, QRectF> rects;
    for (std::size_t i = 0; i < cards_.size(); ++i) rects.emplace(cards_[i].id(), drawnAt(static_cast<int>(i)).first);
    return rects;
}

void OverviewGrid::glideCards(std::unordered_map<SessionKey, QRectF> from) {
    const double width = viewport()->width();
    bool moves = false;
    for (std::size_t i = 0; i < cards_.size() && !moves; ++i) {
        const auto found = from.find(cards_[i].id());
        // A card without an old place counts as moving, so one appended at the end starts a glide
        // and fades in although the others stand still.
        moves = found == from.end() || found->second != cardRect(size_, width, static_cast<int>(i));
    }
    // A card gone with every other in place (the last one) moves nothing either.
    if (!moves) return;
    // Stopping by hand does not emit finished, so the old start places are still there and are
    // replaced on the next line.
    relayout_->stop();
    relayoutFrom_ = std::move(from);
    relayoutProgress_ = 0;
    relayout_->start();
}

std::optional<std::pair<QRectF, double>> OverviewGrid::drawnCard(const SessionKey& key) const {
    const int index = indexOf(key);
    if (index < 0) return std::nullopt;
    return drawnAt(index);
}

// Needs an index inside cards_. A card with a known start is drawn opaque between start and
// target: at progress 0.25, a left edge going from 18 to 218 is at 68. A card without one stands
// at its target and takes the progress as its opacity.
std::pair<QRectF, double> OverviewGrid::drawnAt(int index) const {
    const QRectF target = cardRect(size_, viewport()->width(), index);
    if (relayoutProgress_ >= 1) return std::pair{target, 1.0};
    const auto found = relayoutFrom_.find(cards_[static_cast<std::size_t>(index)].id());
    if (found == relayoutFrom_.end()) return std::pair{target, relayoutProgress_};
    const QRectF& start = found->second;
    const double p = relayoutProgress_;
    const auto mix = [p](double a, double b) { return a + (b - a) * p; };
    return std::pair{QRectF(QPointF(mix(start.left(), target.left()), mix(start.top(), target.top())),
                            QSizeF(mix(start.width(), target.width()), mix(start.height(), target.height()))),
                     1.0};
}

// The pointer leads into cards_ and holds only until show replaces the vector.
const OverviewCard* OverviewGrid::card(const SessionKey& key) const {
    const int index = indexOf(key);
    return index < 0 ? nullptr : &cards_[static_cast<std::size_t>(index)];
}

// Searches from the front and gives -1 for a key that is not in the grid, which the callers check
// before they index.
int OverviewGrid::indexOf(const SessionKey& key) const {
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        if (cards_[i].id() == key) return static_cast<int>(i);
    }
    return -1;
}

// The range is the part of the content that does not fit, rounded up so that the last fraction of
// a pixel can be reached: 1000.4 of content in a viewport of 600 gives 401. The bar pulls its
// value into a shorter range by itself.
void OverviewGrid::updateScrollRange() {
    const double width = viewport()->width();
    const double height = contentHeight(size_, width, static_cast<int>(cards_.size()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(24);
    verticalScrollBar()->setRange(0, std::max(0, static_cast<int>(std::ceil(height)) - viewport()->height()));
}

std::optional<SessionKey> OverviewGrid::topCard() const {
    if (cards_.empty()) return std::nullopt;
    const double width = viewport()->width();
    const double top = verticalScrollBar()->value();
    // Cards 200 high make rows of 214. scrollToCard puts row 1 at a scroll value of 214, and
    // values from 200 to 413 count as row 1 here.
    const double rowHeight = measures(size_).height + spacing;
    // A row stands at the top once no more than the gap above it is scrolled past.
    const int row = std::max(0, static_cast<int>(std::floor((top + spacing) / rowHeight)));
    const std::size_t index = static_cast<std::size_t>(row) * static_cast<std::size_t>(columns(size_, width));
    // In a viewport no higher than both paddings together, the row can come out one past the last,
    // so the index is held to the last card.
    return cards_[std::min(index, cards_.size() - 1)].id();
}

void OverviewGrid::scrollToCard(const SessionKey& key, bool toTop, std::chrono::milliseconds glide) {
    const int index = indexOf(key);
    if (index < 0) return;
    const QRectF rect = cardRect(size_, viewport()->width(), index);
    QScrollBar* bar = verticalScrollBar();
    if (toTop) {
        scrollTo(static_cast<int>(rect.top() - padding), glide);
        return;
    }
    // The least scrolling that brings it into view, judged from where a glide under way ends.
    const int shownTop = glide_ && glide_->state() == QAbstractAnimation::Running ? glide_->endValue().toInt() : bar->value();
    const int shownBottom = shownTop + viewport()->height();
    if (rect.top() - padding < shownTop) {
        scrollTo(static_cast<int>(rect.top() - padding), glide);
    } else if (rect.bottom() + padding > shownBottom) {
        // A card from 500 to 700 in a viewport 600 high that stands at 0 scrolls to 700 + 18 - 600
        // = 118, which leaves the padding visible below it.
        scrollTo(static_cast<int>(std::ceil(rect.bottom() + padding - viewport()->height())), glide);
    }
}

void OverviewGrid::scrollTo(int value, std::chrono::milliseconds glide) {
    QScrollBar* bar = verticalScrollBar();
    if (!glide_) {
        glide_ = new QPropertyAnimation(bar, "value", this);
        glide_->setEasingCurve(QEasingCurve::OutCubic);
    }
    // A glide still running would go on writing the bar's value over the one set below. It also
    // has to stand still before that value is read as the new start.
    glide_->stop();
    // Clamped before it becomes the end value, because scrollToCard reads that end value as the
    // place where the view will come to rest.
    const int target = std::clamp(value, bar->minimum(), bar->maximum());
    if (glide.count() <= 0 || target == bar->value()) {
        bar->setValue(target);
        return;
    }
    glide_->setDuration(static_cast<int>(glide.count()));
    glide_->setStartValue(bar->value());
    glide_->setEndValue(target);
    glide_->start();
}

// Tests the place the layout gives a card, not where a glide draws it at the moment. A point in a
// gap or outside a rounded corner hits nothing.
std::optional<SessionKey> OverviewGrid::cardAt(const QPoint& point) const {
    const double width = viewport()->width();
    const QPointF content(point.x(), point.y() + verticalScrollBar()->value());
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        const QRectF rect = cardRect(size_, width, static_cast<int>(i));
        // Tops do not decrease with the index, so the first card that starts below the point ends
        // the search.
        if (rect.top() > content.y()) break;
        QPainterPath shape;
        shape.addRoundedRect(rect, OverviewCardView::cornerRadius, OverviewCardView::cornerRadius);
        if (shape.contains(content)) return cards_[i].id();
    }
    return std::nullopt;
}

QSize OverviewGrid::paintedSize(const QSizeF& size) const {
    return (size + QSizeF(2 * paintedMargin, 2 * paintedMargin)).toSize();
}

// Null means either never painted or out of date; paintEvent looks into painted_ itself to tell
// the two apart. The inputs carry selection, hover and press, so a change of these repaints only
// the cards it touches. The ratio is compared because a pixmap made for one screen scale does not
// suit another.
const QPixmap* OverviewGrid::currentPainting(const OverviewCardView::Inputs& inputs, const QSizeF& size) const {
    const auto found = painted_.find(inputs.card.id());
    if (found == painted_.end()) return nullptr;
    const Painted& kept = found->second;
    const bool current = kept.inputs == inputs && kept.size == paintedSize(size) && kept.ratio == devicePixelRatioF();
    return current ? &kept.pixmap : nullptr;
}

// Returns a reference into painted_, which holds until the card's entry is replaced or erased.
const QPixmap& OverviewGrid::painting(const OverviewCardView::Inputs& inputs, const QSizeF& size) {
    if (const QPixmap* kept = currentPainting(inputs, size)) return *kept;
    const QSize whole = paintedSize(size);
    const qreal ratio = devicePixelRatioF();
    // Allocated in device pixels: a whole of 220 by 108 at ratio 2 takes 440 by 216, while the
    // painter goes on working in the smaller units.
    QPixmap pixmap(whole * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined, and the margin and the rounded corners have to let the
    // viewport's background through.
    pixmap.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has let go of the pixmap before that is
        // moved into the cache.
        QPainter painter(&pixmap);
        painter.setFont(font());
        OverviewCardView::paint(painter, QRectF(QPointF(paintedMargin, paintedMargin), size), inputs, palette(), copyWords,
                                now ? now() : Date{});
    }
    ++paintingsMade_;
    // Replaces the card's earlier painting, so painted_ holds at most one for each card.
    const auto kept = painted_.insert_or_assign(inputs.card.id(), Painted{inputs, whole, ratio, std::move(pixmap)}).first;
    return kept->second.pixmap;
}

void OverviewGrid::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const double width = viewport()->width();
    const double top = verticalScrollBar()->value();
    const double bottom = top + viewport()->height();
    const bool gliding = relayoutProgress_ < 1;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QElapsedTimer frame;
    frame.start();
    earlierDrawn_ = 0;
    const int madeBefore = paintingsMade_;
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        const QRectF place = cardRect(size_, width, static_cast<int>(i));
        const OverviewCard& card = cards_[i];
        // Painted at its new size and drawn where the glide has it; a card coming from far
        // away may stand in sight before its place does.
        const auto [rect, opacity] = gliding ? drawnAt(static_cast<int>(i)) : std::pair{place, 1.0};
        // At rest the places go down in order and the first one below the view ends the loop. In a
        // glide a later card may still be in sight, so the loop goes through them all.
        if (!gliding && place.top() - paintedMargin > bottom) break;
        if (rect.bottom() + paintedMargin < top || rect.top() - paintedMargin > bottom) continue;
        const OverviewCardView::Inputs inputs{card, size_, selected_ == card.id(), hovered_ == card.id(), pressed_ == card.id()};
        const QPixmap* current = currentPainting(inputs, place.size());
        const QPixmap* earlier = nullptr;
        // Every frame paints at least one card afresh, so the frames that follow always get on.
        if (!current && paintingsMade_ > madeBefore && frame.elapsed() >= framePaintBudget.count()) {
            if (const auto kept = painted_.find(card.id()); kept != painted_.end()) {
                earlier = &kept->second.pixmap;
                ++earlierDrawn_;
            }
        }
        if (!current && !earlier) current = &painting(inputs, place.size());
        const QPixmap& pixmap = current ? *current : *earlier;
        painter.setOpacity(opacity);
        // At rest the pixmap is drawn at its own size without resampling, which keeps the text
        // sharp.
        if (current && rect == place) {
            painter.drawPixmap(QPointF(rect.left() - paintedMargin, rect.top() - top - paintedMargin), pixmap);
            continue;
        }
        // Stretched from the size it was painted at to where the glide has the card.
        const QSizeF whole = pixmap.deviceIndependentSize();
        // An earlier painting may come from another card size, so the card's size in it is worked
        // out from the pixmap less its margins.
        const QSizeF paintedCard = current ? place.size() : whole - QSizeF(2 * paintedMargin, 2 * paintedMargin);
        // The margins are stretched along with the card: one painted 200 wide and drawn 300 wide
        // has a factor of 1.5, so its margin of 4 becomes 6 and the target starts 6 to the left of
        // the card.
        const double sx = rect.width() / paintedCard.width();
        const double sy = rect.height() / paintedCard.height();
        const QRectF target(rect.left() - paintedMargin * sx, rect.top() - top - paintedMargin * sy, whole.width() * sx,
                            whole.height() * sy);
        painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
    }
    if (earlierDrawn_ > 0) viewport()->update();
}

void OverviewGrid::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Refitted before onWidth runs, so a handler that scrolls works with the range of the new
    // width.
    updateScrollRange();
    if (onWidth) onWidth(viewport()->width());
}

void OverviewGrid::keyPressEvent(QKeyEvent* event) {
    // A key handled here does not reach the scroll area, which would otherwise scroll on arrow and
    // page keys.
    if (onKey && onKey(event)) {
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void OverviewGrid::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    if (onFocusChange) onFocusChange();
}

void OverviewGrid::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    if (onFocusChange) onFocusChange();
}

void OverviewGrid::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = cardAt(event->position().toPoint());
        viewport()->update();
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void OverviewGrid::mouseReleaseEvent(QMouseEvent* event) {
    // Cleared on the release of whichever button and before onOpen runs, so no card stays pressed.
    // The local copy is what the release is compared with, and letting go over another card or a
    // gap opens nothing.
    const auto pressed = std::exchange(pressed_, std::nullopt);
    viewport()->update();
    if (event->button() == Qt::LeftButton && pressed && cardAt(event->position().toPoint()) == pressed) {
        // The card may have left the grid between press and release, and then card gives null.
        if (const OverviewCard* found = card(*pressed); found && onOpen) {
            // The card may go with the open: the handler gets its own copy.
            const SessionSummary session = found->session;
            onOpen(session);
        }
        return;
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void OverviewGrid::mouseMoveEvent(QMouseEvent* event) {
    const auto over = cardAt(event->position().toPoint());
    // With tracking on, every small move arrives here, so a repaint is asked for only when the
    // card under the pointer changes.
    if (over != hovered_) {
        hovered_ = over;
        viewport()->update();
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

void OverviewGrid::leaveEvent(QEvent* event) {
    // No move event follows once the pointer is outside, so the last card would keep its hover
    // look.
    if (hovered_) {
        hovered_.reset();
        viewport()->update();
    }
    QAbstractScrollArea::leaveEvent(event);
}

void OverviewGrid::wheelEvent(QWheelEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        // A wheel notch is 120 units and the division drops the rest: 240 gives 2, -120 gives -1
        // and 60 gives 0. The event is accepted in each case, so the wheel does not scroll while
        // Ctrl is held.
        const int notches = event->angleDelta().y() / 120;
        if (notches != 0 && onSizeStep) onSizeStep(notches);
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

bool OverviewGrid::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture: pinchMagnification_ = 1; break;
        case Qt::ZoomNativeGesture:
            // Each event carries only the change since the one before: 0.1 and then 0.05 make
            // 1.15, counted from the 1 set at the beginning.
            pinchMagnification_ += gesture->value();
            if (onPinch) onPinch(pinchMagnification_);
            break;
        case Qt::EndNativeGesture:
            if (onPinchEnd) onPinchEnd();
            break;
        default: break;
        }
        return true;
    }
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const auto over = cardAt(help->pos());
        const int index = over ? indexOf(*over) : -1;
        std::optional<std::string> text;
        if (index >= 0) {
            const QRectF place = cardRect(size_, viewport()->width(), index);
            // cardAt takes the viewport point as it is, but helpAt compares with a place in
            // content coordinates, so the scroll value is added here.
            const QPointF content(help->pos().x(), help->pos().y() + verticalScrollBar()->value());
            text = OverviewCardView::helpAt(content, place, cards_[static_cast<std::size_t>(index)], font(), now ? now() : Date{});
        }
        if (text) {
            QToolTip::showText(help->globalPos(), QString::fromStdString(*text), viewport());
        } else {
            // Takes away a tip still showing from another spot when there is nothing to say at
            // this one.
            QToolTip::hideText();
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace kestrow
