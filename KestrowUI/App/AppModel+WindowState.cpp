#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Editor/FileServices.h"

#include <algorithm>

namespace kestrow {

namespace {

std::vector<std::string> sortedTexts(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    return texts;
}

}  // namespace

namespace {

// The session as its tab keeps it; none without an absolute folder, which the tab then cannot
// stand for.
std::optional<WindowState::Held> heldSession(ProviderID provider, const std::filesystem::path& folder) {
    if (!folder.is_absolute()) return std::nullopt;
    return WindowState::Held{provider, folder};
}

}  // namespace

std::optional<WindowState::Unended> AppModel::unendedEntry(const SessionSummary& summary) const {
    if (runner && runner->isStoppingAllToQuit.get()) {
        return std::nullopt;
    }
    if (runner) {
        if (auto key = runner->runningKey(summary)) {
            if (auto record = runner->runningRecord(*key)) {
                if (SessionRunner::isHostedByApplication(record->execution)) {
                    return WindowState::Unended{summary.key.rawValue(), record->execution.id,
                                                heldSession(record->execution.provider, record->execution.workingDirectory)};
                }
                return std::nullopt;
            }
        }
    }
    auto mark = openSessions->lostMark(summary.key);
    if (mark && !(runner && runner->heldKey(summary))) {
        const std::optional<std::filesystem::path> folder =
            summary.workingDirectory ? std::optional<std::filesystem::path>(*summary.workingDirectory) : std::nullopt;
        return WindowState::Unended{summary.key.rawValue(), mark->execution,
                                    folder ? heldSession(summary.provider, *folder) : std::nullopt};
    }
    return std::nullopt;
}

WindowState AppModel::currentWindowState() const {
    const bool primary = windowID.isPrimary();
    const auto& tabs = openSessions->sessions.get();
    WindowState state;
    if (openSession()) {
        state.openSession = openSession()->key.rawValue();
    }
    if (primary) {
        for (const auto& tab : tabs) {
            state.recent.push_back(tab.key.rawValue());
        }
    }
    state.sidebarVisible = sidebarVisible.get();
    state.sidebarWidth = panes_.sidebarWidth.get();
    state.overviewCardSize = static_cast<int>(overview_->overviewCardSize.get());
    if (primary) {
        state.terminalFontSize = terminalFontSize();
    }
    std::vector<std::string> collapsed;
    std::vector<std::string> expanded;
    for (const auto& [group, open] : sessionList_->groupFolds.get()) {
        (open ? expanded : collapsed).push_back(group.rawValue());
    }
    state.collapsedGroups = sortedTexts(std::move(collapsed));
    state.expandedGroups = sortedTexts(std::move(expanded));
    state.filters = WindowState::Filters::from(browser.filter());
    if (primary) {
        std::vector<std::string> foreign;
        std::vector<WindowState::Unended> unended;
        for (const auto& tab : tabs) {
            if (foreignViews_->isForeignView(tab)) {
                foreign.push_back(tab.key.rawValue());
            }
            if (auto entry = unendedEntry(tab)) {
                unended.push_back(std::move(*entry));
            }
        }
        state.foreignViews = std::move(foreign);
        state.unended = std::move(unended);
    }
    state.frame = frame_->frame.get();
    state.files = files.savedState();
    state.shells = WindowState::ShellLayout{shells_->shellPlacement.get(), shells_->shellFraction.get()};
    std::vector<std::string> earlier;
    for (const auto& group : sessionList_->openEarlier.get()) {
        earlier.push_back(group.rawValue());
    }
    state.openEarlier = sortedTexts(std::move(earlier));
    state.earlierProjectsOpen = sessionList_->earlierProjectsOpen.get();
    return state;
}

void AppModel::wireRestore() {
    restore_ = std::make_shared<WindowRecordRestore>(
        WindowRecordRestore::Parts{windowID, store, runner, machines, openSessions, clock, sessions_, saving_, frame_,
                                   overview_, sessionList_, shells_},
        browser, files);
    // The saving and the restore are the model's own; their tasks reach it only while it lives.
    std::weak_ptr<AppModel> weak = weak_from_this();
    saving_->window.record = [weak]() -> std::optional<WindowState> {
        auto model = weak.lock();
        return model ? std::optional(model->currentWindowState()) : std::nullopt;
    };
    auto& window = restore_->window;
    window.showList = [weak](bool visible) {
        if (auto model = weak.lock()) model->sidebarVisible.set(visible);
    };
    window.setListWidth = [weak](double width) {
        auto model = weak.lock();
        if (model && !model->panes_.sidebarWidthTouched.get()) model->panes_.sidebarWidth.set(width);
    };
    window.setTextSize = [weak](double size) {
        if (auto model = weak.lock()) model->setTerminalFontSize(size);
    };
    window.open = [weak](const SessionKey& key) {
        if (auto model = weak.lock()) model->open(key, true);
    };
    window.session = [weak](const SessionKey& key) -> std::optional<SessionSummary> {
        auto model = weak.lock();
        return model ? model->session(key) : std::nullopt;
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
        if (model && model->browser.hasListed()) model->reconcile(model->browser.rows());
    };
}

}  // namespace kestrow
