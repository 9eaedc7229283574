#pragma once

namespace kestrow {

// The window's keys in every text field and text area of the application. Qt's line edit and
// text controls claim some of them before any shortcut is tried (Ctrl+Shift+Z as their own redo),
// so a field refuses that claim for every window command and the menu's item takes the key. A
// command's key that still reaches a field (its item not drawn for the field yet, or a sheet,
// where the window's menus do not reach) does there what the Edit menu's item does in a field,
// never Qt's own binding of it. An editor's text steps its file's history itself. Main thread only.
namespace TextFieldKeys {

// Watches the application's key events from now on; a second call changes nothing.
void install();

}  // namespace TextFieldKeys

}  // namespace kestrow
