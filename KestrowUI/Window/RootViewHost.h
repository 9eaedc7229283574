#pragma once

#include "KestrowModel/TerminalTheme.h"

#include "KestrowBase/Time.h"
#include "KestrowModel/GitObservation.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionReport.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Base/KeyboardAsk.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Common/GitKeptReading.h"
#include "KestrowUI/Common/WindowID.h"
#include "KestrowUI/Machines/MachineBadge.h"
#include "KestrowUI/Machines/RemoteSessionWording.h"
#include "KestrowUI/Runner/StopNotices.h"

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>


namespace kestrow {

class ArtifactsHost;
class AwaitableClock;
class NoticesHost;
class OverviewHost;
class SessionBrowserModel;
class SessionEdits;
class SessionMachines;
class SessionPreviewModel;
class SessionResumes;
class SessionRestarting;
class SessionStops;
class SessionRunner;
class SessionSheetsHost;
class ShellsHost;
class SwitcherHost;
class TerminalLinks;
class TabsHost;
class WindowFrame;
class ToolbarHost;
class WallClock;
class WelcomeHost;
class WindowRegistry;
class WindowSessions;
class WorkspaceFiles;

// What the root view of a main window needs of its window: the hosts of the areas it makes, what
// its session area, banners and status bar show, and the window's reports and actions it passes
// on. The window's model answers. Main thread only.
class RootViewHost {
public:
    // The panes' sizes, in points.
    static constexpr double defaultSidebarWidth = 320;
    static constexpr double narrowestSidebar = 220;
    static constexpr double widestSidebar = 720;
    static constexpr double workspaceMinimumWidth = 480;
    static constexpr double windowMinimumHeight = 400;

    virtual ~RootViewHost() = default;

    // The areas' hosts: each is a new one, which keeps the window's model alive as long as the
    // view holding it.
    virtual std::shared_ptr<SessionSheetsHost> sessionSheetsHost() = 0;
    virtual std::shared_ptr<SwitcherHost> switcherHost() = 0;
    virtual std::shared_ptr<WelcomeHost> welcomeHost() = 0;
    virtual std::shared_ptr<ShellsHost> shellsHost() = 0;
    virtual std::shared_ptr<NoticesHost> noticesHost() = 0;
    virtual std::shared_ptr<ToolbarHost> toolbarHost() = 0;
    virtual std::shared_ptr<ArtifactsHost> artifactsHost() = 0;
    virtual std::shared_ptr<TabsHost> tabsHost() = 0;
    virtual std::shared_ptr<OverviewHost> overviewHost() = 0;
    // The window's files, for its editor, file panel and their alerts.
    virtual WorkspaceFiles& workspaceFiles() = 0;

    // The shared services the views draw with; the runner may be missing.
    virtual const std::shared_ptr<SessionRunner>& sessionRunner() const = 0;
    virtual const std::shared_ptr<AwaitableClock>& windowTimers() const = 0;
    virtual const std::shared_ptr<const WallClock>& wallClock() const = 0;
    virtual const std::shared_ptr<StopNotices>& shownStopNotices() const = 0;
    virtual const SessionBrowserModel& sessionBrowser() const = 0;

    // The window's sessions: the one in front, the tabs, what runs under them and the terminal
    // asked to take the keyboard (the view takes the ask once it hands it on).
    virtual WindowSessions& windowSessions() const = 0;
    virtual std::optional<bool> hasStoredConversation(const SessionSummary& summary) const = 0;
    virtual std::optional<SessionReport> report(const SessionSummary& summary) const = 0;
    // What the window says about the computers its sessions run on: badges, covers, notes.
    virtual SessionMachines& sessionMachines() const = 0;
    // A machine's home folder, once known.
    virtual std::optional<std::string> machineHome(const MachineID& machine) const = 0;
    // The colours of the editor and the Markdown preview: those of the front session's terminal.
    virtual TerminalTheme editorTheme() const = 0;
    virtual const std::optional<KestrowError>& windowLaunchFailure() const = 0;
    virtual const std::optional<GitObservation>& frontGit() const = 0;
    virtual const std::optional<GitKeptReading>& frontGitKept() const = 0;
    // What a click on the front terminal's text opens, and what a drop of files onto it does.
    virtual TerminalLinks& terminalLinks() const = 0;

    // Without a session in front.
    virtual bool isShowingOverview() const = 0;
    virtual bool isOverviewAsked() const = 0;
    virtual bool showsWelcome() const = 0;
    // Whether the first index pass has settled; without an index status nothing says it has.
    virtual bool indexHasSettled() const = 0;
    // The window's record is still being restored: its front tab may yet come.
    virtual bool isRestoring() const = 0;

    // The preview of a session without its terminal, and its resume bar's buttons.
    virtual SessionPreviewModel& sessionPreview() const = 0;

    // The panes.
    virtual bool showsSessionList() const = 0;
    virtual void setSidebarVisible(bool visible) = 0;
    virtual double sidebarWidthInWindow(double windowWidth) const = 0;
    virtual double minimumWindowWidth() const = 0;
    virtual void setSidebarWidth(double width, double windowWidth) = 0;

    // What the views' buttons do. Resumes go through the window's resumes, never straight to the
    // runner: the launch guard, its questions and bringing the tab to the front happen there.
    virtual SessionResumes& sessionResumes() const = 0;
    // The edits of stored sessions: the resume bar's folder chooser is offered there.
    virtual SessionEdits& sessionEdits() const = 0;
    // The stop question's text and answer, and the stop notice's Resume.
    virtual SessionStops& sessionStops() const = 0;
    // Restart Process, as the Session menu offers it.
    virtual SessionRestarting& sessionRestarting() const = 0;
    virtual void toggleShells() = 0;
    virtual void toggleOverview() = 0;
    virtual void showNewSession(std::optional<std::filesystem::path> folder) = 0;
    virtual void showSwitcher() = 0;

    // The window's life.
    virtual void start() = 0;
    virtual void windowBecameKey() = 0;
    // The window came to the front: its keyboard decides where Ctrl+Shift+W goes.
    virtual void placeCloseShortcut() = 0;
    virtual void windowVisibilityChanged(bool visible) = 0;
    // Where the window stands, with another window it asks to bring forward through the registry.
    virtual WindowFrame& windowFrame() = 0;
    virtual std::shared_ptr<WindowRegistry> registry() const = 0;
};

}  // namespace kestrow
