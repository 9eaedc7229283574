/*
 * Turns the facts of a window and its files into a menu state and publishes it. trackMenuState
 * runs makeMenuState under observation, stores the result and then places the close shortcut; a
 * change in something that was read queues the same round again on the event loop. What
 * makeMenuState reads therefore decides what causes a rebuild.
 */
#include "KestrowUI/Windows/MenuStateModel.h"

#include "KestrowUI/Common/SessionNames.h"

#include "KestrowUI/Editor/EditorBuffer.h"
#include "KestrowUI/Editor/FileServices.h"
#include "KestrowUI/Editor/KeyboardWatch.h"
#include "KestrowUI/Files/WorkspaceFiles.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "KestrowUI/Windows/MenuShortcuts.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QWidget>

namespace kestrow {

namespace {

constexpr double largestTextSize = 32.0;
constexpr double smallestTextSize = 8.0;

}  // namespace

MenuStateModel::MenuStateModel(MenuStateWindow& window, WorkspaceFiles& files) : window_(window), files_(files) {}

MenuState MenuStateModel::makeMenuState() const {
    MenuState state;
    state.hasRunner = window_.hasRunner();
    state.sidebarVisible = window_.showsSessionList();
    const double size = files_.services() ? files_.services()->textSize.get() : TerminalViewRegistry::defaultFontSize();
    state.canGrowTerminalFont = size < largestTextSize;
    state.canShrinkTerminalFont = size > smallestTextSize;
    state.isDefaultTerminalFontSize = size == TerminalViewRegistry::defaultFontSize();
    // Same-named tabs say their folders, as the list shows them.
    state.recentNames = sessionNamesToldApart(window_.openTabs(),
                                              [this](const ProjectRef& project) { return window_.folderName(project); });
    // Keys follow the order of openTabs, the same list the names above are made from.
    for (const SessionSummary& tab : window_.openTabs()) state.recentKeys.push_back(tab.key);
    state.openSession = window_.openSession();
    // Without a front session or a runner these fields keep their defaults: everything false and
    // no refusal text.
    if (state.openSession && state.hasRunner) {
        state.openSessionIsLive = window_.isRunningHere(*state.openSession);
        state.canStopOpenSession = window_.canStopSession(*state.openSession);
        state.canRestartOpenSession = window_.canRestartSession(*state.openSession);
        state.restartRefusal = window_.whyNoRestart(*state.openSession);
        state.canCopyAttachCommand = window_.hasAttachCommand(*state.openSession);
    }
    state.hasSessionWaitingForPerson = window_.hasSessionWaitingForPerson();
    state.gridTargetCount = int(window_.gridTargets().size());
    // While there is no root location the second value is not read, so it is not observed either;
    // setting the location causes the rebuild that reads it.
    state.files.hasFolder = files_.rootLocation.get().has_value() && files_.hasRootFileSystem.get();
    state.files.panelVisible = files_.isPanelVisible.get();
    state.files.showsHiddenFiles = files_.services() ? files_.services()->showsHiddenFiles.get() : true;
    state.files.placement = files_.placement.get();
    state.files.canPreview = files_.canPreview();
    state.files.showsPreview = files_.showsPreview();
    // The go-to-line field belongs to the editor: while it is open, Close closes the file.
    state.files.editorHasKeyboard = files_.editorHasKeyboard.get() || (files_.isGoToLineVisible.get() && files_.editor());
    state.files.sessionTakesMentions = files_.canMention();
    // The files are asked for only when the session takes mentions, and an empty answer leaves the
    // command off.
    state.files.canMention = state.files.sessionTakesMentions &&
                             !files_.filesToMention(files_.panelHasKeyboard.get()).empty();
    if (files_.editor()) {
        state.files.hasEditor = true;
        // An editor can be present without a buffer; then hasEditor is true while hasText, canSave
        // and isDirty stay false. A read-only buffer can still report itself dirty.
        if (auto buffer = files_.buffer()) {
            state.files.hasText = true;
            state.files.canSave = !buffer->readOnlyReason();
            state.files.isDirty = buffer->isDirty.get();
        }
    }
    state.shells.placement = window_.shellsPlacement();
    state.shells.canOpen = window_.canOpenShellNow();
    state.shells.canToggle = window_.canToggleShellsNow();
    state.shells.showing = window_.showsShellsNow();
    state.overview.canShow = !window_.openTabs().empty();
    state.overview.asked = window_.isOverviewAsked();
    state.overview.canGoBack = window_.canGoBackFromOverview();
    state.overview.showing = window_.isShowingOverview();
    state.overview.canLeave = window_.canLeaveOverviewNow();
    return state;
}

// The model must already be owned by a shared_ptr: called from the constructor, weak_from_this
// would be empty and no later change would rebuild anything.
void MenuStateModel::trackMenuState() {
    std::weak_ptr<MenuStateModel> weak = weak_from_this();
    MenuState built;
    // The build runs before this call returns, so it may write to the local by reference. The
    // change callback outlives the call and holds only a weak pointer.
    withObservationTracking([&] { built = makeMenuState(); },
                            [weak] {
                                // One rebuild on the next turn, whatever else changes meanwhile.
                                QMetaObject::invokeMethod(
                                    QCoreApplication::instance(),
                                    [weak] {
                                        // Goes through the whole tracking round again, so the new
                                        // reads are observed in turn. If the model is gone by
                                        // then, nothing happens.
                                        if (auto model = weak.lock()) model->trackMenuState();
                                    },
                                    Qt::QueuedConnection);
                            });
    // Published first, because placeCloseShortcut reads the keyboard flag from menuState and would
    // otherwise act on the previous one.
    menuState.set(std::move(built));
    placeCloseShortcut();
}

void MenuStateModel::placeCloseShortcut() {
    const QWidget* window = files_.keyboard().window();
    // The choice in MenuShortcuts is shared by all bars, so a rebuild in a background window would
    // otherwise move the key in the front window's menus too.
    if (!window || !window->isActiveWindow()) return;
    MenuShortcuts::placeClose(menuState.get().files.editorHasKeyboard);
}

}  // namespace kestrow
