#pragma once

#include "KestrowUI/Base/KeyboardOwner.h"

#include <Qt>

class QWidget;

namespace kestrow {

// Asks for the keyboard for `widget` through its window's keyboard owner, which gives it once
// nothing over the window stands in the way; a later ask (the front terminal's, for one) wins
// over this one. In a window without an owner the widget takes it at once, if it shows.
void takeKeyboard(QWidget* widget, Qt::FocusReason reason = Qt::OtherFocusReason);
// The same for an ask that answers an earlier act: it gives way to any act since.
void takeKeyboard(QWidget* widget, Qt::FocusReason reason, KeyboardOwner::Act act);

// Gives `widget` the keyboard and keeps it there while `holder` (an overlay that covers its window
// and contains `widget`) is shown: a view landing late under the overlay (a session's terminal
// made after its launch) must not take what the person types from under them. A click outside
// closes such an overlay, so no focus elsewhere in its window is wanted while it shows.
void holdKeyboard(QWidget* widget, QWidget* holder);

}  // namespace kestrow
