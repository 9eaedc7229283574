/*
 * Turns the one alert held by the workspace's files into a dialog, and the button chosen there
 * into a call on those files. The static functions work out words and buttons from the alert, the
 * root folder and a lookup of machine names, so they need no dialog. render() compares the model's
 * alert with shown_, the copy on screen, and presents, keeps or closes the dialog. answer() copies
 * shown_, clears the alert, closes the dialog and then starts the follow-up. Buttons are told
 * apart by their titles, so a title is both wording and key.
 */
#include "KestrowUI/Files/FileAlerts.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowUI/Editor/FolderNotMade.h"
#include "KestrowUI/Machines/MachineWording.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Base/TitleRoom.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrow {

namespace {

using Alert = WorkspaceFiles::Alert;
using Kind = Alert::Kind;

std::string quoted(const std::string& name) { return "\u201C" + name + "\u201D"; }

// Empty for an alert without a buffer, such as one that asks for a new file's name.
std::string bufferName(const Alert& alert) {
    return alert.buffer ? FilePathText::name(alert.buffer->url.get().string()) : std::string();
}

// Skips empty paragraphs before adding a separator, so a caller can pass a part that came out
// empty without leaving a gap: "a", "" and "c" give two paragraphs with one blank line between
// them.
std::string joined(const std::vector<std::string>& paragraphs) {
    std::string text;
    for (const auto& paragraph : paragraphs) {
        if (paragraph.empty()) continue;
        if (!text.empty()) text += "\n\n";
        text += paragraph;
    }
    return text;
}

// A folder that could not be made is told in one sentence with its reason, as everywhere else a
// folder could not be made: on this computer "“a” could not be made: that name cannot be used.",
// on another "The folder could not be made: " and the reason worded for it. Other failures keep
// their reason apart. None for a failure told in two parts.
std::optional<std::string> oneSentence(const Alert& alert) {
    if (!alert.error) return std::nullopt;
    const KestrowError& error = *alert.error;
    const auto& reason = error.underlying();
    // A missing and an empty reason count alike: with no words to end the sentence, the failure is
    // told in two parts.
    if (error.kind() != KestrowError::Kind::createFolderFailed || !reason || reason->empty()) return std::nullopt;
    return FolderNotMade::sentence(FilePathText::name(error.path().string()), *reason);
}

// The computer a failure on a machine happened on, by the window's name for it.
std::string machineNamed(const std::optional<MachineID>& machine, const FileAlerts::MachineNames& machineName) {
    // The lookup may be an unset function, and calling that would throw, so it is tested along
    // with the machine. No machine, no lookup and no name found all end in the same fallback.
    const auto name = machine && machineName ? machineName(*machine) : std::nullopt;
    return name.value_or(FilesEnvironment::unknownMachineName);
}

// Where the item of a failure was, or was to be: its folder, as the questions of the panel say it,
// and on a machine that machine too. Empty for a path without a folder.
std::string whereItWas(const Alert& alert, const std::optional<std::filesystem::path>& root,
                       const std::optional<FileLocation>& rootLocation, const FileAlerts::MachineNames& machineName) {
    // A failure on a machine is placed on the machine of the root's location. For a failure here
    // this stays empty, which makes place() read the path as one of this computer.
    const std::optional<MachineID> machine =
        alert.kind == Kind::failedOnMachine && rootLocation ? rootLocation->machine : std::nullopt;
    const std::string on = alert.kind == Kind::failedOnMachine ? " on " + machineNamed(machine, machineName) : "";
    // The alert's own folder wins; the error's path is read only when there is none.
    if (alert.folder) return "In " + FileAlerts::place(FileLocation{machine, alert.folder->path}, root, rootLocation) + on;
    const std::string path = FilePathText::trimmed(alert.error->path().string());
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    // For "/a" the last slash is also the first character, and cutting there would leave an empty
    // folder, so "/" is given instead; "/srv/a" is cut to "/srv".
    return "In " + FileAlerts::place(FileLocation{machine, slash == 0 ? "/" : path.substr(0, slash)}, root, rootLocation) + on;
}

// What the alert says under a failure's title: its reason, unless the title already holds it (then
// where it happened), and what to do. A save this computer refused says what could not be done
// and why, in a sentence of its own.
std::string failureMessage(const Alert& alert, const std::optional<std::string>& recovery,
                           const std::optional<std::filesystem::path>& root, const std::optional<FileLocation>& rootLocation,
                           const FileAlerts::MachineNames& machineName) {
    // Read without a test: message() calls this only after checking that the alert holds an error.
    const KestrowError& error = *alert.error;
    const std::string where = whereItWas(alert, root, rootLocation, machineName);
    std::string reason = error.underlying().value_or("");
    // title() makes the same test, so the two agree: where the title has used up the reason, this
    // gives the place instead, as "In src." or "In src on box.", and nothing when the place is
    // unknown.
    if (oneSentence(alert)) {
        reason = where.empty() ? std::string() : where + ".";
    } else if (alert.kind == Kind::failed && error.kind() == KestrowError::Kind::cannotSave) {
        // The saver's clause says what could not be done, and where when the folder refused it.
        reason = KestrowError::asSentence(reason).value_or("");
    }
    // A missing reason or recovery is an empty string by now and is dropped, so a failure with
    // neither gets an empty message, for which present() hides the label.
    return joined({reason, recovery.value_or("")});
}

// One file is named in the sentence, while several are counted and listed: two files end in "which
// will be lost: “a”, “b”." An empty list gives an empty text, which joined() leaves out of the
// message.
std::string unsavedParagraph(const std::vector<std::string>& unsaved) {
    if (unsaved.empty()) return {};
    if (unsaved.size() == 1) return quoted(unsaved.front()) + " has unsaved changes, which will be lost.";
    std::string names;
    for (const auto& name : unsaved) names += (names.empty() ? "" : ", ") + quoted(name);
    return std::to_string(unsaved.size()) + " files have unsaved changes, which will be lost: " + names + ".";
}

// No buffer, or a buffer without a machine, gives "its computer"; a machine the window has no name
// for gives the environment's unknown name.
std::string computerOf(const std::shared_ptr<EditorBuffer>& buffer, const FileAlerts::MachineNames& machineName) {
    const auto& machine = buffer ? buffer->id().machine : std::nullopt;
    if (!machine) return "its computer";
    const auto name = machineName ? machineName(*machine) : std::nullopt;
    return name.value_or(FilesEnvironment::unknownMachineName);
}

// The removal's machine by one name, the window's, in title and message alike.
std::string removalComputer(const WorkspaceFiles::Removal& removal, const FileAlerts::MachineNames& machineName) {
    // The window's own name comes first, then the name the removal carries, and the unknown name
    // only when both are missing.
    if (removal.machine && machineName) {
        if (auto name = machineName(*removal.machine)) return *name;
    }
    return removal.machineName.value_or(FilesEnvironment::unknownMachineName);
}

// answer() compares against these titles, so two buttons with different effects need different
// words. "Save" is the exception: two kinds of alert offer it, and answer() tells them apart by
// the kind.
constexpr const char* save = "Save";
constexpr const char* dontSave = "Don\u2019t Save";
constexpr const char* cancel = "Cancel";
constexpr const char* saveAnyway = "Save Anyway";
constexpr const char* ok = "OK";
constexpr const char* create = "Create";
constexpr const char* moveToTrash = "Move to Trash";
constexpr const char* deleteButton = "Delete";
constexpr const char* replace = "Replace";
constexpr const char* keepBoth = "Keep Both";

}  // namespace

