#include "KestrowUI/App/AppModel.h"

namespace kestrow {

std::vector<SessionSummary> AppModel::gridTargets() const { return tabs_->gridTargetsForMenu(); }

bool AppModel::isRunningHere(const SessionSummary& session) const {
    return runner && runner->runningKey(session).has_value();
}

bool AppModel::canStopSession(const SessionSummary& session) const { return stops_->canStop(session); }

bool AppModel::canRestartSession(const SessionSummary& session) const { return restarts_->canRestart(session); }

std::optional<std::string> AppModel::whyNoRestart(const SessionSummary& session) const {
    return restarts_->restartRefusal(session);
}

bool AppModel::hasAttachCommand(const SessionSummary& session) const { return terminal_->attachCommand(session).has_value(); }

bool AppModel::hasSessionWaitingForPerson() const { return runner && runner->hasSessionWaitingForPerson(); }

bool AppModel::canOpenShellNow() const { return shells_->canOpenShell(); }

bool AppModel::canToggleShellsNow() const { return shells_->canToggleShells(); }

bool AppModel::showsShellsNow() const { return shells_->showsShells(); }

bool AppModel::canGoBackFromOverview() const { return overview_->overviewReturn.get().has_value(); }

bool AppModel::canLeaveOverviewNow() const { return overview_->canLeaveOverview(); }

}  // namespace kestrow
