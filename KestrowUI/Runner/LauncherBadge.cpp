/*
 * Sends the blocked-session count to the dock over D-Bus, once per change, from a render callback
 * given to the follower.
 */
#include "KestrowUI/Runner/LauncherBadge.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Runner/SessionRunner.h"

#include <QDBusMessage>
#include <QVariantMap>

namespace kestrow {

LauncherBadge::LauncherBadge(std::weak_ptr<SessionRunner> runner, QDBusConnection bus, QObject* parent)
    : QObject(parent), runner_(std::move(runner)), bus_(std::move(bus)) {
    follower_ = new ObservedRender(this, [this] { render(); });
}

LauncherBadge::~LauncherBadge() = default;

void LauncherBadge::render() {
    auto runner = runner_.lock();
    // A runner that is gone counts as zero, which hides the badge.
    const int count = runner ? runner->blockedCount() : 0;
    // An empty shown_ equals no count, so the first render sends even a zero.
    if (shown_ == count) return;
    shown_ = count;
    QDBusMessage update = QDBusMessage::createSignal(objectPath, interfaceName, "Update");
    QVariantMap properties;
    // The D-Bus type follows the variant's type, so the count is widened to 64 bits explicitly.
    properties.insert("count", QVariant::fromValue<qint64>(count));
    properties.insert("count-visible", count > 0);
    update << QString(applicationURI) << properties;
    if (!bus_.isConnected() || !bus_.send(update)) {
        Log::ui.info("the dock badge could not be sent: there is no session bus");
    }
}

}  // namespace kestrow
