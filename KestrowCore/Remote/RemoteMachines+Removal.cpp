#include "KestrowCore/Remote/RemoteMachines.h"

#include "KestrowCore/Remote/MachineServiceError.h"
#include "KestrowCore/Remote/RemovalSurvey.h"
#include "KestrowCore/Tunables/RemoteHostingTunables.h"
#include "KestrowModel/Log.h"

#include <algorithm>

namespace kestrow {

MachineRemoval RemoteMachines::removal(const MachineID& machine) {
    std::optional<Entry> entry;
    {
        std::lock_guard lock(mutex_);
        if (auto found = entries_.find(machine); found != entries_.end()) entry = found->second;
    }
    if (!entry) return MachineRemoval{};
    MachineRemoval removal;
    try {
        removal.sessionCount = store_->listedSessionCount(machine);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        removal.sessionCount = 0;
    }
    // What runs there that the hosting here may not know of, and which of its own connections'
    // shells are busy, as the machine itself reports it.
    RemovalSurvey survey;
    if (const auto reach = removalReach(*entry)) {
        const std::vector<std::int32_t> shells = hosting_ ? hosting_->connectionBoundShells(machine) : std::vector<std::int32_t>{};
        survey.answer = removalScript({RemoteHostingScripts::RemovalStep::Report{shells}}, *reach,
                                      RemoteHostingTunables::removalReportDeadline);
    }
    removal.running = runningSessions_(machine);
    removal.isReachable = survey.reached();
    if (removal.isReachable) {
        removal.running = survey.withHeldSessions(std::move(removal.running), machine);
        removal.busyShells = survey.busyShells();
    }
    removal.mirrorBytes = entry->progress.bytesOnDisk;
    removal.state = entry->state;
    return removal;
}

// Unless asked to stop them, a removal is refused while sessions run there: those the hosting
// here knows of, or, when it knows of none, those the machine's own tmux says it holds. Past that
// the hosting is told and the machine's services go in a fixed order, the entry last, so statuses
// published meanwhile still show it. When the store refuses to forget the machine, the removal is
// undone whole: the machine is loaded again at its place in the list and connects again.
void RemoteMachines::remove(const MachineID& machine, bool stoppingSessions) {
    std::optional<Entry> entry;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(machine);
        if (found == entries_.end()) throw MachineServiceError::unknownMachine(machine);
        if (removing_.contains(machine)) return;
        removing_.insert(machine);
        entry = found->second;
    }
    entry->connection->beginRemoval();
    {
        std::lock_guard lock(mutex_);
        if (auto found = entries_.find(machine); found != entries_.end()) entry = found->second;
    }
    const std::optional<RemoteRemovalReach> reach = removalReach(*entry);
    std::vector<SessionKey> running = runningSessions_(machine);
    // Nothing known to run here: the machine is asked what its tmux holds all the same.
    if (running.empty() && !stoppingSessions && reach) {
        const RemovalSurvey survey{removalScript({RemoteHostingScripts::RemovalStep::Report{}}, *reach,
                                                 RemoteHostingTunables::removalReportDeadline)};
        if (survey.answer && !survey.answer->isAnotherMachine) running = survey.heldSessions(machine);
    }
    if (!running.empty() && !stoppingSessions) {
        {
            std::lock_guard lock(mutex_);
            removing_.erase(machine);
        }
        entry->connection->cancelRemoval();
        throw MachineServiceError::sessionsRunning(running);
    }
    if (hosting_) hosting_->machineRemoved(machine, stoppingSessions, reach);
    for (const auto& task : entry->tasks) task->cancelAndDetach();
    entry->mirror->disconnected();
    resolvers_->remove(machine);
    registry_->removeMachine(machine);
    indexer_->settle();
    try {
        store_->forgetDerivedRows(machine);
        store_->removeMachine(machine);
    } catch (...) {
        undoRemoval(*entry);
        throw;
    }
    try {
        entry->mirror->erase();
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        Log::remote.error("{}'s mirror could not be deleted: {}", machine.rawValue(), error.what());
    }
    configuration_.files.deleteFolder(machine);
    deleteRuntimeFolder(machine, reach);
    entry->connection->finishRemoval();
    {
        std::lock_guard lock(mutex_);
        entries_.erase(machine);
        order_.erase(std::remove(order_.begin(), order_.end(), machine), order_.end());
        removing_.erase(machine);
    }
    publish();
    Log::remote.notice("{} removed", machine.rawValue());
}

// Its services were taken down already, and the connection kept for the removal refuses to
// connect: the machine is made again as start-up loads it, at its place in the list, with a
// connection of its own, and connects again unless it was off.
void RemoteMachines::undoRemoval(const Entry& taken) {
    const MachineID& id = taken.machine.id;
    taken.connection->finishRemoval();
    std::size_t place = 0;
    {
        std::lock_guard lock(mutex_);
        place = static_cast<std::size_t>(std::find(order_.begin(), order_.end(), id) - order_.begin());
        entries_.erase(id);
        order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
        removing_.erase(id);
    }
    load(taken.machine);
    {
        std::lock_guard lock(mutex_);
        if (const auto at = std::find(order_.begin(), order_.end(), id); at != order_.end()) {
            order_.erase(at);
            order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(std::min(place, order_.size())), id);
        }
    }
    publish();
    Log::remote.notice("{} stays: its removal could not be stored", id.rawValue());
    if (taken.state.kind == MachineState::Kind::off) return;
    if (const auto connection = connectionOf(id)) connection->connect();
}

}  // namespace kestrow
