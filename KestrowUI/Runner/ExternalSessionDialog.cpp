/*
 * Builds a modal question from a title, a message and a row of buttons, and turns its outcome into
 * a handler call. A button that does not cancel records its choice in chosen_ or triedAgain_ and
 * then accepts the dialog; cancelling rejects it and leaves both untouched. apply and applyMachine
 * are static and work from the outcome passed to them, so they need no live dialog.
 */
#include "KestrowUI/Runner/ExternalSessionDialog.h"

#include "KestrowUI/Base/DesktopTitle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrow {

namespace {

using Action = ExternalSessionPrompt::Action;

}  // namespace

std::string ExternalSessionDialog::message(const std::string& message, const std::optional<std::string>& reason) {
    if (!reason) return message;
    // A reason that is present but empty still adds the blank line; only nullopt leaves the
    // message as it is.
    return message + "\n\n" + *reason;
}

ExternalSessionDialog::ExternalSessionDialog(const std::string& title, const std::string& text, QWidget* parent)
    : QDialog(parent) {
    setObjectName("ExternalSessionDialog");
    setWindowModality(Qt::WindowModal);
    setWindowTitle(desktopTitle(title));
    auto* layout = new QVBoxLayout(this);
    title_ = new QLabel(QString::fromStdString(title), this);
    auto font = title_->font();
    font.setBold(true);
    title_->setFont(font);
    title_->setWordWrap(true);
    // A QLabel detects rich text by default; plain text shows any markup in the title literally.
    // The message label is set the same way.
    title_->setTextFormat(Qt::PlainText);
    message_ = new QLabel(QString::fromStdString(text), this);
    message_->setWordWrap(true);
    message_->setTextFormat(Qt::PlainText);
    layout->addWidget(title_);
    layout->addWidget(message_);
    setMinimumWidth(420);
}

ExternalSessionDialog::ExternalSessionDialog(const std::string& title, const std::string& text,
                                             const std::optional<std::string>& stopWithheldReason,
                                             std::vector<Action> actions, QWidget* parent)
    : ExternalSessionDialog(title, message(text, stopWithheldReason), parent) {
    addButtons(actions);
}

ExternalSessionDialog* ExternalSessionDialog::machineQuestion(const UnansweredMachinePrompt& prompt, QWidget* parent) {
    auto* dialog = new ExternalSessionDialog(prompt.title(), prompt.message(), parent);
    // Replaces the object name set by the constructor, so the two questions can be told apart by
    // name.
    dialog->setObjectName("UnansweredMachineDialog");
    dialog->addButton("Try Again", false, false, [dialog] { dialog->triedAgain_ = true; });
    // No callback is needed, because a cancelling button rejects before `chosen` would be called.
    dialog->addButton("Cancel", true, false, nullptr);
    return dialog;
}

void ExternalSessionDialog::addButtons(const std::vector<Action>& actions) {
    for (const auto& action : actions) {
        const bool cancels = action.as<Action::Cancel>() != nullptr;
        // The action is captured by value: the click comes long after the loop variable and the
        // caller's vector may be gone.
        addButton(buttonTitle(action), cancels, isDestructive(action), [this, action] { chosen_ = action; });
    }
}

QPushButton* ExternalSessionDialog::addButton(const std::string& title, bool cancels, bool destructive,
                                              std::function<void()> chosen) {
    // The row is made with the first button, so a dialog without buttons gets no empty row. The
    // leading stretch takes the spare width and pushes the buttons to the trailing edge.
    if (row_ == nullptr) {
        row_ = new QHBoxLayout();
        row_->addStretch(1);
        static_cast<QVBoxLayout*>(layout())->addLayout(row_);
    }
    auto* button = new QPushButton(QString::fromStdString(title), this);
    // Return belongs to Cancel alone: no other button may become the default.
    button->setAutoDefault(false);
    button->setDefault(cancels);
    button->setProperty("destructive", destructive);
    if (destructive) {
        auto palette = button->palette();
        palette.setColor(QPalette::ButtonText, QColor(0xC0, 0x1C, 0x28));
        button->setPalette(palette);
    }
    // `chosen` runs before accept(), so the recorded choice is already in place when accept()
    // signals the end of the dialog.
    connect(button, &QPushButton::clicked, this, [this, cancels, chosen = std::move(chosen)] {
        if (cancels) {
            reject();
            return;
        }
        if (chosen) chosen();
        accept();
    });
    row_->addWidget(button);
    buttons_.push_back(button);
    return button;
}

QString ExternalSessionDialog::titleText() const { return title_->text(); }
QString ExternalSessionDialog::messageText() const { return message_->text(); }

void ExternalSessionDialog::apply(const std::optional<Action>& chosen, const ExternalSessionPrompt& prompt,
                                  const Handlers& handlers) {
    auto dismiss = [&] {
        if (handlers.dismiss) handlers.dismiss();
    };
    // No choice means the dialog was cancelled or closed, and it ends the same way as an explicit
    // Cancel.
    if (!chosen) {
        dismiss();
        return;
    }
    if (const auto* here = chosen->as<Action::OpenHere>()) {
        // A handler that is not set makes its choice do nothing; there is no fall back to dismiss,
        // so the prompt is not cleared from here.
        if (handlers.openHere) handlers.openHere(prompt, here->target, here->process);
    } else if (const auto* web = chosen->as<Action::OpenOnWeb>()) {
        // The prompt goes first; nothing is resumed and nothing stopped.
        dismiss();
        if (handlers.openURL) handlers.openURL(web->url);
    } else if (const auto* stop = chosen->as<Action::StopAndResume>()) {
        if (handlers.stopAndResume) handlers.stopAndResume(prompt, stop->processes);
    } else if (chosen->as<Action::ResumeAfterCodex>()) {
        if (handlers.resumeAfterCodex) handlers.resumeAfterCodex(prompt);
    } else if (chosen->as<Action::StartSecondAgent>()) {
        if (handlers.resumeAlongside) handlers.resumeAlongside(prompt);
    } else {
        // Cancel has no branch of its own and ends here, as would any action kind not tested
        // above.
        dismiss();
    }
}

void ExternalSessionDialog::applyMachine(bool tryAgain, const UnansweredMachinePrompt& prompt, const Handlers& handlers) {
    if (tryAgain) {
        // The check for the handler is nested inside the tryAgain branch, so a Try Again without
        // askMachineAgain does nothing and does not run dismissMachine.
        if (handlers.askMachineAgain) handlers.askMachineAgain(prompt);
    } else if (handlers.dismissMachine) {
        handlers.dismissMachine();
    }
}

}  // namespace kestrow
