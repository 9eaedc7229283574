#include "KestrowUI/WindowSessions/LaunchBinding.h"

#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/WindowSessions/StoredSessionRead.h"
#include "KestrowUI/WindowSessions/WindowSessions.h"

#include <algorithm>

namespace kestrow {

LaunchBinding::LaunchBinding(std::shared_ptr<WindowSessions> sessions, std::shared_ptr<OpenSessions> openSessions,
                             std::shared_ptr<SessionRunner> runner, std::shared_ptr<SessionStore> store)
    : sessions_(std::move(sessions)),
      openSessions_(std::move(openSessions)),
      runner_(std::move(runner)),
      store_(std::move(store)) {}

void LaunchBinding::bindLaunchedTabs() {
    if (!runner_) {
        return;
    }
    // Called with every list: only the keys of tabs launched under a launch key are taken.
    std::vector<SessionKey> launched;
    for (const auto& tab : openSessions_->sessions.get()) {
        if (!tab.key.namesConversation()) launched.push_back(tab.key);
    }
    for (const auto& key : launched) {
        auto live = runner_->runningRecord(key);
        nameStarted(key, live);
        if (binding_.contains(key)) {
            continue;
        }
        // An ended execution too: one stopped right after its first turn may have ended before the
        // store listed the conversation it was seen writing, and its tab would go on saying that it
        // never reached a first turn, with nothing to resume.
        if (!live) {
            continue;
        }
        std::vector<SessionKey> threads = live->ownConversations();
        if (threads.empty()) {
            continue;
        }
        binding_.insert(key);
        std::weak_ptr<LaunchBinding> weak = weak_from_this();
        auto binder = [weak, launchKey = key, threads](std::stop_token) -> QCoro::Task<> {
            co_await bind(weak, launchKey, threads);
        };
        detachUITask(UITask(std::move(binder), "bind launched tab"));
    }
}

void LaunchBinding::nameStarted(const SessionKey& key, const std::optional<SessionRunner::Running>& record) {
    const auto& tabs = openSessions_->sessions.get();
    const auto tab = std::find_if(tabs.begin(), tabs.end(), [&](const SessionSummary& each) { return each.key == key; });
    if (tab == tabs.end() || tab->displayNameSource != SessionSummary::DisplayNameSource::fallback) return;
    if (tab->displayName != WindowSessions::provisionalName(tab->provider, key, true)) return;
    // No record: the launch ran before this start of the program, or its computer has not said
    // yet what runs there; either way it is not starting now.
    if (record && WindowSessions::isStarting(*record)) return;
    sessions_->refresh(tab->renamed(WindowSessions::provisionalName(tab->provider, key, false)));
}

void LaunchBinding::nameStartedTabs() {
    if (!runner_) return;
    std::vector<SessionKey> launched;
    for (const auto& tab : openSessions_->sessions.get()) {
        if (!tab.key.namesConversation()) launched.push_back(tab.key);
    }
    for (const auto& key : launched) nameStarted(key, runner_->runningRecord(key));
}

QCoro::Task<> LaunchBinding::bind(std::weak_ptr<LaunchBinding> weak, SessionKey launchKey,
                                  std::vector<SessionKey> threads) {
    auto guard = guardOwner(std::move(weak));
    std::shared_ptr<SessionStore> store;
    if (auto binding = guard.lock()) {
        store = binding->store_;
    } else {
        co_return;
    }
    // Whatever way the binding ends, the launch key may be bound again later.
    struct Unbind {
        WeakOwnerGuard<LaunchBinding> guard;
        SessionKey key;
        ~Unbind() {
            if (auto binding = guard.lock()) binding->binding_.erase(key);
        }
    } unbind{guard, launchKey};

    std::vector<SessionSummary> known;
    for (const auto& thread : threads) {
        auto reading = readStoredSession(store, thread);
        if (auto found = co_await std::move(reading)) {
            known.push_back(*found);
        }
        if (guard.gone()) co_return;
    }
    if (known.size() != 1) {
        co_return;
    }
    const SessionSummary found = known.front();
    try {
        auto rebind = [store, launchKey, to = found.key] { store->rebind(launchKey, to); };
        co_await inBackground(rebind);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        co_return;
    }
    if (guard.gone()) co_return;
    if (auto binding = guard.lock()) binding->carryOver(launchKey, found.key);
    auto reading = readStoredSession(store, found.key);
    auto fresh = co_await std::move(reading);
    auto binding = guard.lock();
    if (!binding) co_return;
    binding->sessions_->replaceTab({launchKey}, fresh.value_or(found));
}

}  // namespace kestrow
