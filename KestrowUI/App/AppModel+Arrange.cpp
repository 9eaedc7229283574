/*
 * Settles the list and the shells' placement first and then asks the frame for its rectangle,
 * taking both from a saved layout or working them out from the width.
 */
#include "KestrowUI/App/AppModel.h"

namespace kestrow {

void AppModel::arrange(const QRect& frameRect, std::optional<bool> showingList, const std::optional<PaneLayout>& restoring) {
    if (restoring) {
        panes_.arrangeList(restoring->showsList);
        shells_->setShellPlacement(restoring->shellPlacement);
    } else {
        const bool narrow = frameRect.width() < panes_.minimumWindowWidth();
        // An explicit showingList wins even in a narrow frame.
        panes_.arrangeList(showingList.value_or(panes_.sidebarVisible.get() && !narrow));
        const auto& front = openSession();
        const bool shellsShowing = front && runner && runner->shells.hasShells(front->key);
        // Asked again now that the list is arranged.
        if (frameRect.width() < panes_.minimumWindowWidth() && shells_->shellPlacement.get() == WorkspaceFiles::Placement::beside &&
            shellsShowing) {
            shells_->setShellPlacement(WorkspaceFiles::Placement::below);
        }
    }
    frame_->askFrame(frameRect);
}

}  // namespace kestrow
