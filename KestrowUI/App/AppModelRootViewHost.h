/*
 * Declares the host through which the root view reaches one window: the view asks it for the hosts
 * of the window's areas, for the state to draw and for the actions to run. It stores nothing but a
 * reference to the window's model, so every answer is as current as the model, and copying state
 * into this class would break that.
 */
#pragma once

#include "KestrowUI/Window/RootViewHost.h"

namespace kestrow {

// Naming the class is enough here, since the header only binds a reference to it; code that calls
// into the model needs the full definition and belongs in the source file.
class AppModel;

// The root view's view of one window: the hosts of its areas, what its session area, banners and
// status bar show, and the window's life, each answered from one of the window's area models (its
// sessions, panes, frame, overview, welcome, sheets). Lives as long as the window's model that
// holds it. Main thread only.
class AppModelRootViewHost final : public RootViewHost {
public:
    // Takes no ownership. The model holds this view, so an owning pointer back to it would keep
    // both alive for good.
    explicit AppModelRootViewHost(AppModel& model) : model_(model) {}

    std::shared_ptr<SessionSheetsHost> sessionSheetsHost() override;
    std::shared_ptr<SwitcherHost> switcherHost() override;
    std::shared_ptr<WelcomeHost> welcomeHost() override;
    std::shared_ptr<ShellsHost> shellsHost() override;
    std::shared_ptr<NoticesHost> noticesHost() override;
    std::shared_ptr<ToolbarHost> toolbarHost() override;
    std::shared_ptr<ArtifactsHost> artifactsHost() override;
    std::shared_ptr<TabsHost> tabsHost() override;
    std::shared_ptr<OverviewHost> overviewHost() override;
    WorkspaceFiles& workspaceFiles() override;

    const std::shared_ptr<SessionRunner>& sessionRunner() const override;
    const std::shared_ptr<AwaitableClock>& windowTimers() const override;
    const std::shared_ptr<const WallClock>& wallClock() const override;
    const std::shared_ptr<StopNotices>& shownStopNotices() const override;
    const SessionBrowserModel& sessionBrowser() const override;

    // The const on these methods covers the view's own reference and not the model behind it,
    // which is why a const method can hand out an area that the caller may change.
    WindowSessions& windowSessions() const override;
    // Empty means that the answer is not known, which is different from false.
    std::optional<bool> hasStoredConversation(const SessionSummary& summary) const override;
    std::optional<SessionReport> report(const SessionSummary& summary) const override;
    SessionMachines& sessionMachines() const override;
    std::optional<std::string> machineHome(const MachineID& machine) const override;
    TerminalTheme editorTheme() const override;
    // The reference is to the model's own optional, so look at it again after a change instead of
    // keeping it.
    const std::optional<KestrowError>& windowLaunchFailure() const override;
    const std::optional<GitObservation>& frontGit() const override;
    const std::optional<GitKeptReading>& frontGitKept() const override;
    TerminalLinks& terminalLinks() const override;

    bool isShowingOverview() const override;
    bool isOverviewAsked() const override;
    bool showsWelcome() const override;
    bool indexHasSettled() const override;
    bool isRestoring() const override;

    SessionPreviewModel& sessionPreview() const override;

    bool showsSessionList() const override;
    void setSidebarVisible(bool visible) override;
    // The sidebar's width is asked for and set together with the width of the window it sits in.
    double sidebarWidthInWindow(double windowWidth) const override;
    double minimumWindowWidth() const override;
    void setSidebarWidth(double width, double windowWidth) override;

    SessionResumes& sessionResumes() const override;
    SessionEdits& sessionEdits() const override;
    SessionStops& sessionStops() const override;
    SessionRestarting& sessionRestarting() const override;
    void toggleShells() override;
    void toggleOverview() override;
    void showNewSession(std::optional<std::filesystem::path> folder) override;
    void showSwitcher() override;

    void start() override;
    void windowBecameKey() override;
    void placeCloseShortcut() override;
    void windowVisibilityChanged(bool visible) override;
    WindowFrame& windowFrame() override;
    // Can be null, so check it at each use.
    std::shared_ptr<WindowRegistry> registry() const override;

private:
    AppModel& model_;
};

}  // namespace kestrow
