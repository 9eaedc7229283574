/*
 * Gives the root view one place to ask about a window and act on it, and passes each call to the
 * area of the window's model that knows the answer. References returned from here lead into the
 * model, so they are good only while the model lives, and a value read through them can change
 * with the model. Answers that depend on optional parts, such as the runner or the machines model,
 * come back empty when that part is absent. The little logic kept here finds a running session's
 * report and handles the window being shown or hidden.
 */
#include "KestrowUI/App/AppModelRootViewHost.h"

#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Sessions/IndexStatus.h"

namespace kestrow {

// This host and the area hosts below come from the model at each call, and the caller shares their
// ownership.
std::shared_ptr<SessionSheetsHost> AppModelRootViewHost::sessionSheetsHost() { return model_.sessionSheetsHost(); }

std::shared_ptr<SwitcherHost> AppModelRootViewHost::switcherHost() { return model_.switcherHost(); }

std::shared_ptr<WelcomeHost> AppModelRootViewHost::welcomeHost() { return model_.welcomeHost(); }

std::shared_ptr<ShellsHost> AppModelRootViewHost::shellsHost() { return model_.shellsHost(); }

std::shared_ptr<NoticesHost> AppModelRootViewHost::noticesHost() { return model_.noticesHost(); }

std::shared_ptr<ToolbarHost> AppModelRootViewHost::toolbarHost() { return model_.toolbarHost(); }

std::shared_ptr<ArtifactsHost> AppModelRootViewHost::artifactsHost() { return model_.artifactsHost(); }

std::shared_ptr<TabsHost> AppModelRootViewHost::tabsHost() { return model_.tabsHost(); }

std::shared_ptr<OverviewHost> AppModelRootViewHost::overviewHost() { return model_.overviewHost(); }

WorkspaceFiles& AppModelRootViewHost::workspaceFiles() { return model_.files; }

// The pointer itself can be null, as report() allows for, so check it before use.
const std::shared_ptr<SessionRunner>& AppModelRootViewHost::sessionRunner() const { return model_.runner; }

const std::shared_ptr<AwaitableClock>& AppModelRootViewHost::windowTimers() const { return model_.timers; }

const std::shared_ptr<const WallClock>& AppModelRootViewHost::wallClock() const { return model_.clock; }

const std::shared_ptr<StopNotices>& AppModelRootViewHost::shownStopNotices() const { return model_.stopNotices; }

const SessionBrowserModel& AppModelRootViewHost::sessionBrowser() const { return model_.browser; }

WindowSessions& AppModelRootViewHost::windowSessions() const { return model_.windowSessions(); }

std::optional<bool> AppModelRootViewHost::hasStoredConversation(const SessionSummary& summary) const {
    // An empty answer is a third case beside yes and no, and is handed on as it is; a caller that
    // reads it as no would lose the difference.
    return model_.storedConversations().hasStoredConversation(summary);
}

// The last report of the program running the session, if it runs in this window's runner.
std::optional<SessionReport> AppModelRootViewHost::report(const SessionSummary& summary) const {
    // The reports are stored by execution id, so the session has to be traced to its execution
    // first: the summary gives the key the runner holds it under, that key gives the running
    // record, and the record gives the id. If any step finds nothing, there is no report.
    const auto& runner = model_.runner;
    if (!runner) return std::nullopt;
    auto held = runner->heldKey(summary);
    auto record = held ? runner->runningRecord(*held) : std::nullopt;
    if (!record) return std::nullopt;
    auto found = runner->reports.get().find(record->execution.id);
    if (found == runner->reports.get().end()) return std::nullopt;
    // Returned as a copy, so the caller's report stays as it was when the runner's reports change.
    return found->second;
}

SessionMachines& AppModelRootViewHost::sessionMachines() const { return model_.sessionMachines(); }

std::optional<std::string> AppModelRootViewHost::machineHome(const MachineID& machine) const {
    // No machines model and a machine whose home is not known give the same empty answer.
    if (!model_.machines) return std::nullopt;
    const auto& homes = model_.machines->homes.get();
    const auto found = homes.find(machine);
    return found == homes.end() ? std::nullopt : std::optional(found->second);
}

// The theme follows the root folder of the window's files and not the session in front.
TerminalTheme AppModelRootViewHost::editorTheme() const { return model_.sessionThemes().editorTheme(model_.files.root()); }

const std::optional<KestrowError>& AppModelRootViewHost::windowLaunchFailure() const {
    return model_.notices().launchFailure.get();
}

const std::optional<GitObservation>& AppModelRootViewHost::frontGit() const { return model_.gitFollowing().gitObservation.get(); }

const std::optional<GitKeptReading>& AppModelRootViewHost::frontGitKept() const {
    return model_.gitFollowing().gitKeptReading.get();
}

TerminalLinks& AppModelRootViewHost::terminalLinks() const { return model_.terminalLinks(); }

bool AppModelRootViewHost::isShowingOverview() const { return model_.overview().isShowingOverview(); }

// Reads the request alone, while isShowingOverview() asks the overview model for its own
// judgement, so use the one that fits the question.
bool AppModelRootViewHost::isOverviewAsked() const { return model_.overview().isAsked.get(); }

bool AppModelRootViewHost::showsWelcome() const { return model_.welcome().isWelcomeDue(); }

// Without an index status nothing says the first pass has settled.
bool AppModelRootViewHost::indexHasSettled() const { return IndexStatus::hasSettled(model_.indexStatus.get()); }

// Counts as restoring until the restore reports that it is done, so false here means the restored
// state is in place.
bool AppModelRootViewHost::isRestoring() const { return !model_.recordRestore().hasRestored.get(); }

SessionPreviewModel& AppModelRootViewHost::sessionPreview() const { return model_.sessionPreview(); }

bool AppModelRootViewHost::showsSessionList() const { return model_.panes().sidebarVisible.get(); }

void AppModelRootViewHost::setSidebarVisible(bool visible) { model_.panes().setSidebarVisible(visible); }

double AppModelRootViewHost::sidebarWidthInWindow(double windowWidth) const {
    return model_.panes().sidebarWidthInWindow(windowWidth);
}

double AppModelRootViewHost::minimumWindowWidth() const { return model_.panes().minimumWindowWidth(); }

void AppModelRootViewHost::setSidebarWidth(double width, double windowWidth) {
    model_.panes().setSidebarWidth(width, windowWidth);
}

SessionResumes& AppModelRootViewHost::sessionResumes() const { return model_.sessionResumes(); }

SessionEdits& AppModelRootViewHost::sessionEdits() const { return model_.sessionEdits(); }

SessionStops& AppModelRootViewHost::sessionStops() const { return model_.sessionStops(); }
SessionRestarting& AppModelRootViewHost::sessionRestarting() const { return model_.sessionRestarts(); }

void AppModelRootViewHost::toggleShells() { model_.shells().toggleShells(); }

void AppModelRootViewHost::toggleOverview() { model_.overview().toggleOverview(); }

void AppModelRootViewHost::showNewSession(std::optional<std::filesystem::path> folder) {
    model_.newSession().showNewSession(std::move(folder));
}

void AppModelRootViewHost::showSwitcher() { model_.switcher().showSwitcher(); }

void AppModelRootViewHost::start() { model_.start(); }

void AppModelRootViewHost::windowBecameKey() {
    // The repository and the files may both have changed while the window was in the back, so each
    // is told on its own.
    model_.gitFollowing().nudgeGit();
    model_.files.windowBecameKey();
}

void AppModelRootViewHost::placeCloseShortcut() { model_.menus().placeCloseShortcut(); }

// A hidden window shows nothing in front; showing it again reads the front session's output.
void AppModelRootViewHost::windowVisibilityChanged(bool visible) {
    // A false answer ends the call here, leaving the open sessions and the read marks as they
    // were.
    if (!model_.windowFrame().noteShown(visible)) return;
    // Told under this window's id, as windows are kept apart by id in the open sessions. It comes
    // before the read mark, so the window already counts as visible when its front session is
    // marked.
    model_.openSessions->setVisible(visible, model_.windowID);
    // Hiding the window must not mark anything read, so only the change to visible does so.
    if (visible) model_.windowSessions().markFrontRead();
}

WindowFrame& AppModelRootViewHost::windowFrame() { return model_.windowFrame(); }

// Null when no registry has joined or the one that did is gone. The returned pointer keeps the
// registry alive for as long as the caller holds it, so do not store it.
std::shared_ptr<WindowRegistry> AppModelRootViewHost::registry() const { return model_.windows.lock(); }

}  // namespace kestrow
