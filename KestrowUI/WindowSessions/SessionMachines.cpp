/*
 * Works out what the window says about sessions and terminals in relation to the computer they run
 * on: names and badges, help texts, the overlay that covers a pane, and the reason a tab can't be
 * closed. Answers are computed on each call from the runner's records and the machines model,
 * either of which may be absent. Where the runner holds a live execution, its host is asked before
 * the session's own machine. News comes in through machineAnswered, which followAnswers hooks into
 * the runner and which releases the tabs that waited for a computer.
 */
#include "KestrowUI/WindowSessions/SessionMachines.h"

#include "KestrowCore/Files/FilePaths.h"
#include "KestrowCore/Remote/MachineService.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/WallClock.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Common/SessionStatusWording.h"
#include "KestrowUI/Machines/MachineBadges.h"
#include "KestrowUI/Machines/MachineWording.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Machines/RemoteNotes.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/Terminal/TerminalConnection.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "KestrowUI/WindowSessions/ForeignViews.h"
#include "KestrowUI/WindowSessions/SessionStops.h"
#include "KestrowUI/WindowSessions/WindowSessions.h"

namespace kestrow {

namespace {

constexpr auto serverAnswerWait = std::chrono::seconds(30);

// The two kinds of host whose panes get an overlay and whose shells can be out of reach.
// RemoteDirect is not one of them: it has its own notes in shellHelp and connectionBoundNote.
bool isHeldOrViewHost(const ExecutionHost& host) {
    return host.is<ExecutionHost::RemoteTmux>() || host.is<ExecutionHost::RemoteForeignTmux>();
}

}  // namespace

SessionMachines::SessionMachines(std::shared_ptr<SessionRunner> runner, std::shared_ptr<MachinesModel> machines,
                                 std::shared_ptr<OpenSessions> openSessions, std::shared_ptr<const WallClock> clock,
                                 std::shared_ptr<AwaitableClock> timers, std::shared_ptr<WindowSessions> sessions,
                                 std::shared_ptr<ForeignViews> foreignViews, std::shared_ptr<SessionStops> stops)
    : notes(RemoteNotes::make(std::move(timers))),
      runner_(std::move(runner)),
      machines_(std::move(machines)),
      openSessions_(std::move(openSessions)),
      clock_(std::move(clock)),
      sessions_(std::move(sessions)),
      foreignViews_(std::move(foreignViews)),
      stops_(std::move(stops)) {}

// Must run once the object is owned by a shared_ptr, because weak_from_this gives an empty pointer
// during construction. Each call wraps the hook in another layer, so a second call on the same
// object would handle every answer twice.
void SessionMachines::followAnswers() {
    if (!runner_) return;
    // Every window ends its own waits: the hook calls the one set before it too.
    auto before = std::move(runner_->onMachineAnswered);
    runner_->onMachineAnswered = [weak = weak_from_this(), before = std::move(before)](const MachineID& machine) {
        if (before) before(machine);
        // A window that has gone leaves its layer in the chain, which then only passes the answer
        // on to the hook before it.
        if (auto shared = weak.lock()) shared->machineAnswered(machine);
    };
}

// None means a session of this computer; a given machine gets some badge, so callers can take an
// empty result as local.
std::optional<MachineBadge> SessionMachines::machineBadge(const std::optional<MachineID>& machine) const {
    if (!machine) return std::nullopt;
    // The machine's own badge: a row or tab of one computer is not redrawn for another's change.
    if (machines_) {
        if (auto badge = machines_->badge(*machine)) return badge;
    }
    // A machine that is not (or no longer) in the settings still shows where its session ran.
    return MachineBadges::unknown(*machine);
}

std::optional<std::string> SessionMachines::machineName(const std::optional<MachineID>& machine) const {
    const auto badge = machineBadge(machine);
    return badge ? std::optional(badge->name) : std::nullopt;
}

void SessionMachines::noteCopiedPath(const std::optional<MachineID>& machine) {
    notes->note("Copied a path on " + machineName(machine).value_or("another computer"));
}

std::string SessionMachines::rowHelp(const SessionSummary& summary) const {
    const auto badge = machineBadge(summary.machine());
    if (!badge) return SessionWording::rowHelp(summary);
    std::string help = SessionWording::unavailableHelp(summary.availability, summary.provider);
    // The text for an unavailable session is the starting point and is replaced only when the
    // session is ok. The badge's tooltip then follows on a line of its own, and the earlier titles
    // are added last.
    if (summary.availability == SessionAvailability::ok) {
        help = summary.workingDirectory ? badge->name + ": " + FilePaths::key(*summary.workingDirectory) : summary.displayName;
    }
    if (badge->look != MachineBadge::Look::plain) help += "\n" + badge->tooltip;
    return SessionWording::withEarlierTitles(summary, help);
}

std::string SessionMachines::openRowHelp(const SessionSummary& summary, Date now) const {
    std::string help = rowHelp(summary);
    if (const auto note = window.idleNote(summary, now)) help += "\n" + *note;
    if (const auto note = connectionBoundNote(summary)) help += "\n" + *note;
    return help;
}

std::optional<MachineID> SessionMachines::terminalMachine(const SessionKey& key) const {
    if (runner_) {
        // The host of a recorded execution goes before the machine in the key, since the two may
        // differ; the key decides only when there is no record or its host names no machine.
        if (const auto* record = runner_->recordAt(key)) {
            if (auto machine = record->execution.host.machine()) return machine;
        }
    }
    return key.machine();
}

// Unlike terminalMachine this has no fallback to the key: none means that no running execution was
// found or that its host names no machine. stopMachine adds the fallback.
std::optional<MachineID> SessionMachines::executionMachine(const SessionSummary& summary) const {
    if (!runner_) return std::nullopt;
    const auto key = runner_->runningKey(summary);
    const auto* record = key ? runner_->recordAt(*key) : nullptr;
    return record ? record->execution.host.machine() : std::nullopt;
}

std::string SessionMachines::connectionDroppedSentence(const SessionSummary& summary) const {
    std::string name = "its computer";
    if (const auto machine = summary.machine()) name = nameOf(*machine);
    return "The connection to " + name + " dropped. The agent may go on running there until " + name +
           " notices, which can take a while.";
}

std::optional<MachineState> SessionMachines::badgeState(const MachineID& machine) const {
    if (!machines_) return std::nullopt;
    const auto badge = machines_->badge(machine);
    return badge ? badge->state : std::nullopt;
}

bool SessionMachines::isConnected(const MachineID& machine) const {
    return machines_ && machines_->isConnected(machine);
}

std::string SessionMachines::nameOf(const MachineID& machine) const {
    return machineName(machine).value_or("another computer");
}

// keptTab is true for a tab still waiting to hear of its session and false for a live execution
// whose connection is gone.
RemoteSessionWording::Overlay SessionMachines::stateOverlay(const MachineID& machine, bool keptTab) const {
    return RemoteSessionWording::overlay(nameOf(machine), badgeState(machine), keptTab);
}

// A restored tab whose machine is connected but has not told what runs there.
RemoteSessionWording::Overlay SessionMachines::keptTabOverlay(const MachineID& machine, Date at) const {
    const std::string name = nameOf(machine);
    // An answer that has arrived settles the matter before any waiting time is looked at: the
    // server was heard from, yet the tab still waits, so the overlay speaks of an unread server
    // and gives the shortfall if one is noted.
    if (runner_ && runner_->answeredMachines.get().contains(machine)) {
        const auto& shortfalls = runner_->hostingShortfalls.get();
        auto found = shortfalls.find(machine);
        return RemoteSessionWording::unreadServer(name, found == shortfalls.end() ? std::nullopt : std::optional(found->second));
    }
    const auto status = machines_ ? machines_->status(machine) : std::nullopt;
    if (status) {
        for (const auto& check : status->checklist) {
            // This check explains by itself why nothing live is listed, so the overlay says so at
            // once instead of waiting out the time.
            if (check.kind == MachineCheck::Kind::runtimeFolder && !check.terminalSafe) {
                return RemoteSessionWording::listedNotLive(name);
            }
        }
    }
    // Without facts there is no time of connection to measure the wait from.
    if (!status || !status->facts) return RemoteSessionWording::waitingForAnswer(name);
    // The limit itself still counts as waiting: 30 seconds after connecting gives
    // waitingForAnswer, anything longer gives notAnswered.
    if (at - status->facts->connectedAt > serverAnswerWait) return RemoteSessionWording::notAnswered(name);
    return RemoteSessionWording::waitingForAnswer(name);
}

// The live execution the runner holds for the summary, if any.
const SessionRunner::Running* SessionMachines::heldRecord(const SessionSummary& summary) const {
    // The pointer is to the runner's own record and is null without a runner; the callers here
    // read it at once and do not keep it.
    if (!runner_) return nullptr;
    const auto key = runner_->heldKey(summary);
    return key ? runner_->recordAt(*key) : nullptr;
}

bool SessionMachines::isShellOutOfReach(const Execution& shell) const {
    // A shell that has ended, or one on a host of another kind, is never out of reach, whatever
    // the state of the connection.
    if (!shell.isLive() || !isHeldOrViewHost(shell.host)) return false;
    const auto machine = shell.host.machine();
    return machine && !isConnected(*machine);
}

std::string SessionMachines::notConnectedClause(const MachineID& machine) const {
    return MachineWording::notConnectedClause(nameOf(machine), badgeState(machine));
}

std::optional<MachineID> SessionMachines::stopMachine(const SessionSummary& summary) const {
    if (auto machine = executionMachine(summary)) return machine;
    return summary.machine();
}

bool SessionMachines::isAwaitingServer(const SessionSummary& summary) const {
    if (!openSessions_->isAwaitingServer(summary.key)) return false;
    // The mark on the tab may outlast the wait: once the runner holds the session it counts as
    // found, even if openSessions_ still has it as awaiting.
    return !runner_ || !runner_->heldKey(summary);
}

bool SessionMachines::awaitsFirstAnswer(const SessionSummary& summary) const {
    const SessionRunner::Running* record = heldRecord(summary);
    // The runner needs no check of its own here, because heldRecord gives null without one.
    return record && runner_->awaitsFirstAnswer(*record);
}

void SessionMachines::machineAnswered(const MachineID& machine) {
    // Reopening comes first because its result is needed below: the keys it brought back are kept
    // out of the release.
    const auto reopened = foreignViews_->reopen(machine);
    // Both sets must hold the machine. One that has answered but whose sessions are not listed
    // says nothing about which tabs are dead, so its tabs go on waiting.
    if (runner_ && runner_->answeredMachines.get().contains(machine) && runner_->listedMachines.get().contains(machine)) {
        const auto released = openSessions_->stopAwaiting(
            [&](const SessionKey& key) { return key.machine() == machine && !reopened.contains(key); });
        for (const auto& key : released) sessions_->pruneIfClosed(key);
    }
    // Asked for after every answer, also when no tab was released.
    window.listShellTabsLater();
}

std::optional<RemoteSessionWording::Overlay> SessionMachines::remoteOverlay(const SessionSummary& summary,
                                                                            std::optional<Date> at) const {
    if (runner_) {
        if (const auto held = runner_->heldKey(summary)) {
            // Once a record is found, this block decides alone and each path in it returns. The
            // awaiting part below is for sessions without a record.
            if (const auto record = runner_->runningRecord(*held)) {
                const auto& execution = record->execution;
                const auto machine = execution.host.machine();
                // An ended execution, or one on this computer or a direct connection, is not
                // covered at all.
                if (!execution.isLive() || !isHeldOrViewHost(execution.host) || !machine) return std::nullopt;
                // The connection is tested before the reachability, so a computer known to be
                // disconnected is described by its state and not as one that is slow to answer.
                if (!isConnected(*machine)) return telling(stateOverlay(*machine, false), execution);
                // The link may take half a minute to be known dead: a computer that stopped
                // answering covers its panes as soon as their state is unknown, so that nothing
                // typed there goes into a link that will drop it.
                if (!runner_->isReachable(*record)) return telling(RemoteSessionWording::waitingForAnswer(nameOf(*machine)), execution);
                // The pane is reachable again, so the only thing left to tell is input that was
                // overtaken.
                return overtakenInput(execution);
            }
        }
    }
    if (!isAwaitingServer(summary)) return std::nullopt;
    const auto machine = summary.machine();
    if (!machine) {
        // Taking back is claimed only while it is pending and no shortfall is known; with a
        // shortfall, or with nothing pending, the sessions here are reported as unread.
        if (runner_ && runner_->hostedAdoptionPending.get() && !runner_->hostedShortfall.get()) {
            return RemoteSessionWording::takingBackThisComputer();
        }
        return RemoteSessionWording::unreadThisComputer(runner_ ? runner_->hostedShortfall.get() : std::nullopt);
    }
    // The caller may pass the time so that the overlay matches its own redraw; otherwise the clock
    // is asked.
    if (isConnected(*machine)) return keptTabOverlay(*machine, at.value_or(clock_->now()));
    return stateOverlay(*machine, true);
}

std::optional<RemoteSessionWording::Overlay> SessionMachines::shellOverlay(const Execution& shell) const {
    const auto machine = shell.host.machine();
    if (!shell.isLive() || !isHeldOrViewHost(shell.host) || !machine) return std::nullopt;
    if (!isConnected(*machine)) return telling(stateOverlay(*machine, false), shell);
    // The question here is whether the whole machine is silent, where remoteOverlay asks about one
    // record. Without a runner this ends in none, as overtakenInput then has no terminals to look
    // at.
    if (!runner_ || !runner_->isSilent(*machine)) return overtakenInput(shell);
    auto silent = RemoteSessionWording::waitingForAnswer(nameOf(*machine));
    silent.detail.reset();  // it speaks of a session coming back, not of a terminal
    return telling(std::move(silent), shell);
}

// The pane was typed into and nothing came back before its computer fell silent or its link went:
// the keys may be lost with the link, and the cover must not let that pass unsaid.
RemoteSessionWording::Overlay SessionMachines::telling(RemoteSessionWording::Overlay overlay, const Execution& covered) const {
    auto* terminals = runner_ ? runner_->terminals() : nullptr;
    const auto connection = terminals ? terminals->connection(covered.id) : nullptr;
    if (!connection || !connection->inputUnanswered.get()) return overlay;
    // The machine is dereferenced unchecked: callers must pass an execution whose host names one,
    // as remoteOverlay and shellOverlay make sure of before they call. The same holds for
    // overtakenInput.
    return RemoteSessionWording::withInputUnanswered(std::move(overlay), nameOf(*covered.host.machine()));
}

std::optional<RemoteSessionWording::Overlay> SessionMachines::overtakenInput(const Execution& covered) const {
    auto* terminals = runner_ ? runner_->terminals() : nullptr;
    const auto connection = terminals ? terminals->connection(covered.id) : nullptr;
    if (!connection || !connection->inputOvertaken.get()) return std::nullopt;
    return RemoteSessionWording::inputOvertaken(nameOf(*covered.host.machine()));
}

void SessionMachines::acknowledgeInput(const SessionSummary& summary) {
    if (!runner_) return;
    const auto held = runner_->heldKey(summary);
    const auto record = held ? runner_->runningRecord(*held) : std::nullopt;
    // Resolves the summary to its execution and goes on with the overload below; a session the
    // runner does not hold is passed over quietly.
    if (record) acknowledgeInput(record->execution.id);
}

void SessionMachines::acknowledgeInput(const ExecutionID& execution) {
    auto* terminals = runner_ ? runner_->terminals() : nullptr;
    if (const auto connection = terminals ? terminals->connection(execution) : nullptr) connection->acknowledgeOvertakenInput();
}

std::string SessionMachines::shellHelp(const Execution& shell) const {
    const auto machine = shell.host.machine();
    if (!machine) return shell.workingDirectory.string();
    const std::string name = nameOf(*machine);
    std::string help = name + ": " + FilePaths::key(shell.workingDirectory);
    if (shell.host.is<ExecutionHost::RemoteDirect>()) {
        help += "\nNot kept running: this terminal ends when the connection to " + name + " does.";
    }
    return help;
}

std::optional<std::string> SessionMachines::connectionBoundNote(const SessionSummary& summary) const {
    const auto* record = heldRecord(summary);
    if (record == nullptr || !record->execution.host.is<ExecutionHost::RemoteDirect>()) return std::nullopt;
    const auto machine = record->execution.host.machine();
    return "Not kept running: this session ends when the connection to " + nameOf(*machine) + " does.";
}

void SessionMachines::connectMachine(const SessionSummary& summary) {
    // Goes by stopMachine, so for a running session it is the computer of the execution that is
    // connected, even if the summary names another.
    if (const auto machine = stopMachine(summary)) connectMachine(*machine);
}

void SessionMachines::connectMachine(const MachineID& machine) {
    if (!machines_ || !machines_->service) return;
    // The task captures the service and the machine, not this object, so it can finish after the
    // window has gone. The call itself runs in the background to keep the main thread free.
    auto connecting = [service = machines_->service, machine](std::stop_token) -> QCoro::Task<> {
        try {
            auto connect = [service, machine] { service->connect(machine); };
            co_await inBackground(connect);
        } catch (const CancellationError&) {
            // Stands before the general handler so that a cancelled task ends as cancelled and is
            // not logged as a failure.
            throw;
        } catch (const std::exception& error) {
            Log::ui.error("a machine could not be asked to connect: {}", error.what());
        }
    };
    detachUITask(UITask(std::move(connecting), "connect a machine"));
}

// None means the tab may be closed. The cases go from least to most known: a session whose fate is
// still open, one that is running, and one that has ended but may have shells left. The first that
// applies decides, so the shells of a running session are not looked at here.
std::optional<std::string> SessionMachines::closeRefusal(const SessionSummary& summary) const {
    if (isAwaitingServer(summary)) {
        if (const auto machine = summary.machine()) {
            const bool answered = runner_ && runner_->answeredMachines.get().contains(*machine);
            return RemoteSessionWording::keptTabStays(nameOf(*machine), answered);
        }
        return std::string(
            "Whether this session is still running is unknown until Moorwick's sessions on this computer can be read, "
            "so it stays listed.");
    }
    if (runner_ && runner_->runningKey(summary)) {
        if (stops_->canStop(summary)) return std::nullopt;
        const auto machine = stopMachine(summary);
        // Connecting would not help when there is no other computer or it is connected already, so
        // the blunt sentence is used; otherwise the reason names the missing connection.
        if (!machine || isConnected(*machine)) return std::string("Moorwick can't stop this session from here.");
        return notConnectedClause(*machine) + ", so this session can't be stopped now.";
    }
    if (!runner_) return std::nullopt;
    const auto listed = sessions_->listedEntry(summary);
    // Shells are looked up under the key of the listed entry, which may differ from the key of the
    // summary passed in.
    const auto shells = runner_->shells.shellsOf(listed ? listed->key : summary.key);
    for (const auto& shell : shells) {
        if (isShellOutOfReach(shell.execution)) {
            // One shell out of reach is enough to refuse, and the count given is of all the
            // session's shells: with three shells and one out of reach it is 3.
            return RemoteSessionWording::cannotCloseTerminals(notConnectedClause(*shell.execution.host.machine()),
                                                              shells.size());
        }
    }
    return std::nullopt;
}

std::string SessionMachines::stopButtonHelp(const SessionSummary& summary) const {
    const auto machine = stopMachine(summary);
    return RemoteSessionWording::stopHelp(machine ? machineName(machine) : std::nullopt);
}

std::string SessionMachines::closeButtonHelp(const SessionSummary& summary) const {
    // The refusal is asked first, so the help never offers a stop or a close that closeRefusal
    // turns down.
    if (const auto refusal = closeRefusal(summary)) return *refusal + " Ctrl+Shift+W only puts the view away.";
    if (runner_ && runner_->runningKey(summary)) return stopButtonHelp(summary);
    return "Close this tab (Ctrl+Shift+W). Its process has ended.";
}

std::string SessionMachines::shellCloseHelp(const Execution& shell) const {
    // The same test as in closeRefusal, so a terminal's own help agrees with the reason given for
    // its tab.
    if (isShellOutOfReach(shell)) {
        return notConnectedClause(*shell.host.machine()) + ", so this terminal can't be closed now.";
    }
    return "Close this terminal \u2014 it asks first while something runs in it";
}

}  // namespace kestrow
