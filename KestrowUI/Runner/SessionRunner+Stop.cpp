/*
 * Stops sessions, remembers which stops were asked for, and clears away what ended executions
 * leave behind. stopsAsked is the shared state: noteStopAsked enters an execution before its stop
 * is sent, wasStopAsked uses it to tell an asked end from one the program made itself, and
 * dropStopAsked takes the entry back when the program outlives the stop. stopAndWait and
 * followResumedStop both wait through awaitStopped. restartableKey and restartTarget tell whether
 * a session can be started again and as which conversation.
 */
#include "KestrowUI/Runner/SessionRunner.h"

#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"

namespace kestrow {

QCoro::Task<> SessionRunner::stop(SessionKey key, StopMode mode) {
    auto record = runningRecord(key);
    if (!record || !services_.processes) co_return;
    if (!record->hasEnded() && record->execution.host.is<ExecutionHost::RemoteForeignTmux>()) {
        co_await stopRemoteView(*record);
        co_return;
    }
    // Must come before the stop is sent: noteStopAsked ignores a record that has ended, so a quick
    // end would otherwise go down as the program's own.
    noteStopAsked(*record);
    auto stopIt = [processes = services_.processes, id = record->execution.id, mode] { processes->stop(id, mode); };
    co_await inBackground(stopIt);
}

QCoro::Task<bool> SessionRunner::stopAndWait(SessionKey key) {
    auto record = runningRecord(key);
    // True means that nothing runs under the key, so a missing record counts as stopped.
    if (!record || record->hasEnded()) co_return true;
    if (record->execution.host.is<ExecutionHost::RemoteForeignTmux>()) {
        co_return co_await stopRemoteView(*record);
    }
    if (!services_.processes || !services_.clock) co_return false;
    // The ID is kept because the key may hold a different execution by the time the wait looks
    // again.
    const ExecutionID id = record->execution.id;
    noteStopAsked(*record);
    auto guard = guardOwner(this);
    auto stopIt = [processes = services_.processes, id] { processes->stop(id, StopMode::hangUp); };
    co_await inBackground(stopIt);
    if (guard.gone()) co_return false;
    co_return co_await awaitStopped(key, id);
}

// The clock must not be null; both callers test it first. False means that the program still ran
// at the deadline or that the runner has gone.
QCoro::Task<bool> SessionRunner::awaitStopped(SessionKey key, ExecutionID id) {
    auto guard = guardOwner(this);
    const std::stop_token ending = stopWaits_.get_token();
    AwaitableClock* clock = services_.clock;
    auto ended = [&] {
        auto now = runningRecord(key);
        return !now || now->execution.id != id || now->hasEnded();
    };
    const auto deadline = clock->now() + stopTimeout.get();
    while (clock->now() < deadline) {
        if (ended()) co_return true;
        // Once the runner stops (the application ends) the wait ends with CancellationError: the
        // caller unwinds instead of waiting past the event loop, where nothing would wake it.
        co_await clock->sleep(std::chrono::milliseconds(50), ending);
        if (guard.gone()) co_return false;
    }
    // One last look, as the program may have ended during the final sleep. With a timeout of 120
    // ms the loop looks at about 0, 50 and 100 ms, and this catches an end before 150.
    if (ended()) co_return true;
    // The program outlived the stop, which closed its input first: the person is told to quit
    // it in its terminal, so what they type there reaches it again. Whatever ends it now ends
    // it by itself, not by this stop.
    dropStopAsked(id);
    auto reopen = [processes = services_.processes, id] { processes->reopenInput(id); };
    co_await inBackground(reopen);
    co_return false;
}

void SessionRunner::followResumedStop(const Running& record) {
    noteStopAsked(record);
    // A hook takes over the following entirely, so neither the wait nor the failure message below
    // happens then.
    if (onStopResumed) {
        auto hook = onStopResumed;
        hook(record);
        return;
    }
    if (!services_.processes || !services_.clock) return;
    auto following = [weak = weak_from_this(), key = record.session, id = record.execution.id,
                      agent = record.execution.provider](std::stop_token) -> QCoro::Task<> {
        auto runner = weak.lock();
        if (!runner) co_return;
        auto waiting = runner->awaitStopped(key, id);
        // The reference is held just long enough to begin the wait, so the detached task does not
        // keep the runner alive.
        runner.reset();
        bool stopped = true;
        try {
            stopped = co_await std::move(waiting);
        } catch (const CancellationError&) {
            // Cancelled because the runner is stopping: that says nothing about the program, so no
            // failure is shown.
            co_return;
        }
        runner = weak.lock();
        // awaitStopped also gives false when the runner has gone, hence the second lock before
        // launchFailure is touched.
        if (runner && !stopped) runner->launchFailure.set(KestrowError::processDidNotStop(agent));
    };
    detachUITask(UITask(std::move(following), "finish a stop"));
}

void SessionRunner::noteStopAsked(const Running& record) {
    // A stop asked of an execution that had already ended did not end it.
    if (record.hasEnded() || stopsAsked.get().contains(record.execution.id)) return;
    stopsAsked.modify([&](auto& all) { all.insert(record.execution.id); });
}

void SessionRunner::dropStopAsked(const ExecutionID& execution) {
    if (stopsAsked.get().contains(execution)) stopsAsked.modify([&](auto& all) { all.erase(execution); });
}

void SessionRunner::dropAttachCommand(const ExecutionID& execution) {
    if (remoteAttachCommands.get().contains(execution)) {
        remoteAttachCommands.modify([&](auto& all) { all.erase(execution); });
    }
}

// Asked alone is not enough: while the stop is still under way this gives false, and isStopping
// covers that time.
bool SessionRunner::wasStopAsked(const SessionKey& key) const {
    auto record = runningRecord(key);
    return record && record->hasEnded() && stopsAsked.get().contains(record->execution.id);
}

bool SessionRunner::canStop(const Running& record) const {
    if (record.hasEnded()) return false;
    // Tested ahead of the machine's connection on purpose: such an agent has an ssh connection of
    // its own, so it stays stoppable when the machine counts as not connected.
    if (record.execution.host.is<ExecutionHost::RemoteDirect>()) return true;
    const auto machine = record.session.machine();
    if (record.execution.host.is<ExecutionHost::RemoteForeignTmux>()) {
        if (machine && !isConnected(*machine)) return false;
        // A view on a foreign tmux can be stopped only while an entry for this very execution is
        // held in viewProofs_.
        return viewProofs_.contains(record.execution.id);
    }
    if (!machine) return true;
    return isConnected(*machine);
}

// Removes every trace of an ended session and leaves a live one alone. All the runner's own state
// is cleared before the wait, so no member is needed after it and no guard either.
QCoro::Task<> SessionRunner::forget(SessionKey key) {
    auto record = runningRecord(key);
    if (!record || !record->hasEnded()) co_return;
    const ExecutionID id = record->execution.id;
    if (services_.terminals != nullptr) services_.terminals->discard(id);
    io_.erase(id);
    forgetTurns(id);
    if (answeredAt.get().contains(id)) answeredAt.modify([&](auto& all) { all.erase(id); });
    dropStopAsked(id);
    dropAttachCommand(id);
    viewProofs_.erase(id);
    running.modify([&](auto& all) { all.erase(key); });
    if (services_.processes) {
        auto discard = [processes = services_.processes, id] { processes->discard(id); };
        co_await inBackground(discard);
    }
}

// Frees the terminal and process of an ended execution but, unlike forget, keeps its record in
// running along with its turns, answer time and view proof.
QCoro::Task<> SessionRunner::releaseEndedExecution(SessionKey key) {
    auto record = runningRecord(key);
    if (!record || !record->hasEnded()) co_return;
    const ExecutionID id = record->execution.id;
    if (services_.terminals != nullptr) services_.terminals->discard(id);
    io_.erase(id);
    // From here on wasStopAsked gives false for this key, although the record still shows as
    // ended.
    dropStopAsked(id);
    dropAttachCommand(id);
    if (services_.processes) {
        auto discard = [processes = services_.processes, id] { processes->discard(id); };
        co_await inBackground(discard);
    }
}

std::optional<SessionKey> SessionRunner::restartableKey(const SessionSummary& summary) const {
    const auto key = runningKey(summary);
    if (!key) return std::nullopt;
    const auto record = runningRecord(*key);
    if (!record || record->hasEnded()) return std::nullopt;
    const auto& host = record->execution.host;
    const bool relaunchable = host.is<ExecutionHost::Tmux>() || host.is<ExecutionHost::RemoteTmux>() ||
                              host.is<ExecutionHost::RemoteDirect>() || host.is<ExecutionHost::Direct>();
    if (!relaunchable || !canStop(*record)) return std::nullopt;
    // Not covered by canStop, which accepts a RemoteDirect session without asking for the
    // connection. A restart needs the machine for the new launch, not just for the stop.
    if (const auto machine = key->machine(); machine && (machines.expired() || !isConnected(*machine))) {
        return std::nullopt;
    }
    return key;
}

std::optional<SessionRunner::RestartTarget> SessionRunner::restartTarget(const SessionKey& key) const {
    auto record = runningRecord(key);
    if (!record) return std::nullopt;
    const ProviderInstance instance{key.machine(), record->execution.provider};
    std::set<std::string> ids;
    // Only conversations of the same provider on the same machine count, and the set folds
    // repeated IDs into one.
    for (const auto& conversation : record->writing) {
        if (conversation.instance == instance && conversation.sessionID) ids.insert(*conversation.sessionID);
    }
    const bool namesConversation = !record->isProvisional();
    if (ids.empty()) {
        // With no ID written yet the key stands for itself, unless it is provisional; then the
        // target is empty and names no conversation.
        return namesConversation ? RestartTarget{key} : RestartTarget{};
    }
    // A single written conversation wins over the key: a session keyed a that now writes only b
    // restarts as b.
    if (ids.size() == 1) {
        SessionKey made = SessionKey::session(record->execution.provider, *ids.begin());
        if (key.machine()) made = made.qualified(key.machine());
        return RestartTarget{made};
    }
    // With several, the key decides if it is one of them: writing a and b under key a gives a,
    // while under key c there is no telling which one is meant, so the answer is nullopt.
    if (namesConversation && ids.contains(key.identifier())) return RestartTarget{key};
    return std::nullopt;
}

}  // namespace kestrow
