/*
 * Asks whether to remove a machine and reports the answer through one of two callbacks. The
 * confirm button runs its callback and accepts, while Cancel, Escape and closing the window meet
 * in reject(). Both paths share answered_, which keeps the cancel callback from running once an
 * answer has been given.
 */
#include "KestrowUI/Machines/RemoveMachineDialog.h"

#include "KestrowUI/Machines/MachineSymbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrow {

RemoveMachineDialog::RemoveMachineDialog(MachineWording::RemovalDialog dialog, std::function<void()> confirm,
                                         std::function<void()> cancel, QWidget* parent)
    : QDialog(parent), onCancel_(std::move(cancel)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QString::fromStdString(dialog.title));
    setFixedWidth(460);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    // The message is never cut: the dialog grows to it.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    auto* top = new QHBoxLayout();
    top->setSpacing(14);
    auto* mark = new QLabel(this);
    mark->setPixmap(MachineSymbols::pixmap("exclamationmark.triangle.fill", 28, QColor(255, 149, 0), devicePixelRatioF()));
    mark->setAlignment(Qt::AlignTop);
    top->addWidget(mark, 0, Qt::AlignTop);
    auto* words = new QVBoxLayout();
    words->setSpacing(8);
    title_ = new QLabel(QString::fromStdString(dialog.title), this);
    // The title is worded elsewhere, so markup characters in it are shown as they are.
    title_->setTextFormat(Qt::PlainText);
    QFont headline = title_->font();
    headline.setBold(true);
    title_->setFont(headline);
    words->addWidget(title_);
    message_ = new QLabel(QString::fromStdString(dialog.message), this);
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    // The width left for the words is 378: 460 less both margins of 20, the symbol's 28 and the
    // gap of 14. The wrapped text then gets its height from the width it really has.
    message_->setMinimumWidth(460 - 40 - 28 - 14);
    words->addWidget(message_);
    top->addLayout(words, 1);
    layout->addLayout(top);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    cancel_ = new QPushButton("Cancel", this);
    confirm_ = new QPushButton(QString::fromStdString(dialog.confirm), this);
    // Return must not remove a computer.
    cancel_->setAutoDefault(false);
    // Push buttons in a QDialog are auto-default unless told otherwise, so it has to be switched
    // off on both.
    confirm_->setAutoDefault(false);
    confirm_->setDefault(false);
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    layout->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    connect(confirm_, &QPushButton::clicked, this, [this, confirm = std::move(confirm)] {
        // Set before the callback, so that a reject() during it doesn't report a cancel as well.
        answered_ = true;
        if (confirm) confirm();
        accept();
    });
}

void RemoveMachineDialog::reject() {
    // The flag is set before the callback here too, so a callback that closes the dialog again
    // isn't called twice. The base call below runs in either case, as it is what closes the
    // dialog.
    if (!answered_) {
        answered_ = true;
        if (onCancel_) onCancel_();
    }
    QDialog::reject();
}

}  // namespace kestrow
