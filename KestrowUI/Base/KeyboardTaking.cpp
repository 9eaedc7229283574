/*
 * Passes a request for the keyboard to the window's owner, or focuses a visible widget directly
 * where no owner is found.
 */
#include "KestrowUI/Base/KeyboardTaking.h"

#include "KestrowUI/Base/KeyboardOwner.h"

#include <QWidget>

namespace kestrow {

// Numbering a new act here makes every act before it superseded.
void takeKeyboard(QWidget* widget, Qt::FocusReason reason) { takeKeyboard(widget, reason, KeyboardOwner::act()); }

void takeKeyboard(QWidget* widget, Qt::FocusReason reason, KeyboardOwner::Act act) {
    if (!widget) return;
    if (KeyboardOwner* owner = KeyboardOwner::of(widget)) {
        owner->give(widget, reason, act);
        return;
    }
    if (!widget->isVisible() || widget->hasFocus()) return;
    widget->window()->activateWindow();
    widget->setFocus(reason);
}

}  // namespace kestrow