// No alert gives an empty title. An alert to remove has to carry its removal, and one about a drop
// its clash, because both are read here without a test.
std::string FileAlerts::title(const std::optional<Alert>& alert, const MachineNames& machineName) {
    if (!alert) return {};
    const std::string name = bufferName(*alert);
    switch (alert->kind) {
    case Kind::closeUnsaved: return "Do you want to save the changes you made to " + quoted(name) + "?";
    case Kind::overwrite:
        // A file of this computer changed "on disk"; only a buffer with a machine has a computer
        // to name.
        if (!alert->buffer || !alert->buffer->id().machine) return quoted(name) + " changed on disk.";
        return quoted(name) + " changed on " + computerOf(alert->buffer, machineName) + ".";
    case Kind::splitHardLink: return quoted(name) + " has other hard links.";
    case Kind::dropAccessList:
        return quoted(name) + " on " + computerOf(alert->buffer, machineName) +
               " has an access list that saving would drop. Save anyway?";
    case Kind::failed:
    case Kind::failedOnMachine:
        if (!alert->error) return {};
        // When the failure does not fit one sentence, the title is the error's own message and the
        // reason is left to message().
        return oneSentence(*alert).value_or(alert->error->message());
    case Kind::newFile: return "New File";
    case Kind::newFolder: return "New Folder";
    case Kind::remove: {
        const auto& removal = *alert->removal;
        // trashes() picks the wording here and also in windowTitle(), message() and buttons(), so
        // the whole dialog speaks of the same outcome.
        if (removal.trashes()) return "Move " + removal.subject() + " to the Trash?";
        return "Delete " + removal.subject() + " on " + removalComputer(removal, machineName) + "?";
    }
    case Kind::replaceOnDrop: {
        const auto& clash = *alert->clash;
        const std::string folder = quoted(FilePathText::name(clash.folder.path));
        const std::string on = clash.machineName ? " on " + *clash.machineName : std::string();
        // message() makes the same test on the number of taken names, so its "it" or "them"
        // matches this title.
        if (clash.taken.size() == 1) return "An item named " + clash.subject() + " already exists in " + folder + on + ".";
        return clash.subject() + " with the same names already exist in " + folder + on + ".";
    }
    }
    return {};
}

