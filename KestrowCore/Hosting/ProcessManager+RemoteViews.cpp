/*
 * Opens, follows and ends views of panes whose programs belong to the person. openRemoteView holds
 * an entry, attaches a viewer and then records the pid in a RemoteForeignView. receiveForeign
 * compares each tick with that record and passes pids the tick lacks to checkForeignProcess, which
 * asks the machine. Viewers return in two steps: reattachOnAnswer is set first, and
 * reattachAnswered attaches once an answer finds the program. The state lives in entries_ and
 * machines_ under mutex_, which is released before remote commands, so entries are looked up again
 * afterwards and a check's answer counts only for its own connection.
 */
#include "KestrowCore/Hosting/ProcessManager.h"

#include "KestrowCore/Tmux/CodexService.h"
#include "KestrowCore/Hosting/PersonsTmuxNavigator.h"
#include "KestrowCore/Remote/RemoteHostingScripts.h"
#include "KestrowCore/Tunables/RemoteHostingTunables.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/RemoteScript.h"

#include <csignal>

// Views of a pane of the person's own tmux on a machine: a program the application did not start
// and never owns. Its view follows the program's life as the machine reports it (the ticks' agent
// table, else a direct check at most every 10 s), gets its viewer back once the machine answers
// after a reconnect, and ends the application's side alone: the viewer and the view session.

