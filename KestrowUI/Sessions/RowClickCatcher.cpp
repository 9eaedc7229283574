/*
 * Sorts presses into click, double click or nothing by comparing each one with the press before
 * it. take() overwrites the stored time and place on every call, so it has to see the presses in
 * order and once each.
 */
#include "KestrowUI/Sessions/RowClickCatcher.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>

namespace kestrow {

RowClickCatcher::Action RowClickCatcher::take(const QMouseEvent& event) {
    const auto* hints = QGuiApplication::styleHints();
    const unsigned long long at = event.timestamp();
    const QPointF point = event.globalPosition();
    // With an interval of 400, a press at 1300 after one at 1000 counts on. Testing at >= lastAt_
    // first keeps the unsigned subtraction from wrapping.
    const bool countsOn = count_ > 0 && at >= lastAt_ &&
                          at - lastAt_ < static_cast<unsigned long long>(hints->mouseDoubleClickInterval()) &&
                          (point - lastAtPoint_).manhattanLength() <= hints->mouseDoubleClickDistance();
    count_ = countsOn ? count_ + 1 : 1;
    // The desktop makes a double click only of a second press (a test's alone included).
    if (event.type() == QEvent::MouseButtonDblClick && count_ < 2) count_ = 2;
    lastAt_ = at;
    lastAtPoint_ = point;
    if (event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::MetaModifier)) return Action::none;
    if (count_ == 1) return Action::click;
    if (count_ == 2) return Action::doubleClick;
    return Action::none;
}

}  // namespace kestrow
