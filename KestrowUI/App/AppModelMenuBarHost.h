#pragma once

#include "KestrowUI/Windows/MenuBarHost.h"

namespace kestrow {

class AppModel;

// The menu bar's view of one window: each item acts on one of the window's area models (its
// sessions, panes, shells, terminals, sheets), which this answers from. Lives as long as the
// window's model that holds it. Main thread only.
class AppModelMenuBarHost final : public MenuBarHost {
public:
    explicit AppModelMenuBarHost(AppModel& model) : model_(model) {}

    const MenuState& currentMenuState() const override;
    const WindowID& identifier() const override;
    WindowRegistryHost& registeredWindow() override;
    WorkspaceFiles& workspaceFiles() override;
    const std::optional<SessionSummary>& openSession() const override;
    std::vector<SessionSummary> gridTargets() const override;
    ThemeMenu::Hooks sessionThemeHooks(ThemeModel* themes) override;

    void newSessionFromMenu() override;
    void showNewProject(const std::vector<SessionSummary>& sessions) override;
    void showOpenFile() override;

    void toggleOverview() override;
    bool showsSessionList() const override;
    void setSidebarVisible(bool visible) override;
    void focusTerminal() override;
    void toggleShells() override;
    void newShell(const std::optional<SessionSummary>& beside) override;
    WorkspaceFiles::Placement shellsPlacement() const override;
    void setShellPlacement(WorkspaceFiles::Placement placement) override;
    void stepTerminalFontSize(double delta) override;
    void resetTerminalFontSize() override;

    void showSwitcher() override;
    void openRecent(int index, const std::optional<SessionKey>& named) override;
    void close(const SessionSummary& summary) override;
    void clearScrollback() override;
    void stepTab(int step) override;
    void openNextWaiting() override;
    Observable<std::optional<SessionSummary>>& sessionToRename() override;
    void setPinned(bool pinned, const SessionSummary& summary) override;
    void restart(const SessionSummary& summary) override;
    void setStoppingSession(std::optional<SessionSummary> session) override;
    void copyAttachCommand(const SessionSummary& summary) override;

    void showWelcome() override;

private:
    AppModel& model_;
};

}  // namespace kestrow
