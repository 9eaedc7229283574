/*
 * Prepares two project edits that need an answer from outside first: how many sessions gathered
 * while a project was archived, and which folder to add. Each wait runs in a detached task that
 * holds the model weakly and ends quietly if the model is gone. The result either goes straight to
 * unarchiveProject or is set on the model as a question or sheet.
 */
#include "KestrowUI/Projects/ProjectsModel.h"

#include "KestrowUI/Base/InBackground.h"

#include <QPointer>
#include <QUndoStack>

namespace kestrow {

void ProjectsModel::requestUnarchive(const UserProjectID& project, QUndoStack* undo) {
    const auto loaded = userProjects->project(project);
    if (!loaded || !loaded->isArchived()) return;
    if (loaded->folders.empty()) {
        unarchiveProject(project, true, undo);
        return;
    }
    std::weak_ptr<ProjectsModel> weak = weakSelf();
    // The undo stack may be destroyed during the count. The guarded pointer is then null, and the
    // project is unarchived without an undo step.
    QPointer<QUndoStack> guardedUndo = undo;
    auto asking = [weak, project, rules = loaded->folders, name = loaded->name, store = store,
                   guardedUndo](std::stop_token) -> QCoro::Task<> {
        auto counting = [store, rules, project] { return store->folderMatchCount(rules, project); };
        std::optional<std::int64_t> meanwhile;
        try {
            meanwhile = co_await inBackground(counting);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            // Not knowing how many, the person is asked all the same: nothing joins unasked.
            meanwhile.reset();
        }
        auto model = weak.lock();
        if (!model) co_return;
        // A known count of zero needs no question. An unknown count is not zero and falls through
        // to the question below.
        if (meanwhile && *meanwhile <= 0) {
            model->unarchiveProject(project, true, guardedUndo.data());
            co_return;
        }
        model->projectUnarchive.set(ProjectUnarchive{project, name, meanwhile});
    };
    detachUITask(UITask(std::move(asking), "ask to unarchive a project"));
}

void ProjectsModel::chooseFolder(const UserProject& project) {
    auto choose = window.folderChooser();
    if (!choose) return;
    std::weak_ptr<ProjectsModel> weak = weakSelf();
    std::string message = "Sessions started in this folder, or inside it, will join \u201C" + project.name + "\u201D.";
    auto choosing = [weak, id = project.id, choose = std::move(choose), message](std::stop_token) -> QCoro::Task<> {
        auto chosen = co_await choose("Add Folder", false, message);
        auto model = weak.lock();
        if (!model || !chosen) co_return;
        model->offerFolderToProject(*chosen, id);
    };
    detachUITask(UITask(std::move(choosing), "choose a folder for a project"));
}

void ProjectsModel::offerFolderToProject(const std::filesystem::path& chosen, const UserProjectID& project) {
    const ProjectKey key(std::nullopt, ProjectKey::canonical(chosen));
    std::optional<ProjectFolderCandidate> candidate;
    // A listed group is preferred because its candidate can carry the common git directory, which
    // the fallback below leaves out.
    for (const auto& group : window.listedGroups()) {
        auto offered = ProjectFolderCandidate::fromGroup(group);
        if (offered && offered->key.rawValue() == key.rawValue()) {
            candidate = std::move(offered);
            break;
        }
    }
    if (!candidate) {
        // Appending an empty part makes /home/work and /home/work/ both give work. The root /
        // gives an empty name, and the whole path is used instead.
        std::string name = (chosen / "").parent_path().filename().string();
        candidate = ProjectFolderCandidate{key, name.empty() ? chosen.string() : name};
    }
    projectSheet.set(ProjectSheet{ProjectSheet::Include{*candidate, project}});
}

}  // namespace kestrow
