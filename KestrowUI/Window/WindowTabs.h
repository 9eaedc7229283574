#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/WallClock.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Common/WindowID.h"
#include "KestrowUI/Window/TabsHost.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrow {

class OpenSessions;
class SessionRunner;

// The tab strip of one window: the group selection of tabs and its anchor, the rule for clicks on
// tabs, the tabs' tooltips and whether a tab's process is known to be gone. The window's order of
// open sessions and its front session stay the window's; the tabs read and ask them through
// `Window`. Made and owned by the window's model. Main thread only.
class WindowTabs final : public TabsHost {
public:
    // What the tabs need of their window. The window owns the tabs, so these reach it for as long
    // as the tabs live.
    struct Window {
        std::function<const std::optional<SessionSummary>&()> front;
        // Opens the session in front, recording the open.
        std::function<void(const SessionSummary&)> open;
        // The tab's idle note, and its note about a connection it ends with; none when it has none.
        std::function<std::optional<std::string>(const SessionSummary&, Date)> idleNote;
        std::function<std::optional<std::string>(const SessionSummary&)> connectionBoundNote;
        // The close-or-stop button's refusal and its help while the session runs.
        std::function<std::optional<std::string>(const SessionSummary&)> closeRefusal;
        std::function<std::optional<std::string>(const SessionSummary&)> stopHelp;
        std::function<std::optional<MachineBadge>(const SessionSummary&)> machineBadge;
        // The session list's name for a folder; none names it by its own name.
        std::function<std::string(const ProjectRef&)> folderName;
        std::function<void()> save;
    };

    WindowTabs(WindowID window, std::shared_ptr<OpenSessions> openSessions, std::shared_ptr<SessionRunner> runner,
               std::shared_ptr<const WallClock> clock, std::shared_ptr<AwaitableClock> timers, Window hooks);
    WindowTabs(const WindowTabs&) = delete;
    WindowTabs& operator=(const WindowTabs&) = delete;

    // The tabs selected as a group, and the tab a Shift-click ranges from.
    Observable<std::set<SessionKey>> tabSelection;
    std::optional<SessionKey> tabSelectionAnchor;

    void clickTab(const SessionSummary& tab, TabClick click) override;
    bool isTabSelected(const SessionSummary& tab) const { return tabSelection.get().contains(tab.key); }
    void clearTabSelection() {
        tabSelection.set({});
        tabSelectionAnchor.reset();
    }
    // The selected tabs in the order of the open sessions.
    std::vector<SessionSummary> selectedTabs() const;
    // What "Open in Grid" on a tab opens: the selection when the tab is in it, else the tab.
    std::vector<SessionSummary> gridTargets(const SessionSummary& tab) const;
    // What the menu's "Open in Grid" opens: the selection, else the front session's tab.
    std::vector<SessionSummary> gridTargetsForMenu() const;

    // A tab's tooltip: the session's name, then its idle note and its connection's note when it
    // has them, one per line.
    std::string tabHelp(const SessionSummary& session, Date now) const;

    // The tab's process is known to be gone: it was marked lost, nothing holds it again, its
    // server has answered, and the runner cannot find its execution.
    bool isProcessLost(const SessionSummary& summary) const;

    // The tab strip's questions.
    OpenSessions& openSessions() const override { return *openSessions_; }
    WindowID windowID() const override { return windowID_; }
    std::optional<SessionKey> frontKey() const override;
    bool isInTabSelection(const SessionKey& key) const override { return tabSelection.get().contains(key); }
    std::string tabHelp(const SessionSummary& session) const override { return tabHelp(session, now()); }
    std::optional<MachineBadge> machineBadge(const SessionSummary& session) const override;
    std::optional<std::string> closeRefusal(const SessionSummary& session) const override;
    std::optional<std::string> stopHelp(const SessionSummary& session) const override;
    std::string folderName(const ProjectRef& project) const override;
    SessionRunner* runner() const override { return runner_.get(); }
    Date now() const override { return clock_->now(); }
    AwaitableClock& timers() const override { return *timers_; }
    void saveWindowState() override;

private:
    const WindowID windowID_;
    const std::shared_ptr<OpenSessions> openSessions_;
    const std::shared_ptr<SessionRunner> runner_;
    const std::shared_ptr<const WallClock> clock_;
    const std::shared_ptr<AwaitableClock> timers_;
    const Window window_;
};

}  // namespace kestrow
