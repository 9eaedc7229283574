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

}  // namespace kestrow
