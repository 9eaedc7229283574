/*
 * Each fact is worked out from the window's models when it is asked for, and nothing is cached
 * here, so two calls can differ if the window changed in between. Questions that go to the runner
 * first check that there is one, and optional results are reduced to yes or no where the menu
 * needs no more.
 */
#include "KestrowUI/App/AppModelMenuFacts.h"

#include "KestrowUI/App/AppModel.h"

namespace kestrow {

bool AppModelMenuFacts::hasRunner() const { return model_.runner != nullptr; }

bool AppModelMenuFacts::showsSessionList() const { return model_.panes().sidebarVisible.get(); }

// The reference points at the window's own tab list, so copy it before doing anything that may
// open or close tabs.
const std::vector<SessionSummary>& AppModelMenuFacts::openTabs() const { return model_.windowSessions().openTabs(); }
std::string AppModelMenuFacts::folderName(const ProjectRef& project) const { return model_.browser.folderName(project); }

const std::optional<SessionSummary>& AppModelMenuFacts::openSession() const { return model_.windowSessions().openSession(); }

bool AppModelMenuFacts::isRunningHere(const SessionSummary& session) const {
    // Without a runner the && stops early and the answer is false. With one, a session counts as
    // running here exactly when the runner has a running key for it.
    return model_.runner && model_.runner->runningKey(session).has_value();
}

bool AppModelMenuFacts::canStopSession(const SessionSummary& session) const {
    return model_.sessionStops().canStop(session);
}

bool AppModelMenuFacts::canRestartSession(const SessionSummary& session) const {
    return model_.sessionRestarts().canRestart(session);
}

// The refusal comes from the same restarts model as canRestartSession, so the reason and the yes
// or no have one source.
std::optional<std::string> AppModelMenuFacts::whyNoRestart(const SessionSummary& session) const {
    return model_.sessionRestarts().restartRefusal(session);
}

bool AppModelMenuFacts::hasAttachCommand(const SessionSummary& session) const {
    // The whole command is asked for and then dropped; only whether there is one matters here.
    return model_.terminalActions().attachCommand(session).has_value();
}

bool AppModelMenuFacts::hasSessionWaitingForPerson() const {
    return model_.runner && model_.runner->hasSessionWaitingForPerson();
}

std::vector<SessionSummary> AppModelMenuFacts::gridTargets() const { return model_.tabs().gridTargetsForMenu(); }

WorkspaceFiles::Placement AppModelMenuFacts::shellsPlacement() const { return model_.shells().shellPlacement.get(); }

bool AppModelMenuFacts::canOpenShellNow() const { return model_.shells().canOpenShell(); }

bool AppModelMenuFacts::canToggleShellsNow() const { return model_.shells().canToggleShells(); }

bool AppModelMenuFacts::showsShellsNow() const { return model_.shells().showsShells(); }

bool AppModelMenuFacts::isOverviewAsked() const { return model_.overview().isAsked.get(); }

bool AppModelMenuFacts::isShowingOverview() const { return model_.overview().isShowingOverview(); }

// This asks whether a place to return to is recorded, which is a separate question from
// canLeaveOverviewNow, answered by the overview model's own rule.
bool AppModelMenuFacts::canGoBackFromOverview() const { return model_.overview().overviewReturn.get().has_value(); }

bool AppModelMenuFacts::canLeaveOverviewNow() const { return model_.overview().canLeaveOverview(); }

}  // namespace kestrow
