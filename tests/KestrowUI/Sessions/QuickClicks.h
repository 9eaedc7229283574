#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace kestrow::testing {

// Left-button presses in quick succession on one point of a widget, as the desktop hands them
// to widgets: a press, a double click in place of the second press, then plain presses, each
// followed by its release. Their times run far ahead of QTest's own, so no click QTest makes
// afterwards counts on from these.
class QuickClicks {
public:
    QuickClicks(QWidget* widget, QPoint at, Qt::KeyboardModifiers modifiers = {})
        : widget_(widget), at_(at), modifiers_(modifiers) {
        clock() += 10'000;
    }

    void press() {
        const QPointF global = widget_->mapToGlobal(at_);
        QMouseEvent down(presses_++ == 1 ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, at_, global,
                         Qt::LeftButton, Qt::LeftButton, modifiers_);
        down.setTimestamp(clock() += 90);
        QApplication::sendEvent(widget_, &down);
        QMouseEvent up(QEvent::MouseButtonRelease, at_, global, Qt::LeftButton, Qt::NoButton, modifiers_);
        up.setTimestamp(clock() += 30);
        QApplication::sendEvent(widget_, &up);
    }
    void press(int count) {
        for (int i = 0; i < count; ++i) press();
    }

private:
    static unsigned long long& clock() {
        static unsigned long long now = 1'000'000'000;
        return now;
    }

    QWidget* widget_;
    QPointF at_;
    Qt::KeyboardModifiers modifiers_;
    int presses_ = 0;
};

}  // namespace kestrow::testing
