#pragma once

#include "KestrowModel/MachineChange.h"
#include "KestrowModel/MachineStatus.h"
#include "KestrowUI/Machines/MachineIconPicker.h"

#include <QPointer>
#include <QScrollArea>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace kestrow {

class AwaitableClock;
class MachineChecklistView;
class MachinesModel;
class RemoteToolSettings;
class SignInSheet;

// The selected computer in the Remote Computers pane: its icon, name and state; its destination
// and automatic connection; Connect, Disconnect and Sign In…; its last checklist, its agents and
// its copy here; and Remove Computer…. Every edit goes to the machine service as one change, and
// the next status shows the result. Made afresh for each selection.
class MachineDetailView final : public QScrollArea {
public:
    enum class Button { connect, disconnect, signIn };
    struct Connection {
        std::vector<Button> buttons;
        bool progress = false;
        bool operator==(const Connection&) const = default;
    };
    static Connection connection(const MachineState& state);
    // Who else uses each icon, in list order; this machine never.
    static MachineIconPicker::Owners othersIcons(const std::vector<MachineStatus>& statuses, const MachineID& machine);
    // The name a submitted field sends; none for a blank one.
    static std::optional<std::string> nameToSend(const std::string& typed);

    MachineDetailView(MachineStatus status, std::shared_ptr<MachinesModel> machines, std::shared_ptr<AwaitableClock> timers,
                      std::function<void()> remove, QWidget* parent = nullptr);
    ~MachineDetailView() override;

    // The newest status of the same machine.
    void update(const MachineStatus& status);
    void change(MachineChange change);
    void connectMachine();
    void disconnectMachine();
    void signIn();

    QLineEdit* nameField() const { return name_; }
    QLineEdit* destinationField() const { return destination_; }
    QCheckBox* autoConnectBox() const { return autoConnect_; }
    QLabel* problemLabel() const { return problem_; }
    std::vector<QPushButton*> connectionButtons() const { return buttons_; }
    QPushButton* removeButton() const { return remove_; }
    const std::vector<RemoteToolSettings*>& toolSettings() const { return tools_; }

private:
    void render();
    void pickIcon();
    void showProblem(const std::optional<std::string>& problem);

    MachineStatus status_;
    std::shared_ptr<MachinesModel> machines_;
    std::shared_ptr<AwaitableClock> timers_;
    std::function<void()> remove_action_;
    QToolButton* icon_;
    QLineEdit* name_;
    QLabel* stateLine_;
    QLineEdit* destination_;
    QCheckBox* autoConnect_;
    QHBoxLayout* connectionRow_;
    std::vector<QPushButton*> buttons_;
    QWidget* checklistSection_;
    MachineChecklistView* checklist_;
    std::vector<RemoteToolSettings*> tools_;
    QLabel* copy_;
    QLabel* problem_;
    QPushButton* remove_;
    QPointer<SignInSheet> signIn_;
};

}  // namespace kestrow
