#pragma once

#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Files/WorkspaceFiles.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// The facts of one window the menu state is built from, each read in the build's observed pass
// so that a change to any of them builds it again. The window's model answers. Main thread only.
class MenuStateWindow {
public:
    virtual ~MenuStateWindow() = default;

    // Whether the window has a session runner: without one nothing starts, stops or waits.
    virtual bool hasRunner() const = 0;
    virtual bool showsSessionList() const = 0;
    virtual const std::vector<SessionSummary>& openTabs() const = 0;
    virtual const std::optional<SessionSummary>& openSession() const = 0;
    // A folder's name as the session list shows it (told apart from its same-named folders).
    virtual std::string folderName(const ProjectRef& project) const { return project.displayName(); }

    // Of the session in front, asked only with a runner.
    virtual bool isRunningHere(const SessionSummary& session) const = 0;
    virtual bool canStopSession(const SessionSummary& session) const = 0;
    virtual bool canRestartSession(const SessionSummary& session) const = 0;
    virtual std::optional<std::string> whyNoRestart(const SessionSummary& session) const = 0;
    virtual bool hasAttachCommand(const SessionSummary& session) const = 0;

    // Any live session of the application, not only this window's.
    virtual bool hasSessionWaitingForPerson() const = 0;
    // What "Open in Grid" would open.
    virtual std::vector<SessionSummary> gridTargets() const = 0;

    virtual WorkspaceFiles::Placement shellsPlacement() const = 0;
    virtual bool canOpenShellNow() const = 0;
    virtual bool canToggleShellsNow() const = 0;
    virtual bool showsShellsNow() const = 0;

    virtual bool isOverviewAsked() const = 0;
    virtual bool isShowingOverview() const = 0;
    virtual bool canGoBackFromOverview() const = 0;
    virtual bool canLeaveOverviewNow() const = 0;
};

}  // namespace kestrow