namespace kestrow {

namespace scripts = RemoteHostingScripts;
namespace tunables = RemoteHostingTunables;

namespace {

// Counted from the last answer that found the process alive, not from the last attempt.
constexpr Duration checkInterval = std::chrono::seconds(10);

// Without a mirror or an inspector the answer is false, and the callers go on as with an ordinary
// process.
bool isCodexServiceThere(std::int32_t pid, const std::shared_ptr<MachineMirroring>& mirror) {
    const auto inspector = mirror ? mirror->processInspector() : nullptr;
    return inspector && CodexService::services({pid}, *inspector).contains(pid);
}

}  // namespace

// Needs the current link, so it gives nullopt while the machine is away. It takes mutex_ itself,
// and the methods here call it outside their own locked stretches.
std::optional<TmuxNavigator> ProcessManager::personsNavigator(const MachineID& machine) {
    std::lock_guard lock(mutex_);
    auto record = machines_.find(machine);
    if (record == machines_.end() || !record->second.link) return std::nullopt;
    return personsTmuxNavigator(*record->second.link);
}

// One refused name among session, window and pane is enough to rule the view out.
bool ProcessManager::canView(const TmuxNavigator::Target& target) {
    return !RemoteQuoting::terminalRefusal(target.session) && !RemoteQuoting::terminalRefusal(target.window) &&
           !RemoteQuoting::terminalRefusal(target.pane);
}

// Finds the address of the pane that shows a process, or nullopt if the machine is away, the
// process is Codex's service, or the pane cannot be viewed.
std::optional<std::string> ProcessManager::remotePaneAddress(const ProcessRef& process,
                                                             const std::optional<std::string>& recorded) {
    const auto machine = process.machine();
    if (!machine) return std::nullopt;
    std::shared_ptr<MachineMirroring> mirror;
    {
        std::lock_guard lock(mutex_);
        auto record = machines_.find(*machine);
        if (record == machines_.end() || !record->second.link) return std::nullopt;
        // The shared pointer is copied under the lock, so the mirror outlives a disconnect that
        // happens during the lookups below.
        mirror = record->second.link->mirror;
    }
    const auto navigator = personsNavigator(*machine);
    if (!navigator || isCodexServiceThere(process.pid(), mirror)) return std::nullopt;
    const auto viewable = [](const std::string& address) -> std::optional<std::string> {
        const auto target = TmuxNavigator::Target::parse(address);
        return target && canView(*target) ? std::optional<std::string>(address) : std::nullopt;
    };
    // A recorded address that still resolves settles the answer: if canView refuses it, the result
    // is nullopt and no search by pid follows.
    if (recorded && navigator->resolve(*recorded)) return viewable(*recorded);
    const auto inspector = mirror ? mirror->processInspector() : nullptr;
    // The program may be a descendant of the pane's own process, say 342 started by a shell 300,
    // so the search is given a way to ask for parents. Without an inspector no parent is known.
    const auto parents = [inspector](std::int32_t child) {
        return inspector ? inspector->parent(child) : std::optional<std::int32_t>();
    };
    const auto found = navigator->paneAddress(process.pid(), parents);
    return found ? viewable(*found) : std::nullopt;
}

// Each refusal is thrown as launchFailed with a reason for the person. Those before hold leave no
// entry behind; the one after attach erases the entry first.
Execution ProcessManager::openRemoteView(const std::string& paneAddress, const ProcessRef& process, ProviderID provider,
                                         const std::string& workingDirectory) {
    const auto machine = process.machine();
    if (!machine) throw KestrowError::launchFailed(provider, "that process is on this computer");
    std::shared_ptr<MachineMirroring> mirror;
    {
        std::lock_guard lock(mutex_);
        auto record = machines_.find(*machine);
        // Tested before the link, so a machine that is being removed gives that reason even if it
        // is also disconnected.
        if (record != machines_.end() && record->second.isRemoving) {
            throw KestrowError::launchFailed(provider, "its computer is being removed");
        }
        if (record == machines_.end() || !record->second.link) {
            throw KestrowError::launchFailed(provider, "its computer is not connected");
        }
        mirror = record->second.link->mirror;
    }
    const auto navigator = personsNavigator(*machine);
    if (!navigator) throw KestrowError::launchFailed(provider, "tmux there is missing, or older than 3.2a");
    if (isCodexServiceThere(process.pid(), mirror)) {
        throw KestrowError::launchFailed(provider, "that is Codex's background service, which has no pane of its own");
    }
    const auto target = navigator->resolve(paneAddress);
    if (!target || !canView(*target)) {
        throw KestrowError::launchFailed(provider, "tmux there no longer shows " + paneAddress);
    }
    // The address is taken from the resolved target, not from the caller's text, so the host, the
    // history and the log all name the same pane.
    const std::string address = target->address();
    const ExecutionID id = ExecutionID::random();
    Execution execution{
        .id = id,
        .provider = provider,
        .workingDirectory = asFolderPath(workingDirectory),
        .startedAt = clock_->now(),
        .isView = true,
        .process = process,
        .exitStatus = std::nullopt,
        .host = {ExecutionHost::RemoteForeignTmux{*machine, address}},
        .role = ExecutionRole::agent,
    };
    // The session name starts out empty; endForeignView closes a view session only once the entry
    // has a name for it.
    hold(execution, Hosted::RemoteForeign{*machine, *target}, "", std::nullopt, remoteForeignHistory(*machine, address),
         std::nullopt);
    // The result is not read here: the entry below tells whether a viewer is showing or waits for
    // a channel.
    attach(id);
    armExitWatch(id);
    bool waitsForChannel = false;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        // A view opened while the machine's channels are taken waits for one, as the person's own
        // choice first in line.
        waitsForChannel = found != entries_.end() && found->second.hosted && found->second.hosted->waitingForChannel;
        // Neither a viewer nor a place in the queue means that the view failed, so its entry is
        // removed before the throw.
        if (found == entries_.end() || (!found->second.terminal && !waitsForChannel)) {
            if (found != entries_.end()) entries_.erase(found);
            throw KestrowError::launchFailed(provider, "tmux there would not show " + address);
        }
        // Set only once the view stands, as ticks and checks skip entries without it. The start
        // stays unset until the first answer that carries one.
        found->second.foreign = RemoteForeignView{.machine = *machine, .pid = process.pid()};
    }
    Log::process.info("showing {} from the person's tmux on {}", address, machine->rawValue());
    postStarted(execution);
    if (waitsForChannel) showing(id);
    tellMirror(*machine);
    return execution;
}

