#pragma once

#include "KestrowUI/Machines/MachineIconPicker.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace kestrow {

class AddMachineModel;
class AwaitableClock;
class MachineChecklistView;
class ObservedRender;
class SignInSheet;

// The sheet in which a computer is added: its destination (with the hosts of the ssh
// configuration), name and icon, the test's checklist, the sign-in sheet when ssh needs the
// person, and Test or Add. Every decision is the model's; the sheet shows and calls.
class AddMachineSheet final : public QDialog {
public:
    AddMachineSheet(std::shared_ptr<AddMachineModel> model, MachineIconPicker::Owners iconOwners,
                    std::shared_ptr<AwaitableClock> timers, std::function<void()> onDone, QWidget* parent = nullptr);
    ~AddMachineSheet() override;

    // The default button's title and whether it acts.
    struct Default {
        std::string title;
        bool enabled = false;
        bool operator==(const Default&) const = default;
    };
    static Default defaultButton(const AddMachineModel& model);

    QLineEdit* destinationField() const { return destination_; }
    QToolButton* hostsButton() const { return hosts_; }
    QLineEdit* nameField() const { return name_; }
    QToolButton* iconButton() const { return icon_; }
    QLabel* explanation() const { return explanation_; }
    MachineChecklistView* checklist() const { return checklist_; }
    QLabel* errorLabel() const { return error_; }
    QPushButton* defaultButtonWidget() const { return perform_; }
    QPushButton* cancelButton() const { return cancel_; }
    SignInSheet* signInSheet() const;
    // Test or Add, as the default button and Return in the destination.
    void perform();
    void signIn();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void fitHeight();
    void pickIcon();

    std::shared_ptr<AddMachineModel> model_;
    MachineIconPicker::Owners owners_;
    std::shared_ptr<AwaitableClock> timers_;
    std::function<void()> onDone_;
    QLineEdit* destination_;
    QToolButton* hosts_;
    QMenu* hostsMenu_;
    QLineEdit* name_;
    QToolButton* icon_;
    QLabel* explanation_;
    QWidget* divider_;
    MachineChecklistView* checklist_;
    QLabel* error_;
    QPushButton* cancel_;
    QPushButton* perform_;
    QPointer<SignInSheet> signIn_;
    ObservedRender* renderer_ = nullptr;
};

}  // namespace kestrow
