/*
 * Keeps the window's stored state in step with the window by delayed saves, a flush or removal at
 * close, and a save at quit. A change goes into pendingState and a delayed task; the flush takes
 * over whatever is still pending there. The removal and the quit save drop it instead, since they
 * settle the record themselves. When restoreFailed_ is set, saves go through a merge with the
 * stored record, so tabs that could not be restored are not overwritten. Store calls run in the
 * background with copied values, so they need no live model.
 */
#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/App/AppModelMachineRemovals.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Windows/WindowRegistry.h"

#include <algorithm>

namespace kestrow {

// Each call replaces the waiting save, so a burst of changes ends in one write of the latest
// state, saveDelay after the last call. Until restoring has finished, the call is only noted in
// saveHeldOff, because the state at that point would overwrite the stored one with an incomplete
// window.
void AppModel::saveWindowState() {
    if (!hasRestored.get() || isRestoring.get()) {
        saveHeldOff.set(true);
        return;
    }
    auto key = stateKey(windowID);
    auto state = currentWindowState();
    pendingState.set(state);
    stateSaver_.cancel();
    std::weak_ptr<AppModel> weak = weak_from_this();
    const bool keepTabs = restoreFailed_;
    auto saving = [weak, state, key, keepTabs, store = store, timers = timers](std::stop_token stop) -> QCoro::Task<> {
        co_await timers->sleep(saveDelay, stop);
        // A cancelled sleep may end early, so a replaced save must leave here before it writes its
        // older state. The token is not looked at again, so a write already begun is not called
        // off by it.
        if (stop.stop_requested()) {
            co_return;
        }
        if (keepTabs) {
            co_await writeKeepingStoredTabs(state, key, store);
        } else {
            co_await write(state, key, store);
        }
        // A newer change may have replaced pendingState during the write. With A written and B
        // pending, the two differ and B stays for its own save or a flush.
        if (auto model = weak.lock(); model && model->pendingState.get() == state) {
            model->pendingState.set(std::nullopt);
        }
    };
    stateSaver_ = UITask(std::move(saving), "window state save");
}

// The arguments are taken by value because the coroutine can outlive its caller's variables.
// Encoding happens before the background hop, and a failure ends in the log, so callers continue
// as after a success.
QCoro::Task<> AppModel::write(WindowState state, std::string key, std::shared_ptr<SessionStore> store) {
    try {
        auto save = [bytes = state.encoded(), key, store] { store->setUIState(bytes, key); };
        co_await inBackground(save);
    } catch (const std::exception& error) {
        Log::ui.error("the window state could not be saved: {}", Private{std::string(error.what())});
    }
}

// Writes the pending state without the delay. The task is detached and holds its own copies, so it
// can finish after the model is gone; with nothing pending, the store is left alone.
void AppModel::flushWindowState() {
    stateSaver_.cancel();
    auto pending = pendingState.get();
    if (!pending) {
        return;
    }
    pendingState.set(std::nullopt);
    auto writing = [state = *pending, key = stateKey(windowID), keepTabs = restoreFailed_,
                    store = store](std::stop_token) -> QCoro::Task<> {
        if (keepTabs) {
            co_await writeKeepingStoredTabs(state, key, store);
        } else {
            co_await write(state, key, store);
        }
    };
    detachUITask(UITask(std::move(writing), "window state flush"));
}

// Storing nullopt under the key removes the record. The delayed save is cancelled first, as it
// could otherwise put the record back.
void AppModel::discardWindowState() {
    stateSaver_.cancel();
    pendingState.set(std::nullopt);
    auto removing = [key = stateKey(windowID), store = store](std::stop_token) -> QCoro::Task<> {
        try {
            auto remove = [key, store] { store->setUIState(std::nullopt, key); };
            co_await inBackground(remove);
        } catch (const std::exception& error) {
            Log::ui.error("a closed window's state could not be removed: {}", Private{std::string(error.what())});
        }
    };
    detachUITask(UITask(std::move(removing), "window state removal"));
}

// Takes the state as it is now rather than the pending one, and can be awaited until the write
// ends. A window still restoring keeps its stored record untouched.
QCoro::Task<> AppModel::saveForQuit() {
    if (!hasRestored.get() || isRestoring.get()) {
        co_return;
    }
    stateSaver_.cancel();
    pendingState.set(std::nullopt);
    // Keeps the model alive across the await, even if its other owners let go.
    auto self = shared_from_this();
    co_await writeOwnRecord(currentWindowState());
}

QCoro::Task<> AppModel::writeOwnRecord(WindowState state) {
    if (restoreFailed_) {
        co_await writeKeepingStoredTabs(std::move(state), stateKey(windowID), store);
    } else {
        co_await write(std::move(state), stateKey(windowID), store);
    }
}

QCoro::Task<> AppModel::writeKeepingStoredTabs(WindowState state, std::string key, std::shared_ptr<SessionStore> store) {
    std::optional<WindowState> stored;
    try {
        auto read = [store, key] { return store->uiState(key); };
        auto bytes = co_await inBackground(read);
        if (bytes) {
            stored = WindowState::decoded(*bytes);
        }
    } catch (const std::exception& error) {
        // Writing now could replace tabs that were never read; the next save tries again.
        Log::ui.error("the window state could not be saved: {}", Private{std::string(error.what())});
        co_return;
    }
    if (stored) {
        auto recent = stored->recent;
        // Stored tabs keep their order and new ones follow: stored A, B with current B, C gives A,
        // B, C.
        for (const auto& tab : state.recent) {
            if (std::find(recent.begin(), recent.end(), tab) == recent.end()) recent.push_back(tab);
        }
        state.recent = std::move(recent);
        if (stored->unended) {
            auto unended = *stored->unended;
            for (const auto& entry : state.unended.value_or(std::vector<WindowState::Unended>{})) {
                // Entries match by tab alone, so for a tab in both lists the stored entry wins.
                auto same = [&](const WindowState::Unended& other) { return other.tab == entry.tab; };
                if (std::none_of(unended.begin(), unended.end(), same)) unended.push_back(entry);
            }
            state.unended = std::move(unended);
        }
        if (stored->foreignViews) {
            auto views = *stored->foreignViews;
            for (const auto& view : state.foreignViews.value_or(std::vector<std::string>{})) {
                if (std::find(views.begin(), views.end(), view) == views.end()) views.push_back(view);
            }
            state.foreignViews = std::move(views);
        }
    }
    co_await write(std::move(state), std::move(key), std::move(store));
}

// The primary window's state is always kept. Another window's state is dropped unless the app is
// terminating; a registry that is already gone counts as not terminating.
bool AppModel::closingForGood() const {
    if (windowID.isPrimary()) {
        return false;
    }
    auto registry = windows.lock();
    return !registry || !registry->isTerminating();
}

void AppModel::stop() {
    gitFollowing_->stopFollowingGit();
    browser.stop();
    projectMembers.stop();
    archivedProbe.stop();
}

void AppModel::stopWindow() {
    preview_->stop();
    frontArtifacts_->stop();
    if (closingForGood()) {
        discardWindowState();
    } else {
        flushWindowState();
    }
    // After the state is taken: the workspace lets its tabs go without saving a state without them.
    files.stop();
    AppModelMachineRemovals::stopFollowing(*this);
    releaseEndedSessions();
    openSessions->windowClosed(windowID);
}

}  // namespace kestrow
