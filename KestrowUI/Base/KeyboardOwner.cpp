#include "KestrowUI/Base/KeyboardOwner.h"

#include <QWidget>

namespace kestrow {

KeyboardOwner::Act KeyboardOwner::act() {
    static Act last = 0;
    return ++last;
}

KeyboardOwner* KeyboardOwner::of(const QWidget* widget) {
    for (const QWidget* holder = widget; holder; holder = holder->parentWidget()) {
        QObject* found = holder->findChild<QObject*>(objectName, Qt::FindDirectChildrenOnly);
        if (auto* owner = dynamic_cast<KeyboardOwner*>(found)) return owner;
    }
    return nullptr;
}

}  // namespace kestrow
