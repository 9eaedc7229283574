/*
 * Writes a window's record to the session store under a key of its own, after a delay that each
 * further change restarts. The state passes from the window's record through pendingState to a
 * background write, and flush can send it on without the delay while it is still pending. Until
 * restoreEnded is called, neither save nor saveForQuit writes, so a half-restored window does not
 * replace its own record. After a failed restore, writes first merge in the tabs already stored.
 */
#include "KestrowUI/WindowSessions/WindowRecordSaving.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"

#include <algorithm>

namespace kestrow {

WindowRecordSaving::WindowRecordSaving(WindowID windowID, std::shared_ptr<SessionStore> store,
                                       std::shared_ptr<AwaitableClock> timers)
    : windowID_(std::move(windowID)), store_(std::move(store)), timers_(std::move(timers)) {}

// Stored records are found again only by this form: the bare key for the primary window, the key,
// a dot and the window's id for the others.
std::string WindowRecordSaving::stateKey(const WindowID& window) {
    if (window.isPrimary()) {
        return windowStateKey;
    }
    return windowStateKey + "." + window.id.text();
}

void WindowRecordSaving::save() {
    // Requests made during the restore collapse into one flag, which restoreEnded turns into a
    // single save of the record as it is then.
    if (!restoreEnded_) {
        saveHeldOff.set(true);
        return;
    }
    auto current = window.record();
    if (!current) {
        return;
    }
    const WindowState state = std::move(*current);
    pendingState.set(state);
    // Of three calls that each come within saveDelay of the last, only the third state is written.
    saver_.cancel();
    std::weak_ptr<WindowRecordSaving> weak = weak_from_this();
    // The task holds this object weakly and writes from its own copies, so it does not keep the
    // object alive.
    auto saving = [weak, state, key = stateKey(windowID_), keepTabs = keepsStoredTabs_, store = store_,
                   timers = timers_](std::stop_token stop) -> QCoro::Task<> {
        co_await timers->sleep(saveDelay, stop);
        if (stop.stop_requested()) {
            co_return;
        }
        auto writing = writeRecord(state, key, store, keepTabs);
        co_await std::move(writing);
        // A newer save may have replaced the pending state during the write; clearing it then
        // would leave flush nothing to write.
        if (auto saving = weak.lock(); saving && saving->pendingState.get() == state) {
            saving->pendingState.set(std::nullopt);
        }
    };
    saver_ = UITask(std::move(saving), "window state save");
}

void WindowRecordSaving::restoreEnded(bool failed) {
    // Both fields are set before save() runs, since it holds off on the first and copies the
    // second into its task.
    restoreEnded_ = true;
    keepsStoredTabs_ = failed;
    if (saveHeldOff.get()) {
        saveHeldOff.set(false);
        save();
    }
}

QCoro::Task<> WindowRecordSaving::write(WindowState state, std::string key, std::shared_ptr<SessionStore> store) {
    try {
        // Encoding happens before the work goes to the background and inside the try, so its
        // failure is logged too.
        auto save = [bytes = state.encoded(), key, store] { store->setUIState(bytes, key); };
        co_await inBackground(save);
    } catch (const std::exception& error) {
        Log::ui.error("the window state could not be saved: {}", Private{std::string(error.what())});
    }
}

QCoro::Task<> WindowRecordSaving::writeRecord(WindowState state, std::string key, std::shared_ptr<SessionStore> store,
                                              bool keepingStoredTabs) {
    if (keepingStoredTabs) {
        auto keeping = writeKeepingStoredTabs(std::move(state), std::move(key), std::move(store));
        co_await std::move(keeping);
    } else {
        auto writing = write(std::move(state), std::move(key), std::move(store));
        co_await std::move(writing);
    }
}

// Detached from saver_, this write is not stopped by a later save's cancel.
void WindowRecordSaving::flush() {
    saver_.cancel();
    auto pending = pendingState.get();
    if (!pending) {
        return;
    }
    pendingState.set(std::nullopt);
    auto writing = [state = *pending, key = stateKey(windowID_), keepTabs = keepsStoredTabs_,
                    store = store_](std::stop_token) -> QCoro::Task<> {
        auto written = writeRecord(state, key, store, keepTabs);
        co_await std::move(written);
    };
    detachUITask(UITask(std::move(writing), "window state flush"));
}

void WindowRecordSaving::discard() {
    // Without these two steps, a save still in its delay or a later flush could bring the removed
    // record back.
    saver_.cancel();
    pendingState.set(std::nullopt);
    auto removing = [key = stateKey(windowID_), store = store_](std::stop_token) -> QCoro::Task<> {
        try {
            auto remove = [key, store] { store->setUIState(std::nullopt, key); };
            co_await inBackground(remove);
        } catch (const std::exception& error) {
            Log::ui.error("a closed window's state could not be removed: {}", Private{std::string(error.what())});
        }
    };
    detachUITask(UITask(std::move(removing), "window state removal"));
}

QCoro::Task<> WindowRecordSaving::saveForQuit() {
    if (!restoreEnded_) {
        co_return;
    }
    saver_.cancel();
    pendingState.set(std::nullopt);
    // Asked for afresh rather than taken from pendingState, so changes that no save has seen are
    // included.
    auto record = window.record();
    if (!record) {
        co_return;
    }
    // Everything the write needs is taken now: the window may go while it runs.
    auto writing = writeRecord(std::move(*record), stateKey(windowID_), store_, keepsStoredTabs_);
    co_await std::move(writing);
}

QCoro::Task<> WindowRecordSaving::writeKeepingStoredTabs(WindowState state, std::string key,
                                                         std::shared_ptr<SessionStore> store) {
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
        // Stored tabs come first and new ones follow: stored A, B and current B, C give A, B, C. A
        // tab closed since therefore stays in the record.
        auto recent = stored->recent;
        for (const auto& tab : state.recent) {
            if (std::find(recent.begin(), recent.end(), tab) == recent.end()) recent.push_back(tab);
        }
        state.recent = std::move(recent);
        // For a tab in both lists the stored entry wins; with no stored list, the current one
        // stands.
        if (stored->unended) {
            auto unended = *stored->unended;
            for (const auto& entry : state.unended.value_or(std::vector<WindowState::Unended>{})) {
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
    auto writing = write(std::move(state), std::move(key), std::move(store));
    co_await std::move(writing);
}

}  // namespace kestrow
