/*
 * Follows the application's focus signal for one window at a time and reports from that window's
 * own focus widget, which Qt remembers while the window is inactive.
 */
#include "KestrowUI/Editor/KeyboardWatch.h"

#include "KestrowUI/Editor/EditorPlacement.h"

#include <QApplication>
#include <QTimer>

namespace kestrow {

KeyboardWatch::KeyboardWatch(Changed changed) : changed_(std::move(changed)) {}

void KeyboardWatch::watch(QWidget* window) {
    if (window == nullptr || window_ == window) return;
    window_ = window;
    // Without this, a change of window would leave two connections and double the reports.
    QObject::disconnect(observation_);
    observation_ = QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // A null widget means that nothing in the application has the focus; that is still
        // reported, unlike a move into another window.
        if (window_.isNull() || (now != nullptr && now->window() != window_)) return;
        report();
        QTimer::singleShot(0, this, [this] {
            if (!window_.isNull()) report();
        });
    });
}

std::optional<bool> KeyboardWatch::panelHasKeyboard() const {
    if (window_.isNull()) return std::nullopt;
    return EditorPlacement::isFileTree(window_->focusWidget());
}

std::optional<bool> KeyboardWatch::editorHasKeyboard() const {
    if (window_.isNull()) return std::nullopt;
    return EditorPlacement::isEditors(window_->focusWidget());
}

void KeyboardWatch::report() {
    const QWidget* focused = window_->focusWidget();
    if (changed_) changed_(EditorPlacement::isEditors(focused), EditorPlacement::isFileTree(focused));
}

}  // namespace kestrow
