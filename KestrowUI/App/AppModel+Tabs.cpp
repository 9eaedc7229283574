#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Windows/WindowRegistry.h"

namespace kestrow {

void AppModel::setOpenSession(std::optional<SessionSummary> session) { sessions_->setOpenSession(std::move(session)); }

void AppModel::wireSessions() {
    // The sessions are the model's own: their hooks never outlive it.
    auto& window = sessions_->window;
    window.frontChanged = [this](const std::optional<SessionSummary>& old) { handleFrontChange(old); };
    window.save = [this] { saveWindowState(); };
    window.loadPreview = [this](const SessionSummary& summary) { preview_->loadPreview(summary); };
    window.showFrontPreview = [this] { preview_->showPreviewForOpenSession(); };
    window.tabSelection = [this] { return tabs_->tabSelection.get(); };
    window.clearTabSelection = [this] { tabs_->clearTabSelection(); };
    window.hideSwitcher = [this] { switcher_->hideSwitcher(); };
    window.raiseWindow = [this](const WindowID& other) { frame_->windowToRaise.set(other); };
    window.relinquishElsewhere = [this](const SessionKey& key) {
        if (auto registry = windows.lock()) {
            if (auto other = registry->model(key)) {
                other->relinquish(key, {});
            }
        }
    };
    window.takeKeyboardElsewhere = [this](const SessionKey& key) {
        if (auto registry = windows.lock()) {
            if (auto other = registry->model(key)) {
                other->takeKeyboard(key);
            }
        }
    };
    window.beep = [this] { files.beep(); };
    window.stopOrAsk = [this](const SessionSummary& summary) { stopOrAsk(summary); };
    wireResumes();
    wireRestarts();
    wireStarts();
    wireTerminal();
    wireStops();
    // The opening is the model's own too.
    opening_->window.lookup = [this](const SessionKey& key) { return lookup_->session(key); };
    opening_->window.rows = [this]() -> const SessionList& { return browser.rows(); };
    storedConversations_->window.rows = [this]() -> const SessionList& { return browser.rows(); };
    foreignViews_->window.save = [this] { saveWindowState(); };
    edits_->window.refresh = [this](const SessionSummary& summary) { listFollowing_->refresh(summary); };
    threads_->window.withPendingPin = [this](const SessionSummary& row) { return sessionList_->overlayPendingPin(row); };
    threads_->window.rows = [this]() -> const SessionList& { return browser.rows(); };
    launchBinding_->carryOver = [this](const SessionKey& launch, const SessionKey& conversation) {
        sessionThemes_->carryTheme(launch, conversation);
    };
    idleFading_->window.lookup = [this](const SessionKey& key) { return lookup_->session(key); };
    frontFiles_->window.hideSwitcher = [this] {
        if (switcher_->switcherVisible.get()) switcher_->hideSwitcher();
    };
    window.followElsewhere = [this](const SessionKey& old, const SessionSummary& summary) {
        if (auto registry = windows.lock()) {
            if (auto showing = registry->model(old)) {
                showing->follow(old, summary);
            }
        }
    };
    window.followTabSelection = [this](const SessionKey& old, const SessionKey& now) {
        auto replaceKey = [&](auto& keys) {
            if (keys.erase(old) > 0) keys.insert(now);
        };
        if (tabs_->tabSelection.get().contains(old)) tabs_->tabSelection.modify(replaceKey);
        if (tabs_->tabSelectionAnchor == old) tabs_->tabSelectionAnchor = now;
    };
}

void AppModel::handleFrontChange(const std::optional<SessionSummary>& old) {
    const auto now = sessions_->openSession();
    gitFollowing_->followGit(old);
    frontFiles_->follow();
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
    if (old && old->key != sessions_->handingOver && !(overview_->overviewReturn.get() && overview_->overviewReturn.get()->key == old->key)) {
        sessions_->releaseIfEnded(old->key);
    }
}

void AppModel::open(const SessionKey& key, bool collapsingSidebar) {
    if (collapsingSidebar) {
        panes_.sidebarVisible.set(false);
    }
    // The ask's act: a session found only in the store opens once it is read.
    const KeyboardOwner::Act act = KeyboardOwner::act();
    if (auto known = lookup_->session(key)) {
        sessions_->open(*known, true, act);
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
            model->sessions_->open(*found, true, act);
        }
    };
    detachUITask(UITask(std::move(opening), "open by key"));
}

}  // namespace kestrow
