/*
 * Turns application-wide Qt events into holds on the shared list. The event filter counts menus
 * shown and hidden and sets or clears one menu hold from that count, while a change to any
 * application state but active releases the pointer holds.
 */
#include "KestrowUI/Sessions/OpenSessionsHolds.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>

namespace kestrow {

OpenSessionsHolds::OpenSessionsHolds(std::shared_ptr<OpenSessions> list, QApplication& application)
    : list_(std::move(list)) {
    application.installEventFilter(this);
    connect(&application, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { applicationActive(state == Qt::ApplicationActive); });
}

OpenSessionsHolds::~OpenSessionsHolds() = default;

bool OpenSessionsHolds::anyMenuVisible() {
    const auto widgets = QApplication::topLevelWidgets();
    for (const auto* widget : widgets) {
        if (qobject_cast<const QMenu*>(widget) && widget->isVisible()) return true;
    }
    return false;
}

void OpenSessionsHolds::menuShown() {
    ++menus_;
    // All menus share one equal hold value, so a submenu adds no second hold; the count decides
    // when it goes.
    list_->hold(OpenSessions::Hold::menu(), true);
}

void OpenSessionsHolds::menuHidden(bool anyMenuStillVisible) {
    // With a menu and its submenu open, hiding the submenu takes the count from 2 to 1 and the
    // hold stays. The floor at 0 absorbs a hide whose show was not counted.
    menus_ = menus_ > 1 ? menus_ - 1 : 0;
    if (!anyMenuStillVisible) menus_ = 0;
    list_->hold(OpenSessions::Hold::menu(), menus_ > 0);
}

void OpenSessionsHolds::applicationActive(bool active) {
    if (!active) list_->releasePointers();
}

bool OpenSessionsHolds::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if ((type == QEvent::Show || type == QEvent::Hide) && qobject_cast<QMenu*>(watched)) {
        if (type == QEvent::Show) {
            menuShown();
        } else {
            // The hiding menu may still read as visible while its hide event is handled.
            const auto* hiding = static_cast<QMenu*>(watched);
            bool others = false;
            for (const auto* widget : QApplication::topLevelWidgets()) {
                if (widget != hiding && qobject_cast<const QMenu*>(widget) && widget->isVisible()) others = true;
            }
            menuHidden(others);
        }
    }
    // The base filter returns false, so the menu still receives its own event.
    return QObject::eventFilter(watched, event);
}

}  // namespace kestrow
