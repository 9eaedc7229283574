/*
 * Subscribes to logind's sleep signal and passes on only the one sent after waking.
 */
#include "KestrowUI/Machines/SystemWakeWatch.h"

#include <QDBusConnection>

namespace kestrow {

SystemWakeWatch::SystemWakeWatch(std::function<void()> woke, QObject* parent) : QObject(parent), woke_(std::move(woke)) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    // QtDBus finds the slot by its signature, so `prepareForSleep(bool)` must keep that form.
    bus.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                this, SLOT(prepareForSleep(bool)));
}

void SystemWakeWatch::prepareForSleep(bool sleeping) {
    if (!sleeping && woke_) woke_();
}

}  // namespace kestrow
