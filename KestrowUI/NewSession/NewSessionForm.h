#pragma once

#include "KestrowModel/ProviderID.h"
#include "KestrowUI/NewSession/NewSessionAgentStatus.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace kestrow {

class NewSessionModel;
class NewSessionProjects;
class ObservedRender;

// The body of the New Session sheet: the computer, folder, agent and project rows and the
// Cancel and Start Session buttons, drawn from the sheet's model whenever it changes. It keeps
// no state of its own; every choice writes the model.
class NewSessionForm : public QWidget {
public:
    static constexpr int agentMarkSize = 14;
    // The space each agent's button keeps after the agent's name.
    static constexpr int agentNameTrailingSpace = 14;
    static constexpr int machineIconSize = 14;
    static constexpr int width = 480;

    NewSessionForm(NewSessionModel& model, std::function<void()> choose, std::function<void()> start,
                   std::function<void()> cancel, QWidget* parent = nullptr);

    // The one rule for starting from the sheet: a folder is chosen, the agent is ready and the
    // chosen computer has no note against it.
    static bool canStart(const std::optional<std::filesystem::path>& directory, const NewSessionAgentStatus& status,
                         const std::optional<std::string>& machineNote) {
        return directory.has_value() && !directory->empty() && status.isReady() && !machineNote.has_value();
    }
    // The picker entry that names a folder: its key text on the computer of the list.
    static std::string entryValue(const NewSessionProjects& projects, const std::filesystem::path& folder);

    QComboBox* machinePicker() const { return machinePicker_; }
    QLabel* machineRowLabel() const { return machineRowLabel_; }
    QLabel* machineNoteLabel() const { return machineNote_; }
    QComboBox* projectPicker() const { return projectPicker_; }
    QPushButton* chooseButton() const { return choose_; }
    QLabel* folderLine() const { return folderLine_; }
    QRadioButton* agentButton(ProviderID provider) const { return agents_.at(provider); }
    QLabel* agentNote() const { return agentNote_; }
    bool agentNoteIsTransient() const { return agentNoteTransient_; }
    QLabel* holdNote() const { return hold_; }
    QLabel* holdIcon() const { return holdIcon_; }
    QLabel* projectsRowLabel() const { return projectsRowLabel_; }
    QLabel* noProjects() const { return noProjects_; }
    const std::vector<QCheckBox*>& projectBoxes() const { return projectBoxes_; }
    QPushButton* startButton() const { return start_; }
    QPushButton* cancelButton() const { return cancel_; }

    // Renders at once (tests; the form otherwise follows the model by itself).
    void renderNow();

private:
    void render();
    void renderMachines();
    void renderFolder();
    void renderAgent();
    void renderProjects();
    void pickFolder(int index);

    NewSessionModel& model_;
    std::function<void()> choose_action_;
    QLabel* machineRowLabel_;
    QWidget* machineCell_;
    QComboBox* machinePicker_;
    QLabel* machineNote_;
    QComboBox* projectPicker_;
    QPushButton* choose_;
    QLabel* folderLine_;
    std::map<ProviderID, QRadioButton*> agents_;
    QButtonGroup* agentGroup_;
    QLabel* agentNote_;
    bool agentNoteTransient_ = false;
    QLabel* holdIcon_;
    QLabel* hold_;
    QLabel* projectsRowLabel_;
    QWidget* projectsCell_;
    QVBoxLayout* projectsLayout_;
    QLabel* noProjects_;
    std::vector<QCheckBox*> projectBoxes_;
    QPushButton* cancel_;
    QPushButton* start_;
    ObservedRender* renderer_;
    bool rendering_ = false;
};

}  // namespace kestrow
