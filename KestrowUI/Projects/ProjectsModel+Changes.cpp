/*
 * Edits stored projects in two stages: a method first checks the loaded project or the given name
 * and returns quietly when there is nothing to change, then hands changeProject a closure that
 * does the writing. The closure runs later in the background against the store, so it captures
 * values instead of the model or the caller's references. The text it returns becomes a notice
 * with an undo, and nullopt changes the project without one. The last two methods time that notice
 * out and follow it to what it shows.
 */
#include "KestrowUI/Projects/ProjectsModel.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowModel/Log.h"


#include <algorithm>

namespace kestrow {

namespace {

std::string sessionsPhrase(std::int64_t count) {
    return count == 1 ? "1 session" : std::to_string(count) + " sessions";
}

}  // namespace

void ProjectsModel::deleteProject(const UserProjectID& project, QUndoStack* undo) {
    const auto loaded = userProjects->project(project);
    if (!loaded) return;
    // The expansion is model state outside the stored snapshots, so undoing the delete brings the
    // project back without it.
    expandedProjects.modify([&](auto& projects) { projects.erase(project); });
    auto deleting = [project, name = loaded->name](SessionStore& store) -> std::optional<std::string> {
        store.deleteUserProject(project);
        return "Deleted " + name + ". Its conversations are still under their folders";
    };
    changeProject(project, std::string("Delete Project"), undo, std::nullopt, std::move(deleting));
}

void ProjectsModel::unarchiveProject(const UserProjectID& project, bool addingMeanwhile, QUndoStack* undo) {
    const auto loaded = userProjects->project(project);
    if (!loaded || !loaded->isArchived()) return;
    auto unarchiving = [project, addingMeanwhile, rules = loaded->folders, name = loaded->name,
                        now = clock->now()](SessionStore& store) -> std::optional<std::string> {
        // The count is taken before the update, while the project is still archived. It stays 0
        // when the sessions are kept out or there are no folder rules, and the notice then names
        // no number.
        std::int64_t meanwhile = 0;
        if (addingMeanwhile && !rules.empty()) {
            try {
                meanwhile = store.folderMatchCount(rules, project);
            } catch (const std::exception&) {
                // The count only words the notice; the sessions join all the same.
                meanwhile = 0;
            }
        }
        // Back among the active projects its rules take in what their dates allow. Kept out, the
        // sessions started before now stay outside by the rules' own dates: no row of their own
        // that would later stand in the way of taking the folder's existing sessions in.
        store.updateUserProject(project, [&](UserProject& changed) {
            changed.archivedAt.reset();
            if (addingMeanwhile) return;
            // The later date wins, so a rule never moves back in time: with now on day 9, a rule
            // from day 3 becomes day 9 and one dated day 12 stays.
            for (auto& rule : changed.folders) rule.includedAt = std::max(rule.includedAt, now);
        });
        if (meanwhile == 0) return "Unarchived " + name;
        return "Unarchived " + name + ", with " + sessionsPhrase(meanwhile) + " started meanwhile";
    };
    changeProject(project, std::string("Unarchive Project"), undo, ProjectNotice::ShowProject{project},
                  std::move(unarchiving));
}

void ProjectsModel::archiveProject(const UserProjectID& project, QUndoStack* undo) {
    const auto loaded = userProjects->project(project);
    if (!loaded || loaded->isArchived()) return;
    // The time is taken when archiving is asked for, not when the background write gets its turn.
    auto archiving = [project, name = loaded->name, now = clock->now()](SessionStore& store) -> std::optional<std::string> {
        store.updateUserProject(project, [&](UserProject& changed) { changed.archivedAt = now; });
        return "Archived " + name + ". Its folders add nothing until it is unarchived";
    };
    changeProject(project, std::string("Archive Project"), undo, ProjectNotice::ShowArchived{},
                  std::move(archiving));
}

void ProjectsModel::removeFolder(const ProjectKey& folder, const UserProjectID& project, QUndoStack* undo) {
    const auto loaded = userProjects->project(project);
    if (!loaded) return;
    const auto sameFolder = [&folder](const ProjectFolderRule& rule) { return rule.folder.rawValue() == folder.rawValue(); };
    if (std::none_of(loaded->folders.begin(), loaded->folders.end(), sameFolder)) return;
    const std::string folderName = FilePathText::name(folder.path());
    // The closure copies the folder because sameFolder refers to the parameter, which may be gone
    // when the write runs.
    auto removing = [project, folder, folderName, name = loaded->name](SessionStore& store) -> std::optional<std::string> {
        store.updateUserProject(project, [&](UserProject& changed) {
            std::erase_if(changed.folders,
                          [&](const ProjectFolderRule& rule) { return rule.folder.rawValue() == folder.rawValue(); });
        });
        return "New sessions started in " + folderName + " no longer join " + name + ". Those already in it stay";
    };
    changeProject(project, std::string("Remove Folder"), undo, ProjectNotice::ShowProject{project},
                  std::move(removing));
}

// An unchanged setting returns early and writes nothing. A real change passes no undo stack and
// returns no text, so it leaves neither an undo step nor a notice.
void ProjectsModel::setFoldsOlderSessions(bool folds, const UserProjectID& project) {
    const auto loaded = userProjects->project(project);
    if (!loaded || loaded->foldsOlderSessions == folds) return;
    auto folding = [project, folds](SessionStore& store) -> std::optional<std::string> {
        store.updateUserProject(project, [&](UserProject& changed) { changed.foldsOlderSessions = folds; });
        return std::nullopt;
    };
    changeProject(project, folds ? std::string("Fold Older Sessions") : std::string("Show All Sessions"),
                  nullptr, std::nullopt, std::move(folding));
}

void ProjectsModel::createProject(const std::string& name, const std::optional<ProjectFolderCandidate>& folder,
                             bool includeExisting, const std::vector<SessionKey>& sessions, QUndoStack* undo) {
    const auto normalized = UserProject::normalizedName(name);
    if (!normalized) return;
    const Date now = clock->now();
    // The id is made here and not in the store, because the membership write, the snapshots and
    // the notice all need to name the project before it exists.
    UserProject made{UserProjectID{Uuid::random().lowercaseText()}, *normalized, now};
    if (folder) {
        // A rule dated now takes in only sessions started from now on, while includesExisting also
        // reaches the earlier ones.
        made.folders.push_back(ProjectFolderRule{folder->key, folder->commonGitDirectory,
                                                 includeExisting ? ProjectFolderRule::includesExisting : now});
    }
    auto creating = [made, folder, includeExisting, sessions, now](SessionStore& store) -> std::optional<std::string> {
        // No project is left out of this count, since the new one is not stored yet. It is 0
        // without a folder or when existing sessions are not wanted.
        const std::int64_t brought = includeExisting && folder ? store.folderMatchCount(made.folders, std::nullopt) : 0;
        store.saveUserProject(made);
        // Saving comes first because the memberships refer to the project's id. Both writes fall
        // between the same two snapshots, so they make one undo step.
        if (!sessions.empty()) store.setMembership(true, sessions, made.id, now);
        return madeMessage(made.name, folder ? std::optional(folder->name) : std::nullopt, brought,
                           std::ssize(sessions));
    };
    changeProject(made.id, std::string("New Project"), undo,
                  ProjectNotice::ShowProject{made.id}, std::move(creating));
}

void ProjectsModel::renameProject(const UserProjectID& project, const std::string& name, QUndoStack* undo) {
    const auto loaded = userProjects->project(project);
    const auto normalized = UserProject::normalizedName(name);
    // The comparison uses the normalized name, so typing the present name in a form that
    // normalizes to it writes nothing.
    if (!loaded || !normalized || *normalized == loaded->name) return;
    auto renaming = [project, renamed = *normalized](SessionStore& store) -> std::optional<std::string> {
        store.updateUserProject(project, [&](UserProject& changed) { changed.name = renamed; });
        return std::nullopt;
    };
    changeProject(project, std::string("Rename Project"), undo, std::nullopt, std::move(renaming));
}

void ProjectsModel::includeFolder(const ProjectFolderCandidate& folder, const UserProjectID& project, bool includeExisting,
                             QUndoStack* undo) {
    const auto loaded = userProjects->project(project);
    if (!loaded) return;
    const ProjectFolderRule rule{folder.key, folder.commonGitDirectory,
                                 includeExisting ? ProjectFolderRule::includesExisting : clock->now()};
    auto including = [project, rule, includeExisting, folderName = folder.name,
                      name = loaded->name](SessionStore& store) -> std::optional<std::string> {
        const std::int64_t count = includeExisting ? store.folderMatchCount({rule}, project) : 0;
        store.updateUserProject(project, [&](UserProject& changed) {
            // An older rule for the folder goes before the new one is added, which leaves one rule
            // for this folder and lets the new start date replace the old.
            std::erase_if(changed.folders, [&](const ProjectFolderRule& old) { return old.folder == rule.folder; });
            changed.folders.push_back(rule);
        });
        // Zero means either that existing sessions were not asked for or that none matched, and
        // both get the same wording.
        if (count == 0) return "New sessions started in " + folderName + " will join " + name;
        return folderName + " is now in " + name + ": " + sessionsPhrase(count) + ", and new ones started there";
    };
    changeProject(project, std::string("Add Folder"), undo, ProjectNotice::ShowProject{project},
                  std::move(including));
}

void ProjectsModel::postProjectNotice(ProjectNotice notice) {
    projectNoticeExpiry_.cancel();
    const Uuid shown = notice.id;
    projectNotice.set(std::move(notice));
    std::weak_ptr<ProjectsModel> weak = weakSelf();
    // The timer holds the model weakly and takes its own copy of timers, so a waiting notice does
    // not keep the model alive.
    auto expiring = [weak, shown, timers = timers](std::stop_token stop) -> QCoro::Task<> {
        co_await timers->sleep(projectNoticeTime, stop);
        auto model = weak.lock();
        if (stop.stop_requested() || !model) co_return;
        // Only the notice this timer was started for is cleared. If notice A has given way to B,
        // A's timer finds another id and leaves B standing.
        if (const auto& now = model->projectNotice.get(); now && now->id == shown) model->projectNotice.set(std::nullopt);
    };
    projectNoticeExpiry_ = UITask(std::move(expiring), "project notice");
}

void ProjectsModel::showProjectChange(const ProjectNotice& notice) {
    if (!notice.show) return;
    if (const auto* shown = std::get_if<ProjectNotice::ShowSession>(&*notice.show)) {
        window.showSession(shown->session);
    } else if (const auto* shown = std::get_if<ProjectNotice::ShowProject>(&*notice.show)) {
        isProjectsExpanded.set(true);
        // Archived since the edit: its block stands in the archived fold.
        if (const auto project = userProjects->project(shown->project); project && project->isArchived()) {
            isArchivedProjectsOpen.set(true);
        }
        // Inserting changes nothing when the block is already expanded, unlike toggleExpansion,
        // which would close it.
        expandedProjects.modify([&](auto& projects) { projects.insert(shown->project); });
    } else {
        isProjectsExpanded.set(true);
        isArchivedProjectsOpen.set(true);
    }
    projectNoticeExpiry_.cancel();
    projectNotice.set(std::nullopt);
}

}  // namespace kestrow
