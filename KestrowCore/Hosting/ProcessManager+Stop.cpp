#include "KestrowCore/Tmux/CodexService.h"
#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowCore/Remote/RemoteHostingText.h"
#include "KestrowBase/Locked.h"
#include "KestrowBase/Text.h"
#include "KestrowModel/Log.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <csignal>

namespace kestrow {

namespace {

constexpr Duration externalSettleTime = std::chrono::seconds(5);
constexpr Duration settlePollStep = std::chrono::milliseconds(100);

void cancelEscalation(ProcessManager::Entry& entry) {
    if (entry.escalation) {
        entry.escalation->cancel();
        entry.escalation = nullptr;
    }
}

bool isLocalProcess(const Execution& execution) {
    return execution.process && execution.process->isLocal();
}

// The job the private tmux server runs for a stop the application leaves to it: after `seconds`
// (to the millisecond) it sends the signal to the process group of `pid` (else to `pid`), only while the process
// there is the one that started at `startTicks` (field 22 of its /proc stat). The server's end
// ends the job and its wait.
std::string escalationJob(std::int32_t pid, std::uint64_t startTicks, std::string_view signal, double seconds) {
    const std::string p = std::to_string(pid);
    return text::joined(
        {
            "trap '' HUP",
            "trap 'kill \"$ks_wait\" 2>/dev/null; exit 0' TERM",
            remotehosting::startFunction,
            fmt::format("sleep {:.3f} & ks_wait=$!", seconds),
            "wait \"$ks_wait\"",
            "[ \"$(ks_start " + p + ")\" = " + std::to_string(startTicks) + " ] || exit 0",
            fmt::format("kill -s {0} -- -{1} 2>/dev/null || kill -s {0} {1} 2>/dev/null", signal, p),
        },
        "\n");
}

// tmux expands its formats in a command it runs: a "#" stands for itself doubled.
std::string tmuxLiteral(std::string_view command) {
    std::string literal;
    for (char character : command) {
        if (character == '#') literal += '#';
        literal += character;
    }
    return literal;
}

}  // namespace

bool ProcessManager::isCodexService(std::int32_t pid, const ProcessInspecting& inspector) {
    if (!CodexService::services({pid}, inspector).contains(pid)) {
        return false;
    }
    Log::process.error("declined to signal pid {}: it is Codex's background service, which every Codex session open "
                       "here shares",
                       pid);
    return true;
}

void ProcessManager::stop(const ExecutionID& id, StopMode mode) {
    stop(id, mode, true);
}

void ProcessManager::stop(const ExecutionID& id, StopMode mode, bool recording) {
    // The Codex guard reads the process table; it is asked before the entry is taken, and the
    // entry is looked up again afterwards.
    bool guarded = false;
    std::optional<std::string> recordedIn;
    {
        std::optional<std::int32_t> viewedPID;
        {
            std::lock_guard lock(mutex_);
            auto found = entries_.find(id);
            if (found == entries_.end() || !found->second.execution.isLive()) {
                return;
            }
            const Entry& entry = found->second;
            if (entry.hosted && std::holds_alternative<Hosted::Foreign>(entry.hosted->kind) &&
                isLocalProcess(entry.execution)) {
                viewedPID = entry.execution.process->pid();
            }
            if (recording && mode == StopMode::hangUp && entry.hosted && entry.hosted->isOwn() &&
                isLocalProcess(entry.execution)) {
                recordedIn = entry.hosted->session;
            }
        }
        guarded = viewedPID && isCodexService(*viewedPID, *processInspector_);
    }
    // The private server outlives the application: a stop written in the program's session
    // before its hang-up is found and finished by the next start, should the application be
    // killed during the grace.
    if (recordedIn && hosting()) {
        hosting()->setMetadata(stopAskedVariable, fmt::format("{}", secondsSince1970(clock_->now())), *recordedIn);
    }

    std::optional<MachineID> remoteMachine;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || !found->second.execution.isLive()) {
            return;
        }
        Entry& entry = found->second;
        if (!entry.hosted) {
            if (!entry.terminal) {
                return;
            }
            if (mode == StopMode::kill) {
                cancelEscalation(entry);
                entry.terminal->signal(SIGKILL);
                Log::process.info("killed {}", id.text());
            } else {
                entry.terminal->signal(SIGHUP);
                cancelEscalation(entry);
                armEscalation(entry, id);
                Log::process.info("hung up {}", id.text());
            }
            return;
        }
        if (auto remoteForeign = std::get_if<Hosted::RemoteForeign>(&entry.hosted->kind)) {
            Log::process.notice("declined to stop {} on {}: Moorwick only shows it", id.text(),
                                remoteForeign->machine.rawValue());
            return;
        }
        if (auto remote = std::get_if<Hosted::Remote>(&entry.hosted->kind)) {
            remoteMachine = remote->machine;
        } else if (!guarded) {
            stopHosted(entry, id, mode);
        }
    }
    if (remoteMachine) {
        stopRemote(id, *remoteMachine, mode);
    }
}

