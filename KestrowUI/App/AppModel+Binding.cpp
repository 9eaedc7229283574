#include "KestrowUI/App/AppModel.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"

#include <algorithm>

namespace kestrow {

namespace {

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
    // Called with every list: only the keys of tabs launched under a launch key are taken.
    std::vector<SessionKey> launched;
    for (const auto& tab : openSessions->sessions.get()) {
        if (!tab.key.namesConversation()) launched.push_back(tab.key);
    }
    for (const auto& key : launched) {
        if (binding.contains(key)) {
            continue;
        }
        auto live = runner->runningRecord(key);
        if (!live || live->hasEnded()) {
            continue;
        }
        const ProviderInstance own{key.machine(), live->execution.provider};
        std::vector<SessionKey> threads;
        for (const auto& conversation : live->writing) {
            if (conversation.instance != own || !conversation.sessionID) {
                continue;
            }
            auto thread = SessionKey::session(conversation.instance.provider, *conversation.sessionID)
                              .qualified(conversation.instance.machine);
            if (std::find(threads.begin(), threads.end(), thread) == threads.end()) {
                threads.push_back(std::move(thread));
            }
        }
        if (threads.empty()) {
            continue;
        }
        binding.insert(key);
        std::weak_ptr<AppModel> weak = weak_from_this();
        auto binder = [weak, launchKey = key, threads](std::stop_token) -> QCoro::Task<> {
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
    if (auto model = guard.lock()) model->carryTheme(launchKey, found.key);
    auto fresh = co_await readQuietly(store, found.key);
    auto model = guard.lock();
    if (!model) co_return;
    model->sessions_->replaceTab({launchKey}, fresh.value_or(found));
}

void AppModel::hostedSurveyed() {
    auto released = openSessions->stopAwaiting([](const SessionKey& key) { return !key.machine(); });
    for (const auto& key : released) {
        sessions_->pruneIfClosed(key);
    }
    sessions_->settleLostMarks();
    if (hasRestored.get()) {
        auto self = shared_from_this();
        detachUITask(UITask([self](std::stop_token) -> QCoro::Task<> { co_await self->listShellTabs(); }, "list shell tabs"));
    }
}

}  // namespace kestrow
