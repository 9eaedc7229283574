#pragma once

#include "KestrowModel/SessionKey.h"
#include "KestrowModel/UserProject.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Projects/ProjectFolderCandidate.h"
#include "KestrowUI/Projects/ProjectNotice.h"
#include "KestrowUI/Projects/ProjectSheet.h"
#include "KestrowUI/Projects/ProjectUnarchive.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QUndoStack;

namespace kestrow {

class UserProjects;

// What the project sheets, the project questions and the project notice bar need of the window
// they belong to; the window's model implements it. Main thread only.
class ProjectsHost {
public:
    virtual ~ProjectsHost() = default;

    virtual UserProjects& userProjectList() const = 0;
    // The sessions already started in the folder that a rule for it would add (to the project
    // `besides`, or to a new one); 0 when the store cannot say.
    virtual QCoro::Task<std::int64_t> existingSessionCount(ProjectFolderCandidate folder,
                                                           std::optional<UserProjectID> besides) = 0;
    virtual void createProject(const std::string& name, const std::optional<ProjectFolderCandidate>& folder,
                               bool includeExisting, const std::vector<SessionKey>& sessions, QUndoStack* undo) = 0;
    virtual void renameProject(const UserProjectID& project, const std::string& name, QUndoStack* undo) = 0;
    virtual void includeFolder(const ProjectFolderCandidate& folder, const UserProjectID& project, bool includeExisting,
                               QUndoStack* undo) = 0;

    // The window's project sheet and its two questions (delete, and whether the sessions started
    // while a project was archived join it), each shown while it holds; the questions' answers.
    virtual Observable<std::optional<ProjectSheet>>& shownProjectSheet() = 0;
    virtual Observable<std::optional<UserProject>>& askedProjectDeletion() = 0;
    virtual Observable<std::optional<ProjectUnarchive>>& askedProjectUnarchive() = 0;
    virtual void deleteProject(const UserProjectID& project, QUndoStack* undo) = 0;
    virtual void unarchiveProject(const UserProjectID& project, bool addingMeanwhile, QUndoStack* undo) = 0;

    // The notice of the last project edit, what its Show does, and its Undo (a new step on `undo`).
    virtual Observable<std::optional<ProjectNotice>>& shownProjectNotice() = 0;
    virtual void showProjectChange(const ProjectNotice& notice) = 0;
    virtual void undoProjectChange(const ProjectNotice& notice, QUndoStack* undo) = 0;
};

}  // namespace kestrow