void ProcessManager::reopenInput(const ExecutionID& id) {
    std::optional<std::string> recordedIn;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || !found->second.execution.isLive() || !found->second.slot) {
            return;
        }
        found->second.slot->unseal();
        // The stop is over: quitted in its terminal, the program ends as one that ended by itself,
        // its dead pane kept under the viewer for its last screen.
        if (auto& hosted = found->second.hosted) {
            hosted->stopAsked = false;
            if (hosted->isOwn()) recordedIn = hosted->session;
        }
    }
    // Nor does the next start take it up again.
    if (recordedIn && hosting()) hosting()->setMetadata(stopAskedVariable, "", *recordedIn);
}

void ProcessManager::resumeStop(const ExecutionID& id, Date askedAt) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end() || !found->second.execution.isLive() || !found->second.hosted) {
        return;
    }
    Entry& entry = found->second;
    entry.hosted->stopAsked = true;
    if (entry.slot) entry.slot->seal();
    // The hang-up was sent before the application went; what is left of its grace is measured on
    // the wall clock, the one both runs share.
    const Duration grace = std::chrono::seconds(hangUpGraceSeconds_);
    const auto passed = std::chrono::duration_cast<Duration>(clock_->now() - askedAt);
    const Duration left = std::clamp(grace - passed, Duration::zero(), grace);
    cancelEscalation(entry);
    armEscalation(entry, id, left);
    Log::process.notice("{} was being stopped when the app went; the stop goes on: it gets {} in {:.1f} s if it still runs",
                        id.text(), entry.execution.role == ExecutionRole::shell ? "SIGKILL" : "SIGTERM",
                        std::chrono::duration<double>(left).count());
}

void ProcessManager::stopHosted(Entry& entry, const ExecutionID& id, StopMode mode) {
    if (!isLocalProcess(entry.execution)) {
        return;
    }
    if (entry.hosted) {
        entry.hosted->stopAsked = true;
    }
    // Nothing the view sends reaches the pane from here on. Once the program has ended, tmux 3.3a
    // dies with every session on a focus report meant for its pane (as the view sends when a stop
    // question closes or a menu opens): the pane may end before its end is read and the slot sealed.
    if (entry.slot) {
        entry.slot->seal();
    }
    // Signals go through the handle taken when the process was first known: once that process
    // has gone, its id may name another program, which is never signalled.
    if (mode == StopMode::kill) {
        cancelEscalation(entry);
        if (entry.process) {
            entry.process->signalGroup(SIGKILL);
        }
        Log::process.info("killed {} in tmux", id.text());
    } else {
        if (entry.process) {
            entry.process->signalGroup(SIGHUP);
        }
        cancelEscalation(entry);
        armEscalation(entry, id);
        Log::process.info("hung up {} in tmux", id.text());
    }
}

void ProcessManager::armEscalation(Entry& entry, const ExecutionID& id) {
    armEscalation(entry, id, std::chrono::seconds(hangUpGraceSeconds_));
}

void ProcessManager::armEscalation(Entry& entry, const ExecutionID& id, Duration grace) {
    entry.escalationDue = continuousClock_->now() + grace;
    entry.escalation = tasks_->start("escalation", [this, clock = continuousClock_, grace, id] {
        try {
            clock->sleep(grace);
        } catch (const CancellationError&) {
        }
        if (Task::isCancelled()) {
            return;
        }
        escalate(id);
    });
}

void ProcessManager::finishStops() {
    struct Pending {
        ExecutionID id;
        std::shared_ptr<Task> escalation;
        // Set for a program held in tmux on this computer, whose last step tmux can take.
        std::shared_ptr<ProcessHandle> process;
        ExecutionRole role;
        ContinuousClock::Instant due;
    };
    std::vector<Pending> pending;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : entries_) {
            if (!entry.escalation || entry.escalation->isFinished()) continue;
            const bool heldHere = entry.hosted && isLocalProcess(entry.execution) && entry.process;
            pending.push_back({id, entry.escalation, heldHere ? entry.process : nullptr, entry.execution.role,
                               entry.escalationDue.value_or(continuousClock_->now())});
        }
    }
    std::vector<std::shared_ptr<Task>> waited;
    for (const Pending& stop : pending) {
        if (stop.process && handEscalationToTmux(stop.id, *stop.process, stop.role, stop.due)) {
            stop.escalation->cancel();
        } else {
            waited.push_back(stop.escalation);
        }
    }
    if (waited.empty()) {
        return;
    }
    Log::process.notice("{} stops under way are finished before the app goes", waited.size());
    // An escalation ends when its grace has passed and its signal is sent, or sooner when the
    // program's end cancels it.
    for (const auto& escalation : waited) {
        escalation->wait();
    }
}

