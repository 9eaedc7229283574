/*
 * Applies each tick to the entry and machine tables that the rest of ProcessManager shares under
 * mutex_. A tick enters through readTicks and receive, which corrects the pids of directly
 * connected sessions at once but only collects suspects among those held in tmux. After the lock
 * is released, readExits takes a fresh pane listing for the suspects and passes confirmed ends to
 * heldEnded, and datePIDs asks for process starts still lacking. The connection number travels
 * with the tick, so an answer that arrives after a reconnect is recognised as stale.
 */
#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowCore/Remote/RemoteExit.h"
#include "KestrowCore/Remote/RemoteHostingScripts.h"
#include "KestrowCore/Tunables/RemoteHostingTunables.h"
#include "KestrowModel/Log.h"

// What a machine's hosting ticks tell: that the machine answers, the pids (and their starts) of
// sessions held by their own connections, and which held sessions may have ended, which one
// reading of the panes confirms before anything is ended. Every step looks the machine up again
// after a wait and drops its result when the connection changed meanwhile.

namespace kestrow {

namespace scripts = RemoteHostingScripts;
namespace tunables = RemoteHostingTunables;

namespace {

// The pane that decides: the one running the execution's pid, or the first when none is known.
const RemotePane* decidingPane(const std::vector<RemotePane>& panes, std::optional<std::int32_t> pid) {
    // A known pid that no pane runs gives nullptr, never the first pane: with pid 4120 and panes
    // running 4100 and 4133, the execution's own program is taken as gone.
    if (!pid) return panes.empty() ? nullptr : &panes.front();
    for (const RemotePane& pane : panes) {
        if (pane.pid == *pid) return &pane;
    }
    return nullptr;
}

std::optional<std::int32_t> pidOf(const Execution& execution) {
    return execution.process ? std::optional<std::int32_t>(execution.process->pid()) : std::nullopt;
}

}  // namespace

// Blocks its caller until the tick stream ends, handling one tick completely before taking the
// next.
void ProcessManager::readTicks(const RemoteHostLink& link, std::int64_t connection) {
    if (!link.mirror) return;
    Stream<HostingTick> ticks = link.mirror->hostingTicks();
    while (std::optional<HostingTick> tick = ticks.next()) receive(*tick, link.machine, connection);
}

void ProcessManager::receive(const HostingTick& tick, const MachineID& machine, std::int64_t connection) {
    std::vector<ExecutionID> suspects;
    std::optional<RemoteHostingEvent> answered;
    {
        std::lock_guard lock(mutex_);
        auto record = machines_.find(machine);
        if (record == machines_.end() || record->second.connection != connection || !record->second.link) return;
        RemoteMachine& state = record->second;
        // Answered is posted on a connection's first tick, until one has been posted with a
        // complete listing. If listedCompletely is still false, the event says so and
        // hasAnsweredCompletely stays unset.
        if (!state.answeredThisConnection && !state.hasAnsweredCompletely) {
            state.answeredThisConnection = true;
            state.hasAnswered = true;
            if (state.listedCompletely) state.hasAnsweredCompletely = true;
            answered = RemoteHostingEvent{RemoteHostingEvent::Answered{machine, state.listedCompletely}};
        }
        for (auto& [id, entry] : entries_) {
            if (!entry.execution.isLive()) continue;
            // Once pidReused is set, this branch is skipped, so no later tick can give the session
            // a pid again.
            if (entry.direct && entry.direct->machine == machine && !entry.direct->pidReused) {
                const auto named = tick.pidFiles.find(id.text());
                // A session without a pid file in this tick keeps what is known of it; absence is
                // not read as an end.
                if (named == tick.pidFiles.end()) continue;
                const std::int32_t pid = named->second;
                const auto dated = tick.starts.find(pid);
                // A pid without a start in the tick stays undated, which neither confirms nor
                // refutes a start already held.
                const std::optional<std::string> start =
                    dated == tick.starts.end() ? std::nullopt : std::optional<std::string>(dated->second);
                // A new pid replaces the start too, even with none, so the old process's start is
                // never compared with the new one. Say the entry holds pid 812 with start A: a
                // tick naming 960 moves it to 960, while one naming 812 with start B drops the pid
                // and sets pidReused.
                if (pidOf(entry.execution) != pid) {
                    entry.execution = entry.execution.withPID(ProcessRef::remote(machine, pid));
                    entry.direct->start = start;
                } else if (!entry.direct->start) {
                    entry.direct->start = start;
                } else if (start && *start != *entry.direct->start) {
                    // Another process has the pid now: the session's own is no longer known.
                    entry.execution = entry.execution.withPID(std::nullopt);
                    entry.direct->pidReused = true;
                }
                continue;
            }
            const auto* held = entry.hosted ? std::get_if<Hosted::Remote>(&entry.hosted->kind) : nullptr;
            if (!held || held->machine != machine) continue;
            const auto panes = tick.panes.find(entry.hosted->session);
            if (tick.panes.empty() || panes == tick.panes.end()) {
                // A missing session only raises suspicion here; the entry stays live until
                // readExits has looked.
                suspects.push_back(id);
                continue;
            }
            const RemotePane* pane = decidingPane(panes->second, pidOf(entry.execution));
            if (!pane || pane->isDead) suspects.push_back(id);
        }
    }
    // From here the lock is released, as readExits and datePIDs take mutex_ themselves and wait on
    // remote commands.
    if (answered) remoteHub_->post(*answered);
    if (!suspects.empty()) readExits(suspects, machine, connection);
    receiveForeign(tick, machine, connection);
    datePIDs(machine, connection);
}

// Runs one listing at a time per machine, guarded by readingExits. Suspects turned away meanwhile
// are not queued: a later tick raises them again if they still look ended.
void ProcessManager::readExits(const std::vector<ExecutionID>& ids, const MachineID& machine, std::int64_t connection) {
    std::optional<RemoteHostLink> link;
    {
        std::lock_guard lock(mutex_);
        auto record = machines_.find(machine);
        if (record == machines_.end() || record->second.connection != connection || record->second.readingExits ||
            !record->second.link || !record->second.link->tmux) {
            return;
        }
        record->second.readingExits = true;
        link = record->second.link;
    }
    // Clears the flag only on the connection that set it; false tells the caller that its listing
    // belongs to an earlier connection.
    const auto done = [&] {
        std::lock_guard lock(mutex_);
        auto record = machines_.find(machine);
        if (record == machines_.end() || record->second.connection != connection) return false;
        record->second.readingExits = false;
        return true;
    };
    std::optional<std::map<std::string, std::vector<RemotePane>>> listing;
    try {
        listing = scripts::paneListing(
            link->runner->run(scripts::panes(*link->tmux), tunables::paneListingDeadline, tunables::paneListingOutputLimit)
                .output);
    } catch (const RemoteError&) {
        // A failed listing proves nothing, so every suspect stays live.
        done();
        return;
    }
    // done() has to be evaluated first: were an empty listing tested before it, readingExits would
    // stay set and block further readings on this connection.
    if (!done() || !listing) return;

    for (const ExecutionID& id : ids) {
        std::optional<ExitStatus> status;
        bool clearsPane = true;
        {
            std::lock_guard lock(mutex_);
            auto found = entries_.find(id);
            if (found == entries_.end() || !found->second.execution.isLive() || !found->second.hosted) continue;
            const Entry& entry = found->second;
            const auto panes = listing->find(entry.hosted->session);
            const RemotePane* pane =
                panes == listing->end() ? nullptr : decidingPane(panes->second, pidOf(entry.execution));
            if (!pane) {
                // With the session or its pane gone, the end is certain but no status is left to
                // read.
                status = ExitStatus::unknown();
            } else if (pane->isDead) {
                // tmux may mark a pane dead without ever learning its status: that is the codeless
                // ending, not a reason to wait.
                status = RemoteExit::status(pane->deadStatus, pane->deadSignal, link->system);
                // A dead pane stays while the entry has a terminal, so its last screen can still
                // be shown.
                clearsPane = entry.terminal == nullptr;
            }
        }
        // A pane found alive leaves status empty and the suspicion is dropped. The call sits
        // outside the block because heldEnded locks mutex_ itself.
        if (status) heldEnded(id, *status, machine, clearsPane);
    }
}

// Records the end under the lock, then announces it from copies. The isLive check lets only the
// first report of an end through.
void ProcessManager::heldEnded(const ExecutionID& id, const ExitStatus& status, const MachineID& machine,
                               bool clearsPane) {
    std::optional<Execution> ended;
    std::optional<std::string> session;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || !found->second.execution.isLive()) return;
        Entry& entry = found->second;
        // A stop still in its grace has nothing left to signal, and cancelling also releases
        // finishStops if it is waiting on this task.
        if (entry.escalation) {
            entry.escalation->cancel();
            entry.escalation = nullptr;
        }
        entry.execution = entry.execution.ended(status);
        ended = entry.execution;
        // A viewer may go on showing the dead pane: nothing the view sends may reach it.
        if (entry.slot) entry.slot->seal();
        // The buffer is finished only when the pane goes too; otherwise the view still draws from
        // it.
        if (clearsPane && entry.buffer) entry.buffer->finish();
        if (entry.hosted) session = entry.hosted->session;
        // A shell that ended is moved nowhere any more.
        if (auto record = machines_.find(machine); record != machines_.end() && session) {
            record->second.pendingMoves.erase(*session);
        }
    }
    Log::process.info("{} on {} ended in tmux: {}", id.text(), machine.rawValue(), status.description());
    postEnded(*ended);
    clearRemote({ClearItem{session, clearsPane, id, pidOf(*ended)}}, machine);
    tellMirror(machine);
}

