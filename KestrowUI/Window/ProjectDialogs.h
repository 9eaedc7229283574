#pragma once

#include "KestrowModel/UserProject.h"
#include "KestrowUI/Projects/ProjectUnarchive.h"

#include <QObject>
#include <QPointer>
#include <QUndoStack>

#include <memory>
#include <optional>
#include <string>

class QMessageBox;
class QWidget;

namespace kestrow {

class ModalPresentation;
class ObservedRender;
class ProjectSheetView;
class ProjectsHost;

// The window's sheet and questions about user projects: the project sheet (naming, making,
// renaming, adding a folder), the confirmation before one is deleted and the question whether
// sessions started while one was archived join it again. Each follows its model property; every
// change is handed the window's undo stack.
class ProjectDialogs : public QObject {
public:
    ProjectDialogs(std::shared_ptr<ProjectsHost> model, QWidget* window);

    void setUndoStack(QUndoStack* undo) { undo_ = undo; }

    static std::string deletionTitle(const std::optional<UserProject>& project);
    static std::string unarchiveTitle(const std::optional<ProjectUnarchive>& question);
    static constexpr const char* deletionMessage =
        "Only the project goes. Its conversations stay on disk and under their folders, and Undo brings it back.";
    static constexpr const char* unarchiveMessage =
        "They were started in its folders while it was put away. Either way, new sessions started there join it from "
        "now on.";

    ProjectSheetView* sheet() const;
    QMessageBox* deletion() const;
    QMessageBox* unarchive() const;

    // The buttons' answers, as the dialogs call them.
    void answerDeletion(bool deleting);
    // true: add them, false: don't add, none: cancel.
    void answerUnarchive(std::optional<bool> adding);

private:
    void render();

    std::shared_ptr<ProjectsHost> model_;
    QPointer<QWidget> window_;
    QPointer<QUndoStack> undo_;
    ModalPresentation* sheet_ = nullptr;
    ModalPresentation* deletion_ = nullptr;
    ModalPresentation* unarchive_ = nullptr;
    ObservedRender* renderer_ = nullptr;
};

}  // namespace kestrow
