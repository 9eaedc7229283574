#include "KestrowUI/Base/KeyboardTaking.h"

#include "KestrowUI/Base/KeyboardOwner.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace kestrow {

void takeKeyboard(QWidget* widget, Qt::FocusReason reason) { takeKeyboard(widget, reason, KeyboardOwner::act()); }

void takeKeyboard(QWidget* widget, Qt::FocusReason reason, KeyboardOwner::Act act) {
    if (!widget) return;
    if (KeyboardOwner* owner = KeyboardOwner::of(widget)) {
        owner->give(widget, reason, act);
        return;
    }
    if (!widget->isVisible() || widget->hasFocus()) return;
    widget->window()->activateWindow();
    widget->setFocus(reason);
}

void holdKeyboard(QWidget* widget, QWidget* holder) {
    if (!widget || !holder) return;
    takeKeyboard(widget);
    // One hold per holder: a second present() keeps the first.
    if (holder->property("kestrowHoldsKeyboard").toBool()) return;
    holder->setProperty("kestrowHoldsKeyboard", true);
    QObject::connect(qApp, &QApplication::focusChanged, holder,
                     [guardedWidget = QPointer<QWidget>(widget), guardedHolder = QPointer<QWidget>(holder)](QWidget*, QWidget* now) {
                         QWidget* field = guardedWidget.data();
                         QWidget* overlay = guardedHolder.data();
                         if (!field || !overlay || !overlay->isVisible() || !now) return;
                         if (now == overlay || overlay->isAncestorOf(now) || now->window() != overlay->window()) return;
                         QTimer::singleShot(0, field, [guardedWidget, guardedHolder] {
                             if (guardedWidget && guardedHolder && guardedHolder->isVisible()) {
                                 guardedWidget->setFocus(Qt::OtherFocusReason);
                             }
                         });
                     });
}

}  // namespace kestrow