bool ProcessManager::handEscalationToTmux(const ExecutionID& id, const ProcessHandle& process, ExecutionRole role,
                                          ContinuousClock::Instant due) {
    if (!hosting()) {
        return false;
    }
    // The start is read while the handle shows the process alive, and checked again after: the
    // ticks read are then that very process's, and the job signals nothing that took its id.
    const std::optional<std::uint64_t> start = processInspector_->startTicks(process.pid());
    if (!start || process.hasExited()) {
        return false;
    }
    const bool isShell = role == ExecutionRole::shell;
    // The rest of the grace to the millisecond: whole seconds would send the signal up to a
    // second late.
    const auto left = std::max(Duration::zero(), due - continuousClock_->now());
    const double seconds = std::chrono::duration<double>(std::chrono::ceil<std::chrono::milliseconds>(left)).count();
    const std::string script = escalationJob(process.pid(), *start, isShell ? "KILL" : "TERM", seconds);
    try {
        if (hosting()->run({"run-shell", "-b", tmuxLiteral(script)}).exitStatus != 0) {
            return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    Log::process.notice("{} is left to tmux: it gets {} in {:.1f} s if it still runs", id.text(),
                        isShell ? "SIGKILL" : "SIGTERM", seconds);
    return true;
}

void ProcessManager::escalate(const ExecutionID& id) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end() || !found->second.execution.isLive()) {
        return;
    }
    Entry& entry = found->second;
    bool isShell = entry.execution.role == ExecutionRole::shell;
    int signal = isShell ? SIGKILL : SIGTERM;
    Log::process.info("{} ignored SIGHUP; sending {}", id.text(), isShell ? "SIGKILL" : "SIGTERM");
    if (entry.hosted && isLocalProcess(entry.execution)) {
        if (entry.process) {
            entry.process->signalGroup(signal);
        }
    } else if (entry.terminal) {
        entry.terminal->signal(signal);
    }
}

bool ProcessManager::stopExternal(const ProcessRef& process, Date startedAt, const ProcessInspecting& inspector,
                                  double tolerance) {
    if (!process.isLocal()) {
        Log::process.notice("declined to stop {}: it is on another machine", process.description());
        return false;
    }
    std::int32_t pid = process.pid();
    auto isTheOneSeen = [&](const std::optional<Date>& start) {
        return start && std::abs(secondsOf(*start - startedAt)) <= tolerance;
    };
    // The handle is taken before the start time is compared: if the comparison proves the
    // process, the handle is on that very process, and the hang-up cannot reach a successor.
    auto handle = ProcessHandle::open(pid);
    if (!handle || !isTheOneSeen(inspector.startTime(pid))) {
        Log::process.notice("declined to stop pid {}: it is not the process that was seen", pid);
        return false;
    }
    if (isCodexService(pid, inspector)) {
        return false;
    }
    if (!handle->signal(SIGHUP)) {
        Log::process.notice("could not hang up pid {}", pid);
        return false;
    }
    Log::process.info("hung up external pid {}", pid);
    auto deadline = continuousClock_->now() + externalSettleTime;
    while (continuousClock_->now() < deadline) {
        pause(settlePollStep);
        if (!isTheOneSeen(inspector.startTime(pid))) {
            return true;
        }
    }
    return false;
}

