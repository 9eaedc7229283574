#pragma once

#include "KestrowUI/Machines/MachineWordingChecks.h"

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;

namespace kestrow {

// The question before a computer is removed: its title and message, Cancel (Escape) and the
// destructive confirm button, which Return never presses.
class RemoveMachineDialog final : public QDialog {
public:
    RemoveMachineDialog(MachineWording::RemovalDialog dialog, std::function<void()> confirm, std::function<void()> cancel,
                        QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    void reject() override;

private:
    std::function<void()> onCancel_;
    QLabel* title_;
    QLabel* message_;
    QPushButton* cancel_;
    QPushButton* confirm_;
    bool answered_ = false;
};

}  // namespace kestrow
