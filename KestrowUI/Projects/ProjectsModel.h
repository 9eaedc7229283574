#pragma once

#include "KestrowModel/KestrowError.h"
#include "KestrowModel/ListTier.h"
#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/SessionFilter.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionList.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/UserProject.h"
#include "KestrowModel/WallClock.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Common/ProjectGroup.h"
#include "KestrowUI/Projects/ProjectFolderCandidate.h"
#include "KestrowUI/Projects/ProjectNotice.h"
#include "KestrowUI/Projects/ProjectSection.h"
#include "KestrowUI/Projects/ProjectSheet.h"
#include "KestrowUI/Projects/ProjectUnarchive.h"
#include "KestrowUI/Projects/ProjectsHost.h"
#include "KestrowUI/Projects/UserProjects.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QUndoStack;

namespace kestrow {

class MachinesModel;
class ThemeModel;

// User projects in one window: the project sheet and questions, the notice after an edit, the
// transaction and undo step of every edit, and the folds of the list's Projects section. Lives as
// long as its window, whose life it shares with the tasks it starts (shareLife). Main thread only.
class ProjectsModel : public ProjectsHost {
public:
    using FolderChooser = std::function<QCoro::Task<std::optional<std::filesystem::path>>(std::string, bool, std::string)>;

    // What the model reads or asks of its window.
    struct Window {
        // The rows of every user project's sessions, archived ones included, and the list's filter.
        std::function<const SessionList&()> projectMembers;
        std::function<const SessionFilter&()> listFilter;
        // The folder groups the list shows.
        std::function<const std::vector<ProjectGroup>&()> listedGroups;
        std::function<ListTier(const SessionSummary&)> tier;
        // Shows a failed edit in the window.
        std::function<void(const KestrowError&)> showFailure;
        // Brings the session into sight in the list (a notice's Show).
        std::function<void(const SessionSummary&)> showSession;
        // The window's folder chooser; empty until its view offers one.
        std::function<FolderChooser()> folderChooser;
    };

    struct Services {
        std::shared_ptr<SessionStore> store;
        std::shared_ptr<const WallClock> clock;
        std::shared_ptr<AwaitableClock> timers;
        std::shared_ptr<UserProjects> userProjects;
        std::shared_ptr<MachinesModel> machines{};
        std::shared_ptr<ThemeModel> themes{};
    };

    ProjectsModel(Window window, Services services);
    ProjectsModel(const ProjectsModel&) = delete;
    ProjectsModel& operator=(const ProjectsModel&) = delete;
    ~ProjectsModel() override;

    // The pointer its tasks hold it by: one that keeps its window alive, so that a change still
    // under way finds the window it was made in. Without one, the tasks end at their first wait.
    void shareLife(std::weak_ptr<ProjectsModel> self) { self_ = std::move(self); }

    UserProjects& userProjectList() const override { return *userProjects; }

    // User projects' questions: each change is one step of the window's undo stack (none: no undo).
    Observable<std::optional<UserProject>> projectDeletion;
    Observable<std::optional<ProjectUnarchive>> projectUnarchive;
    void deleteProject(const UserProjectID& project, QUndoStack* undo) override;
    // Adds (`member` true) or takes out the sessions of the project, as one undoable change.
    void setMembership(bool member, const std::vector<SessionSummary>& sessions, const UserProjectID& project,
                       QUndoStack* undo);
    void unarchiveProject(const UserProjectID& project, bool addingMeanwhile, QUndoStack* undo) override;
    // Puts the project away: its folders add nothing until it is unarchived.
    void archiveProject(const UserProjectID& project, QUndoStack* undo);
    // Its rule for the folder goes; the sessions already in it stay.
    void removeFolder(const ProjectKey& folder, const UserProjectID& project, QUndoStack* undo);
    // No undo step and no notice: a switch the person sees flip at once.
    void setFoldsOlderSessions(bool folds, const UserProjectID& project);
    // The project menu's Unarchive: asks first whether the sessions started in its folders
    // meanwhile join it, when there are any.
    void requestUnarchive(const UserProjectID& project, QUndoStack* undo);
    // The project menu's Add Folder…: a folder chosen on this computer goes to the include sheet,
    // carrying the list's name and repository for it when the list shows that folder.
    void chooseFolder(const UserProject& project);
    // Opens the include sheet for a folder chosen for the project: the list's own group where it
    // lists the folder, else one named after the folder.
    void offerFolderToProject(const std::filesystem::path& chosen, const UserProjectID& project);

