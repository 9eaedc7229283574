/*
 * Works out the widths of one window's columns and keeps the person's list choices apart from
 * those the program makes. The person's setters mark a touched flag that the restore functions
 * check, so the order in which a choice and a saved value arrive does not matter.
 */
#include "KestrowUI/Window/WindowPanes.h"

#include <algorithm>

namespace kestrow {

WindowPanes::WindowPanes(Window window) : window_(std::move(window)) {}

double WindowPanes::minimumWindowWidth() const {
    double width = RootViewHost::workspaceMinimumWidth;
    if (sidebarVisible.get()) width += RootViewHost::narrowestSidebar;
    if (window_.showsFilePanel()) width += filePanelWidth;
    if (window_.showsEditorBeside()) width += editorBesideWidth;
    if (window_.showsShellsBeside()) width += shellsBesideWidth;
    return width;
}

double WindowPanes::roomForList(double windowWidth) const {
    // The list's own minimum is taken back out, so the result is the same whether the list shows
    // or not. A window 300 wider than the other columns' minimums leaves 300; a narrower one can
    // give a negative number.
    return windowWidth - (minimumWindowWidth() - (sidebarVisible.get() ? RootViewHost::narrowestSidebar : 0));
}

double WindowPanes::sidebarWidthInWindow(double windowWidth) const {
    // Limits only the drawn width: sidebarWidth keeps the choice for when the window widens.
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

void WindowPanes::setSidebarVisible(bool visible) {
    // Marked before the comparison, so choosing what already shows still holds off a later
    // restore.
    sidebarVisibleTouched.set(true);
    if (visible == sidebarVisible.get()) {
        return;
    }
    sidebarVisible.set(visible);
    window_.save();
}

void WindowPanes::arrangeList(bool shows) {
    if (sidebarVisible.get() == shows) {
        return;
    }
    sidebarVisible.set(shows);
    window_.save();
}

void WindowPanes::restoreSidebarVisible(bool visible) {
    if (!sidebarVisibleTouched.get()) sidebarVisible.set(visible);
}

void WindowPanes::restoreSidebarWidth(double width) {
    if (!sidebarWidthTouched.get()) sidebarWidth.set(width);
}

}  // namespace kestrow
