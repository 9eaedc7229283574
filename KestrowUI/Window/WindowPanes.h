#pragma once

#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Shells/ShellsHost.h"
#include "KestrowUI/Window/RootViewHost.h"

#include <functional>

namespace kestrow {

// The panes of one main window: whether the session list shows, the ask that it take the
// keyboard, its chosen width and the least width the window's content needs for the columns it
// shows, in points. Made and owned by the window's model, which answers what the panes ask of the
// window through `Window`. Main thread only.
class WindowPanes final {
public:
    // What the panes need of their window. The window owns the panes, so these reach it for as
    // long as the panes live.
    struct Window {
        // Shells stand beside the front session, and it has some.
        std::function<bool()> showsShellsBeside;
        // The files panel shows, and an open editor stands beside the terminal.
        std::function<bool()> showsFilePanel;
        std::function<bool()> showsEditorBeside;
        std::function<void()> save;
    };

    static constexpr double shellsBesideWidth = ShellsHost::besideWidth;
    static constexpr double filePanelWidth = WorkspaceFiles::minimumPanelWidth;
    static constexpr double editorBesideWidth = WorkspaceFiles::editorMinimumWidth;

    explicit WindowPanes(Window window);
    WindowPanes(const WindowPanes&) = delete;
    WindowPanes& operator=(const WindowPanes&) = delete;

    Observable<bool> sidebarVisible{true};
    // The person showed or hid the list in this window, so a saved choice read later does not
    // replace it.
    Observable<bool> sidebarVisibleTouched;

    // The person shows or hides the list; the window's record is saved when that changes it.
    void setSidebarVisible(bool visible);
    // An arrangement of windows shows or hides the list; not the person's own choice.
    void arrangeList(bool shows);
    // The restore's saved choices, each unless the person already made one in this window.
    void restoreSidebarVisible(bool visible);
    void restoreSidebarWidth(double width);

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