std::vector<Execution> ProcessManager::stopAll(bool includingHosted) {
    std::vector<Execution> selection;
    {
        std::lock_guard lock(mutex_);
        for (auto& execution : liveLocked()) {
            const ExecutionHost& host = execution.host;
            bool ownTerminal = host.is<ExecutionHost::Direct>() || host.is<ExecutionHost::RemoteDirect>();
            bool heldInTmux = host.is<ExecutionHost::Tmux>() || host.is<ExecutionHost::RemoteTmux>();
            if (ownTerminal || (includingHosted && heldInTmux && execution.role != ExecutionRole::console)) {
                selection.push_back(execution);
            }
        }
    }

    std::vector<Execution> remote;
    std::vector<Execution> unreachable;
    for (const Execution& execution : selection) {
        if (auto held = execution.host.as<ExecutionHost::RemoteTmux>()) {
            bool linked;
            {
                std::lock_guard lock(mutex_);
                auto record = machines_.find(held->machine);
                linked = record != machines_.end() && record->second.link.has_value();
            }
            if (linked) {
                remote.push_back(execution);
            } else {
                Log::process.notice("{} can't be stopped: {} is not connected", execution.id.text(), held->machine.rawValue());
                unreachable.push_back(execution);
            }
            continue;
        }
        // What ignores this hang-up is killed below before the application goes: no stop is left
        // for a next start, and none is written (a tmux run each would slow a quit with many).
        stop(execution.id, StopMode::hangUp, false);
    }

    if (!remote.empty()) {
        // Each machine is asked at once; a stop it did not take is answered with the others.
        Locked<std::vector<Execution>> missed;
        std::vector<Task> stops;
        stops.reserve(remote.size());
        for (const Execution& execution : remote) {
            stops.emplace_back(
                [this, execution, &missed] {
                    const MachineID machine = execution.host.as<ExecutionHost::RemoteTmux>()->machine;
                    if (!stopRemote(execution.id, machine, StopMode::hangUp)) {
                        missed.withLock([&](std::vector<Execution>& all) { all.push_back(execution); });
                    }
                },
                "stop on a machine");
        }
        for (Task& task : stops) {
            task.wait();
        }
        for (Execution& execution : missed.withLock([](std::vector<Execution>& all) { return std::move(all); })) {
            unreachable.push_back(std::move(execution));
        }
    }

    for (const Execution& execution : selection) {
        std::shared_ptr<PseudoTerminal> terminal;
        {
            std::lock_guard lock(mutex_);
            auto found = entries_.find(execution.id);
            if (found == entries_.end() || found->second.hosted || !found->second.terminal) {
                continue;
            }
            terminal = found->second.terminal;
        }
        terminal->settle();
    }

    std::vector<Execution> hosted;
    {
        std::lock_guard lock(mutex_);
        for (const Execution& execution : selection) {
            auto found = entries_.find(execution.id);
            if (found != entries_.end() && found->second.hosted) {
                hosted.push_back(execution);
            }
        }
    }
    settleHosted(hosted);
    return unreachable;
}

void ProcessManager::settleHosted(const std::vector<Execution>& executions) {
    std::vector<std::shared_ptr<ProcessHandle>> remaining;
    {
        std::lock_guard lock(mutex_);
        for (const Execution& execution : executions) {
            if (!isLocalProcess(execution)) {
                continue;
            }
            // Only the process the entry knows counts: an id without that proof is never killed.
            auto found = entries_.find(execution.id);
            if (found != entries_.end() && found->second.process) {
                remaining.push_back(found->second.process);
            }
        }
    }
    if (remaining.empty()) {
        return;
    }
    auto deadline = continuousClock_->now() + std::chrono::seconds(hangUpGraceSeconds_);
    while (continuousClock_->now() < deadline) {
        pause(settlePollStep);
        std::erase_if(remaining, [](const std::shared_ptr<ProcessHandle>& process) { return process->hasExited(); });
        if (remaining.empty()) {
            return;
        }
    }
    for (auto& process : remaining) {
        Log::process.notice("pid {} ignored the hang-up; killing it before the app goes", process->pid());
        process->signalGroup(SIGKILL);
    }
    pause(settlePollStep);
}

void ProcessManager::releaseEndedHostedSessions() {
    std::vector<std::string> ownSessions;
    std::map<MachineID, std::vector<ClearItem>> clears;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, entry] : entries_) {
            if (entry.execution.isLive() || !entry.hosted) {
                continue;
            }
            if (entry.hosted->isOwn()) {
                ownSessions.push_back(entry.hosted->session);
            } else if (auto remote = std::get_if<Hosted::Remote>(&entry.hosted->kind)) {
                std::optional<std::int32_t> pid;
                if (entry.execution.process) {
                    pid = entry.execution.process->pid();
                }
                clears[remote->machine].push_back(ClearItem{entry.hosted->session, true, id, pid});
            }
        }
    }
    if (hosting()) {
        for (const std::string& session : ownSessions) {
            hosting()->killSession(session);
        }
    }
    if (!clears.empty()) {
        std::vector<Task> work;
        for (auto& [machine, items] : clears) {
            work.emplace_back([this, machine = machine, items = items] { clearRemote(items, machine); }, "clear a machine");
        }
        for (Task& task : work) {
            task.wait();
        }
    }
}

}  // namespace kestrow
