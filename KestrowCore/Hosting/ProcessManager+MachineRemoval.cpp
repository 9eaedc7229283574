/*
 * Takes a machine out of the manager in an order that matters. machineRemoved marks the record as
 * removing, waits for launches in flight, drops foreign views, has stopForRemoval stop programs
 * over the connection, and only then erases the entries and the record. stopForRemoval reads both
 * to learn what to stop and how to get there, so erasing earlier would leave it little to work
 * with. mutex_ is taken for short stretches and is not held while pausing or while the removal
 * script runs.
 */
#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowCore/Remote/RemoteHostingScripts.h"
#include "KestrowCore/Tunables/RemoteHostingTunables.h"
#include "KestrowModel/Log.h"

#include <csignal>

// A machine's removal: no more launches there, the launches in flight waited for, what the
// application runs there stopped by the removal script, and the machine's executions forgotten.

namespace kestrow {

namespace scripts = RemoteHostingScripts;
namespace tunables = RemoteHostingTunables;

void ProcessManager::machineRemoved(const MachineID& machine, bool stoppingSessions,
                                    const std::optional<RemoteRemovalReach>& reach) {
    {
        std::lock_guard lock(mutex_);
        // try_emplace keeps an existing record and its link. For an unknown machine it adds one
        // without a link, so the mark has somewhere to live until the erase at the end.
        machines_.try_emplace(machine, RemoteMachine{.link = std::nullopt}).first->second.isRemoving = true;
    }
    launchesSettled(machine);
    foreignViewsRemoved(machine);
    stopForRemoval(machine, stoppingSessions, reach);

    std::vector<Execution> ended;
    // Let go outside the lock: the last reference to a task waits for its thread.
    std::shared_ptr<Task> ticks;
    {
        std::lock_guard lock(mutex_);
        for (auto entry = entries_.begin(); entry != entries_.end();) {
            if (entry->second.execution.host.machine() != machine) {
                ++entry;
                continue;
            }
            Entry& found = entry->second;
            if (found.execution.isLive()) {
                // What may still run there is not known to have ended: the connection to it is gone.
                found.execution = found.execution.ended(ExitStatus::connectionLost());
                ended.push_back(found.execution);
            }
            // The terminal of a direct entry belongs to the ssh client that holds the session,
            // which gets SIGHUP and can close down; any other gets SIGKILL, which a program cannot
            // handle.
            if (found.terminal) found.terminal->signal(found.direct ? SIGHUP : SIGKILL);
            if (found.buffer) found.buffer->finish();
            entry = entries_.erase(entry);
        }
        if (auto record = machines_.find(machine); record != machines_.end()) {
            ticks = std::exchange(record->second.ticks, nullptr);
            if (ticks) ticks->cancel();
        }
        machines_.erase(machine);
    }
    // Posted from the copies after the lock is released, when the entries and the machine's record
    // are already gone.
    for (const Execution& execution : ended) postEnded(execution);
}

void ProcessManager::launchesSettled(const MachineID& machine) {
    // Looks at the count again and again, with the lock free in between so that launches can
    // finish. Reaching the deadline is not an error: the removal goes on even if a launch is still
    // in flight.
    const auto deadline = continuousClock_->now() + tunables::launchesSettleWait;
    while (true) {
        {
            std::lock_guard lock(mutex_);
            auto record = machines_.find(machine);
            if (record == machines_.end() || *record->second.launching <= 0) return;
        }
        if (continuousClock_->now() >= deadline) return;
        pause(tunables::launchesSettlePoll);
    }
}

void ProcessManager::stopForRemoval(const MachineID& machine, bool agentsToo,
                                    const std::optional<RemoteRemovalReach>& reach) {
    std::optional<RemoteMachine> record;
    std::vector<scripts::BoundProcess> agents;
    std::vector<scripts::BoundProcess> shells;
    {
        std::lock_guard lock(mutex_);
        auto found = machines_.find(machine);
        if (found != machines_.end()) record = found->second;
        // Gathers live programs held by a connection of their own, as pid and start together; one
        // whose pid or start is not known yet is left out. Shells are taken in either case, agents
        // only with agentsToo, and consoles go into neither list.
        for (const auto& [id, entry] : entries_) {
            if (!entry.execution.isLive() || !entry.direct || entry.direct->machine != machine ||
                !entry.execution.process || !entry.direct->start) {
                continue;
            }
            scripts::BoundProcess bound{entry.execution.process->pid(), *entry.direct->start};
            if (entry.execution.role == ExecutionRole::shell) {
                shells.push_back(bound);
            } else if (entry.execution.role == ExecutionRole::agent && agentsToo) {
                agents.push_back(bound);
            }
        }
    }
    std::shared_ptr<RemoteRunning> runner;
    scripts::RuntimeFolder folder{scripts::RuntimeFolder::Path{}};
    std::optional<std::string> identity;
    std::vector<std::string> tmuxPaths;
    // A reach given by the caller wins over the stored link, and it alone supplies an identity.
    // Its tmux path and the last link's are both passed on: /a/tmux and /b/tmux make a list of
    // two, in that order. With neither reach nor link no script can be run.
    if (reach) {
        runner = reach->runner;
        folder = {scripts::RuntimeFolder::InstallID{reach->installID}};
        identity = reach->identity;
        if (reach->tmux) tmuxPaths.push_back(*reach->tmux);
        if (record && record->lastLink && record->lastLink->tmux) tmuxPaths.push_back(record->lastLink->tmux->executable);
    } else if (record && record->link) {
        runner = record->link->runner;
        folder = {scripts::RuntimeFolder::Path{record->link->runtimeFolder}};
        if (record->link->tmux) tmuxPaths.push_back(record->link->tmux->executable);
    } else {
        Log::process.notice("{} can't be reached: what Moorwick runs there is left running", machine.rawValue());
        return;
    }
    const RemoteScript script = scripts::removal(
        {scripts::RemovalStep::Stop{agentsToo, agents, shells, tunables::removalWaitSeconds}}, folder, identity, tmuxPaths,
        "/proc");
    std::optional<scripts::RemovalAnswer> answer;
    // A RemoteError leaves answer empty, which is logged below. The outcome is not returned, so
    // machineRemoved goes on to forget the machine whatever happened here.
    try {
        answer = scripts::removalAnswer(
            runner->run(script, tunables::removalStopDeadline, tunables::removalOutputLimit).output);
    } catch (const RemoteError&) {
    }
    if (!answer) {
        Log::process.notice("{} did not answer while what runs there was stopped for its removal", machine.rawValue());
    } else if (answer->isAnotherMachine) {
        Log::process.notice("{}'s destination reaches another machine now: nothing was stopped", machine.rawValue());
    } else if (std::holds_alternative<scripts::RemovalAnswer::Unreadable>(answer->server) || !answer->panes.empty() ||
               !answer->bound.empty()) {
        Log::process.notice("{} still runs {} of Moorwick's panes and {} of its own connections' after the stop for its "
                            "removal",
                            machine.rawValue(), answer->panes.size(), answer->bound.size());
    }
}

}  // namespace kestrow
