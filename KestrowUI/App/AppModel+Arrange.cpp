#include "KestrowUI/App/AppModel.h"

namespace kestrow {

void AppModel::arrange(const QRect& frameRect, std::optional<bool> showingList, const std::optional<PaneLayout>& restoring) {
    if (restoring) {
        if (sidebarVisible.get() != restoring->showsList) {
            sidebarVisible.set(restoring->showsList);
            saveWindowState();
        }
        setShellPlacement(restoring->shellPlacement);
    } else {
        const bool narrow = frameRect.width() < minimumWindowWidth();
        const bool showsList = showingList.value_or(sidebarVisible.get() && !narrow);
        if (sidebarVisible.get() != showsList) {
            sidebarVisible.set(showsList);
            saveWindowState();
        }
        const auto& front = openSession();
        const bool shellsShowing = front && runner && runner->shells.hasShells(front->key);
        if (frameRect.width() < minimumWindowWidth() && shells_->shellPlacement.get() == WorkspaceFiles::Placement::beside &&
            shellsShowing) {
            setShellPlacement(WorkspaceFiles::Placement::below);
        }
    }
    frame_->askFrame(frameRect);
}

}  // namespace kestrow
