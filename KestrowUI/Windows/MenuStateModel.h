#pragma once

#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Windows/MenuState.h"
#include "KestrowUI/Windows/MenuStateWindow.h"

#include <memory>

namespace kestrow {

class WorkspaceFiles;

// What the menu bar offers for one window: built from the window's facts and its files, rebuilt
// on the next turn after anything it was built from changes, and replaced only when it differs.
// Made with std::make_shared by the window's model, which it does not outlive. Main thread only.
class MenuStateModel final : public std::enable_shared_from_this<MenuStateModel> {
public:
    MenuStateModel(MenuStateWindow& window, WorkspaceFiles& files);
    MenuStateModel(const MenuStateModel&) = delete;
    MenuStateModel& operator=(const MenuStateModel&) = delete;

    Observable<MenuState> menuState;
    MenuState makeMenuState() const;
    // Builds the state now, and again once whatever this build read changes.
    void trackMenuState();
    // Gives Ctrl+Shift+W to Close File or Close Session View as this window's keyboard says,
    // when this window is the active one: only the window in front decides.
    void placeCloseShortcut();

private:
    MenuStateWindow& window_;
    WorkspaceFiles& files_;
};

}  // namespace kestrow
