#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Machines/MachineBadge.h"
#include "KestrowUI/Machines/RemoteSessionWording.h"
#include "KestrowUI/Runner/SessionRunner.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrow {

class ForeignViews;
class MachinesModel;
class OpenSessions;
class RemoteNotes;
class SessionStops;
class WallClock;
class WindowSessions;

// What the window says about the computers its sessions run on, and what it refuses because of
// them: the badges and names of the machines, the rows' and tabs' help, the cover over a tab
// whose computer cannot serve it, the waits for a machine's server to answer, and what the tab's
// buttons say and refuse. Made by the window's model; its tasks and hooks hold it only weakly.
// Main thread only.
class SessionMachines final : public std::enable_shared_from_this<SessionMachines> {
public:
    // What the machines ask of the window, set once by its model.
    struct Window {
        // The note on an idle session's help; none while it is not idle.
        std::function<std::optional<std::string>(const SessionSummary&, Date)> idleNote =
            [](const SessionSummary&, Date) { return std::optional<std::string>(); };
        // A machine answered: the shells' tabs are listed again once the window can.
        std::function<void()> listShellTabsLater = [] {};
    };

    // Without a runner or machines nothing runs elsewhere and every machine is unknown.
    SessionMachines(std::shared_ptr<SessionRunner> runner, std::shared_ptr<MachinesModel> machines,
                    std::shared_ptr<OpenSessions> openSessions, std::shared_ptr<const WallClock> clock,
                    std::shared_ptr<AwaitableClock> timers, std::shared_ptr<WindowSessions> sessions,
                    std::shared_ptr<ForeignViews> foreignViews, std::shared_ptr<SessionStops> stops);
    SessionMachines(const SessionMachines&) = delete;
    SessionMachines& operator=(const SessionMachines&) = delete;

    Window window;
    // The window's one short note about a path on a machine, shown in its status bar.
    const std::shared_ptr<RemoteNotes> notes;

    // Ends the window's waits when the runner says a machine's server answered; once, after
    // the window's model is made.
    void followAnswers();

    // The machine's badge; one not (or no longer) in the settings still has one that names it.
    std::optional<MachineBadge> machineBadge(const std::optional<MachineID>& machine) const;
    std::optional<std::string> machineName(const std::optional<MachineID>& machine) const;
    // Notes in the status bar that a path on the machine was copied.
    void noteCopiedPath(const std::optional<MachineID>& machine);
    std::string rowHelp(const SessionSummary& summary) const;
    // An open row's help: the row's, with the idle note and the note of a connection-bound session.
    std::string openRowHelp(const SessionSummary& summary, Date now) const;
    // The machine whose terminal the key shows: its running execution's, else the key's own.
    std::optional<MachineID> terminalMachine(const SessionKey& key) const;
    // The machine of the session's running execution; none when it does not run or runs here.
    std::optional<MachineID> executionMachine(const SessionSummary& summary) const;
    // The ended banner's sentence for a session whose connection to its computer dropped.
    std::string connectionDroppedSentence(const SessionSummary& summary) const;

    // Whether the session's tab waits for its computer's server to tell what runs there.
    bool isAwaitingServer(const SessionSummary& summary) const;
    // The session's terminal is on another computer that has not answered a survey yet.
    bool awaitsFirstAnswer(const SessionSummary& summary) const;
    // A machine's server answered: the waits it ends end, and the views waiting for it reopen.
    void machineAnswered(const MachineID& machine);
    // The cover over a session whose computer cannot serve it, worded for a date (none: now);
    // none when nothing stands in its way.
    std::optional<RemoteSessionWording::Overlay> remoteOverlay(const SessionSummary& summary,
                                                               std::optional<Date> at) const;
    std::optional<RemoteSessionWording::Overlay> shellOverlay(const Execution& shell) const;
    // The person has seen that typing may not have reached the computer.
    void acknowledgeInput(const SessionSummary& summary);
    void acknowledgeInput(const ExecutionID& execution);
    std::string shellHelp(const Execution& shell) const;
    // For a session that ends with its connection to its computer.
    std::optional<std::string> connectionBoundNote(const SessionSummary& summary) const;
    // The cover's Try Now: asks the session's machine to connect.
    void connectMachine(const SessionSummary& summary);
    void connectMachine(const MachineID& machine);

    // Why the session's tab may not close now; none when it may.
    std::optional<std::string> closeRefusal(const SessionSummary& summary) const;
    std::string closeButtonHelp(const SessionSummary& summary) const;
    std::string stopButtonHelp(const SessionSummary& summary) const;
    std::string shellCloseHelp(const Execution& shell) const;

private:
    std::optional<MachineState> badgeState(const MachineID& machine) const;
    bool isConnected(const MachineID& machine) const;
    std::string nameOf(const MachineID& machine) const;
    RemoteSessionWording::Overlay stateOverlay(const MachineID& machine, bool keptTab) const;
    // The cover over a pane whose unanswered typing went to a link that was replaced.
    std::optional<RemoteSessionWording::Overlay> overtakenInput(const Execution& covered) const;
    RemoteSessionWording::Overlay keptTabOverlay(const MachineID& machine, Date at) const;
    // The cover over a live pane, telling what typed there may have been lost.
    RemoteSessionWording::Overlay telling(RemoteSessionWording::Overlay overlay, const Execution& covered) const;
    const SessionRunner::Running* heldRecord(const SessionSummary& summary) const;
    bool isShellOutOfReach(const Execution& shell) const;
    std::string notConnectedClause(const MachineID& machine) const;
    std::optional<MachineID> stopMachine(const SessionSummary& summary) const;

    const std::shared_ptr<SessionRunner> runner_;
    const std::shared_ptr<MachinesModel> machines_;
    const std::shared_ptr<OpenSessions> openSessions_;
    const std::shared_ptr<const WallClock> clock_;
    const std::shared_ptr<WindowSessions> sessions_;
    const std::shared_ptr<ForeignViews> foreignViews_;
    const std::shared_ptr<SessionStops> stops_;
};

}  // namespace kestrow
