/*
 * Keeps one dark or light flag from two sources, the settings portal and the application palette.
 * The constructor reads both once and subscribes to their changes; after that, the portal slot and
 * the event filter both lead to update(), which works the flag out again and signals only a real
 * change. A portal preference wins over the palette.
 */
#include "KestrowUI/Themes/SystemAppearance.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QEvent>
#include <QPalette>

namespace kestrow {

namespace {

constexpr const char* portalService = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* appearanceNamespace = "org.freedesktop.appearance";
constexpr const char* schemeKey = "color-scheme";

// The portal wraps the value in one or two variants, depending on its version.
std::optional<unsigned> unwrappedScheme(QVariant value) {
    // Testing for the exact type ends the loop at the first value that is not a D-Bus variant,
    // whatever the depth of wrapping.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = qvariant_cast<QDBusVariant>(value).variant();
    }
    bool ok = false;
    const unsigned scheme = value.toUInt(&ok);
    if (!ok) return std::nullopt;
    return scheme;
}

std::optional<unsigned> readPortalScheme() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    auto call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, "Read");
    call << QString(appearanceNamespace) << QString(schemeKey);
    // This blocks the calling thread for up to 1000 ms. An error reply or a timeout gives no
    // scheme, so the palette decides.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    return unwrappedScheme(reply.arguments().first());
}

}  // namespace

SystemAppearance::SystemAppearance(QObject* parent) : QObject(parent) {
    portalScheme_ = readPortalScheme();
    auto bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        bus.connect(portalService, portalPath, settingsInterface, "SettingChanged", this,
                    SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
    }
    if (qApp) qApp->installEventFilter(this);
    // Set directly and not through update(), so construction emits no signal; an owner reads
    // isDark() for the first value.
    dark_ = preference(portalScheme_).value_or(paletteIsDark());
}

std::optional<bool> SystemAppearance::preference(std::optional<unsigned> colorScheme) {
    if (colorScheme == 1u) return true;
    if (colorScheme == 2u) return false;
    return std::nullopt;
}

bool SystemAppearance::paletteIsDark() {
    // Lightness runs from 0 to 255, so 127 is dark and 128 is light.
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

bool SystemAppearance::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) update();
    // The event is only observed; returning true would keep it from the application.
    return false;
}

void SystemAppearance::portalSettingChanged(const QString& space, const QString& key, const QDBusVariant& value) {
    if (space != appearanceNamespace || key != schemeKey) return;
    portalScheme_ = unwrappedScheme(value.variant());
    // A value that is not a number has cleared portalScheme_, which hands the decision back to the
    // palette.
    update();
}

void SystemAppearance::update() {
    const bool dark = preference(portalScheme_).value_or(paletteIsDark());
    if (dark == dark_) return;
    dark_ = dark;
    emit darknessChanged(dark);
}

}  // namespace kestrow
