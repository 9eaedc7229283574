#include "KestrowUI/App/AppModel.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Windows/WindowRegistry.h"

#include <algorithm>

namespace kestrow {

namespace {

std::vector<SessionKey> without(std::vector<SessionKey> order, const SessionKey& key) {
    std::erase(order, key);
    return order;
}

}  // namespace

void AppModel::setOpenSession(std::optional<SessionSummary> session) { sessions_->setOpenSession(std::move(session)); }

void AppModel::handleFrontChange(const std::optional<SessionSummary>& old) {
    const auto now = sessions_->openSession();
    gitFollowing_->followGit(old);
    followFiles();
    if (now) {
        overview_->isAsked.set(false);
        overview_->gridToFocus.set(std::nullopt);
        if (auto back = overview_->overviewReturn.get()) {
            overview_->overviewReturn.set(std::nullopt);
            if (!overview_->overviewReturnWasListed && now->key != back->key) {
                releaseIfEnded(back->key);
            }
        }
    }
    auto oldKey = old ? std::optional<SessionKey>(old->key) : std::nullopt;
    auto newKey = now ? std::optional<SessionKey>(now->key) : std::nullopt;
    if (oldKey == newKey) {
        return;
    }
    openSessions->show(newKey, oldKey, windowID);
    frontArtifacts_->readFrontArtifacts();
    sessionList_->uncoverInList(now);
    if (now && runner) {
        // Marking the latest turn read grows with the runner's turns.
    }
    if (old && old->key != sessions_->handingOver && !(overview_->overviewReturn.get() && overview_->overviewReturn.get()->key == old->key)) {
        releaseIfEnded(old->key);
    }
}

void AppModel::open(const SessionSummary& summary, bool recordingOpen) { open(summary, recordingOpen, KeyboardOwner::act()); }

void AppModel::open(const SessionSummary& summary, bool recordingOpen, KeyboardOwner::Act act) {
    if (!tabs_->tabSelection.get().empty() && !tabs_->tabSelection.get().contains(summary.key)) {
        clearTabSelection();
    }
    if (claimedElsewhere(summary.key)) {
        return;
    }
    if (auto listed = sessions_->listedEntry(summary); listed && listed->key != summary.key) {
        if (claimedElsewhere(listed->key)) {
            return;
        }
        if (OpenSessions::isPinnedInList(*listed) != OpenSessions::isPinnedInList(summary)) {
            open(*listed, recordingOpen, act);
            return;
        }
        openSessions->replace(listed->key, summary);
        sessions_->useOrder.set(without(sessions_->useOrder.get(), listed->key));
    }
    const bool wasOpen = openSessions->contains(summary.key);
    setOpenSession(summary);
    sessions_->listSelection.set({summary.key});
    sessions_->askForTerminal(sessions_->runningKey(summary).value_or(summary.key), act);
    preview_->loadPreview(summary);
    if (runner) {
        runner->note(summary);
    }
    if (wasOpen || isListable(summary)) {
        openSessions->add(summary);
        auto order = without(sessions_->useOrder.get(), summary.key);
        order.insert(order.begin(), summary.key);
        sessions_->useOrder.set(std::move(order));
    }
    switcher_->hideSwitcher();
    saveWindowState();
    if (recordingOpen) {
        auto recording = [store = store, key = summary.key, at = clock->now()](std::stop_token) -> QCoro::Task<> {
            try {
                auto record = [store, key, at] { store->recordOpened(key, at); };
                co_await inBackground(record);
            } catch (const std::exception& error) {
                Log::ui.error("recording an open failed: {}", Private{std::string(error.what())});
            }
        };
        detachUITask(UITask(std::move(recording), "record open"));
    }
}

void AppModel::open(const SessionKey& key, bool collapsingSidebar) {
    if (collapsingSidebar) {
        sidebarVisible.set(false);
    }
    // The ask's act: a session found only in the store opens once it is read.
    const KeyboardOwner::Act act = KeyboardOwner::act();
    if (auto known = session(key)) {
        open(*known, true, act);
        return;
    }
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto opening = [weak, key, store = store, act](std::stop_token stop) -> QCoro::Task<> {
        auto read = [store, key] { return store->session(key); };
        std::optional<SessionSummary> found;
        try {
            found = co_await inBackground(stop, read);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
        }
        auto model = weak.lock();
        if (!model) {
            co_return;
        }
        if (!found && model->runner) {
            if (auto running = model->runner->runningRecord(key); running && !running->hasEnded()) {
                found = WindowSessions::summary(*running);
            }
        }
        if (found) {
            model->open(*found, true, act);
        }
    };
    detachUITask(UITask(std::move(opening), "open by key"));
}

void AppModel::relinquish(const SessionKey& key, const std::set<SessionKey>& avoiding) {
    if (!holds(key)) {
        return;
    }
    sessions_->useOrder.set(without(sessions_->useOrder.get(), key));
    sessions_->handingOver = key;
    setOpenSession(sessions_->mostRecentlyUsed(avoiding));
    preview_->showPreviewForOpenSession();
    saveWindowState();
    sessions_->handingOver.reset();
}

void AppModel::close(const SessionSummary& summary) {
    const auto& tabs = openSessions->sessions.get();
    auto tab = std::find_if(tabs.begin(), tabs.end(), [&](const SessionSummary& each) { return each.key == summary.key; });
    const bool listed = tab != tabs.end();
    if (!listed && !holds(summary.key)) {
        return;
    }
    const SessionKey releasing = runner ? runner->heldKey(summary).value_or(summary.key) : summary.key;
    if (listed) {
        const SessionSummary entry = *tab;
        const bool kept = OpenSessions::isPinnedInList(entry) || sessions_->runningKey(entry).has_value() ||
                          (runner && runner->shells.hasShells(entry.key)) ||
                          openSessions->awaitingServer.get().contains(entry.key);
        if (kept) {
            putAway(summary.key, releasing);
            return;
        }
        drop(summary.key, releasing);
    }
    if (sessions_->isHeldElsewhere(summary.key)) {
        if (auto registry = windows.lock()) {
            if (auto other = registry->model(summary.key)) {
                other->relinquish(summary.key, {});
            }
        }
    }
    if (holds(summary.key)) {
        setOpenSession(sessions_->mostRecentlyUsed({}));
        preview_->showPreviewForOpenSession();
    }
    saveWindowState();
}

void AppModel::pruneIfClosed(const SessionKey& key) {
    const auto& tabs = openSessions->sessions.get();
    auto tab = std::find_if(tabs.begin(), tabs.end(), [&](const SessionSummary& each) { return each.key == key; });
    if (tab == tabs.end() || isListable(*tab)) {
        return;
    }
    openSessions->remove({key});
    sessions_->useOrder.set(without(sessions_->useOrder.get(), key));
    saveWindowState();
}

void AppModel::listForShell(const SessionSummary& summary) {
    if (openSessions->contains(summary.key)) {
        return;
    }
    openSessions->add(summary);
    auto order = without(sessions_->useOrder.get(), summary.key);
    order.insert(order.begin(), summary.key);
    sessions_->useOrder.set(std::move(order));
    saveWindowState();
}

void AppModel::reveal(const SessionSummary& summary) {
    if (sessions_->isHeldElsewhere(summary.key)) {
        sessions_->listSelection.set({summary.key});
        return;
    }
    setOpenSession(summary);
    sessions_->listSelection.set({summary.key});
    revealTarget.set(std::nullopt);
    sessions_->terminalToFocus.set(std::nullopt);
    preview_->loadPreview(summary);
    if (runner) {
        runner->note(summary);
    }
    saveWindowState();
}

bool AppModel::isListable(const SessionSummary& summary) const {
    if (!runner) {
        return true;
    }
    return OpenSessions::isPinnedInList(summary) || openSessions->awaitingServer.get().contains(summary.key) ||
           openSessions->lostMark(summary.key).has_value() || runner->shells.hasShells(summary.key) ||
           runner->heldKey(summary).has_value();
}

void AppModel::putAway(const SessionKey& key, const SessionKey& releasing) {
    sessions_->useOrder.set(without(sessions_->useOrder.get(), key));
    if (holds(key)) {
        setOpenSession(sessions_->mostRecentlyUsed({}));
        preview_->showPreviewForOpenSession();
        saveWindowState();
    }
    releaseIfEnded(releasing);
}

void AppModel::drop(const SessionKey& key, const SessionKey& releasing) {
    openSessions->remove({key});
    sessions_->useOrder.set(without(sessions_->useOrder.get(), key));
    releaseIfEnded(releasing);
}

void AppModel::releaseIfEnded(const SessionKey& key) {
    if (!runner || openSessions->contains(key) || openSessions->window(key)) {
        return;
    }
    auto record = runner->runningRecord(key);
    if (record && record->hasEnded()) {
        runner->release(key);
    }
}

void AppModel::setSidebarVisible(bool visible) {
    sidebarVisibleTouched.set(true);
    if (visible == sidebarVisible.get()) {
        return;
    }
    sidebarVisible.set(visible);
    saveWindowState();
}

void AppModel::showSessionListWithKeyboard() {
    setSidebarVisible(true);
    listToFocus.set(KeyboardAsk<>::now());
}

}  // namespace kestrow