std::string FileAlerts::windowTitle(const Alert& alert) {
    switch (alert.kind) {
    case Kind::closeUnsaved: return "Unsaved Changes";
    case Kind::overwrite: return "File Changed";
    case Kind::splitHardLink: return "Hard Links";
    case Kind::dropAccessList: return "Access List";
    case Kind::failed:
    case Kind::failedOnMachine: return "File Error";
    case Kind::newFile: return "New File";
    case Kind::newFolder: return "New Folder";
    case Kind::remove: return alert.removal->trashes() ? "Move to Trash" : "Delete";
    case Kind::replaceOnDrop: return "Replace Items";
    }
    return {};
}

// Words a folder relative to the root where it can, and by its last name otherwise. With the root
// /home/me/app, the folder /home/me/app/src/ui becomes "src/ui". The root itself leaves nothing
// after the cut, so it is called "app".
std::string FileAlerts::place(const FileLocation& folder, const std::optional<std::filesystem::path>& root,
                              const std::optional<FileLocation>& rootLocation) {
    if (!folder.machine) {
        // lexically_normal() folds "." and ".." by the text alone, without asking the disk, so the
        // folder need not exist. The root is folded in the same way to make the two comparable.
        const std::string path = FilePathText::trimmed(std::filesystem::path(folder.path).lexically_normal().string());
        if (root) {
            const std::string rootPath = FilePathText::trimmed(root->lexically_normal().string());
            if (path.starts_with(rootPath)) {
                std::string rest = path.substr(rootPath.size());
                while (rest.starts_with('/')) rest.erase(0, 1);
                rest = FilePathText::trimmed(rest);
                if (!rest.empty()) return rest;
            }
        }
        return FilePathText::name(path);
    }
    // Equal paths on two machines are different folders, so the relative form is used only for a
    // folder on the root's own machine.
    if (rootLocation && rootLocation->machine == folder.machine) {
        const auto relative = FilePathText::relative(folder.path, rootLocation->path);
        if (relative && !relative->empty()) return *relative;
    }
    return FilePathText::name(folder.path);
}

