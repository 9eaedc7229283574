#include "KestrowUI/Window/WindowPanes.h"

#include <algorithm>

namespace kestrow {

WindowPanes::WindowPanes(Window window) : window_(std::move(window)) {}

double WindowPanes::minimumWindowWidth() const {
    double width = RootViewHost::workspaceMinimumWidth;
    if (window_.showsList()) width += RootViewHost::narrowestSidebar;
    if (window_.showsShellsBeside()) width += shellsBesideWidth;
    return width;
}

double WindowPanes::roomForList(double windowWidth) const {
    return windowWidth - (minimumWindowWidth() - (window_.showsList() ? RootViewHost::narrowestSidebar : 0));
}

double WindowPanes::sidebarWidthInWindow(double windowWidth) const {
    return std::min(sidebarWidth.get(), std::max(roomForList(windowWidth), RootViewHost::narrowestSidebar));
}

void WindowPanes::setSidebarWidth(double width, double windowWidth) {
    const double kept =
        std::clamp(std::min(width, roomForList(windowWidth)), RootViewHost::narrowestSidebar, RootViewHost::widestSidebar);
    if (kept == sidebarWidth.get()) {
        return;
    }
    sidebarWidthTouched.set(true);
    sidebarWidth.set(kept);
    window_.save();
}

}  // namespace kestrow
