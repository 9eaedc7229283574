#pragma once

class QWidget;

namespace kestrow {

// Gives the widget the keyboard now and again after 20 ms, up to `attempts` times, while
// something else holds it: a view opened by a shortcut over a terminal has the keyboard taken
// back once more by the terminal the shortcut came from. Stops when the widget goes or hides.
void takeKeyboard(QWidget* widget, int attempts = 3);

}  // namespace kestrow