std::string FileAlerts::message(const Alert& alert, const std::optional<std::filesystem::path>& root,
                                const std::optional<FileLocation>& rootLocation, const MachineNames& machineName) {
    switch (alert.kind) {
    case Kind::closeUnsaved: return "Your changes will be lost if you don\u2019t save them.";
    case Kind::overwrite: return "It was changed by something else since you opened it. Saving replaces that version with yours.";
    case Kind::splitHardLink: {
        // linkCount includes this name, so the others are one fewer: a count of 2 gives "the other
        // name keeps", and 3 gives "the other names keep".
        const std::string rest = alert.linkCount - 1 == 1 ? "name keeps" : "names keep";
        return "It is one of " + std::to_string(alert.linkCount) +
               " names for the same file. Saving gives this name a file of its own; the other " + rest + " the old contents.";
    }
    case Kind::dropAccessList: return "An access list decides who can read the file, and saving without it changes that.";
    case Kind::failed:
        if (!alert.error) return {};
        // What to do next comes from the error itself for a failure here, but from the alert for a
        // failure on a machine.
        return failureMessage(alert, alert.error->recoverySuggestion(), root, rootLocation, machineName);
    case Kind::failedOnMachine:
        if (!alert.error) return {};
        return failureMessage(alert, alert.recovery, root, rootLocation, machineName);
    case Kind::newFile:
    case Kind::newFolder:
        return "In " + place(*alert.folder, root, rootLocation) + ". A name with / in it makes the folders on the way.";
    case Kind::remove: {
        const auto& removal = *alert.removal;
        if (removal.trashes()) {
            // Unsaved changes lead here, as they are not in what the Trash can give back. Without
            // a Trash the deletion itself is final, so below that warning leads.
            return joined({unsavedParagraph(removal.unsaved), "What goes to the Trash can be put back from there."});
        }
        const std::string computer = removalComputer(removal, machineName);
        return joined({"It is deleted for good: " + computer + " has no Trash, so this can\u2019t be undone.",
                       unsavedParagraph(removal.unsaved)});
    }
    case Kind::replaceOnDrop: {
        const auto& clash = *alert.clash;
        const bool one = clash.taken.size() == 1;
        const std::string verb = clash.copying ? "copying" : "moving";
        // Whether the clash names a machine decides what the user is told about the replaced
        // items: deleted for good with a name, moved to the Trash without one.
        return joined({
            one ? "Do you want to replace it with the one you\u2019re " + verb + "?"
                : "Do you want to replace them with the ones you\u2019re " + verb + "?",
            clash.machineName ? "What is replaced is deleted for good: " + *clash.machineName +
                                    " has no Trash, so this can\u2019t be undone."
                              : "What is replaced goes to the Trash.",
            unsavedParagraph(clash.unsaved),
            one ? "Keep Both gives the new one a numbered name." : "Keep Both gives the new ones numbered names.",
        });
    }
    }
    return {};
}

// Each list ends with a button of the cancel role, "OK" included, and present() relies on that to
// find what Escape answers. The destructive role also keeps a button from being chosen for Return
// while others are offered.
std::vector<FileAlerts::Button> FileAlerts::buttons(const Alert& alert) {
    switch (alert.kind) {
    case Kind::closeUnsaved: return {{save, Role::none}, {dontSave, Role::destructive}, {cancel, Role::cancel}};
    case Kind::overwrite:
    case Kind::dropAccessList: return {{saveAnyway, Role::destructive}, {cancel, Role::cancel}};
    case Kind::splitHardLink: return {{save, Role::none}, {cancel, Role::cancel}};
    case Kind::failed:
    case Kind::failedOnMachine: return {{ok, Role::cancel}};
    case Kind::newFile:
    case Kind::newFolder: return {{create, Role::none}, {cancel, Role::cancel}};
    case Kind::remove:
        // Here a missing removal is tolerated and gives "Delete".
        return {{alert.removal && alert.removal->trashes() ? moveToTrash : deleteButton, Role::destructive},
                {cancel, Role::cancel}};
    case Kind::replaceOnDrop: return {{replace, Role::destructive}, {keepBoth, Role::none}, {cancel, Role::cancel}};
    }
    return {};
}

// For unsaved changes this gives 0, "Save". For a drop it gives 1, "Keep Both", because "Replace"
// is destructive. A failure gives 0 for its lone "OK", although that has the cancel role.
// Overwriting offers two buttons and neither is plain, so there is none and Return does not
// confirm it.
std::optional<std::size_t> FileAlerts::defaultButton(const std::vector<Button>& offered) {
    for (std::size_t index = 0; index < offered.size(); ++index) {
        if (offered[index].role == Role::none) return index;
    }
    if (offered.size() == 1) return 0;
    return std::nullopt;
}

// The window becomes the QObject parent, so Qt deletes this object along with it.
FileAlerts::FileAlerts(FilesEnvironment environment, QWidget* window)
    : QObject(window), environment_(std::move(environment)), window_(window) {
    renderer_ = new ObservedRender(this, [this] { render(); });
}

// The dialog is a child of the window and not of this object, so it has to be deleted here or it
// would stay open with nothing behind its buttons. The QPointer is null if the window has already
// deleted it, and deleting null does nothing.
FileAlerts::~FileAlerts() {
    calls_.clear();
    delete dialog_.data();
}

