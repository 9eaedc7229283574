#pragma once

#include "KestrowModel/MachineID.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Machines/MachineBadge.h"
#include "KestrowUI/NewSession/RemoteFolderSheet.h"

#include <QDialog>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrow {

class NewSessionHost;
class NewSessionForm;
class NewSessionModel;
class ObservedRender;

// The New Session sheet: a window-modal dialog over the main window that makes one model from
// the place the window model was given, shows the form for it, loads the folder lists of the
// chosen computer, follows that computer's badge and home folder, and opens the folder choosers.
// A new presentation is a new sheet, so nothing of a cancelled one carries over.
class NewSessionSheet : public QDialog {
public:
    NewSessionSheet(std::shared_ptr<NewSessionHost> app, QWidget* parent = nullptr);
    ~NewSessionSheet() override;

    // A local folder path for display, with the user's home folder written "~". Only a whole
    // home folder is abbreviated: "/home/anna/x" stays as it is for the home folder /home/ann.
    static std::string abbreviated(const std::filesystem::path& url);
    static std::string abbreviated(const std::filesystem::path& url, const std::string& home);

    NewSessionModel& model() const { return *model_; }
    NewSessionForm& form() const { return *form_; }
    RemoteFolderSheet* folderSheet() const { return folderSheet_; }

    // The chooser of a folder on this computer; answers none when the person cancels. A modal
    // folder dialog by default; tests replace it.
    std::function<QCoro::Task<std::optional<std::filesystem::path>>(QWidget* parent)> chooseFolder;

    // Choose…: the remote folder sheet on a machine, else the folder chooser.
    void choose();
    void startSession();

private:
    struct MachineWatch {
        std::optional<MachineBadge> badge;
        std::optional<std::string> home;
        bool operator==(const MachineWatch&) const = default;
    };
    MachineWatch watch() const;
    QCoro::Task<> chooseAndSetFolder();
    void follow();
    void giveStartTheKeyboard();

    std::shared_ptr<NewSessionHost> app_;
    std::shared_ptr<NewSessionModel> model_;
    NewSessionForm* form_ = nullptr;
    QPointer<RemoteFolderSheet> folderSheet_;
    ObservedRender* follower_ = nullptr;
    std::optional<std::optional<MachineID>> loadedFor_;
    std::optional<MachineWatch> watched_;
    UITask loading_;
};

}  // namespace kestrow
