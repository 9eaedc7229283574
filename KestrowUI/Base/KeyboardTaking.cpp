#include "KestrowUI/Base/KeyboardTaking.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace kestrow {

void takeKeyboard(QWidget* widget, int attempts) {
    if (!widget || !widget->isVisible() || attempts <= 0) return;
    if (!widget->hasFocus()) {
        widget->window()->activateWindow();
        widget->setFocus(Qt::OtherFocusReason);
    }
    QTimer::singleShot(20, widget, [guarded = QPointer<QWidget>(widget), attempts] { takeKeyboard(guarded, attempts - 1); });
}

}  // namespace kestrow
