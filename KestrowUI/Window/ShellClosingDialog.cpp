/*
 * Shows the host's pending closing question as a window-modal message box and hands the answer
 * back to the host. The host holds the question, and render() compares its id with the last one
 * shown to open, keep, replace or remove the box. The box's finished signal then confirms or
 * cancels, but only while the question it was opened for is still pending.
 */
#include "KestrowUI/Window/ShellClosingDialog.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Base/TitleRoom.h"
#include "KestrowUI/Shells/ShellsHost.h"

#include <QMessageBox>
#include <QPushButton>

namespace kestrow {

ShellClosingDialog::ShellClosingDialog(std::shared_ptr<ShellsHost> host, QWidget* window)
    : QObject(window), host_(std::move(host)), window_(window) {
    renderer_ = new ObservedRender(this, [this] { render(); });
}

ShellClosingDialog::~ShellClosingDialog() {
    // The box is a child of the window, not of this object, so it has to be dismissed here. If the
    // window deleted it first, the QPointer is already null.
    if (box_) box_->deleteLater();
}

std::string ShellClosingDialog::title(const std::optional<ShellClosing>& question) {
    // Without a question the wording comes from a made-up closing of one shell with no programs.
    return question ? question->title() : ShellClosing{.scope = ShellClosing::Shell{ExecutionID::random()}, .programs = {}}.title();
}

void ShellClosingDialog::render() {
    const auto question = host_->closingQuestion();
    if (!question) {
        shownQuestion_.reset();
        if (box_) box_->deleteLater();
        box_ = nullptr;
        return;
    }
    // Both parts matter: the same id with a live box leaves it untouched, while a box that has
    // since been destroyed is opened again.
    if (shownQuestion_ == question->id && box_) return;
    // Deletion is deferred because render() may run while this box is still emitting finished.
    if (box_) box_->deleteLater();
    shownQuestion_ = question->id;
    auto* box = new QMessageBox(window_);
    box->setObjectName("shellClosingDialog");
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(title(question)));
    box->setWindowTitle(QString::fromStdString(question->windowTitle()));
    keepTitleWhole(*box);
    box->setInformativeText(QString::fromStdString(question->message()));
    auto* confirm = box->addButton(QString::fromStdString(question->confirmTitle()), QMessageBox::DestructiveRole);
    auto* cancel = box->addButton(QMessageBox::Cancel);
    // Return and Escape both land on Cancel, so closing the shells takes a deliberate choice.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    const Uuid asked = question->id;
    connect(box, &QMessageBox::finished, this, [this, box, confirm, asked](int) {
        const auto pending = host_->closingQuestion();
        if (!pending || pending->id != asked) return;  // a newer question replaced this one
        if (box->clickedButton() == confirm) {
            host_->confirmClosingShells();
        } else {
            host_->cancelClosingShells();
        }
    });
    box_ = box;
    box->open();
}

}  // namespace kestrow
