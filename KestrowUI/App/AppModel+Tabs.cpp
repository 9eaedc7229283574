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

void AppModel::wireSessions() {
    // The sessions are the model's own: their hooks never outlive it.
    auto& window = sessions_->window;
    window.frontChanged = [this](const std::optional<SessionSummary>& old) { handleFrontChange(old); };
    window.save = [this] { saveWindowState(); };
    window.showFrontPreview = [this] { preview_->showPreviewForOpenSession(); };
    window.relinquishElsewhere = [this](const SessionKey& key) {
        if (auto registry = windows.lock()) {
            if (auto other = registry->model(key)) {
                other->relinquish(key, {});
            }
        }
    };
}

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
                sessions_->releaseIfEnded(back->key);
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
        sessions_->releaseIfEnded(old->key);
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
    if (wasOpen || sessions_->isListable(summary)) {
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
