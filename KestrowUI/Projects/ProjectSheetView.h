#pragma once

#include "KestrowModel/UserProject.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Projects/ProjectSheet.h"

#include <QDialog>
#include <QPointer>
#include <QUndoStack>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrow {

class ProjectsHost;
class UserProjects;

// The small sheet in which a project is named, made from a folder, renamed, or given a folder.
// It checks the typed name against the projects, counts the sessions already started in the
// folder, calls one project operation of the window's model on commit and closes at once; the
// operation's notice, undo step and failure are the model's.
class ProjectSheetView : public QDialog {
public:
    ProjectSheetView(std::shared_ptr<ProjectsHost> model, ProjectSheet sheet, QUndoStack* undo, QWidget* parent = nullptr);
    ~ProjectSheetView() override;

    static std::string title(const ProjectSheet& sheet, const UserProjects& projects);
    static std::optional<std::string> explanation(const ProjectSheet& sheet);
    // The include-existing toggle's label for a count (none: still counting).
    static std::string existingTitle(std::optional<std::int64_t> existing);

    // The project that already carries the typed name (never the one being renamed).
    std::optional<UserProject> taken() const;
    bool canCommit() const;
    void commit();
    // Adds the sheet's folder to the project that already carries the typed name.
    void addFolderToTaken();

    QLineEdit* nameField() const { return name_; }
    QCheckBox* includeExistingToggle() const { return includeExisting_; }
    QLabel* takenHint() const { return takenHint_; }
    QPushButton* addToTakenButton() const { return addToTaken_; }
    QPushButton* primaryButton() const { return primary_; }
    QPushButton* cancelButton() const { return cancel_; }
    std::optional<std::int64_t> existing() const { return existing_; }

private:
    void prepare();
    void startCounting();
    void render();
    const ProjectFolderCandidate* folder() const;
    bool effectiveIncludeExisting() const;

    std::shared_ptr<ProjectsHost> model_;
    ProjectSheet sheet_;
    QPointer<QUndoStack> undo_;
    std::optional<std::int64_t> existing_;
    QLineEdit* name_ = nullptr;
    QCheckBox* includeExisting_ = nullptr;
    QLabel* takenHint_ = nullptr;
    QPushButton* addToTaken_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* primary_ = nullptr;
    UITask counting_;
};

}  // namespace kestrow
