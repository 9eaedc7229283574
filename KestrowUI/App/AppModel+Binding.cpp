#include "KestrowUI/App/AppModel.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"

#include <algorithm>

namespace kestrow {

namespace {

bool namesConversation(const SessionKey& key) { return key.prefix() == "claude" || key.prefix() == "codex"; }

// A store read whose failure counts as no answer; a cancellation still ends the caller.
QCoro::Task<std::optional<SessionSummary>> readQuietly(std::shared_ptr<SessionStore> store, SessionKey key,
                                                       std::stop_token stop = {}) {
    auto read = [store, key] { return store->session(key); };
    try {
        co_return co_await inBackground(stop, read);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

}  // namespace

void AppModel::bindLaunchedTabs() {
    if (!runner || !windowID.isPrimary() || !hasRestored.get()) {
        return;
    }
    for (const auto tabs = openSessions->sessions.get(); const auto& tab : tabs) {
        if (namesConversation(tab.key) || binding.contains(tab.key)) {
            continue;
        }
        auto live = runner->runningRecord(tab.key);
        if (!live || live->hasEnded()) {
            continue;
        }
        const ProviderInstance own{tab.key.machine(), live->execution.provider};
        std::vector<SessionKey> threads;
        for (const auto& conversation : live->writing) {
            if (conversation.instance != own || !conversation.sessionID) {
                continue;
            }
            auto key = SessionKey::session(conversation.instance.provider, *conversation.sessionID)
                           .qualified(conversation.instance.machine);
            if (std::find(threads.begin(), threads.end(), key) == threads.end()) {
                threads.push_back(std::move(key));
            }
        }
        if (threads.empty()) {
            continue;
        }
        binding.insert(tab.key);
        std::weak_ptr<AppModel> weak = weak_from_this();
        auto binder = [weak, launchKey = tab.key, threads](std::stop_token) -> QCoro::Task<> {
            if (auto model = weak.lock()) {
                co_await model->bind(launchKey, threads);
            }
        };
        detachUITask(UITask(std::move(binder), "bind launched tab"));
    }
}

QCoro::Task<> AppModel::bind(SessionKey launchKey, std::vector<SessionKey> threads) {
    auto guard = guardOwner(this);
    // Whatever way the binding ends, the launch key may be bound again later.
    struct Unbind {
        WeakOwnerGuard<AppModel> guard;
        SessionKey key;
        ~Unbind() {
            if (auto model = guard.lock()) model->binding.erase(key);
        }
    } unbind{guard, launchKey};

    std::vector<SessionSummary> known;
    for (const auto& thread : threads) {
        if (auto found = co_await readQuietly(store, thread)) {
            known.push_back(*found);
        }
        if (guard.gone()) co_return;
    }
    if (known.size() != 1) {
        co_return;
    }
    const SessionSummary found = known.front();
    try {
        auto rebind = [store = store, launchKey, to = found.key] { store->rebind(launchKey, to); };
        co_await inBackground(rebind);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        co_return;
    }
    if (guard.gone()) co_return;
    // Carrying the launch key's own theme over waits for the runner's theme model.
    auto fresh = co_await readQuietly(store, found.key);
    auto model = guard.lock();
    if (!model) co_return;
    model->replaceTab({launchKey}, fresh.value_or(found));
}

void AppModel::hostedSurveyed() {
    auto released = openSessions->stopAwaiting([](const SessionKey& key) { return !key.machine(); });
    for (const auto& key : released) {
        pruneIfClosed(key);
    }
    settleLostMarks();
    if (hasRestored.get()) {
        auto self = shared_from_this();
        detachUITask(UITask([self](std::stop_token) -> QCoro::Task<> { co_await self->listShellTabs(); }, "list shell tabs"));
    }
}

SessionSummary AppModel::overlayPendingPin(const SessionSummary& summary) {
    auto entry = pendingPins.find(summary.key);
    if (entry == pendingPins.end()) {
        return summary;
    }
    if (summary.isPinned == entry->second.pinned) {
        pendingPins.erase(entry);
        return summary;
    }
    if (entry->second.settlesAt && clock->now() >= *entry->second.settlesAt) {
        pendingPins.erase(entry);
        return summary;
    }
    auto shown = summary;
    shown.isPinned = entry->second.pinned;
    return shown;
}

void AppModel::writePins(bool pinned, const std::vector<SessionKey>& keys) {
    const std::uint64_t writer = ++pinWrites_;
    for (const auto& key : keys) {
        pendingPins.insert_or_assign(key, PendingPin{pinned, std::nullopt, writer});
    }
    auto self = shared_from_this();
    auto writing = [self, pinned, keys, writer](std::stop_token stop) -> QCoro::Task<> {
        auto store = self->store;
        // Entries of this write that nothing settled are removed on every way out, so no pin is
        // shown for ever when the write fails, a read fails or the task is cancelled.
        struct Unsettled {
            AppModel& model;
            const std::vector<SessionKey>& keys;
            std::uint64_t writer;
            ~Unsettled() {
                for (const auto& key : keys) {
                    auto entry = model.pendingPins.find(key);
                    if (entry != model.pendingPins.end() && entry->second.writer == writer && !entry->second.settlesAt) {
                        model.pendingPins.erase(entry);
                    }
                }
            }
        } unsettled{*self, keys, writer};
        auto fail = [&](const std::string& description) {
            for (const auto& key : keys) {
                auto entry = self->pendingPins.find(key);
                if (entry != self->pendingPins.end() && entry->second.writer == writer) {
                    self->pendingPins.erase(entry);
                }
            }
            Log::ui.error("a pin failed: {}", Private{description});
            self->launchFailure.set(KestrowError::wrapped(description));
        };
        try {
            auto write = [store, pinned, keys] { store->setPinned(pinned, keys); };
            co_await inBackground(stop, write);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            fail(error.what());
            co_return;
        }
        const auto settlesAt = self->clock->now() + pinSettleDelay;
        for (const auto& key : keys) {
            auto entry = self->pendingPins.find(key);
            if (entry != self->pendingPins.end() && entry->second.writer == writer) {
                entry->second.settlesAt = settlesAt;
            }
        }
        for (const auto& key : keys) {
            if (!self->holds(key) && !self->openSessions->contains(key)) {
                continue;
            }
            std::optional<SessionSummary> found;
            try {
                auto read = [store, key] { return store->session(key); };
                found = co_await inBackground(stop, read);
            } catch (const CancellationError&) {
                throw;
            } catch (const std::exception& error) {
                fail(error.what());
                co_return;
            }
            if (found) {
                self->refresh(*found);
            }
        }
    };
    detachUITask(UITask(std::move(writing), "pin write"));
}

}  // namespace kestrow
