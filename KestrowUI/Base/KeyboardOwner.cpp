#include "KestrowUI/Base/KeyboardOwner.h"

#include <QWidget>

namespace kestrow {

namespace {

KeyboardOwner::Act lastAct = 0;

}  // namespace

KeyboardOwner::Act KeyboardOwner::act() { return ++lastAct; }

bool KeyboardOwner::isSuperseded(Act act) { return act < lastAct; }

KeyboardOwner* KeyboardOwner::of(const QWidget* widget) {
    for (const QWidget* holder = widget; holder; holder = holder->parentWidget()) {
        QObject* found = holder->findChild<QObject*>(objectName, Qt::FindDirectChildrenOnly);
        if (auto* owner = dynamic_cast<KeyboardOwner*>(found)) return owner;
    }
    return nullptr;
}

}  // namespace kestrow
