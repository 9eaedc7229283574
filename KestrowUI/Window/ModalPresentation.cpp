/*
 * Keeps one dialog in step with an optional identity string: follow opens, replaces or removes it,
 * and the finished handler reports a close by the person.
 */
#include "KestrowUI/Window/ModalPresentation.h"

#include <QDialog>
#include <QWidget>

namespace kestrow {

ModalPresentation::~ModalPresentation() { takeDown(); }

void ModalPresentation::takeDown() {
    if (!dialog_) return;
    // Taken down by the model, not by the person: nothing is written back.
    dialog_->disconnect(this);
    dialog_->close();
    dialog_->deleteLater();
    dialog_.clear();
}

void ModalPresentation::follow(QWidget* window, const std::optional<std::string>& shown, const Make& make,
                               std::function<void(QDialog* closing)> closed) {
    if (!shown) {
        takeDown();
        shown_.reset();
        return;
    }
    // With no dialog up, the same identity goes on, so a call that had no window or got no dialog
    // is retried.
    if (dialog_ && shown_ == shown) return;
    takeDown();
    shown_ = shown;
    if (!window) return;
    QDialog* dialog = make(window);
    if (!dialog) return;
    dialog->setWindowModality(Qt::WindowModal);
    dialog_ = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog, closed = std::move(closed)](int) {
        // Both members are emptied before the callback, so a follow(none) it causes finds nothing
        // to take down. The dialog itself is deleted later and can still be read in the callback.
        if (dialog_ != dialog) return;
        dialog_.clear();
        shown_.reset();
        dialog->deleteLater();
        if (closed) closed(dialog);
    });
    dialog->open();
}

}  // namespace kestrow
