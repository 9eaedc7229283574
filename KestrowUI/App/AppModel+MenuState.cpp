#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Editor/FileServices.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "KestrowUI/Windows/MenuShortcuts.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

namespace kestrow {

namespace {

constexpr double largestTextSize = 32.0;
constexpr double smallestTextSize = 8.0;

}  // namespace

std::vector<SessionSummary> AppModel::gridTargets() const {
    const auto& tabs = openSessions->sessions.get();
    const auto& selected = tabs_->tabSelection.get();
    std::vector<SessionSummary> targets;
    if (!selected.empty()) {
        std::copy_if(tabs.begin(), tabs.end(), std::back_inserter(targets),
                     [&](const SessionSummary& tab) { return selected.contains(tab.key); });
        return targets;
    }
    if (const auto& front = openSession()) {
        auto listed = std::find_if(tabs.begin(), tabs.end(), [&](const SessionSummary& tab) { return tab.key == front->key; });
        if (listed != tabs.end()) targets.push_back(*listed);
    }
    return targets;
}

MenuState AppModel::makeMenuState() const {
    MenuState state;
    state.hasRunner = runner != nullptr;
    state.sidebarVisible = sidebarVisible.get();
    const double size = files.services() ? files.services()->textSize.get() : TerminalViewRegistry::defaultFontSize();
    state.canGrowTerminalFont = size < largestTextSize;
    state.canShrinkTerminalFont = size > smallestTextSize;
    state.isDefaultTerminalFontSize = size == TerminalViewRegistry::defaultFontSize();
    for (const SessionSummary& tab : openSessions->sessions.get()) {
        state.recentNames.push_back(tab.displayName);
        state.recentKeys.push_back(tab.key);
    }
    state.openSession = openSession();
    if (state.openSession && runner) {
        state.openSessionIsLive = runner->runningKey(*state.openSession).has_value();
        state.canStopOpenSession = canStop(*state.openSession);
        state.canRestartOpenSession = canRestart(*state.openSession);
        state.restartRefusal = restartRefusal(*state.openSession);
        state.canCopyAttachCommand = attachCommand(*state.openSession).has_value();
    }
    // Any live session of the application, not only this window's.
    state.hasSessionWaitingForPerson = runner && runner->hasSessionWaitingForPerson();
    state.gridTargetCount = int(gridTargets().size());
    state.files.hasFolder = files.rootLocation.get().has_value();
    state.files.panelVisible = files.isPanelVisible.get();
    state.files.placement = files.placement.get();
    state.files.canPreview = files.canPreview();
    state.files.showsPreview = files.showsPreview();
    state.files.editorHasKeyboard = files.editorHasKeyboard.get();
    state.files.sessionTakesMentions = files.canMention();
    state.files.canMention = state.files.sessionTakesMentions &&
                             !files.filesToMention(files.panelHasKeyboard.get()).empty();
    if (files.editor()) {
        state.files.hasEditor = true;
        if (auto buffer = files.buffer()) {
            state.files.hasText = true;
            state.files.canSave = !buffer->readOnlyReason();
            state.files.isDirty = buffer->isDirty.get();
        }
    }
    state.shells.placement = shells_->shellPlacement.get();
    state.shells.canOpen = shells_->canOpenShell();
    state.shells.canToggle = shells_->canToggleShells();
    state.shells.showing = shells_->showsShells();
    state.overview.canShow = !openSessions->sessions.get().empty();
    state.overview.asked = overview_->isAsked.get();
    state.overview.canGoBack = overview_->overviewReturn.get().has_value();
    state.overview.showing = isShowingOverview();
    state.overview.canLeave = overview_->canLeaveOverview();
    return state;
}

void AppModel::trackMenuState() {
    std::weak_ptr<AppModel> weak = weak_from_this();
    MenuState built;
    withObservationTracking([&] { built = makeMenuState(); },
                            [weak] {
                                // One rebuild on the next turn, whatever else changes meanwhile.
                                QMetaObject::invokeMethod(
                                    QCoreApplication::instance(),
                                    [weak] {
                                        if (auto model = weak.lock()) model->trackMenuState();
                                    },
                                    Qt::QueuedConnection);
                            });
    menuState.set(std::move(built));
    MenuShortcuts::placeClose(menuState.get().files.editorHasKeyboard);
}

}  // namespace kestrow
