#pragma once

#include "KestrowModel/SessionList.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/WindowSessions/ReconciledKeys.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrow {

class LaunchBinding;
class MachinesModel;
class OpenSessions;
class SessionBrowserModel;
class ThreadFollowing;
class WelcomeState;
class WindowRecordRestore;
class WindowRegistryHost;
class WindowSessionList;
class WindowSessions;

// The window follows the session list and the runner: every list refreshes its tabs and front;
// once its record is restored the primary window also opens the pinned and running rows, moves
// tabs along their threads and binds its launched tabs, and it lists what the runner records.
// Made by the window's model once its restore is; main thread only.
class SessionListFollowing final {
public:
    // What the following reads and moves: the window's own area models.
    struct Parts {
        bool primary = false;
        std::shared_ptr<SessionRunner> runner;
        std::shared_ptr<MachinesModel> machines;
        std::shared_ptr<OpenSessions> openSessions;
        std::shared_ptr<WindowSessions> sessions;
        std::shared_ptr<WindowSessionList> list;
        std::shared_ptr<ThreadFollowing> threads;
        std::shared_ptr<LaunchBinding> launchBinding;
        std::shared_ptr<WindowRecordRestore> restore;
        // The application's welcome flags, which a recorded session finishes.
        std::shared_ptr<WelcomeState> welcome;
    };

    // The other windows, set once by the window's model.
    struct Windows {
        // The application's windows in their order, this one among them; none for a window
        // outside a registry.
        std::function<std::optional<std::vector<std::shared_ptr<WindowRegistryHost>>>()> inOrder = [] {
            return std::optional<std::vector<std::shared_ptr<WindowRegistryHost>>>();
        };
    };

    // `browser` is the window's list, which outlives the following.
    SessionListFollowing(Parts parts, const SessionBrowserModel& browser);
    SessionListFollowing(const SessionListFollowing&) = delete;
    SessionListFollowing& operator=(const SessionListFollowing&) = delete;

    Windows windows;

    // Takes the list's rows as they stand, a pending pin overlaying its row.
    void reconcile(const SessionList& rows);
    // A row's fresh summary, with the pin the person just set on it.
    void refresh(const SessionSummary& changed);
    // Every window's front takes its tab's summary again (this window's alone outside a registry).
    void frontsFollowTheirTabs();
    // A session the runner recorded, started or resumed anywhere, ends the welcome and is listed
    // unless the record is being restored.
    void listRecorded(const SessionRunner::Running& running);
    // Whether a running session stands in the list here or is shown by any window.
    bool stands(const SessionRunner::Running& running) const;
    // Binds the launched tabs of the primary window once its record is restored.
    void bindLaunchedTabs();
    // The runner surveyed the sessions it hosts here: the tabs awaiting one of this computer are
    // released (a closed one pruned), lost marks settle and the shells' tabs are listed again.
    void hostedSurveyed();

private:
    bool followsRunning() const;

    const Parts parts_;
    const SessionBrowserModel& browser_;
    // The keys of the last rows reconciled.
    ReconciledKeys reconciledKeys_;
};

}  // namespace kestrow
