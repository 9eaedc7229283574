#pragma once

#include "KestrowModel/MachineStatus.h"
#include "KestrowUI/Machines/MachineBadge.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace kestrow {

class AddMachineSheet;
class AwaitableClock;
class MachineDetailView;
class MachinesPaneModel;
class ObservedRender;
class RemoveMachineDialog;

// One computer in the pane's list: its icon, its name and its state line.
class MachineListRow final : public QWidget {
public:
    MachineListRow(const MachineStatus& status, const std::optional<MachineBadge>& badge, QWidget* parent = nullptr);
    // The row's tooltip: the badge's, or the name without one.
    static std::string tooltip(const MachineStatus& status, const std::optional<MachineBadge>& badge);
};

// The Remote Computers pane of the settings: the computers on the left, the selected one's
// details on the right, + to add one through the add sheet and − to remove it after the
// question. Without the machine service nothing can be added or removed, and it says so.
class MachinesSettingsView final : public QWidget {
public:
    static constexpr int width = 760;
    static constexpr int height = 560;
    static constexpr const char* noService = "Moorwick can't reach other computers in this version yet.";

    MachinesSettingsView(std::shared_ptr<MachinesPaneModel> model, std::shared_ptr<AwaitableClock> timers,
                         QWidget* parent = nullptr);
    ~MachinesSettingsView() override;

    // The empty side's title, description and whether it offers the add button; none while a
    // computer's details show.
    struct Empty {
        std::string title;
        std::string description;
        bool offersAdd = false;
        bool operator==(const Empty&) const = default;
    };
    std::optional<Empty> empty() const;

    QListWidget* list() const { return list_; }
    QToolButton* addButton() const { return add_; }
    QToolButton* removeButton() const { return remove_; }
    QLabel* note() const { return note_; }
    MachineDetailView* detail() const;
    AddMachineSheet* addSheet() const;
    RemoveMachineDialog* removeDialog() const;
    void openAddSheet();
    void askToRemoveSelection();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void renderDetail();
    void presentRemoval();
    void presentFailure();

    std::shared_ptr<MachinesPaneModel> model_;
    std::shared_ptr<AwaitableClock> timers_;
    QLabel* note_;
    QListWidget* list_;
    QToolButton* add_;
    QToolButton* remove_;
    QStackedWidget* side_;
    QWidget* emptySide_;
    QLabel* emptyTitle_;
    QLabel* emptyDescription_;
    QPushButton* emptyAdd_;
    QPointer<MachineDetailView> detail_;
    QPointer<AddMachineSheet> adding_;
    QPointer<RemoveMachineDialog> removing_;
    std::optional<MachineID> shownDetail_;
    bool rendering_ = false;
    ObservedRender* renderer_ = nullptr;
};

}  // namespace kestrow
