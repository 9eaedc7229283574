/*
 * Moves tabs from the key of their launch to the key of the conversation their program writes, and
 * keeps their titles up to date on the way. bindLaunchedTabs starts a detached bind per launched
 * tab; bind looks the conversations up in the store, rebinds the records and then replaces the
 * tab. Tabs that already name a conversation but still carry the launch's title are served by
 * takeStoredSummaries, which funnels its requests into a single reader. The coroutines reach this
 * object through a weak guard, and binding_ and readingStored_ keep work from being started twice.
 */
#include "KestrowUI/WindowSessions/LaunchBinding.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/WindowSessions/LaunchBindingTunables.h"
#include "KestrowUI/WindowSessions/StoredSessionRead.h"
#include "KestrowUI/WindowSessions/WindowSessions.h"

#include <algorithm>

namespace kestrow {

LaunchBinding::LaunchBinding(std::shared_ptr<WindowSessions> sessions, std::shared_ptr<OpenSessions> openSessions,
                             std::shared_ptr<SessionRunner> runner, std::shared_ptr<SessionStore> store,
                             std::shared_ptr<AwaitableClock> timers)
    : sessions_(std::move(sessions)),
      openSessions_(std::move(openSessions)),
      runner_(std::move(runner)),
      store_(std::move(store)),
      timers_(std::move(timers)) {}

LaunchBinding::~LaunchBinding() { afterAnEnd_.request_stop(); }

void LaunchBinding::bindLaunchedTabs() {
    if (!runner_) {
        return;
    }
    // Called with every list: only the keys of tabs launched under a launch key are taken.
    std::vector<SessionKey> launched;
    // The keys are copied out first because nameStarted passes renamed summaries to the window's
    // sessions, and the tab list should not be walked while that happens.
    for (const auto& tab : openSessions_->sessions.get()) {
        if (!tab.key.namesConversation()) launched.push_back(tab.key);
    }
    for (const auto& key : launched) {
        auto live = runner_->runningRecord(key);
        // Runs before the test for a binding under way, so a tab is renamed even while its
        // conversation is still being looked up.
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
        // Marked before the task is started, so that another list arriving during its waits does
        // not start a second binding for the same key.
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
    // A title from any other source than the fallback is left alone, and so is a fallback title
    // that differs from the starting one. After a renaming the second test fails, which makes
    // repeated calls harmless.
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
        // Being a local object, it also clears the mark when an exception leaves the coroutine. It
        // holds the guard and not a strong reference, so it does not prolong the owner's life.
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
    // Counts the conversations the store knows, not those the program wrote: of two written with
    // one stored, the stored one is taken; with none or two stored the tab keeps its launch key,
    // and a later list can try again.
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
        // The store refused the move, so the tab stays under its launch key; replacing it anyway
        // would put it under a key its records do not have.
        co_return;
    }
    if (guard.gone()) co_return;
    // What the launch chose is carried over before the tab is replaced, so the conversation's key
    // already has it when the tab appears under that key.
    if (auto binding = guard.lock()) binding->carryOver(launchKey, found.key);
    // Read again because the rebinding may have changed the stored summary. If this reading yields
    // nothing, the one found earlier is used.
    auto reading = readStoredSession(store, found.key);
    auto fresh = co_await std::move(reading);
    auto binding = guard.lock();
    if (!binding) co_return;
    binding->sessions_->replaceTab({launchKey}, fresh.value_or(found));
}

// The provisional title is rebuilt from provider and key and compared, so a tab stops being
// provisional as soon as its title or the source of its title changes.
bool LaunchBinding::isProvisional(const SessionSummary& tab) const {
    return tab.key.namesConversation() && tab.displayNameSource == SessionSummary::DisplayNameSource::fallback &&
           tab.displayName == WindowSessions::provisionalName(tab.provider, tab.key, false);
}

std::vector<SessionKey> LaunchBinding::provisionalTabs() const {
    std::vector<SessionKey> keys;
    for (const auto& tab : openSessions_->sessions.get()) {
        if (isProvisional(tab)) keys.push_back(tab.key);
    }
    return keys;
}

void LaunchBinding::takeStoredSummaries() {
    auto keys = provisionalTabs();
    if (keys.empty()) return;
    if (readingStored_) {
        // Replaces keys queued earlier instead of adding to them: they were just collected from
        // the current tabs, so a tab closed or named since then drops out.
        readNext_ = std::move(keys);
        return;
    }
    readingStored_ = true;
    std::weak_ptr<LaunchBinding> weak = weak_from_this();
    auto reader = [weak, keys = std::move(keys)](std::stop_token) -> QCoro::Task<> { co_await readStored(weak, keys); };
    detachUITask(UITask(std::move(reader), "take stored summaries of provisional tabs"));
}

// Reads once right away, which needs no clock; the delayed reads follow only when there is one.
void LaunchBinding::takeStoredSummariesAfterAnEnd() {
    takeStoredSummaries();
    if (!timers_) return;
    afterAnEnd_.request_stop();
    // A stop source cannot be reset once stopped, so the new series gets a fresh one, while the
    // earlier series keeps its stopped token and ends after its wait.
    afterAnEnd_ = std::stop_source();
    std::weak_ptr<LaunchBinding> weak = weak_from_this();
    auto reader = [weak, stop = afterAnEnd_.get_token()](std::stop_token) -> QCoro::Task<> { co_await readAfterAnEnd(weak, stop); };
    detachUITask(UITask(std::move(reader), "take stored summaries after an end"));
}

QCoro::Task<> LaunchBinding::readAfterAnEnd(std::weak_ptr<LaunchBinding> weak, std::stop_token stop) {
    auto guard = guardOwner(std::move(weak));
    for (const Duration wait : LaunchBindingTunables::readsAfterAnEnd) {
        std::shared_ptr<AwaitableClock> timers;
        if (auto binding = guard.lock()) {
            // Takes a reference to the clock alone, so that the sleep does not keep the binding
            // alive.
            timers = binding->timers_;
        } else {
            co_return;
        }
        co_await timers->sleep(wait, stop);
        if (stop.stop_requested()) co_return;
        auto binding = guard.lock();
        // Once no tab is provisional the remaining waits are pointless, and the series ends early.
        if (!binding || binding->provisionalTabs().empty()) co_return;
        binding->takeStoredSummaries();
    }
}

QCoro::Task<> LaunchBinding::readStored(std::weak_ptr<LaunchBinding> weak, std::vector<SessionKey> keys) {
    auto guard = guardOwner(std::move(weak));
    // However the reading ends, the next list may read again.
    struct Done {
        WeakOwnerGuard<LaunchBinding> guard;
        ~Done() {
            if (auto binding = guard.lock()) binding->readingStored_ = false;
        }
    } done{guard};
    // Each round reads one set of keys; a request that came in during the round supplies the next,
    // so the flag stays set until nothing is queued.
    for (;;) {
        std::shared_ptr<SessionStore> store;
        if (auto binding = guard.lock()) {
            store = binding->store_;
        } else {
            co_return;
        }
        std::vector<std::optional<SessionSummary>> found;
        try {
            auto read = [store, keys] { return store->sessionsByKey(keys); };
            found = co_await inBackground(read);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            // After a failure found is empty, so no tab is refreshed, but queued keys still get
            // their round.
            Log::ui.error("the stored sessions of provisional tabs could not be read: {}", Private{std::string(error.what())});
        }
        auto binding = guard.lock();
        if (!binding) co_return;
        for (const auto& summary : found) {
            if (!summary) continue;
            // Only a tab that still shows its launch's summary: the list or a rename may have
            // brought a newer one meanwhile.
            const auto& tabs = binding->openSessions_->sessions.get();
            const auto tab = std::find_if(tabs.begin(), tabs.end(), [&](const SessionSummary& each) { return each.key == summary->key; });
            if (tab != tabs.end() && binding->isProvisional(*tab)) binding->sessions_->refresh(*summary);
        }
        // No wait lies between this test and the clearing of the flag by done, so on the main
        // thread a request is either seen here or starts a reader of its own.
        if (!binding->readNext_) co_return;
        keys = std::move(*binding->readNext_);
        binding->readNext_.reset();
    }
}

}  // namespace kestrow
