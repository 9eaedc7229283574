#pragma once

#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Files/FilesEnvironment.h"
#include "KestrowUI/Files/WorkspaceFiles.h"

#include <QDialog>
#include <QLineEdit>
#include <QObject>
#include <QPointer>

#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

class ObservedRender;

// Shows the files workspace's one pending question or failure as a window-modal dialog over the
// window, opened without a nested event loop. An answer first clears the alert it answers (only
// when the model still holds that same question), then calls the model, so whatever that call
// raises (a further confirmation, a failure, even one equal to the answered alert) is shown next.
class FileAlerts final : public QObject {
public:
    enum class Role { none, cancel, destructive };
    struct Button {
        std::string title;
        Role role = Role::none;
        bool operator==(const Button&) const = default;
    };
    using MachineNames = std::function<std::optional<std::string>(const MachineID&)>;

    FileAlerts(FilesEnvironment environment, QWidget* window);
    ~FileAlerts() override;

    static std::string title(const std::optional<WorkspaceFiles::Alert>& alert, const MachineNames& machineName);
    // The few words on the dialog's title bar: the title is a sentence with a file's name in it,
    // which a window manager cuts at the dialog's width.
    static std::string windowTitle(const WorkspaceFiles::Alert& alert);
    static std::string message(const WorkspaceFiles::Alert& alert, const std::optional<std::filesystem::path>& root,
                               const std::optional<FileLocation>& rootLocation, const MachineNames& machineName);
    static std::vector<Button> buttons(const WorkspaceFiles::Alert& alert);
    // The button Return answers with: the first plain one, or the only one; none where every
    // choice but Cancel is destructive.
    static std::optional<std::size_t> defaultButton(const std::vector<Button>& offered);
    // The words naming a folder in the new-file and new-folder messages.
    static std::string place(const FileLocation& folder, const std::optional<std::filesystem::path>& root,
                             const std::optional<FileLocation>& rootLocation);

    QDialog* dialog() const { return dialog_; }
    QLineEdit* nameField() const { return field_; }
    // Answers the shown dialog as its button with this title would.
    void answer(const std::string& button);

private:
    void render();
    void present(const WorkspaceFiles::Alert& alert);
    void close();
    void dismiss();
    void later(std::function<QCoro::Task<>(WorkspaceFiles&)> call);
    std::optional<std::string> nameOf(const MachineID& machine) const;

    FilesEnvironment environment_;
    QPointer<QWidget> window_;
    QPointer<QDialog> dialog_;
    QPointer<QLineEdit> field_;
    std::optional<WorkspaceFiles::Alert> shown_;
    // The name field's text, shared by the new-file and new-folder dialogs.
    QString newFileName_;
    std::list<UITask> calls_;
    ObservedRender* renderer_ = nullptr;
};

}  // namespace kestrow
