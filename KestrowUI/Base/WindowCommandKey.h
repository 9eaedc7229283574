#pragma once

class QKeyEvent;

namespace kestrow {

// Whether the key is one of the window's commands: Ctrl+Shift with a key, or Ctrl+Alt+Shift,
// which a text would otherwise take for its own (Ctrl+Shift+Z is Qt's redo). Ctrl+Shift with an
// arrow, Home, End or a page key stays the text's: it selects by words and to the ends.
bool isWindowCommandKey(const QKeyEvent& key);

}  // namespace kestrow
