#pragma once

#include "KestrowUI/Windows/MenuStateWindow.h"

namespace kestrow {

class AppModel;

// The facts of one window that its menu state is built from, read from the window's area
// models. Lives as long as the window's model that holds it. Main thread only.
class AppModelMenuFacts final : public MenuStateWindow {
public:
    explicit AppModelMenuFacts(AppModel& model) : model_(model) {}

    bool hasRunner() const override;
    bool showsSessionList() const override;
    const std::vector<SessionSummary>& openTabs() const override;
    std::string folderName(const ProjectRef& project) const override;
    const std::optional<SessionSummary>& openSession() const override;
    bool isRunningHere(const SessionSummary& session) const override;
    bool canStopSession(const SessionSummary& session) const override;
    bool canRestartSession(const SessionSummary& session) const override;
    std::optional<std::string> whyNoRestart(const SessionSummary& session) const override;
    bool hasAttachCommand(const SessionSummary& session) const override;
    bool hasSessionWaitingForPerson() const override;
    std::vector<SessionSummary> gridTargets() const override;
    WorkspaceFiles::Placement shellsPlacement() const override;
    bool canOpenShellNow() const override;
    bool canToggleShellsNow() const override;
    bool showsShellsNow() const override;
    bool isOverviewAsked() const override;
    bool isShowingOverview() const override;
    bool canGoBackFromOverview() const override;
    bool canLeaveOverviewNow() const override;

private:
    AppModel& model_;
};

}  // namespace kestrow
