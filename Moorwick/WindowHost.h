#pragma once

#include "KestrowUI/Windows/MenuBar.h"
#include "Moorwick/BootstrapSteps.h"
#include "Moorwick/WindowRegistering.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace kestrow {

class AppModel;
class AwaitableClock;
class CoreServices;
class FileServices;
class MachinesModel;
class OpenSessions;
class OpenSessionsHolds;
class SessionRunner;
class ThemeModel;
class WallClock;
class WindowRegistry;

// The main windows once start-up has built the core: the application-wide open sessions, runner,
// machines and file services, the window registry whose factory makes one window model per
// window, and each window's root view over its model, with its frame keeper and menu bar. The
// registry opens further windows through MainWindow; the quit writes every window's record.
class WindowHost final : public WindowRegistering {
public:
    // Reads the saved windows, then makes the registry over them.
    static QCoro::Task<std::shared_ptr<WindowRegistering>> make(BootstrapSteps::AppWide parts,
                                                                std::shared_ptr<const WallClock> clock);
    WindowHost(BootstrapSteps::AppWide parts, std::shared_ptr<const WallClock> clock, std::vector<WindowID> reopening,
               bool primaryClosed);
    ~WindowHost() override;

    QWidget* rootView(const WindowID& window, QWidget* parent) override;
    void setLaunchFailure(const std::optional<KestrowError>& failure) override;
    const std::optional<KestrowError>& launchFailure() const override;
    std::string folderName(const ProjectRef& project) const override;

    const std::shared_ptr<WindowRegistry>& registry() const { return registry_; }
    // What the menus' Close Window and Quit Moorwick do, in every window of the program.
    static MenuBar::Hooks applicationHooks();

private:
    static QCoro::Task<> writeForQuit(std::shared_ptr<WindowRegistry> registry);
    std::shared_ptr<AppModel> makeModel(const WindowID& window) const;

    BootstrapSteps::AppWide parts_;
    std::shared_ptr<const WallClock> clock_;
    std::shared_ptr<MachinesModel> machines_;
    std::shared_ptr<FileServices> fileServices_;
    std::shared_ptr<WindowRegistry> registry_;
    // Keeps the open list still while a menu is open; one for the application.
    std::unique_ptr<OpenSessionsHolds> holds_;
};

}  // namespace kestrow
