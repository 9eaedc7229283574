// Sessions and shells on other computers: the cover over a tab whose computer cannot serve it,
// the waits for a machine's server to answer, and what the tab's buttons say and refuse.
#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/App/AppModelMachines.h"

#include "KestrowCore/Files/FilePaths.h"
#include "KestrowCore/Remote/MachineService.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Machines/MachineWording.h"
#include "KestrowUI/Machines/MachinesModel.h"

namespace kestrow {

namespace {

constexpr auto answerWait = std::chrono::seconds(30);

// Tells sessions living in tmux on the other computer from those tied directly to the connection.
// Only for these does a lost connection leave something behind that is out of reach.
bool isHeldOrView(const ExecutionHost& host) {
    return host.is<ExecutionHost::RemoteTmux>() || host.is<ExecutionHost::RemoteForeignTmux>();
}

std::optional<MachineState> badgeState(const AppModel& model, const MachineID& machine) {
    // Empty stands for three cases alike: no machines model, no badge for this machine, or a badge
    // without a state.
    if (!model.machines) return std::nullopt;
    const auto badge = model.machines->badge(machine);
    return badge ? badge->state : std::nullopt;
}

bool isConnected(const AppModel& model, const MachineID& machine) {
    return model.machines && model.machines->isConnected(machine);
}

std::string nameOf(const AppModel& model, const MachineID& machine) {
    return model.machineName(machine).value_or("another computer");
}

RemoteSessionWording::Overlay stateOverlay(const AppModel& model, const MachineID& machine, bool keptTab) {
    return RemoteSessionWording::overlay(nameOf(model, machine), badgeState(model, machine), keptTab);
}

// A restored tab whose machine is connected but has not told what runs there.
RemoteSessionWording::Overlay keptTabOverlay(const AppModel& model, const MachineID& machine, Date at) {
    const std::string name = nameOf(model, machine);
    // The machine has answered and the tab still waits, so the reason lies in what its server
    // could not provide. This is checked before the time, or an answered machine would be reported
    // as silent.
    if (model.runner && model.runner->answeredMachines.get().contains(machine)) {
        const auto& shortfalls = model.runner->hostingShortfalls.get();
        auto found = shortfalls.find(machine);
        return RemoteSessionWording::unreadServer(name, found == shortfalls.end() ? std::nullopt : std::optional(found->second));
    }
    const auto status = model.machines ? model.machines->status(machine) : std::nullopt;
    if (status) {
        // A runtime folder that is not terminalSafe explains the missing live view whatever the
        // wait has been, so it is decided before the clock is looked at.
        for (const auto& check : status->checklist) {
            if (check.kind == MachineCheck::Kind::runtimeFolder && !check.terminalSafe) {
                return RemoteSessionWording::listedNotLive(name);
            }
        }
    }
    // Without facts there is no connection time to measure from, so the wait has no end yet.
    if (!status || !status->facts) return RemoteSessionWording::waitingForAnswer(name);
    // A machine connected at 12:00:00 is still being waited for at 12:00:30; just after that the
    // limit is passed and it counts as not having answered.
    if (at - status->facts->connectedAt > answerWait) return RemoteSessionWording::notAnswered(name);
    return RemoteSessionWording::waitingForAnswer(name);
}

// The live execution the runner holds for the summary, if any.
std::optional<SessionRunner::Running> heldRecord(const AppModel& model, const SessionSummary& summary) {
    if (!model.runner) return std::nullopt;
    const auto key = model.runner->heldKey(summary);
    return key ? model.runner->runningRecord(*key) : std::nullopt;
}

bool isShellOutOfReach(const AppModel& model, const Execution& shell) {
    // An ended shell, or one bound directly to its connection, is not called out of reach: it
    // leaves nothing on the other side to get back to.
    if (!shell.isLive() || !isHeldOrView(shell.host)) return false;
    const auto machine = shell.host.machine();
    return machine && !isConnected(model, *machine);
}

std::string notConnectedClause(const AppModel& model, const MachineID& machine) {
    return MachineWording::notConnectedClause(nameOf(model, machine), badgeState(model, machine));
}

std::optional<MachineID> stopMachine(const AppModel& model, const SessionSummary& summary) {
    // Where the process runs goes before where the summary says the session belongs, since
    // stopping has to reach the process.
    if (auto machine = model.executionMachine(summary)) return machine;
    return summary.machine();
}

}  // namespace

bool AppModel::isAwaitingServer(const SessionSummary& summary) const {
    if (!openSessions->isAwaitingServer(summary.key)) return false;
    // Once the runner holds the session the wait is over, even if the tab's mark hasn't been taken
    // off yet.
    return !runner || !runner->heldKey(summary);
}

void AppModel::machineAnswered(const MachineID& machine) {
    // Views are reopened first, because the keys that come back this way are left out of the
    // release below and keep their waiting mark.
    const auto reopened = foreignViews_->reopen(machine);
    // Both are needed: an answer alone doesn't say what runs there until the machine's sessions
    // have been listed. canTellProcessIsGone asks for the same pair.
    if (runner && runner->answeredMachines.get().contains(machine) && runner->listedMachines.get().contains(machine)) {
        const auto released = openSessions->stopAwaiting(
            [&](const SessionKey& key) { return key.machine() == machine && !reopened.contains(key); });
        // Without the mark nothing may be left to hold such a tab, so each released key is looked
        // at again.
        for (const auto& key : released) sessions_->pruneIfClosed(key);
    }
    restore_->listShellTabsLater();
}

void AppModelMachines::followAnswers(AppModel& model) {
    if (!model.runner) return;
    // Every window ends its own waits: the hook calls the one set before it too.
    auto before = std::move(model.runner->onMachineAnswered);
    // The runner can outlive this window, so the hook holds the model weakly. After the window has
    // gone its link in the chain still calls the one before it.
    model.runner->onMachineAnswered = [weak = model.weak_from_this(), before = std::move(before)](const MachineID& machine) {
        if (before) before(machine);
        if (auto shared = weak.lock()) shared->machineAnswered(machine);
    };
}

std::optional<RemoteSessionWording::Overlay> AppModel::remoteOverlay(const SessionSummary& summary,
                                                                     std::optional<Date> at) const {
    if (runner) {
        if (const auto held = runner->heldKey(summary)) {
            // A held key without a record falls through, but isAwaitingServer is false for a held
            // key, so it ends without an overlay as well.
            if (const auto record = runner->runningRecord(*held)) {
                const auto& execution = record->execution;
                const auto machine = execution.host.machine();
                if (!execution.isLive() || !isHeldOrView(execution.host) || !machine) return std::nullopt;
                if (isConnected(*this, *machine)) return std::nullopt;
                return stateOverlay(*this, *machine, false);
            }
        }
    }
    if (!isAwaitingServer(summary)) return std::nullopt;
    const auto machine = summary.machine();
    if (!machine) return RemoteSessionWording::unreadThisComputer(runner ? runner->hostedShortfall.get() : std::nullopt);
    // Connected but silent calls for words about the server's answer; otherwise the state of the
    // connection is the thing to tell.
    if (isConnected(*this, *machine)) return keptTabOverlay(*this, *machine, at.value_or(clock->now()));
    return stateOverlay(*this, *machine, true);
}

std::optional<RemoteSessionWording::Overlay> AppModel::shellOverlay(const Execution& shell) const {
    if (!isShellOutOfReach(*this, shell)) return std::nullopt;
    // isShellOutOfReach has just established that the host has a machine, which is what allows
    // reading it unchecked.
    return stateOverlay(*this, *shell.host.machine(), false);
}

std::string AppModel::shellHelp(const Execution& shell) const {
    const auto machine = shell.host.machine();
    if (!machine) return shell.workingDirectory.string();
    const std::string name = nameOf(*this, *machine);
    std::string help = name + ": " + FilePaths::key(shell.workingDirectory);
    if (shell.host.is<ExecutionHost::RemoteDirect>()) {
        help += "\nNot kept running: this terminal ends when the connection to " + name + " does.";
    }
    return help;
}

std::optional<std::string> AppModel::connectionBoundNote(const SessionSummary& summary) const {
    const auto record = heldRecord(*this, summary);
    if (!record || !record->execution.host.is<ExecutionHost::RemoteDirect>()) return std::nullopt;
    const auto machine = record->execution.host.machine();
    return "Not kept running: this session ends when the connection to " + nameOf(*this, *machine) + " does.";
}

void AppModel::connectMachine(const SessionSummary& summary) {
    // The machine is the one stopMachine names, so connecting and stopping are aimed at the same
    // computer.
    const auto machine = stopMachine(*this, summary);
    if (!machine || !machines || !machines->service) return;
    // Only the service and the machine go into the task, so the attempt doesn't depend on this
    // window staying open.
    auto connecting = [service = machines->service, machine = *machine](std::stop_token) -> QCoro::Task<> {
        try {
            auto connect = [service, machine] { service->connect(machine); };
            co_await inBackground(connect);
        } catch (const CancellationError&) {
            // Passed on so that a cancelled task ends as cancelled and isn't logged as a failed
            // connection.
            throw;
        } catch (const std::exception& error) {
            Log::ui.error("a machine could not be asked to connect: {}", error.what());
        }
    };
    detachUITask(UITask(std::move(connecting), "connect a machine"));
}

std::string AppModel::openRowHelp(const SessionSummary& summary, Date now) const {
    std::string help = rowHelp(summary);
    if (const auto note = idleNote(summary, now)) help += "\n" + *note;
    if (const auto note = connectionBoundNote(summary)) help += "\n" + *note;
    return help;
}

// Empty means the tab may be closed; otherwise the text is the reason why not. The order matters:
// an unknown state is told first, then a running process that can't be stopped, and shells are
// looked at only when the session itself doesn't run.
std::optional<std::string> AppModel::closeRefusal(const SessionSummary& summary) const {
    if (isAwaitingServer(summary)) {
        if (const auto machine = summary.machine()) {
            const bool answered = runner && runner->answeredMachines.get().contains(*machine);
            return RemoteSessionWording::keptTabStays(nameOf(*this, *machine), answered);
        }
        return std::string(
            "Whether this session is still running is unknown until Moorwick's sessions on this computer can be read, "
            "so it stays listed.");
    }
    if (runner && runner->runningKey(summary)) {
        if (stops_->canStop(summary)) return std::nullopt;
        const auto machine = stopMachine(*this, summary);
        // No machine means this computer, where a missing connection can't be the reason, so both
        // cases share the general words.
        if (!machine || isConnected(*this, *machine)) return std::string("Moorwick can't stop this session from here.");
        return notConnectedClause(*this, *machine) + ", so this session can't be stopped now.";
    }
    if (!runner) return std::nullopt;
    const auto listed = sessions_->listedEntry(summary);
    // Shells are filed under the key of the listed tab, which can differ from the key in the
    // summary at hand.
    const auto shells = runner->shells.shellsOf(listed ? listed->key : summary.key);
    for (const auto& shell : shells) {
        // One shell out of reach is enough to refuse, but the count covers the tab's whole set:
        // with three shells and one unreachable, three is passed on.
        if (isShellOutOfReach(*this, shell.execution)) {
            return RemoteSessionWording::cannotCloseTerminals(notConnectedClause(*this, *shell.execution.host.machine()),
                                                              shells.size());
        }
    }
    return std::nullopt;
}

std::string AppModel::stopButtonHelp(const SessionSummary& summary) const {
    const auto machine = stopMachine(*this, summary);
    return RemoteSessionWording::stopHelp(machine ? machineName(machine) : std::nullopt);
}

std::string AppModel::closeButtonHelp(const SessionSummary& summary) const {
    // The refusal is asked for first, since a session that runs but can't be stopped would
    // otherwise be offered the stop button's words.
    if (const auto refusal = closeRefusal(summary)) return *refusal + " Ctrl+Shift+W only puts the view away.";
    if (runner && runner->runningKey(summary)) return stopButtonHelp(summary);
    return "Close this tab (Ctrl+Shift+W). Its process has ended.";
}

std::string AppModel::shellCloseHelp(const Execution& shell) const {
    if (isShellOutOfReach(*this, shell)) {
        return notConnectedClause(*this, *shell.host.machine()) + ", so this terminal can't be closed now.";
    }
    return "Close this terminal \u2014 it asks first while something runs in it";
}

}  // namespace kestrow
