#pragma once

#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Shells/ShellsHost.h"
#include "KestrowUI/Window/RootViewHost.h"

#include <functional>

namespace kestrow {

// The widths of one main window's panes, in points: the session list's chosen width and the
// least width the window's content needs for the columns it shows. Made and owned by the
// window's model, which answers what the panes ask of the window through `Window`. Main thread
// only.
class WindowPanes final {
public:
    // What the panes need of their window. The window owns the panes, so these reach it for as
    // long as the panes live.
    struct Window {
        std::function<bool()> showsList;
        // Shells stand beside the front session, and it has some.
        std::function<bool()> showsShellsBeside;
        std::function<void()> save;
    };

    static constexpr double shellsBesideWidth = ShellsHost::besideWidth;

    explicit WindowPanes(Window window);
    WindowPanes(const WindowPanes&) = delete;
    WindowPanes& operator=(const WindowPanes&) = delete;

    Observable<double> sidebarWidth{RootViewHost::defaultSidebarWidth};
    // The person chose the width in this window, so a saved one read later does not replace it.
    Observable<bool> sidebarWidthTouched;

    // The least width of the window's content for the columns it shows.
    double minimumWindowWidth() const;
    // The width at which the session list is drawn in a window this wide.
    double sidebarWidthInWindow(double windowWidth) const;
    // The person set the list's width: kept within what the window leaves it and the list's range.
    void setSidebarWidth(double width, double windowWidth);

private:
    // What a window this wide leaves the list once every other column has its minimum.
    double roomForList(double windowWidth) const;

    const Window window_;
};

}  // namespace kestrow
