/*
 * Works out how narrow the window may be and fits the sidebar into what the other columns leave.
 */
#include "KestrowUI/App/AppModel.h"

#include <algorithm>
#include <cmath>

namespace kestrow {

double AppModel::minimumWindowWidth() const {
    double width = sidebarVisible.get() ? narrowestSidebar + workspaceMinimumWidth : workspaceMinimumWidth;
    const auto& front = openSession();
    // Shells add to the width only when they stand beside the workspace and the front session has
    // some.
    if (shells_->shellPlacement.get() == WorkspaceFiles::Placement::beside && front && runner && runner->shells.hasShells(front->key)) {
        width += shellsBesideWidth;
    }
    return width;
}

double AppModel::sidebarWidthInWindow(double windowWidth) const {
    // What the window leaves once every other column has its minimum.
    const double room = windowWidth - (minimumWindowWidth() - (sidebarVisible.get() ? narrowestSidebar : 0));
    // If the narrowest sidebar is 200 and the workspace needs 600, a window of 900 leaves 300, so
    // a stored 350 is drawn as 300; the stored width itself stays.
    return std::min(sidebarWidth.get(), std::max(room, narrowestSidebar));
}

void AppModel::setSidebarWidth(double width, double windowWidth) {
    const double room = windowWidth - (minimumWindowWidth() - (sidebarVisible.get() ? narrowestSidebar : 0));
    const double kept = std::clamp(std::min(width, room), narrowestSidebar, widestSidebar);
    // An unchanged width is neither marked as touched nor saved.
    if (kept == sidebarWidth.get()) {
        return;
    }
    sidebarWidthTouched.set(true);
    sidebarWidth.set(kept);
    saveWindowState();
}

}  // namespace kestrow
