#pragma once

#include <QKeySequence>

#include <string>

class QAction;
class QWidget;

namespace kestrow {

// Ctrl+Shift+W closes what the person works in: the front file while the editor has the
// keyboard ("Close File"), else the front session's view ("Close Session View"); the window
// itself closes with Close Window. The claim finds the items by these titles in a window's menu
// bar, takes the shortcut from the window's close items and from the other close item, and gives
// it to the chosen one; it is made again whenever an item is added to a kept menu bar or any of
// its menus, so items drawn later are covered. Main thread only.
namespace MenuShortcuts {

inline const std::string closeSessionViewTitle = "Close Session View";
inline const std::string closeFileTitle = "Close File";
// The property that marks an action closing its whole window.
inline constexpr const char* windowCloseProperty = "kestrowClosesWindow";

QKeySequence closeShortcut();
// The Edit menu's Undo and Redo: Ctrl+Z and Ctrl+Y belong to the program in the terminal.
QKeySequence undoShortcut();
QKeySequence redoShortcut();
// Whether the shortcut belongs to Close File now.
bool closesFile();

// `menu`: a menu bar or a menu. Logs when no target is found, unless quietly.
void claim(QWidget* menu, bool closesFile, bool quietly);
void claimCloseShortcut(QWidget* menu);
// Moves the shortcut to the other item in every kept menu bar; nothing when it is there already.
void placeClose(bool closesFile);
// Keeps the claim in this menu bar for as long as it exists.
void keepCloseShortcut(QWidget* menuBar);

}  // namespace MenuShortcuts

}  // namespace kestrow
