/*
 * Reopens saved foreign views along two paths: keys whose tab waits for its machine are parked in
 * awaitingMachine_, and the others are read from the store and opened one after another. reattach
 * sorts the saved keys into these paths, reopen works off the parked keys of one machine, and
 * moved rewrites the shared sets when a tab's key changes in the middle of a pass. Both passes are
 * detached coroutines that check a weak pointer after their waits, because this object may be gone
 * by then.
 */
#include "KestrowUI/WindowSessions/ForeignViews.h"

#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/WindowSessions/StoredSessionRead.h"
#include "KestrowUI/WindowSessions/WindowSessions.h"

#include <algorithm>
#include <optional>

namespace kestrow {

ForeignViews::ForeignViews(std::shared_ptr<SessionStore> store, std::shared_ptr<SessionRunner> runner,
                           std::shared_ptr<OpenSessions> openSessions, std::shared_ptr<WindowSessions> sessions)
    : store_(std::move(store)),
      runner_(std::move(runner)),
      openSessions_(std::move(openSessions)),
      sessions_(std::move(sessions)) {}

bool ForeignViews::isForeignView(const SessionSummary& summary) const {
    if (runner_) {
        if (auto record = runner_->runningRecord(summary.key); record && SessionRunner::isForeignView(record->execution)) {
            return true;
        }
    }
    return awaitingMachine_.contains(summary.key);
}

// A key that is not waiting needs no bookkeeping, so other tabs' key changes end at the first
// test. A waiting key is swapped in awaitingMachine_, and if a pass already holds it, also in
// reopening_ and moves_.
void ForeignViews::moved(const SessionKey& old, const SessionKey& replacement) {
    if (old == replacement || !awaitingMachine_.contains(old)) {
        return;
    }
    awaitingMachine_.erase(old);
    awaitingMachine_.insert(replacement);
    if (!reopening_.contains(old)) {
        return;
    }
    reopening_.erase(old);
    reopening_.insert(replacement);
    // The entry keeps the key its pass began with.
    for (auto& [began, now] : moves_) {
        (void)began;
        // Keeps chains flat. If a pass began with A and the tab went from A to B, the map holds A
        // to B; a further change to C turns that entry into A to C. A separate entry B to C would
        // leave the pass, which looks up A, finishing with the outdated B.
        if (now == old) {
            now = replacement;
            return;
        }
    }
    moves_.insert_or_assign(old, replacement);
}

void ForeignViews::reattach(const std::vector<std::string>& saved) {
    if (!runner_ || saved.empty()) {
        return;
    }
    // Machines are gathered first and reopened after the loop, so one that owns several saved
    // views gets a single pass covering all of them.
    std::set<MachineID> toReopen;
    std::vector<SessionKey> remaining;
    for (const auto& text : saved) {
        auto key = SessionKey::fromRawValue(text);
        // A text that names no session cannot be reopened; the views after it still can.
        if (!key) {
            continue;
        }
        if (auto machine = key->machine(); machine && openSessions_->awaitingServer.get().contains(*key)) {
            awaitingMachine_.insert(*key);
            // A machine that has answered already may not announce itself again, so its views are
            // reopened from here instead of waiting for the next answer.
            if (runner_->answeredMachines.get().contains(*machine)) {
                toReopen.insert(*machine);
            }
            continue;
        }
        remaining.push_back(*key);
    }
    for (const auto& machine : toReopen) {
        reopen(machine);
    }
    if (remaining.empty()) {
        return;
    }
    std::weak_ptr<ForeignViews> weak = weak_from_this();
    auto reattaching = [weak, keys = std::move(remaining), runner = runner_, store = store_,
                        openSessions = openSessions_](std::stop_token) -> QCoro::Task<> {
        for (const auto& key : keys) {
            if (weak.expired()) co_return;
            // Tested before the reading and again after the waits, because the session can be
            // opened in another way while this coroutine is suspended; without the second test it
            // would be appended twice.
            if (openSessions->contains(key)) continue;
            auto reading = readStoredSession(store, key);
            const std::optional<SessionSummary> summary = co_await std::move(reading);
            if (!summary || weak.expired()) continue;
            auto reopening = runner->reopenForeignView(*summary);
            auto opened = co_await std::move(reopening);
            auto views = weak.lock();
            if (!views) co_return;
            if (!opened || openSessions->contains(key)) continue;
            openSessions->append({*summary});
            views->sessions_->useOrder.modify([&](auto& order) { order.push_back(key); });
            views->window.save();
        }
    };
    detachUITask(UITask(std::move(reattaching), "reattach foreign views"));
}

std::set<SessionKey> ForeignViews::reopen(const MachineID& machine) {
    std::set<SessionKey> taken;
    for (const auto& key : awaitingMachine_) {
        if (key.machine() == machine) taken.insert(key);
    }
    if (!runner_ || taken.empty()) {
        return {};
    }
    std::vector<SessionKey> batch;
    for (const auto& key : taken) {
        // insert reports false for a key another pass already holds, so the batch leaves it out,
        // while the returned set still names it.
        if (reopening_.insert(key).second) batch.push_back(key);
    }
    std::sort(batch.begin(), batch.end(), [](const SessionKey& a, const SessionKey& b) { return a.rawValue() < b.rawValue(); });
    std::weak_ptr<ForeignViews> weak = weak_from_this();
    auto reopening = [weak, batch = std::move(batch), runner = runner_](std::stop_token) -> QCoro::Task<> {
        for (const auto& key : batch) {
            auto views = weak.lock();
            if (!views) co_return;
            // Reads views through a reference, so it may be called only while views holds the
            // object: before the reset below, or after the lock has succeeded again.
            auto current = [&] {
                auto moved = views->moves_.find(key);
                return moved == views->moves_.end() ? key : moved->second;
            };
            const SessionKey now = current();
            std::optional<SessionSummary> tab;
            for (const auto& each : views->openSessions_->sessions.get()) {
                if (each.key == now) tab = each;
            }
            const auto held = runner->runningRecord(now);
            const bool live = held && !held->hasEnded();
            // A key whose tab was closed, or whose program is already running, skips the reopening
            // but still goes through the cleanup below, so that it does not stay awaited.
            if (tab && !live) {
                // Gives up the strong reference for the length of the wait; otherwise a slow
                // machine would keep this object alive after its window dropped it.
                views.reset();
                auto view = runner->reopenForeignView(*tab);
                co_await std::move(view);
                views = weak.lock();
                if (!views) co_return;
            }
            // Looked up again because moved may have run during the wait. moves_ is erased by the
            // key the pass began with, the two sets by the key the tab has now.
            const SessionKey latest = current();
            views->moves_.erase(key);
            views->reopening_.erase(latest);
            views->awaitingMachine_.erase(latest);
            views->openSessions_->stopAwaiting([&](const SessionKey& each) { return each == latest; });
            views->sessions_->pruneIfClosed(latest);
            views->window.save();
        }
    };
    detachUITask(UITask(std::move(reopening), "reopen foreign views"));
    return taken;
}

}  // namespace kestrow
