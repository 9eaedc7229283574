/*
 * Brings back views of sessions that run elsewhere after a restart. Saved keys whose machine has
 * yet to answer wait in foreignViewsAwaitingMachine, and reopenForeignViews takes them up machine
 * by machine; the others are read from the store and reopened one after another. Keys can change
 * while a pass is running, so foreignViewMoves maps the key a pass began with to the current one.
 */
#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Base/InBackground.h"

#include <algorithm>

namespace kestrow {

void AppModel::foreignViewMoved(const SessionKey& old, const SessionKey& replacement) {
    if (old == replacement || !foreignViewsAwaitingMachine.contains(old)) {
        return;
    }
    foreignViewsAwaitingMachine.erase(old);
    foreignViewsAwaitingMachine.insert(replacement);
    // Without a running pass, replacing the waiting key is enough.
    if (!reopeningForeignViews.contains(old)) {
        return;
    }
    reopeningForeignViews.erase(old);
    reopeningForeignViews.insert(replacement);
    // The entry keeps the key its pass began with.
    for (auto& [began, now] : foreignViewMoves) {
        (void)began;
        // If a pass began with A and A moved to B, a move from B to C turns the entry into A to C,
        // so the pass still finds it under A.
        if (now == old) {
            now = replacement;
            return;
        }
    }
    foreignViewMoves.insert_or_assign(old, replacement);
}

void AppModel::reattachForeignViews(const std::vector<std::string>& saved) {
    if (!runner || saved.empty()) {
        return;
    }
    std::set<MachineID> toReopen;
    std::vector<SessionKey> remaining;
    for (const auto& text : saved) {
        auto key = SessionKey::fromRawValue(text);
        // A text that names no session cannot be reopened; the views after it still can.
        if (!key) {
            continue;
        }
        // Tabs still awaiting their server are left to the machine's own pass.
        if (auto machine = key->machine(); machine && openSessions->awaitingServer.get().contains(*key)) {
            foreignViewsAwaitingMachine.insert(*key);
            // This machine has already answered, so its pass is started here.
            if (runner->answeredMachines.get().contains(*machine)) {
                toReopen.insert(*machine);
            }
            continue;
        }
        remaining.push_back(*key);
    }
    for (const auto& machine : toReopen) {
        reopenForeignViews(machine);
    }
    if (remaining.empty()) {
        return;
    }
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto reattaching = [weak, keys = std::move(remaining), runner = runner, store = store,
                        openSessions = openSessions](std::stop_token) -> QCoro::Task<> {
        for (const auto& key : keys) {
            if (weak.expired()) co_return;
            // Asked before the read and again after reopening, because the session may be opened
            // by other means during either wait.
            if (openSessions->contains(key)) continue;
            std::optional<SessionSummary> summary;
            try {
                auto read = [store, key] { return store->session(key); };
                summary = co_await inBackground(read);
            } catch (const std::exception&) {
            }
            if (!summary || weak.expired()) continue;
            auto reopening = runner->reopenForeignView(*summary);
            auto opened = co_await std::move(reopening);
            auto model = weak.lock();
            if (!model) co_return;
            if (!opened || openSessions->contains(key)) continue;
            openSessions->append({*summary});
            model->windowSessions().useOrder.modify([&](auto& order) { order.push_back(key); });
            model->saveWindowState();
        }
    };
    detachUITask(UITask(std::move(reattaching), "reattach foreign views"));
}

// Returns every view waiting on the machine, including those an earlier call is already reopening.
std::set<SessionKey> AppModel::reopenForeignViews(const MachineID& machine) {
    std::set<SessionKey> taken;
    for (const auto& key : foreignViewsAwaitingMachine) {
        if (key.machine() == machine) taken.insert(key);
    }
    if (!runner || taken.empty()) {
        return {};
    }
    std::vector<SessionKey> batch;
    for (const auto& key : taken) {
        // Insertion succeeds just for keys no running pass has, so two calls never reopen the same
        // view twice at once.
        if (reopeningForeignViews.insert(key).second) batch.push_back(key);
    }
    std::sort(batch.begin(), batch.end(), [](const SessionKey& a, const SessionKey& b) { return a.rawValue() < b.rawValue(); });
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto reopening = [weak, batch = std::move(batch), runner = runner](std::stop_token) -> QCoro::Task<> {
        for (const auto& key : batch) {
            auto model = weak.lock();
            if (!model) co_return;
            // Looks the key up anew at each call. It refers to the model variable, so it may be
            // called only while that holds a model.
            auto current = [&] {
                auto moved = model->foreignViewMoves.find(key);
                return moved == model->foreignViewMoves.end() ? key : moved->second;
            };
            const SessionKey now = current();
            std::optional<SessionSummary> tab;
            for (const auto& each : model->openSessions->sessions.get()) {
                if (each.key == now) tab = each;
            }
            const auto held = runner->runningRecord(now);
            const bool live = held && !held->hasEnded();
            // A view that is already live, or whose tab is gone, needs no reopening but still goes
            // through the cleanup below.
            if (tab && !live) {
                model.reset();
                auto view = runner->reopenForeignView(*tab);
                co_await std::move(view);
                model = weak.lock();
                if (!model) co_return;
            }
            // The key may have moved during the wait, so it is asked again; this must come before
            // the entry is erased.
            const SessionKey latest = current();
            model->foreignViewMoves.erase(key);
            model->reopeningForeignViews.erase(latest);
            model->foreignViewsAwaitingMachine.erase(latest);
            // Waiting ends whether or not the view came back, and a session that is no longer open
            // can then be pruned.
            model->openSessions->stopAwaiting([&](const SessionKey& each) { return each == latest; });
            model->sessions_->pruneIfClosed(latest);
            model->saveWindowState();
        }
    };
    detachUITask(UITask(std::move(reopening), "reopen foreign views"));
    return taken;
}

void AppModel::windowRaised(const WindowID& window) {
    // Clears the request only if it still names this window, so a later request for another one
    // survives.
    if (windowToRaise.get() == window) {
        windowToRaise.set(std::nullopt);
    }
}

}  // namespace kestrow
