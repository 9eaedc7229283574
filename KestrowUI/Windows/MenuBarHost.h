#pragma once

#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Common/WindowID.h"
#include "KestrowUI/Files/WorkspaceFiles.h"
#include "KestrowUI/Themes/ThemeMenu.h"
#include "KestrowUI/Windows/MenuState.h"

#include <optional>
#include <vector>

namespace kestrow {

class ThemeModel;
class WindowRegistryHost;

// What a main window's menu bar needs of its window: the menu state it draws, and the window's
// actions its items run. The window's model answers. Main thread only.
class MenuBarHost {
public:
    // Recent Session 1 to 9.
    static constexpr int numberedTabs = 9;

    virtual ~MenuBarHost() = default;

    // Read in the bar's observed render: a new state draws the menus again.
    virtual const MenuState& currentMenuState() const = 0;
    virtual const WindowID& identifier() const = 0;
    // The same window as the registry knows it, for the Window menu's arrangements.
    virtual WindowRegistryHost& registeredWindow() = 0;
    // The window's files: the File, Edit and View items on files act there.
    virtual WorkspaceFiles& workspaceFiles() = 0;
    virtual const std::optional<SessionSummary>& openSession() const = 0;
    // What "Open in Grid" opens: the selected tabs, else the front tab.
    virtual std::vector<SessionSummary> gridTargets() const = 0;
    // The Theme submenu's hooks for the session in front.
    virtual ThemeMenu::Hooks sessionThemeHooks(ThemeModel* themes) = 0;

    virtual void newSessionFromMenu() = 0;
    virtual void showNewProject(const std::vector<SessionSummary>& sessions) = 0;
    virtual void showOpenFile() = 0;

    virtual void toggleOverview() = 0;
    virtual bool showsSessionList() const = 0;
    virtual void setSidebarVisible(bool visible) = 0;
    virtual void focusTerminal() = 0;
    virtual void toggleShells() = 0;
    virtual void newShell(const std::optional<SessionSummary>& beside) = 0;
    virtual WorkspaceFiles::Placement shellsPlacement() const = 0;
    virtual void setShellPlacement(WorkspaceFiles::Placement placement) = 0;
    virtual void stepTerminalFontSize(double delta) = 0;
    virtual void resetTerminalFontSize() = 0;

    virtual void showSwitcher() = 0;
    virtual void openRecent(int index, const std::optional<SessionKey>& named) = 0;
    virtual void close(const SessionSummary& summary) = 0;
    virtual void clearScrollback() = 0;
    virtual void stepTab(int step) = 0;
    virtual void openNextWaiting() = 0;
    // The session the rename sheet is shown for.
    virtual Observable<std::optional<SessionSummary>>& sessionToRename() = 0;
    virtual void setPinned(bool pinned, const SessionSummary& summary) = 0;
    virtual void restart(const SessionSummary& summary) = 0;
    virtual void setStoppingSession(std::optional<SessionSummary> session) = 0;
    virtual void copyAttachCommand(const SessionSummary& summary) = 0;

    virtual void showWelcome() = 0;
};

}  // namespace kestrow
