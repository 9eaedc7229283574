/*
 * Keeps three dialogs in step with three model properties: the shown project sheet, the asked
 * deletion and the asked unarchiving. render() reads each property and gives its ModalPresentation
 * an id, a builder and a closing handler. The handlers of the two questions turn the pressed
 * button into an answer, which changes the model if need be and then clears the property. Each
 * handler first checks that the property still holds the item its dialog was made for, so a dialog
 * that closes late cannot answer or clear a newer one.
 */
#include "KestrowUI/Window/ProjectDialogs.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Base/TitleRoom.h"
#include "KestrowUI/Projects/ProjectSheetView.h"
#include "KestrowUI/Projects/ProjectsHost.h"
#include "KestrowUI/Window/ModalPresentation.h"

#include <QMessageBox>
#include <QPushButton>
#include <QUndoStack>

namespace kestrow {

std::string ProjectDialogs::deletionTitle(const std::optional<UserProject>& project) {
    return project ? "Delete \u201C" + project->name + "\u201D?" : "Delete this project?";
}

std::string ProjectDialogs::unarchiveTitle(const std::optional<ProjectUnarchive>& question) {
    if (!question) return {};
    const auto& count = question->count;
    // An unknown count leaves the number out, and 1 is left out as well: none gives "Add the
    // sessions started", 1 gives "Add the session started" and 3 gives "Add the 3 sessions
    // started".
    const std::string sessions = !count ? "sessions" : *count == 1 ? "session" : std::to_string(*count) + " sessions";
    return "Add the " + sessions + " started while \u201C" + question->name + "\u201D was archived?";
}

namespace {

// The box closes before it reports its button, so the answer is read from it once it has closed.
QString chosenButton(QDialog* closing) {
    // The cast is unchecked, so this may be called only for the two message boxes, not for the
    // project sheet. Buttons are told apart by object name, which translation does not change; no
    // clicked button gives an empty string, which matches no name.
    const QAbstractButton* clicked = static_cast<QMessageBox*>(closing)->clickedButton();
    return clicked ? clicked->objectName() : QString();
}

}  // namespace

ProjectDialogs::ProjectDialogs(std::shared_ptr<ProjectsHost> model, QWidget* window)
    : QObject(window), model_(std::move(model)), window_(window) {
    sheet_ = new ModalPresentation(this);
    deletion_ = new ModalPresentation(this);
    unarchive_ = new ModalPresentation(this);
    // Made last, because render() uses all three presentations.
    renderer_ = new ObservedRender(this, [this] { render(); });
}

// The unchecked cast holds because the builder given to sheet_ makes nothing but a
// ProjectSheetView. A null dialog stays null.
ProjectSheetView* ProjectDialogs::sheet() const { return static_cast<ProjectSheetView*>(sheet_->dialog()); }
QMessageBox* ProjectDialogs::deletion() const { return qobject_cast<QMessageBox*>(deletion_->dialog()); }
QMessageBox* ProjectDialogs::unarchive() const { return qobject_cast<QMessageBox*>(unarchive_->dialog()); }

void ProjectDialogs::answerDeletion(bool deleting) {
    if (deleting) {
        // The local is a copy, so the id passed on stays valid even if deleting changes the
        // property.
        if (const auto project = model_->askedProjectDeletion().get()) model_->deleteProject(project->id, undo_);
    }
    // Either answer ends the question. It is cleared only after the deletion, which reads the
    // project from it.
    model_->askedProjectDeletion().set(std::nullopt);
}

void ProjectDialogs::answerUnarchive(std::optional<bool> adding) {
    // Both true and false unarchive the project and differ only in whether the sessions join it.
    // None skips unarchiveProject() and just ends the question.
    if (adding) {
        if (const auto question = model_->askedProjectUnarchive().get()) {
            model_->unarchiveProject(question->project, *adding, undo_);
        }
    }
    model_->askedProjectUnarchive().set(std::nullopt);
}

void ProjectDialogs::render() {
    const auto& sheet = model_->shownProjectSheet().get();
    // In all three calls the builder borrows render()'s locals by reference, so it must not be
    // kept or run after render() returns. The closing handler runs later and therefore holds its
    // own copy of the id.
    sheet_->follow(
        window_, sheet ? std::optional(sheet->id()) : std::nullopt,
        [&](QWidget* window) { return new ProjectSheetView(model_, *sheet, undo_, window); },
        [this, shown = sheet ? sheet->id() : std::string()](QDialog*) {
            // If sheet "a" closes when the model already shows "b", the ids differ and "b" stays.
            // Clearing without this check would take the new sheet away.
            if (const auto& now = model_->shownProjectSheet().get(); now && now->id() == shown) {
                model_->shownProjectSheet().set(std::nullopt);
            }
        });

    const auto& deleting = model_->askedProjectDeletion().get();
    deletion_->follow(
        window_, deleting ? std::optional(deleting->id.rawValue) : std::nullopt,
        [&](QWidget* window) {
            auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(deletionTitle(deleting)),
                                        QString::fromStdString(deletionTitle(deleting)), QMessageBox::NoButton, window);
            box->setObjectName("projectDeletion");
            keepTitleWhole(*box);
            box->setInformativeText(tr(deletionMessage));
            auto* remove = box->addButton(tr("Delete Project"), QMessageBox::DestructiveRole);
            auto* cancel = box->addButton(QMessageBox::Cancel);
            // Cancel is both the default and the Escape button, so neither Return nor Escape
            // deletes a project by accident.
            box->setDefaultButton(cancel);
            box->setEscapeButton(cancel);
            // The closing handler compares against this name. If the two differ, pressing the
            // button counts as a cancel.
            remove->setObjectName("delete");
            return box;
        },
        [this, shown = deleting ? deleting->id : UserProjectID{}](QDialog* closing) {
            const auto& now = model_->askedProjectDeletion().get();
            // Also ends here when the property was already cleared, as after a direct call to
            // answerDeletion(), so one question is not answered twice.
            if (!now || now->id != shown) return;
            answerDeletion(chosenButton(closing) == "delete");
        });

    const auto& unarchiving = model_->askedProjectUnarchive().get();
    unarchive_->follow(
        window_, unarchiving ? std::optional(unarchiving->project.rawValue) : std::nullopt,
        [&](QWidget* window) {
            auto* box = new QMessageBox(QMessageBox::Question, QString::fromStdString(unarchiveTitle(unarchiving)),
                                        QString::fromStdString(unarchiveTitle(unarchiving)), QMessageBox::NoButton, window);
            box->setObjectName("projectUnarchive");
            keepTitleWhole(*box);
            box->setInformativeText(tr(unarchiveMessage));
            auto* add = box->addButton(tr("Add Them"), QMessageBox::AcceptRole);
            auto* keepOut = box->addButton(tr("Don't Add"), QMessageBox::NoRole);
            auto* cancel = box->addButton(QMessageBox::Cancel);
            // Escape has to mean Cancel and not "Don't Add", which would still unarchive the
            // project.
            box->setEscapeButton(cancel);
            add->setObjectName("add");
            keepOut->setObjectName("keepOut");
            return box;
        },
        [this, shown = unarchiving ? unarchiving->project : UserProjectID{}](QDialog* closing) {
            const auto& now = model_->askedProjectUnarchive().get();
            if (!now || now->project != shown) return;
            const QString chosen = chosenButton(closing);
            // Whatever is not one of the two named buttons, Cancel included, becomes none and
            // leaves the project as it is.
            answerUnarchive(chosen == "add" ? std::optional(true) : chosen == "keepOut" ? std::optional(false) : std::nullopt);
        });
}

}  // namespace kestrow
