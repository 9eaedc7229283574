#pragma once

namespace kestrow {

// A window that a modal dialog blocks hands the keyboard on to that dialog whenever it is made
// the active window: under a window manager a click on the window behind an alert has Qt ask for
// the clicked window's activation (whatever blocks it), and the alert would be left without the
// keyboard while it still holds the window. Installed once for the application; main thread only.
void keepKeyboardWithModalDialogs();

}  // namespace kestrow