std::optional<std::string> FileAlerts::nameOf(const MachineID& machine) const { return environment_.machineName(machine); }

void FileAlerts::render() {
    const auto& alert = environment_.files->alert.get();
    if (!alert) {
        close();
        return;
    }
    // An unchanged alert keeps its dialog, and with it the text being typed. dialog_ is tested
    // too, because the QPointer turns null if the dialog is destroyed elsewhere, and then the
    // alert has to be shown again.
    if (shown_ && *shown_ == *alert && dialog_) return;
    present(*alert);
}

// Takes the dialog away without answering it. shown_ is reset even when no dialog is left, so an
// equal alert raised later counts as new.
void FileAlerts::close() {
    shown_.reset();
    if (!dialog_) return;
    // Keeps a half-typed name when the dialog is replaced or withdrawn unanswered. answer()
    // empties the field beforehand, so an answered name does not come back.
    if (field_) newFileName_ = field_->text();
    QDialog* gone = dialog_;
    // Cleared before hiding, so that a late rejected signal from the old dialog no longer matches
    // dialog_ and answers nothing.
    dialog_.clear();
    field_.clear();
    gone->hide();
    // The call may come from a click on one of this dialog's buttons while its signal is still
    // being delivered, so the deletion waits for the event loop.
    gone->deleteLater();
}

void FileAlerts::present(const Alert& alert) {
    // Has to run before shown_ is set, since it resets it, and before the new field is made, since
    // it hands the old field's text to newFileName_.
    close();
    shown_ = alert;
    const MachineNames names = [this](const MachineID& machine) { return nameOf(machine); };
    auto* dialog = new QDialog(window_);
    dialog->setObjectName("fileAlert");
    dialog->setWindowModality(Qt::WindowModal);
    const QString title = QString::fromStdString(this->title(alert, names));
    dialog->setWindowTitle(QString::fromStdString(windowTitle(alert)));
    auto* layout = new QVBoxLayout(dialog);
    // Sized by what it holds, as an alert is: a window manager offers a resizable window a
    // handle along its foot, an empty strip under the buttons of a sheet that has nothing to grow.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* heading = new QLabel(title, dialog);
    heading->setObjectName("fileAlertTitle");
    heading->setWordWrap(true);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    const std::string said = message(alert, environment_.files->root(), environment_.files->rootLocation.get(), names);
    auto* body = new QLabel(QString::fromStdString(said), dialog);
    body->setObjectName("fileAlertMessage");
    body->setWordWrap(true);
    // A hidden label takes no room in the layout, so a failure without a message leaves no gap
    // above the buttons.
    body->setVisible(!said.empty());
    layout->addWidget(body);
    if (alert.kind == Kind::newFile || alert.kind == Kind::newFolder) {
        field_ = new QLineEdit(newFileName_, dialog);
        field_->setObjectName("fileAlertName");
        field_->setPlaceholderText(alert.kind == Kind::newFile ? "File name" : "Folder name");
        layout->addWidget(field_);
    }
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    const auto offered = buttons(alert);
    const auto returnAnswers = defaultButton(offered);
    for (std::size_t index = 0; index < offered.size(); ++index) {
        const std::string text = offered[index].title;
        auto* button = new QPushButton(QString::fromStdString(text), dialog);
        // Qt makes push buttons in a dialog auto-default, so Return could press one even where
        // defaultButton() gives none. With that off, only the next line decides.
        button->setAutoDefault(false);
        // An empty optional equals no index, so no button becomes the default then.
        button->setDefault(returnAnswers == index);
        connect(button, &QPushButton::clicked, this, [this, text] { answer(text); });
        row->addWidget(button);
    }
    layout->addLayout(row);
    layout->addItem(roomForTitle(*dialog));
    // Escape or the window's close button answers as the cancel button does.
    connect(dialog, &QDialog::rejected, this, [this, dialog] {
        // A dialog that has been replaced is ignored. For the current one shown_ is set as well,
        // because close() drops both together. The last button is "OK" for a failure and "Cancel"
        // otherwise, and neither does more in answer() than dismiss the question.
        if (dialog_ == dialog) answer(buttons(*shown_).back().role == Role::cancel ? buttons(*shown_).back().title : cancel);
    });
    // Set before opening, because the rejected handler ignores a dialog that is not dialog_.
    dialog_ = dialog;
    dialog->open();
    if (field_) field_->setFocus();
}

