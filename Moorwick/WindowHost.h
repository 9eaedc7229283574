#pragma once

#include "Moorwick/WindowRegistering.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace kestrow {

class AppModel;
class AwaitableClock;
class CoreServices;
class IndexStatus;
class MachinesModel;
class OpenSessions;
class OpenSessionsHolds;
class RootView;
class SessionRunner;
class ThemeModel;
class WallClock;
class WindowRegistry;

// The registry of main windows once start-up has built the core: the application-wide open
// sessions, runner and machines, one window model per window made here and added to the window
// registry, and the window's root view over it. The quit writes every window's record.
class WindowHost final : public WindowRegistering {
public:
    // `runner` and `openSessions`: the application's one of each, made at start-up.
    WindowHost(std::shared_ptr<const CoreServices> services, std::shared_ptr<SessionRunner> runner,
               std::shared_ptr<OpenSessions> openSessions, std::shared_ptr<const WallClock> clock,
               std::shared_ptr<AwaitableClock> timers);
    ~WindowHost() override;

    QWidget* rootView(QWidget* parent) override;
    void setLaunchFailure(const std::optional<KestrowError>& failure) override;
    const std::optional<KestrowError>& launchFailure() const override { return launchFailure_; }

    const std::shared_ptr<WindowRegistry>& registry() const { return registry_; }
    // The application's themes, which the windows' menus offer.
    void setThemes(std::shared_ptr<ThemeModel> themes) { themes_ = std::move(themes); }

private:
    static QCoro::Task<> writeForQuit(std::shared_ptr<WindowRegistry> registry);

    std::shared_ptr<const CoreServices> services_;
    std::shared_ptr<const WallClock> clock_;
    std::shared_ptr<AwaitableClock> timers_;
    std::shared_ptr<WindowRegistry> registry_;
    std::shared_ptr<OpenSessions> openSessions_;
    std::shared_ptr<SessionRunner> runner_;
    std::shared_ptr<MachinesModel> machines_;
    std::optional<KestrowError> launchFailure_;
    // Keeps the open list still while a menu is open; one for the application.
    std::unique_ptr<OpenSessionsHolds> holds_;
    std::shared_ptr<ThemeModel> themes_;
};

}  // namespace kestrow
