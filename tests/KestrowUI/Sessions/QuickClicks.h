#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace kestrow::testing {

// Left-button presses in quick succession on one point of a widget, as the desktop hands them
// to widgets: a press, a double click in place of the second press, then plain presses, each
// followed by its release. Their times run far ahead of QTest's own, so no click QTest makes
// afterwards counts on from these.
inline void quickClicks(QWidget* widget, QPoint at, int count, Qt::KeyboardModifiers modifiers = {}) {
    static unsigned long long clock = 1'000'000'000;
    clock += 10'000;
    const QPointF local(at);
    const QPointF global = widget->mapToGlobal(local);
    for (int i = 0; i < count; ++i) {
        QMouseEvent press(i == 1 ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, local, global, Qt::LeftButton,
                          Qt::LeftButton, modifiers);
        press.setTimestamp(clock += 90);
        QApplication::sendEvent(widget, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, modifiers);
        release.setTimestamp(clock += 30);
        QApplication::sendEvent(widget, &release);
    }
}

}  // namespace kestrow::testing
