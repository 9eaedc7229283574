#pragma once

#include <QDBusVariant>
#include <QObject>

#include <optional>

namespace kestrow {

// Whether the desktop prefers a dark appearance: the freedesktop settings portal's
// "color-scheme" of "org.freedesktop.appearance" (1 dark, 2 light), followed through its
// SettingChanged signal; with no portal, or no preference there, the application palette's
// window colour (dark below mid-grey), followed through palette changes. Main thread.
class SystemAppearance final : public QObject {
    Q_OBJECT

public:
    explicit SystemAppearance(QObject* parent = nullptr);

    bool isDark() const { return dark_; }
    // The portal's value read as a preference: 1 dark, 2 light, anything else none.
    static std::optional<bool> preference(std::optional<unsigned> colorScheme);
    static bool paletteIsDark();

signals:
    void darknessChanged(bool dark);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void portalSettingChanged(const QString& space, const QString& key, const QDBusVariant& value);

private:
    void update();

    std::optional<unsigned> portalScheme_;
    bool dark_ = false;
};

}  // namespace kestrow
