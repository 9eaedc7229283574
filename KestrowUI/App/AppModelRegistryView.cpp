/*
 * Turns the window registry's questions and orders about one window into calls on that window's
 * model. Most pass straight through; the logic kept here is fitting the panes to a frame, deciding
 * whether a closing window's record is dropped, and the order in which a window is shut down. The
 * view owns neither side: the model is a plain reference, and the registry is held weakly in the
 * model, where joinRegistry() puts it and closingForGood() looks it up.
 */
#include "KestrowUI/App/AppModelRegistryView.h"

#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/App/AppModelMachineRemovals.h"
#include "KestrowUI/Windows/WindowRegistry.h"

namespace kestrow {

std::shared_ptr<AppModel> AppModelRegistryView::modelOf(const std::shared_ptr<WindowRegistryHost>& window) {
    // A null window and a host of another kind both fail the cast and give null.
    // shared_from_this() joins the model's existing owners, so the model must already be held by a
    // shared_ptr, or the call throws.
    auto* view = dynamic_cast<AppModelRegistryView*>(window.get());
    return view ? view->model_.shared_from_this() : nullptr;
}

const WindowID& AppModelRegistryView::identifier() const { return model_.windowID; }

void AppModelRegistryView::joinRegistry(std::weak_ptr<WindowRegistry> registry) { model_.windows = std::move(registry); }

void AppModelRegistryView::setLaunchFailure(const std::optional<KestrowError>& failure) {
    model_.notices().launchFailure.set(failure);
}

void AppModelRegistryView::takePlaceOf(const WindowID& saved) { model_.recordRestore().takePlaceOf(saved); }

const std::optional<SessionSummary>& AppModelRegistryView::openSession() const { return model_.windowSessions().openSession(); }

void AppModelRegistryView::setOpenSession(std::optional<SessionSummary> session) {
    model_.windowSessions().setOpenSession(std::move(session));
}

const std::vector<SessionSummary>& AppModelRegistryView::openTabs() const { return model_.windowSessions().openTabs(); }

std::string AppModelRegistryView::folderName(const ProjectRef& project) const { return model_.browser.folderName(project); }

bool AppModelRegistryView::holds(const SessionKey& key) const { return model_.windowSessions().holds(key); }

bool AppModelRegistryView::isShowing(const SessionKey& execution) const { return model_.windowSessions().isShowing(execution); }

// Empties the value alone, without the selectionChanged() call that follows a choice made in the
// list.
void AppModelRegistryView::clearListSelection() { model_.windowSessions().listSelection.set({}); }

void AppModelRegistryView::clearTabSelection() { model_.tabs().clearTabSelection(); }

PaneLayout AppModelRegistryView::paneLayout() const {
    // Filled by position: list, files panel, editor, shells. These are the same four values that
    // arrange() puts back when it is given a layout to restore.
    return PaneLayout{model_.panes().sidebarVisible.get(), model_.files.isPanelVisible.get(), model_.files.placement.get(),
                      model_.shells().shellPlacement.get()};
}

std::optional<FrameRequest> AppModelRegistryView::frameAsked() const { return model_.windowFrame().frameToArrange.get(); }

void AppModelRegistryView::arrange(const QRect& frame, std::optional<bool> showingList, const std::optional<PaneLayout>& restoring) {
    using Placement = WorkspaceFiles::Placement;
    WindowPanes& panes = model_.panes();
    ShellsModel& shells = model_.shells();
    WorkspaceFiles& files = model_.files;
    // A layout to restore is put back as it was, without a width check, and showingList is then
    // ignored.
    if (restoring) {
        panes.arrangeList(restoring->showsList);
        files.setPanelVisible(restoring->showsFilePanel);
        files.setPlacement(restoring->editorPlacement);
        shells.setShellPlacement(restoring->shellPlacement);
    } else {
        // Fitting into a new frame gives up the columns beside the terminal first: the files
        // panel, then the list, then the editor and the shells beside it, which go below.
        if (files.isPanelVisible.get()) files.setPanelVisible(false);
        // Asks for the minimum width anew at each call, because a pane given up in one step can
        // make the next step needless. Say the frame is 900 wide and the panes need 1000: if
        // hiding the list brings that to 760, the editor and the shells stay beside the terminal.
        const auto tooNarrow = [&] { return frame.width() < panes.minimumWindowWidth(); };
        // A given showingList wins over the width. Without one, the list stays only if it was
        // visible and the frame is wide enough, so a hidden list is not brought back here.
        panes.arrangeList(showingList.value_or(panes.sidebarVisible.get() && !tooNarrow()));
        // With no editor open, moving it would gain no width, so its placement is left alone.
        if (tooNarrow() && files.placement.get() == Placement::beside && files.editor()) files.setPlacement(Placement::below);
        const auto& front = openSession();
        // Shells matter here only when they belong to the session in front, so with no front
        // session or no runner their placement is kept.
        const bool shellsShowing = front && model_.runner && model_.runner->shells.hasShells(front->key);
        if (tooNarrow() && shells.shellPlacement.get() == Placement::beside && shellsShowing) {
            shells.setShellPlacement(Placement::below);
        }
    }
    // Asked last on both paths, when the panes already have the arrangement meant for this frame.
    model_.windowFrame().askFrame(frame);
}

void AppModelRegistryView::showArrangementNotice(std::optional<std::string> text) {
    model_.windowFrame().showArrangementNotice(std::move(text));
}

void AppModelRegistryView::saveWindowState() { model_.recordSaving().save(); }

void AppModelRegistryView::flushWindowState() { model_.recordSaving().flush(); }

QCoro::Task<> AppModelRegistryView::saveForQuit() { return model_.recordSaving().saveForQuit(); }

void AppModelRegistryView::stop() {
    // Ends what the model follows in the background, and leaves the saved record, the files and
    // the open tabs to stopWindow().
    model_.gitFollowing().stopFollowingGit();
    model_.browser.stop();
    model_.projectMembers.stop();
    model_.archivedProbe.stop();
}

bool AppModelRegistryView::closingForGood() const {
    // The primary window keeps its record however it is closed.
    if (model_.windowID.isPrimary()) {
        return false;
    }
    auto registry = model_.windows.lock();
    // A registry that is gone counts as not terminating, so a secondary window without one is
    // closed for good.
    return !registry || !registry->isTerminating();
}

void AppModelRegistryView::stopWindow() {
    model_.sessionPreview().stop();
    model_.frontArtifacts().stop();
    if (closingForGood()) {
        model_.recordSaving().discard();
    } else {
        model_.recordSaving().flush();
    }
    // After the state is taken: the workspace lets its tabs go without saving a state without them.
    model_.files.stop();
    AppModelMachineRemovals::stopFollowing(model_);
    model_.windowSessions().forgetEndedFront(model_.overview().unlistedReturn());
    model_.openSessions->windowClosed(model_.windowID);
}

void AppModelRegistryView::takeKeyboard(const SessionKey& key) { model_.windowSessions().takeKeyboard(key); }

void AppModelRegistryView::relinquish(const SessionKey& key, const std::set<SessionKey>& avoiding) {
    model_.windowSessions().relinquish(key, avoiding);
}

void AppModelRegistryView::follow(const SessionKey& old, const SessionSummary& summary) {
    model_.windowSessions().follow(old, summary);
}

void AppModelRegistryView::frontFollowsItsTab() { model_.windowSessions().frontFollowsItsTab(); }

}  // namespace kestrow
