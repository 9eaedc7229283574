#pragma once

class QWidget;

namespace kestrow {

// Gives the widget the keyboard now and again after 20 ms, up to `attempts` times, while
// something else holds it: a view opened by a shortcut over a terminal has the keyboard taken
// back once more by the terminal the shortcut came from. Stops when the widget goes or hides.
void takeKeyboard(QWidget* widget, int attempts = 3);

// Gives `widget` the keyboard and keeps it there while `holder` (an overlay that covers its window
// and contains `widget`) is shown: a view landing late under the overlay (a session's terminal
// made after its launch) must not take what the person types from under them. A click outside
// closes such an overlay, so no focus elsewhere in its window is wanted while it shows.
void holdKeyboard(QWidget* widget, QWidget* holder);

}  // namespace kestrow
