#pragma once

#include "KestrowUI/Base/MenuItems.h"
#include "KestrowUI/Windows/MenuState.h"

#include <QPointer>
#include <QUndoStack>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMenuBar;
class QWidget;

namespace kestrow {

class MenuBarHost;
class ThemeModel;
struct SessionSummary;
class WindowRegistry;

// The menu bar of a main window as plain items: the application menu, File, Edit, View, Window,
// Session and Help, each a top-level item whose submenu holds its entries. Titles, shortcuts and
// enabled states come from one menu-state snapshot of the window's model (the default state
// without a model); every action takes the model again when it runs and does nothing without
// one.
//
// Shortcuts: plain Ctrl with a letter belongs to the terminal. A Command shortcut of the Mac
// becomes Ctrl+Shift; Command with a digit becomes Alt; Option becomes Alt. Where Command comes
// with Shift or Control, which Ctrl+Shift already holds, the extra key becomes Alt. Three
// shortcuts would meet others that way and take Linux's usual keys instead: Find Next and Find
// Previous are F3 and Shift+F3, and Open in New Window is Ctrl+Shift+O.
namespace MenuBar {

struct Hooks {
    // Closes the key window, whatever it is.
    std::function<void()> closeWindow;
    // The person asked to quit.
    std::function<void()> quit;
    // The application's themes, for the session's Theme submenu; none leaves it out.
    ThemeModel* themes = nullptr;
    // The window's undo history, for Undo and Redo; none leaves them disabled unless a text field
    // with its own history has the keyboard.
    QPointer<QUndoStack> undo;
    // Archives (true) or brings back (false) one session the way the window's list does, with
    // its undo bar; none leaves Archive and Unarchive disabled.
    std::function<void(const SessionSummary&, bool archive)> archive;
};

// The application menu's title, and the top-level titles in order.
inline const std::string applicationTitle = "Moorwick";

std::vector<MenuItem> menus(const std::shared_ptr<MenuBarHost>& app, const std::shared_ptr<WindowRegistry>& windows,
                            const Hooks& hooks);
// Every item of the tree, depth first (the top-level items included).
std::vector<const MenuItem*> allItems(const std::vector<MenuItem>& menus);

// Draws the menus into a window's menu bar and draws them again whenever the model publishes a
// new menu state, the undo history changes or the keyboard moves to another widget; keeps the
// close-shortcut claim in that bar, and the menus' keys over the text fields' own (TextFieldKeys).
void install(QMenuBar& bar, const std::shared_ptr<MenuBarHost>& app, const std::shared_ptr<WindowRegistry>& windows,
             Hooks hooks);

// Gives a window of the application without a menu bar of its own (Settings) the keys of the
// items that act wherever the person is: Settings…, Quit Moorwick and Close Window, which
// closes that window.
void installApplicationKeys(QWidget& window, Hooks hooks);

}  // namespace MenuBar

}  // namespace kestrow