// Fills in starts the ticks did not supply, without which a reused pid could not be told from the
// original.
void ProcessManager::datePIDs(const MachineID& machine, std::int64_t connection) {
    std::optional<RemoteHostLink> link;
    std::vector<std::pair<ExecutionID, std::int32_t>> undated;
    {
        std::lock_guard lock(mutex_);
        auto record = machines_.find(machine);
        if (record == machines_.end() || !record->second.link) return;
        link = record->second.link;
        for (const auto& [id, entry] : entries_) {
            if (entry.direct && entry.direct->machine == machine && entry.execution.isLive() &&
                entry.execution.process && !entry.direct->start && !entry.direct->pidReused && !entry.direct->startAsked) {
                undated.emplace_back(id, entry.execution.process->pid());
            }
        }
    }
    for (const auto& [id, pid] : undated) {
        {
            std::lock_guard lock(mutex_);
            auto found = entries_.find(id);
            if (found == entries_.end() || !found->second.direct) continue;
            // Set before the command runs, so the same question is not asked again while this one
            // is out.
            found->second.direct->startAsked = true;
        }
        std::optional<scripts::ProcessStartAnswer> answer;
        try {
            answer = scripts::processStartAnswer(
                link->runner->run(scripts::processStart(pid, link->system), tunables::processStartDeadline,
                                  tunables::shortOutputLimit)
                    .output);
        } catch (const RemoteError&) {
        }
        std::lock_guard lock(mutex_);
        auto record = machines_.find(machine);
        auto found = entries_.find(id);
        // The pid may have changed during the wait: a start asked for 812 must not be stored once
        // the entry holds 960.
        if (record == machines_.end() || record->second.connection != connection || found == entries_.end() ||
            !found->second.direct || pidOf(found->second.execution) != pid) {
            continue;
        }
        if (!answer) {
            // Only a missing answer allows another try. An answer without a start leaves
            // startAsked set, so the question is not repeated on every tick.
            found->second.direct->startAsked = false;
        } else if (answer->start) {
            found->second.direct->start = answer->start;
        }
    }
}

}  // namespace kestrow
