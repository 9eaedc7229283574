#pragma once

#include <QDBusConnection>
#include <QObject>

#include <memory>
#include <optional>

namespace kestrow {

class ObservedRender;
class SessionRunner;

// The application's badge in the dock: the number of sessions blocked on the person, sent as the
// launcher-entry signal ("Update" of com.canonical.Unity.LauncherEntry on the session bus, for
// "application://co.hollowbay.Kestrow.desktop", the desktop entry the application registers, with "count" and "count-visible") whenever it changes. The
// docks of GNOME and KDE show it. Main thread only.
class LauncherBadge final : public QObject {
public:
    static constexpr const char* interfaceName = "com.canonical.Unity.LauncherEntry";
    static constexpr const char* objectPath = "/com/canonical/unity/launcherentry/moorwick";
    // Named after the desktop entry ("<identifier>.desktop"), which docks match it against.
    static constexpr const char* applicationURI = "application://co.hollowbay.Kestrow.desktop";

    LauncherBadge(std::weak_ptr<SessionRunner> runner, QDBusConnection bus, QObject* parent = nullptr);
    ~LauncherBadge() override;

    // The count last sent; none before the first.
    std::optional<int> shown() const { return shown_; }

private:
    void render();

    std::weak_ptr<SessionRunner> runner_;
    QDBusConnection bus_;
    std::optional<int> shown_;
    ObservedRender* follower_ = nullptr;
};

}  // namespace kestrow
