#include "KestrowUI/Base/ModalKeyboard.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace kestrow {

namespace {

// Whether `window` is `ancestor` or stands over it, following the windows each is transient for.
bool standsOver(const QWindow* window, const QWindow* ancestor) {
    for (; window; window = window->transientParent()) {
        if (window == ancestor) return true;
    }
    return false;
}

// The modal dialog that blocks `window`, when one does: an application-modal one (or a
// window-modal one over no window, which Qt takes for one) blocks every window but its own and
// those over it; a window-modal one, the windows it stands over.
QWidget* dialogBlocking(const QWindow* window) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!window || !modal || !modal->isVisible()) return nullptr;
    const QWindow* own = modal->windowHandle();
    if (!own || standsOver(window, own)) return nullptr;
    if (modal->windowModality() == Qt::ApplicationModal || !own->transientParent()) return modal;
    return standsOver(own, window) ? modal : nullptr;
}

}  // namespace

void keepKeyboardWithModalDialogs() {
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, qApp, [](QWindow* focused) {
        QPointer<QWidget> modal = dialogBlocking(focused);
        if (!modal) return;
        // On the next turn: the activation under way is finished by then.
        QTimer::singleShot(0, modal, [modal] {
            if (modal && modal->isVisible() && !modal->isActiveWindow()) modal->activateWindow();
        });
    });
}

}  // namespace kestrow