void FileAlerts::dismiss() {
    // Only the answered question goes: one the model put in its place meanwhile stays.
    auto& files = *environment_.files;
    const auto& current = files.alert.get();
    if (!current || (shown_ && current->id() == shown_->id())) files.alert.set(std::nullopt);
}

// Runs a call on the files as a task held in calls_, so it does not depend on the dialog or on the
// click handler that started it.
void FileAlerts::later(std::function<QCoro::Task<>(WorkspaceFiles&)> call) {
    // Finished tasks are swept whenever a new one is added; otherwise the list would grow with
    // each answer until this object is destroyed.
    calls_.remove_if([](const UITask& task) { return task.isFinished(); });
    // A coroutine lambda reads its captures from the lambda object and not from its own frame, so
    // the call is moved into this closure and awaited there instead of being left as a temporary.
    calls_.emplace_back([files = environment_.files, call = std::move(call)](std::stop_token) -> QCoro::Task<> {
        co_await call(*files);
    });
}

void FileAlerts::answer(const std::string& button) {
    if (!shown_) return;
    // A copy, because close() resets shown_ while the buffer, folder, removal or clash is still
    // needed below.
    const Alert alert = *shown_;
    // Read before the field is emptied, as this is the name that createFile() or createFolder()
    // gets.
    const QString typed = field_ ? field_->text() : QString();
    if (button == create || (field_ && button == cancel)) newFileName_.clear();
    // close() copies the field's text into newFileName_, so without this the name just cleared
    // would return in the next dialog.
    if (field_) field_->clear();
    dismiss();
    close();
    // If the model already holds a newer alert, dismiss() has left it in place and close() has
    // taken the dialog away, so another render is needed to show it.
    renderer_->renderSoon();
    const auto& buffer = alert.buffer;
    // Titles that match no branch from here on, "Cancel" and "OK", end with the question
    // dismissed.
    if (button == dontSave) {
        environment_.files->closeEditorDiscarding(buffer);
    } else if (button == save && alert.kind == Kind::closeUnsaved) {
        // The last argument asks for the editor to be closed after the save, as thenClose does
        // below.
        later([buffer](WorkspaceFiles& files) -> QCoro::Task<> { co_await files.save(buffer, {}, true); });
    } else if (button == saveAnyway || (button == save && alert.kind == Kind::splitHardLink)) {
        // Starts from the answers the alert carries and adds the one just given. A save that was
        // already allowed to overwrite and then asks about hard links therefore goes on with both
        // permissions set.
        auto answers = alert.answers;
        if (alert.kind == Kind::overwrite) answers.overwriting = true;
        if (alert.kind == Kind::splitHardLink) answers.splittingHardLink = true;
        if (alert.kind == Kind::dropAccessList) answers.droppingAccessList = true;
        later([buffer, answers, thenClose = alert.thenClose](WorkspaceFiles& files) -> QCoro::Task<> {
            co_await files.save(buffer, answers, thenClose);
        });
    } else if (button == create) {
        const bool isFile = alert.kind == Kind::newFile;
        // The name and folder are captured by value, since the coroutine can still be running
        // after this function has returned and its locals are gone.
        later([isFile, name = typed.toStdString(), folder = *alert.folder](WorkspaceFiles& files) -> QCoro::Task<> {
            if (isFile) {
                co_await files.createFile(name, folder);
            } else {
                co_await files.createFolder(name, folder);
            }
        });
    } else if (button == moveToTrash || button == deleteButton) {
        // Both titles lead to the same call; the removal itself holds whether it goes to the
        // Trash.
        later([removal = *alert.removal](WorkspaceFiles& files) -> QCoro::Task<> { co_await files.remove(removal); });
    } else if (button == replace || button == keepBoth) {
        const auto choice = button == replace ? WorkspaceFiles::DropChoice::replace : WorkspaceFiles::DropChoice::keepBoth;
        later([clash = *alert.clash, choice](WorkspaceFiles& files) -> QCoro::Task<> {
            (void)co_await files.answerDrop(clash, choice);
        });
    }
}

}  // namespace kestrow
