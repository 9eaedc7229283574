/*
 * Builds an Announcer whose messages go out as accessibility alerts from a given object.
 */
#include "KestrowUI/Base/Announcer.h"

#include <QAccessible>
#include <QPointer>
#include <QWidget>

namespace kestrow {

Announcer Announcer::accessibility(QObject* source) {
    // QPointer turns null when the source is destroyed, so a late announcement does nothing.
    return Announcer{[source = QPointer<QObject>(source)](const std::string& message) {
        if (!source) {
            return;
        }
        if (auto* widget = qobject_cast<QWidget*>(source.data())) {
            // Must precede the alert, which carries no text itself.
            widget->setAccessibleName(QString::fromStdString(message));
        }
        QAccessibleEvent alert(source.data(), QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }};
}

}  // namespace kestrow
