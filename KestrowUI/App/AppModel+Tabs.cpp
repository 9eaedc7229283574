/*
 * Connects the window's parts to one another by filling the hooks they call. A change of the front
 * session fans out from one hook to git, files, the overview, the artifacts and the list. Hooks
 * that concern other windows go through the window registry, which finds the model that has the
 * session. The hooks capture the model by plain pointer, so they rely on the parts not calling
 * them after the model is gone.
 */
#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Windows/WindowRegistry.h"

namespace kestrow {

void AppModel::wireSessions() {
    // The sessions are the model's own: their hooks never outlive it.
    auto& window = sessions_->window;
    // The models that follow the front; the open sessions, the artifacts and the list only when
    // another session came to the front. A session left behind goes once its program has ended,
    // unless it is handed over or the overview would return to it.
    window.frontChanged = [this](const std::optional<SessionSummary>& old) {
        // The front has already changed when this runs: the new session is read here, and the old
        // one arrives as the argument.
        const auto now = sessions_->openSession();
        gitFollowing_->followGit(old);
        frontFiles_->follow();
        if (now) {
            if (auto left = overview_->sessionCameToFront(now->key)) sessions_->releaseIfEnded(*left);
        }
        const auto oldKey = old ? std::optional(old->key) : std::nullopt;
        const auto newKey = now ? std::optional(now->key) : std::nullopt;
        // The same session with a changed summary stops here. Git and the files have followed it
        // by now, but the tabs, the artifacts and the list need nothing new.
        if (oldKey == newKey) return;
        openSessions->show(newKey, oldKey, windowID);
        frontArtifacts_->readFrontArtifacts();
        sessionList_->uncoverInList(now);
        // A session brought to the front is seen: its finished turn is no longer unread.
        sessions_->markFrontRead();
        if (old && old->key != sessions_->handingOver && !overview_->returnsTo(old->key)) sessions_->releaseIfEnded(old->key);
    };
    window.save = [this] { saving_->save(); };
    window.loadPreview = [this](const SessionSummary& summary) { preview_->loadPreview(summary); };
    window.showFrontPreview = [this] { preview_->showPreviewForOpenSession(); };
    window.tabSelection = [this] { return tabs_->tabSelection.get(); };
    window.clearTabSelection = [this] { tabs_->clearTabSelection(); };
    window.hideSwitcher = [this] { switcher_->hideSwitcher(); };
    window.raiseWindow = [this](const WindowID& other) { frame_->windowToRaise.set(other); };
    // The registry is held weakly, and a session that no window has gives no model; in both cases
    // the request is dropped.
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
    window.stopOrAsk = [this](const SessionSummary& summary) { stops_->stopOrAsk(summary); };
    window.keyboardToShell = [this](const SessionSummary& summary, KeyboardOwner::Act act) {
        return shells_->keyboardBackToShell(summary, act);
    };
    wireResumes();
    wireRestarts();
    wireStarts();
    wireTerminal();
    wireStops();
    // The opening is the model's own too.
    opening_->window.lookup = [this](const SessionKey& key) { return lookup_->session(key); };
    // The written return type keeps this a reference. Without it the lambda would deduce a value
    // and copy the whole list on every call.
    opening_->window.rows = [this]() -> const SessionList& { return browser.rows(); };
    opening_->window.hasStoredConversation = [this](const SessionSummary& session) {
        return storedConversations().hasStoredConversation(session);
    };
    storedConversations_->window.rows = [this]() -> const SessionList& { return browser.rows(); };
    foreignViews_->window.save = [this] { saving_->save(); };
    edits_->window.refresh = [this](const SessionSummary& summary) { listFollowing_->refresh(summary); };
    edits_->window.shown = [this](const SessionKey& key) { return lookup_->session(key); };
    threads_->window.withPendingPin = [this](const SessionSummary& row) { return sessionList_->overlayPendingPin(row); };
    threads_->window.rows = [this]() -> const SessionList& { return browser.rows(); };
    // The theme was kept under the key of the launch, so it has to be carried over once the
    // conversation has a key of its own.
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
        // Swaps the key only where the old one was present: {A, B} with A becoming C gives {C, B},
        // and a selection without A stays as it is.
        auto replaceKey = [&](auto& keys) {
            if (keys.erase(old) > 0) keys.insert(now);
        };
        if (tabs_->tabSelection.get().contains(old)) tabs_->tabSelection.modify(replaceKey);
        // The anchor is checked apart from the selection, as it is stored separately and would
        // otherwise go on naming a key that is gone.
        if (tabs_->tabSelectionAnchor == old) tabs_->tabSelectionAnchor = now;
    };
}

}  // namespace kestrow