    // The project sheet and what it calls; the notice after a project edit, with its Undo.
    Observable<std::optional<ProjectSheet>> projectSheet;
    Observable<std::optional<ProjectSheet>>& shownProjectSheet() override { return projectSheet; }
    Observable<std::optional<UserProject>>& askedProjectDeletion() override { return projectDeletion; }
    Observable<std::optional<ProjectUnarchive>>& askedProjectUnarchive() override { return projectUnarchive; }
    void showNewProject(const std::vector<SessionSummary>& sessions);
    void showMakeProject(const ProjectGroup& group);
    void showRename(const UserProject& project);
    void showAddFolder(const ProjectGroup& group, const UserProject& project);
    // The name of the session's folder: its resolved project's, else its working folder's.
    static std::optional<std::string> knownFolderName(const SessionSummary& session);
    // The one folder name all the sessions share; empty otherwise.
    static std::string offeredProjectName(const std::vector<SessionSummary>& sessions);
    static std::string madeMessage(const std::string& name, const std::optional<std::string>& folder,
                                   std::int64_t brought, std::int64_t sessions);
    // The sessions already started in the folder that a rule for it would add (to the project
    // `besides`, or to a new one); 0 when the store cannot say.
    QCoro::Task<std::int64_t> existingSessionCount(ProjectFolderCandidate folder, std::optional<UserProjectID> besides) override;
    void createProject(const std::string& name, const std::optional<ProjectFolderCandidate>& folder,
                       bool includeExisting, const std::vector<SessionKey>& sessions, QUndoStack* undo) override;
    void renameProject(const UserProjectID& project, const std::string& name, QUndoStack* undo) override;
    void includeFolder(const ProjectFolderCandidate& folder, const UserProjectID& project, bool includeExisting,
                       QUndoStack* undo) override;
    Observable<std::optional<ProjectNotice>> projectNotice;
    static constexpr std::chrono::seconds projectNoticeTime{10};
    Observable<std::optional<ProjectNotice>>& shownProjectNotice() override { return projectNotice; }
    void postProjectNotice(ProjectNotice notice);
    void showProjectChange(const ProjectNotice& notice) override;
    // Writes the project back as it was before the notice's edit: a new step on the undo stack.
    void undoProjectChange(const ProjectNotice& notice, QUndoStack* undo) override;

    // The transaction of every edit: `write` runs off the main thread and its text becomes the
    // notice.
    using ProjectWrite = std::function<std::optional<std::string>(SessionStore& store)>;
    void changeProject(const UserProjectID& project, const std::string& actionName, QUndoStack* undo,
                       std::optional<ProjectNotice::Show> show, ProjectWrite write);
    void clearProjectNotice();
    static std::string membershipText(bool member, const std::vector<SessionSummary>& changed, const std::string& project,
                                      const std::optional<std::string>& keepsColoursOf);
    // The project whose colours a joining session keeps, when the project it joins has its own.
    std::optional<std::string> keptColours(const std::vector<SessionSummary>& joining, const UserProjectID& project) const;

    // The blocks of the list and their folds: the whole section, the projects whose block is
    // open, the archived fold and the open Earlier folds. They last as long as the window and are
    // not saved with it.
    Observable<bool> isProjectsExpanded{true};
    Observable<std::set<UserProjectID>> expandedProjects;
    Observable<bool> isArchivedProjectsOpen{false};
    Observable<std::set<UserProjectID>> openProjectEarlier;
    bool showsProjects() const;
    ProjectSection section(const UserProject& project) const;
    // Whether a machine's rows may show in a project's block (this computer's always may).
    ProjectSection::Shows shownMachines() const;
    std::vector<ProjectSection> projectSections() const;
    std::vector<ProjectSection> archivedProjectSections() const;
    std::optional<ProjectSection> projectSection(const UserProjectID& id) const;
    ProjectSessions sessions(const ProjectSection& of) const;
    bool isExpanded(const UserProjectID& project) const;
    void toggleExpansion(const UserProjectID& project);
    bool isEarlierOpen(const UserProjectID& project) const;
    void setEarlierOpen(bool open, const UserProjectID& project);
    void setEveryProjectEarlierOpen(bool open);
    std::vector<std::string> projectNames(const SessionSummary& session) const;

    const std::shared_ptr<SessionStore> store;
    const std::shared_ptr<const WallClock> clock;
    const std::shared_ptr<AwaitableClock> timers;
    const std::shared_ptr<UserProjects> userProjects;
    const std::shared_ptr<MachinesModel> machines;
    const std::shared_ptr<ThemeModel> themes;
    const Window window;

    std::weak_ptr<ProjectsModel> weakSelf() const { return self_; }

private:
    std::weak_ptr<ProjectsModel> self_;
    UITask projectNoticeExpiry_;
};

}  // namespace kestrow
