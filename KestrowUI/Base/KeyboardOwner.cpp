#include "KestrowUI/Base/KeyboardOwner.h"

#include <QWidget>

namespace kestrow {

namespace {

KeyboardOwner::Act lastAct = 0;

}  // namespace

KeyboardOwner::Act KeyboardOwner::act() { return ++lastAct; }

bool KeyboardOwner::isSuperseded(Act act) { return act < lastAct; }

KeyboardOwner* KeyboardOwner::of(const QWidget* widget) {
    const QWidget* outermost = nullptr;
    for (const QWidget* holder = widget; holder; holder = holder->parentWidget()) {
        QObject* found = holder->findChild<QObject*>(objectName, Qt::FindDirectChildrenOnly);
        if (auto* owner = dynamic_cast<KeyboardOwner*>(found)) return owner;
        outermost = holder;
    }
    // The main window itself (an alert is made over it) holds the view that owns its keyboard;
    // a window of its own inside it (the settings) has none.
    if (!outermost || widget->window() != outermost) return nullptr;
    return dynamic_cast<KeyboardOwner*>(outermost->findChild<QObject*>(objectName));
}

}  // namespace kestrow
