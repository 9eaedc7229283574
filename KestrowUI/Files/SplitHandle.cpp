/*
 * Turns mouse events on a thin widget into split positions, and keeps a resize cursor pushed while
 * the pointer is over it. A press records the pointer's place, the first real movement fetches the
 * starting position through `current_`, and further moves report that start plus the pointer's
 * travel through `onDrag_`. Cursor changes all go through `hover`, which pairs pushes with pops.
 * Release and hide both end the drag by clearing its two records.
 */
#include "KestrowUI/Files/SplitHandle.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace kestrow {

SplitHandle::SplitHandle(Axis axis, std::function<double()> current, std::function<void(double)> onDrag,
                         std::function<void()> reset, QWidget* parent)
    : QWidget(parent), axis_(axis), current_(std::move(current)), onDrag_(std::move(onDrag)), reset_(std::move(reset)) {
    setObjectName("splitHandle");
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
}

SplitHandle::~SplitHandle() { hover(false); }

void SplitHandle::setAxis(Axis axis) {
    if (axis == axis_) return;
    // The pushed cursor is the old axis's; the next hover pushes the new one.
    hover(false);
    axis_ = axis;
    update();
}

void SplitHandle::hover(bool hovering) {
    // Qt's override cursors form a stack for the whole application, so a repeated push or an
    // unmatched pop would leave a wrong cursor everywhere.
    if (hovering == isHovering_) return;
    isHovering_ = hovering;
    if (hovering) {
        QGuiApplication::setOverrideCursor(axis_ == Axis::horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    } else {
        QGuiApplication::restoreOverrideCursor();
    }
}

void SplitHandle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor line = palette().color(QPalette::Mid);
    if (axis_ == Axis::horizontal) {
        painter.fillRect(QRect(width() / 2, 0, 1, height()), line);
    } else {
        painter.fillRect(QRect(0, height() / 2, width(), 1), line);
    }
}

void SplitHandle::enterEvent(QEnterEvent*) { hover(true); }
void SplitHandle::leaveEvent(QEvent*) {
    // A drag keeps the cursor while the pointer runs ahead of the handle.
    if (!pressedAt_) hover(false);
}
void SplitHandle::hideEvent(QHideEvent*) {
    pressedAt_.reset();
    startedAt_.reset();
    hover(false);
}

void SplitHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressedAt_ = event->globalPosition();
    event->accept();
}

void SplitHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!pressedAt_ || !(event->buttons() & Qt::LeftButton)) return;
    // Measured in global coordinates, because the handle may move with the split during the drag
    // and local ones would shift with it.
    const QPointF moved = event->globalPosition() - *pressedAt_;
    if (!startedAt_ && std::hypot(moved.x(), moved.y()) < 1) return;
    // With a start of 200 and a press at x 500, a pointer at 530 reports 230. The start is kept
    // for the whole drag, so travel is not added twice.
    const double start = startedAt_ ? *startedAt_ : (current_ ? current_() : 0);
    startedAt_ = start;
    if (onDrag_) onDrag_(start + (axis_ == Axis::horizontal ? moved.x() : moved.y()));
}

void SplitHandle::mouseReleaseEvent(QMouseEvent*) {
    pressedAt_.reset();
    startedAt_.reset();
    // A drag can end away from the handle, after `leaveEvent` kept the cursor for it.
    if (!rect().contains(mapFromGlobal(QCursor::pos()))) hover(false);
}

void SplitHandle::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && reset_) reset_();
}

}  // namespace kestrow