// Only mouse tracking is asked of the person's tmux; scrolling, leaving and clearing do nothing
// there. The weak pointer keeps the control from holding the manager alive, and the navigator is
// fetched on each call, so the control works again after a reconnect.
HistoryControl ProcessManager::remoteForeignHistory(const MachineID& machine, const std::string& address) {
    return {
        .scroll = [](int) { return std::optional<HistoryPlace>(); },
        .leave = [] {},
        .clear = [] { return false; },
        .colouredSession = [] { return std::optional<HistoryControl::Session>(); },
        .tracksMouse = [weak = weak_from_this(), machine, address]() -> std::optional<bool> {
            const auto manager = weak.lock();
            const auto navigator = manager ? manager->personsNavigator(machine) : std::nullopt;
            return navigator ? navigator->programTracksMouse(address) : std::nullopt;
        },
    };
}

void ProcessManager::receiveForeign(const HostingTick& tick, const MachineID& machine, std::int64_t connection) {
    // A tick without an agent table says nothing about any process, so no view is judged by it.
    if (!tick.agents) return;
    std::vector<ExecutionID> views;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : entries_) {
            if (entry.foreign && entry.foreign->machine == machine && entry.execution.isLive()) views.push_back(id);
        }
    }
    // The ids were gathered first because ending, checking and reattaching each take mutex_
    // themselves.
    for (const ExecutionID& id : views) {
        bool ends = false;
        bool reattaches = false;
        bool checks = false;
        {
            std::lock_guard lock(mutex_);
            auto found = entries_.find(id);
            if (found == entries_.end() || !found->second.foreign) continue;
            RemoteForeignView& view = *found->second.foreign;
            reattaches = view.reattachOnAnswer;
            // With start "A" recorded, a listed "A" means alive, "B" means the pid was reused and
            // the view ends, and an empty start changes nothing. A pid that is not listed is no
            // proof of an end, so the machine is asked directly.
            const auto listed = tick.agents->find(view.pid);
            if (listed == tick.agents->end()) {
                checks = true;
            } else if (!listed->second.empty()) {
                if (!view.start) {
                    view.start = listed->second;
                } else if (*view.start != listed->second) {
                    // The pid names another process now.
                    ends = true;
                }
            }
        }
        // The direct check reads reattachOnAnswer itself, so the wish for a viewer is not lost on
        // this path.
        if (checks) {
            checkForeignProcess(id, connection);
        } else if (ends) {
            endForeignView(id);
        } else if (reattaches) {
            reattachAnswered(id);
        }
    }
}

// Asks the machine when the process started, which tells a live program from an ended one or from
// a reused pid. The caller passes the connection it acts for, and the check is dropped if another
// has replaced it.
void ProcessManager::checkForeignProcess(const ExecutionID& id, std::int64_t connection) {
    std::optional<RemoteHostLink> link;
    std::int32_t pid = 0;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || !found->second.foreign || found->second.foreign->checking ||
            !found->second.execution.isLive()) {
            return;
        }
        RemoteForeignView& view = *found->second.foreign;
        // Alive at 100 s, a tick at 104 s returns here and one at 110 s asks again. A view waiting
        // for its viewer skips the pause, and an unanswered check does not start it.
        if (!view.reattachOnAnswer && view.checkedAliveAt &&
            continuousClock_->now() - *view.checkedAliveAt < checkInterval) {
            return;
        }
        auto record = machines_.find(view.machine);
        if (record == machines_.end() || !record->second.link || record->second.connection != connection) return;
        // Set under the same lock that tested it, so two callers cannot both ask about one view.
        view.checking = true;
        link = record->second.link;
        pid = view.pid;
    }
    // The command runs without the lock, as it may take until its deadline. A RemoteError leaves
    // the answer empty, which neither ends the view nor attaches a viewer.
    std::optional<scripts::ProcessStartAnswer> answer;
    try {
        answer = scripts::processStartAnswer(
            link->runner->run(scripts::processStart(pid, link->system), tunables::processStartDeadline,
                              tunables::shortOutputLimit)
                .output);
    } catch (const RemoteError&) {
    }
    bool ends = false;
    bool reattaches = false;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || !found->second.foreign) return;
        RemoteForeignView& view = *found->second.foreign;
        // Cleared before the returns below, since a failed or overtaken check would otherwise
        // block all later ones for this view.
        view.checking = false;
        auto record = machines_.find(view.machine);
        if (record == machines_.end() || record->second.connection != connection || !found->second.execution.isLive() ||
            !answer) {
            return;
        }
        // An answer without a start means that the machine found no such process. With "A"
        // recorded, "A" keeps the view and "B" ends it; with nothing recorded, the start found is
        // stored and compared from then on.
        if (!answer->start || (view.start && *view.start != *answer->start)) {
            ends = true;
        } else {
            view.start = answer->start;
            view.checkedAliveAt = continuousClock_->now();
            reattaches = view.reattachOnAnswer;
        }
    }
    if (ends) {
        endForeignView(id);
    } else if (reattaches) {
        reattachAnswered(id);
    }
}

