#include "KestrowUI/App/AppModel.h"

namespace kestrow {

void AppModel::wireRestore() {
    restore_ = std::make_shared<WindowRecordRestore>(
        WindowRecordRestore::Parts{windowID, store, runner, machines, openSessions, clock, sessions_, saving_, frame_,
                                   overview_, sessionList_, shells_},
        browser, files);
    record_ = std::make_shared<WindowRecord>(
        WindowRecord::Parts{windowID, runner, openSessions, sessions_, foreignViews_, fileServices, overview_, sessionList_,
                            frame_, shells_},
        browser, files);
    // The record is read only through the model, which holds it alone.
    record_->window.listShown = [this] { return panes_.sidebarVisible.get(); };
    record_->window.listWidth = [this] { return panes_.sidebarWidth.get(); };
    record_->window.hasStoredConversation = [this](const SessionSummary& session) {
        return storedConversations().hasStoredConversation(session);
    };
    // The saving and the restore are the model's own; their tasks reach it only while it lives.
    std::weak_ptr<AppModel> weak = weak_from_this();
    saving_->window.record = [weak]() -> std::optional<WindowState> {
        auto model = weak.lock();
        return model ? std::optional(model->record_->current()) : std::nullopt;
    };
    auto& window = restore_->window;
    window.showList = [weak](bool visible) {
        if (auto model = weak.lock()) model->panes_.restoreSidebarVisible(visible);
    };
    window.setListWidth = [weak](double width) {
        if (auto model = weak.lock()) model->panes_.restoreSidebarWidth(width);
    };
    window.setTextSize = [weak](double size) {
        if (auto model = weak.lock()) model->terminal_->setFontSize(size);
    };
    window.open = [weak](const SessionKey& key) {
        // A window opened onto a session gives it the whole window.
        auto model = weak.lock();
        if (!model) return;
        model->panes_.sidebarVisible.set(false);
        model->opening_->openByKey(key);
    };
    window.session = [weak](const SessionKey& key) -> std::optional<SessionSummary> {
        auto model = weak.lock();
        return model ? model->sessionLookup().session(key) : std::nullopt;
    };
    window.reattachForeignViews = [weak](const std::vector<std::string>& saved) {
        if (auto model = weak.lock()) model->foreignViews_->reattach(saved);
    };
    window.preview = [weak](const SessionSummary& front) {
        auto model = weak.lock();
        if (model && model->preview_->previewedSession.get() != front.key) model->preview_->loadPreview(front);
    };
    // A list that came before the restore ended opened none of its pinned rows; the store repeats
    // a list only when it changes, so the restore does it.
    window.reconcileListedRows = [weak] {
        auto model = weak.lock();
        if (model && model->browser.hasListed()) model->listFollowing_->reconcile(model->browser.rows());
    };
}

}  // namespace kestrow
