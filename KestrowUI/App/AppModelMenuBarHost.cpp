/*
 * Menu bar calls are passed straight to the window's model or to one of its area models, and
 * answers are read from there at the moment of the call. The adapter keeps nothing but a reference
 * to the model, so it has no state of its own to refresh or to fall out of step. A change in what
 * a menu item does therefore belongs in the area model, and any other caller of that model sees it
 * too.
 */
#include "KestrowUI/App/AppModelMenuBarHost.h"

#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/App/AppModelSessionListHost.h"

namespace kestrow {

const MenuState& AppModelMenuBarHost::currentMenuState() const { return model_.menus().menuState.get(); }

const WindowID& AppModelMenuBarHost::identifier() const { return model_.windowID; }

// The registry view is dereferenced without a check, so it must exist whenever this is called.
WindowRegistryHost& AppModelMenuBarHost::registeredWindow() { return *model_.registryView(); }

WorkspaceFiles& AppModelMenuBarHost::workspaceFiles() { return model_.files; }

// This hands out the window's own optional by reference, empty when no session is open. Code that
// goes on to close or switch sessions should copy the summary first if it still needs the old one.
const std::optional<SessionSummary>& AppModelMenuBarHost::openSession() const { return model_.windowSessions().openSession(); }

std::vector<SessionSummary> AppModelMenuBarHost::gridTargets() const { return model_.tabs().gridTargetsForMenu(); }

ThemeMenu::Hooks AppModelMenuBarHost::sessionThemeHooks(ThemeModel* themes) {
    // The hooks get a weak pointer to the window's model, so they do not by themselves keep it
    // alive. They are built by the session list's host, which keeps the theme hooks of the menu
    // bar and of the list in one place.
    return AppModelSessionListHost::sessionThemeHooks(model_.weak_from_this(), themes);
}

void AppModelMenuBarHost::newSessionFromMenu() { model_.newSession().newSessionFromMenu(); }

void AppModelMenuBarHost::showNewProject(const std::vector<SessionSummary>& sessions) {
    model_.projects().showNewProject(sessions);
}

void AppModelMenuBarHost::showOpenFile() { model_.frontFiles().showOpenFile(); }

void AppModelMenuBarHost::toggleOverview() { model_.overview().toggleOverview(); }

// This reads the same observable as AppModelMenuFacts::showsSessionList, so the menu bar and the
// menu state agree on whether the sidebar is showing.
bool AppModelMenuBarHost::showsSessionList() const { return model_.panes().sidebarVisible.get(); }

void AppModelMenuBarHost::setSidebarVisible(bool visible) { model_.panes().setSidebarVisible(visible); }


void AppModelMenuBarHost::focusTerminal() { model_.windowSessions().focusFrontTerminal(); }

void AppModelMenuBarHost::toggleShells() { model_.shells().toggleShells(); }

void AppModelMenuBarHost::newShell(const std::optional<SessionSummary>& beside) { model_.shells().newShell(beside); }

WorkspaceFiles::Placement AppModelMenuBarHost::shellsPlacement() const { return model_.shells().shellPlacement.get(); }

void AppModelMenuBarHost::setShellPlacement(WorkspaceFiles::Placement placement) {
    model_.shells().setShellPlacement(placement);
}

void AppModelMenuBarHost::stepTerminalFontSize(double delta) { model_.terminalActions().stepFontSize(delta); }

void AppModelMenuBarHost::resetTerminalFontSize() { model_.terminalActions().resetFontSize(); }

void AppModelMenuBarHost::showSwitcher() { model_.switcher().showSwitcher(); }

void AppModelMenuBarHost::openRecent(int index, const std::optional<SessionKey>& named) {
    model_.sessionOpening().openRecent(index, named);
}

void AppModelMenuBarHost::close(const SessionSummary& summary) { model_.windowSessions().close(summary); }

void AppModelMenuBarHost::clearScrollback() { model_.terminalActions().clearScrollback(); }

void AppModelMenuBarHost::stepTab(int step) { model_.sessionOpening().stepTab(step); }

void AppModelMenuBarHost::openNextWaiting() { model_.sessionOpening().openNextWaiting(); }

// The observable itself is returned, not its value, so the caller can both read and set which
// session is being renamed. A write here changes the state held by the session edits model
// directly.
Observable<std::optional<SessionSummary>>& AppModelMenuBarHost::sessionToRename() {
    return model_.sessionEdits().renamingSession;
}

void AppModelMenuBarHost::setPinned(bool pinned, const SessionSummary& summary) {
    model_.sessionList().setPinned(pinned, summary);
}

void AppModelMenuBarHost::restart(const SessionSummary& summary) { model_.sessionRestarts().restart(summary); }

// The optional is taken by value and moved on. An empty one is passed through like any other, with
// no special case here.
void AppModelMenuBarHost::setStoppingSession(std::optional<SessionSummary> session) {
    model_.sessionStops().setStoppingSession(std::move(session));
}

void AppModelMenuBarHost::copyAttachCommand(const SessionSummary& summary) {
    model_.terminalActions().copyAttachCommand(summary);
}

void AppModelMenuBarHost::showWelcome() { model_.welcome().showWelcome(); }

}  // namespace kestrow