// Does not attach by itself: the program must first be found alive. If a check is already running,
// the call below returns at once, and that check reads the flag when its answer arrives.
void ProcessManager::reattachForeignView(const ExecutionID& id) {
    std::int64_t connection = 0;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || !found->second.foreign) return;
        auto record = machines_.find(found->second.foreign->machine);
        if (record == machines_.end() || !record->second.link) return;
        connection = record->second.connection;
        found->second.foreign->reattachOnAnswer = true;
    }
    checkForeignProcess(id, connection);
}

void ProcessManager::reattachAnswered(const ExecutionID& id) {
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || !found->second.foreign) return;
        // Cleared before the conditions are tested, so a reattach that is turned down is not tried
        // again at each tick.
        found->second.foreign->reattachOnAnswer = false;
        const Entry& entry = found->second;
        if (!entry.execution.isLive() || entry.terminal || !entry.hosted || entry.hosted->releasing ||
            entry.hosted->droppedForStall) {
            return;
        }
    }
    attach(id);
}

// The viewers come back at the machine's next answer that finds their programs alive.
void ProcessManager::foreignViewsConnected(const MachineID& machine) {
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : entries_) {
        if (!entry.foreign || entry.foreign->machine != machine || !entry.execution.isLive()) continue;
        // Only flags and counts change here, with no remote command, so the whole pass can stay
        // under one lock.
        if (entry.hosted) entry.hosted->failedAttaches = 0;
        if (!entry.terminal) entry.foreign->reattachOnAnswer = true;
    }
}

void ProcessManager::foreignViewsRemoved(const MachineID& machine) {
    std::vector<ExecutionID> views;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : entries_) {
            if (entry.foreign && entry.foreign->machine == machine && entry.execution.isLive()) views.push_back(id);
        }
    }
    // Runs after the lock is released, because endForeignView takes mutex_ and may send a command
    // to the machine.
    for (const ExecutionID& id : views) endForeignView(id);
}

// Takes effect once: the execution stops being live under the lock, so when a tick and a check
// both find the end, the second call returns early and one event is posted.
void ProcessManager::endForeignView(const ExecutionID& id) {
    std::optional<MachineID> machine;
    std::string session;
    std::optional<Execution> ended;
    std::shared_ptr<OutputBuffer> buffer;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || !found->second.execution.isLive() || !found->second.hosted) return;
        Entry& entry = found->second;
        const auto* remote = std::get_if<Hosted::RemoteForeign>(&entry.hosted->kind);
        if (!remote) return;
        machine = remote->machine;
        if (entry.escalation) {
            entry.escalation->cancel();
            entry.escalation = nullptr;
        }
        entry.hosted->releasing = true;
        // The person's program is not the application's to end: the view merely stops showing it.
        entry.execution = entry.execution.ended(ExitStatus::unknown());
        ended = entry.execution;
        session = entry.hosted->session;
        buffer = entry.buffer;
        // The signal goes to the viewer's terminal on this side; the program in the person's pane
        // is not touched.
        if (entry.terminal) entry.terminal->signal(SIGKILL);
    }
    // The view session is closed after the lock is released, and only while the machine is
    // connected, since the navigator needs its link.
    if (!session.empty()) {
        if (const auto navigator = personsNavigator(*machine)) navigator->closeView(session);
    }
    // From here on only the copies taken under the lock are used, as the entry may change or go
    // meanwhile.
    buffer->finish();
    Log::process.info("{}, shown from the person's tmux on {}, ended", id.text(), machine->rawValue());
    postEnded(*ended);
    tellMirror(*machine);
}

}  // namespace kestrow
