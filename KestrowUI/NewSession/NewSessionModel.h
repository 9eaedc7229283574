#pragma once

#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowModel/UserProject.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Machines/MachineBadge.h"
#include "KestrowUI/Machines/RemoteFolderModel.h"
#include "KestrowUI/NewSession/NewSessionAgentStatus.h"
#include "KestrowUI/NewSession/NewSessionJoining.h"
#include "KestrowUI/NewSession/NewSessionPlace.h"
#include "KestrowUI/NewSession/NewSessionProjects.h"

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrow {

class NewSessionHost;

// The note that sessions on the chosen computer will not be kept running.
struct NewSessionHoldNote {
    std::string icon;
    std::string text;
    bool operator==(const NewSessionHoldNote&) const = default;
};

// The project rows of the New Session form.
struct NewSessionProjectsField {
    struct Entry {
        UserProjectID id;
        std::string name;
        bool isOn = true;
        std::string reason;
        bool operator==(const Entry&) const = default;
    };
    std::vector<Entry> entries;
    bool operator==(const NewSessionProjectsField&) const = default;
};

// The choices of the New Session sheet (computer, folder, agent, projects), what the form shows
// about them, and the start. One per presentation of the sheet; main thread only. Derived values
// are worked out on every read. A folder the person types or picks goes to the session runner
// as a path value, never inside a command text.
class NewSessionModel {
public:
    struct MachineChoice {
        std::optional<MachineID> machine;
        std::string title;
        std::string icon;
        bool isEnabled = true;
        std::string id() const { return machine ? machine->rawValue() : std::string(); }
        bool operator==(const MachineChoice&) const = default;
    };

    NewSessionModel(std::shared_ptr<NewSessionHost> app, NewSessionPlace place, std::optional<UserProjectID> fromProject);

    Observable<std::optional<MachineID>> machine;
    Observable<std::optional<std::filesystem::path>> directory;
    Observable<ProviderID> provider{ProviderID::claude};
    Observable<bool> listsOnly;
    Observable<std::map<std::optional<MachineID>, NewSessionProjectLists>> lists;
    Observable<std::shared_ptr<RemoteFolderModel>> folderSheet;
    Observable<std::set<UserProjectID>> unticked;
    // The common git directories of local folders read so far (none: not in a repository, or
    // the look overran), by path. Read off the window's thread the first time a folder is asked for.
    mutable Observable<std::map<std::string, std::optional<std::string>>> repositories;
    const std::optional<UserProjectID> fromProject;
    const std::shared_ptr<NewSessionHost> app;

    void refreshMachine();
    void select(const std::optional<MachineID>& machine);
    // The folder lists of the chosen computer; on this computer the project folders that are not
    // there (or whose look overran) are found off the window's thread and left out.
    QCoro::Task<> loadProjects();
    void toggleProject(const UserProjectID& id);
    void chooseOnMachine();
    void chose(const std::string& path);
    bool start();

    std::map<ProviderID, NewSessionAgentStatus> statuses() const;
    std::vector<MachineChoice> machineChoices() const;
    std::optional<std::string> machineName() const;
    std::optional<std::string> machineNote() const;
    std::optional<NewSessionHoldNote> holdNote() const;
    NewSessionProjects projects() const;
    std::optional<NewSessionProjectsField> projectsField() const;
    bool canStart() const;
    std::optional<MachineBadge> badge() const;

    // How often the git files of local folders were read; each is read once per sheet.
    int gitReads() const { return gitReads_; }
    // Replaces the reading of a local folder's git files (tests count and script it). Runs on a
    // worker.
    NewSessionJoining::Reader readGit = NewSessionJoining::readCommonGitDirectory;
    // Replaces the look at whether a local folder is there (tests block it). Runs on a worker.
    std::function<bool(const std::filesystem::path&)> folderIsThere = &NewSessionModel::isFolderThere;
    static bool isFolderThere(const std::filesystem::path& folder);
    // Replaces the window model's start (tests record what would start).
    std::function<void(std::filesystem::path, ProviderInstance, std::vector<UserProjectID>, std::vector<UserProjectID>,
                       std::optional<UserProjectID>)>
        startSession;

private:
    std::vector<std::filesystem::path> projectFolders(const std::optional<MachineID>& on) const;
    std::vector<NewSessionJoining::Choice> projectChoices() const;
    std::optional<std::string> commonGitDirectory(const std::filesystem::path& folder) const;
    std::optional<ProjectKey> folderKey() const;
    std::string nameForTexts() const;

    QCoro::Task<> readRepository(std::string path) const;
    QCoro::Task<std::set<ProjectKey>> missingLocalFolders(std::vector<std::filesystem::path> folders) const;

    std::map<std::optional<MachineID>, std::filesystem::path> chosen_;
    mutable std::set<std::string> repositoryReads_;
    mutable int gitReads_ = 0;
    // Gone with the model: a look that answers later finds nothing to tell.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kestrow
