/*
 * Carries out the user's edits to projects, with undo and a short-lived notice. Each edit checks
 * the loaded project on the calling thread, packs its store writes into a function and hands it to
 * changeProject, which runs it in the background between two snapshots. Those snapshots are all
 * that undo needs: writeBack moves the store from one to the other, whether asked by the undo
 * stack or by the notice. Tasks hold the model weakly but the store strongly, so a write that has
 * begun does not depend on the window. The functions given to changeProject run off the main
 * thread and therefore work on captured copies, not on the model.
 */
#include "KestrowUI/App/AppModel.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"

#include <QPointer>
#include <QUndoCommand>
#include <QUndoStack>

#include <algorithm>

namespace kestrow {

namespace {

// The project as stored on either side of one change (none on a side: it did not exist there).
struct ProjectStep {
    UserProjectID project;
    std::optional<UserProjectSnapshot> before;
    std::optional<UserProjectSnapshot> after;
};

// A change's store writes, run off the main thread; their result is the notice text (none: the
// change says nothing).
using ProjectWrite = std::function<std::optional<std::string>(SessionStore& store)>;

// An error that is not a KestrowError is also logged, since it was not expected here; both sorts
// are shown through launchFailure.
void showChangeFailure(AppModel& model, const std::exception& error) {
    if (!dynamic_cast<const KestrowError*>(&error)) {
        Log::ui.error("a project change failed: {}", std::string(error.what()));
    }
    model.launchFailure.set(KestrowError::from(error));
}

// Moves the stored project from one snapshot to the other off the main thread, then reads the
// projects again; a failed write shows in the window, and the projects are read again anyway.
void writeBack(std::weak_ptr<AppModel> weak, std::shared_ptr<SessionStore> store, UserProjectID project,
               std::optional<UserProjectSnapshot> from, std::optional<UserProjectSnapshot> to) {
    // Whatever notice is showing goes before the write starts, so it cannot offer to undo a state
    // that this step is replacing.
    if (auto model = weak.lock()) {
        model->projectNotice.set(std::nullopt);
    }
    auto writing = [weak, store, project, from, to](std::stop_token) -> QCoro::Task<> {
        auto revert = [store, project, from, to] { store->revertUserProject(project, from, to); };
        try {
            co_await inBackground(revert);
        } catch (const CancellationError&) {
            // Cancellation is passed on so that it is not shown to the user as a failed change.
            throw;
        } catch (const std::exception& error) {
            if (auto model = weak.lock()) showChangeFailure(*model, error);
        }
        if (auto model = weak.lock()) {
            // The read belongs to the model's project list, so the model stays until it ends.
            co_await model->userProjects->reload();
        }
    };
    detachUITask(UITask(std::move(writing), "project undo step"));
}

// One step of the window's undo stack: undoing writes `before` back over `after`, redoing the
// other way. A step for a change already written skips the redo that pushing it runs.
class ProjectUndoStep : public QUndoCommand {
public:
    // Pass true for `written` when the store already holds `after`. Pass false when the push
    // itself should do the write, as undoProjectChange does: QUndoStack::push calls redo at once.
    ProjectUndoStep(const QString& name, std::weak_ptr<AppModel> model, std::shared_ptr<SessionStore> store,
                    ProjectStep step, bool written)
        : QUndoCommand(name), model_(std::move(model)), store_(std::move(store)), step_(std::move(step)),
          skipRedo_(written) {}

    void undo() override { writeBack(model_, store_, step_.project, step_.after, step_.before); }
    void redo() override {
        // The exchange clears the flag, so only the first redo is skipped. For a written step: the
        // push does nothing, undo writes after to before, and the next redo writes before to
        // after.
        if (std::exchange(skipRedo_, false)) return;
        writeBack(model_, store_, step_.project, step_.before, step_.after);
    }

private:
    std::weak_ptr<AppModel> model_;
    std::shared_ptr<SessionStore> store_;
    ProjectStep step_;
    bool skipRedo_;
};

// Brought back from the background job: the two snapshots for undo, and the text for the notice.
struct ChangeOutcome {
    ProjectStep step;
    std::optional<std::string> text;
};

// The transaction every project edit runs through: the project is read before and after the
// writes, the projects are read again, the step goes on the window's undo stack (while the model
// and the stack are still there) and the write's text, if any, becomes the window's notice. A
// failure anywhere shows in the window and leaves nothing to undo and no notice.
void changeProject(const std::shared_ptr<AppModel>& model, UserProjectID project, QString actionName,
                   QUndoStack* undo, std::optional<ProjectNotice::Show> show, ProjectWrite write) {
    // The window may close while the write runs. The QPointer turns null when the stack is
    // destroyed, and the weak pointer lets the model go.
    std::weak_ptr<AppModel> weak = model;
    QPointer<QUndoStack> stack = undo;
    auto changing = [weak, stack, actionName, show, project, write = std::move(write),
                     store = model->store](std::stop_token) -> QCoro::Task<> {
        // Both snapshots are taken in the same job as the write, right around it. For a new
        // project `before` is empty, and for a deleted one `after` is empty, so undoing a creation
        // moves the project to "none" and undoing a deletion brings it back from its snapshot. If
        // the write throws, no outcome exists and nothing reaches the undo stack.
        auto writing = [store, project, write] {
            ChangeOutcome outcome{ProjectStep{project, store->snapshot(project), std::nullopt}, std::nullopt};
            outcome.text = write(*store);
            outcome.step.after = store->snapshot(project);
            return outcome;
        };
        std::optional<ChangeOutcome> outcome;
        try {
            outcome = co_await inBackground(writing);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            if (auto model = weak.lock()) showChangeFailure(*model, error);
            co_return;
        }
        auto model = weak.lock();
        if (!model) co_return;
        // The read belongs to the model's project list, so the model stays until it ends.
        co_await model->userProjects->reload();
        // Pushed as already written, so the redo run by the push does not write a second time. The
        // stack is also null when the caller passed none.
        if (stack) stack->push(new ProjectUndoStep(actionName, weak, store, outcome->step, true));
        if (outcome->text) {
            // The notice carries its own copy of both snapshots, so its undo works even without an
            // undo stack.
            model->postProjectNotice(ProjectNotice{
                Uuid::random(), *outcome->text, show,
                ProjectNotice::Undo{project, outcome->step.before, outcome->step.after, actionName.toStdString()}});
        }
    };
    detachUITask(UITask(std::move(changing), "project change"));
}

// Only a count of one is singular: 0 gives "0 sessions", 1 gives "1 session", 3 gives "3
// sessions".
std::string sessionsPhrase(std::int64_t count) {
    return count == 1 ? "1 session" : std::to_string(count) + " sessions";
}

}  // namespace

void AppModel::deleteProject(const UserProjectID& project, QUndoStack* undo) {
    const auto loaded = userProjects->project(project);
    if (!loaded) return;
    // The name is copied now because the notice needs it after the project is gone from the store.
    // The notice gets no target to show for the same reason.
    auto deleting = [project, name = loaded->name](SessionStore& store) -> std::optional<std::string> {
        store.deleteUserProject(project);
        return "Deleted " + name + ". Its conversations are still under their folders";
    };
    changeProject(shared_from_this(), project, QStringLiteral("Delete Project"), undo, std::nullopt, std::move(deleting));
}

void AppModel::setMembership(bool member, const std::vector<SessionSummary>& sessions, const UserProjectID& project,
                             QUndoStack* undo) {
    std::vector<SessionKey> keys;
    for (const auto& session : sessions) keys.push_back(session.key);
    // With no sessions there is nothing to write, and going on would leave an undo step that does
    // nothing.
    if (keys.empty()) return;
    auto changing = [project, member, keys, now = clock->now()](SessionStore& store) -> std::optional<std::string> {
        store.setMembership(member, keys, project, now);
        return std::nullopt;
    };
    changeProject(shared_from_this(), project, member ? QStringLiteral("Add to Project") : QStringLiteral("Remove from Project"),
                  undo, std::nullopt, std::move(changing));
}

// Does nothing unless the loaded project is archived. Sessions that the folder rules take in on
// unarchiving are found by comparing members before and after the update; `addingMeanwhile`
// decides whether they stay.
void AppModel::unarchiveProject(const UserProjectID& project, bool addingMeanwhile, QUndoStack* undo) {
    const auto loaded = userProjects->project(project);
    if (!loaded || !loaded->isArchived()) return;
    auto unarchiving = [project, addingMeanwhile, name = loaded->name,
                        now = clock->now()](SessionStore& store) -> std::optional<std::string> {
        // This snapshot is separate from the one changeProject takes for undo; it serves only to
        // tell the newly joined sessions apart. With A and B before and A, B, C and D after, C and
        // D joined meanwhile.
        const auto before = store.snapshot(project);
        // Back among the active projects, its folder rules take in what was started meanwhile.
        store.updateUserProject(project, [](UserProject& changed) { changed.archivedAt.reset(); });
        const auto taken = store.snapshot(project);
        std::vector<SessionKey> meanwhile;
        // The conditional yields a temporary vector, which the loop keeps alive until it ends. A
        // missing snapshot counts as having no members.
        for (const auto& member : taken ? taken->members : std::vector<UserProjectMember>{}) {
            const auto& was = before ? before->members : std::vector<UserProjectMember>{};
            // Matches on the key alone, so a session recorded earlier as not a member also counts
            // as known and is not reported as new.
            const bool wasThere = std::any_of(was.begin(), was.end(),
                                              [&](const UserProjectMember& old) { return old.key == member.key; });
            if (member.isMember && !wasThere) meanwhile.push_back(member.key);
        }
        if (!addingMeanwhile) {
            // The sessions just taken in are set as non-members again. This must follow the
            // update, because only then is it known which ones they are.
            store.setMembership(false, meanwhile, project, now);
            return "Unarchived " + name;
        }
        if (meanwhile.empty()) return "Unarchived " + name;
        return "Unarchived " + name + ", with " + sessionsPhrase(std::ssize(meanwhile)) + " started meanwhile";
    };
    changeProject(shared_from_this(), project, QStringLiteral("Unarchive Project"), undo,
                  ProjectNotice::ShowProject{project}, std::move(unarchiving));
}

// Archiving only sets the date; folders and members stay in the stored project. One already
// archived is left alone, which keeps its first archive date.
void AppModel::archiveProject(const UserProjectID& project, QUndoStack* undo) {
    const auto loaded = userProjects->project(project);
    if (!loaded || loaded->isArchived()) return;
    auto archiving = [project, name = loaded->name, now = clock->now()](SessionStore& store) -> std::optional<std::string> {
        store.updateUserProject(project, [&](UserProject& changed) { changed.archivedAt = now; });
        return "Archived " + name + ". Its folders add nothing until it is unarchived";
    };
    changeProject(shared_from_this(), project, QStringLiteral("Archive Project"), undo, ProjectNotice::ShowArchived{},
                  std::move(archiving));
}

void AppModel::removeFolder(const ProjectKey& folder, const UserProjectID& project, QUndoStack* undo) {
    const auto loaded = userProjects->project(project);
    if (!loaded) return;
    const auto sameFolder = [&folder](const ProjectFolderRule& rule) { return rule.folder.rawValue() == folder.rawValue(); };
    // Without a rule for this folder the edit stops here, so no empty undo step or misleading
    // notice appears.
    if (std::none_of(loaded->folders.begin(), loaded->folders.end(), sameFolder)) return;
    const std::string folderName = FilePathText::name(folder.path());
    auto removing = [project, folder, folderName, name = loaded->name](SessionStore& store) -> std::optional<std::string> {
        // The folder is searched for again in the project handed over by the store, not in the
        // loaded copy checked above. Only the rules change here; memberships are not touched.
        store.updateUserProject(project, [&](UserProject& changed) {
            std::erase_if(changed.folders,
                          [&](const ProjectFolderRule& rule) { return rule.folder.rawValue() == folder.rawValue(); });
        });
        return "New sessions started in " + folderName + " no longer join " + name + ". Those already in it stay";
    };
    changeProject(shared_from_this(), project, QStringLiteral("Remove Folder"), undo, ProjectNotice::ShowProject{project},
                  std::move(removing));
}

// A display choice, so it goes through the same transaction but with no undo stack and no notice
// text.
void AppModel::setFoldsOlderSessions(bool folds, const UserProjectID& project) {
    const auto loaded = userProjects->project(project);
    if (!loaded || loaded->foldsOlderSessions == folds) return;
    auto folding = [project, folds](SessionStore& store) -> std::optional<std::string> {
        store.updateUserProject(project, [&](UserProject& changed) { changed.foldsOlderSessions = folds; });
        return std::nullopt;
    };
    changeProject(shared_from_this(), project, folds ? QStringLiteral("Fold Older Sessions") : QStringLiteral("Show All Sessions"),
                  nullptr, std::nullopt, std::move(folding));
}

void AppModel::createProject(const std::string& name, const std::optional<ProjectFolderCandidate>& folder,
                             bool includeExisting, const std::vector<SessionKey>& sessions, QUndoStack* undo) {
    const auto normalized = UserProject::normalizedName(name);
    if (!normalized) return;
    const Date now = clock->now();
    // The id is made before the write so that changeProject can take snapshots under it. The first
    // finds no project, which is what lets undo remove the new one.
    UserProject made{UserProjectID{Uuid::random().lowercaseText()}, *normalized, now};
    if (folder) {
        // The rule's date marks from when sessions count: the special value takes in existing
        // ones, while the current time limits it to those started from now on.
        made.folders.push_back(ProjectFolderRule{folder->key, folder->commonGitDirectory,
                                                 includeExisting ? ProjectFolderRule::includesExisting : now});
    }
    auto creating = [made, folder, includeExisting, sessions, now](SessionStore& store) -> std::optional<std::string> {
        // Counted before the project is saved, and only if existing sessions are wanted from a
        // folder; otherwise the message gets 0.
        const std::int64_t brought = includeExisting && folder ? store.folderMatchCount(made.folders, std::nullopt) : 0;
        store.saveUserProject(made);
        // Comes after the save because the membership refers to a project that the store does not
        // have until then.
        if (!sessions.empty()) store.setMembership(true, sessions, made.id, now);
        return madeMessage(made.name, folder ? std::optional(folder->name) : std::nullopt, brought,
                           std::ssize(sessions));
    };
    changeProject(shared_from_this(), made.id, QStringLiteral("New Project"), undo,
                  ProjectNotice::ShowProject{made.id}, std::move(creating));
}

void AppModel::renameProject(const UserProjectID& project, const std::string& name, QUndoStack* undo) {
    const auto loaded = userProjects->project(project);
    const auto normalized = UserProject::normalizedName(name);
    // The comparison uses the normalized name, so input that differs only in what normalizing
    // removes makes no change and no undo step.
    if (!loaded || !normalized || *normalized == loaded->name) return;
    auto renaming = [project, renamed = *normalized](SessionStore& store) -> std::optional<std::string> {
        store.updateUserProject(project, [&](UserProject& changed) { changed.name = renamed; });
        return std::nullopt;
    };
    changeProject(shared_from_this(), project, QStringLiteral("Rename Project"), undo, std::nullopt, std::move(renaming));
}

// Adds a folder rule, or replaces the one the project already has for that folder. Adding the same
// folder again can thus change whether existing sessions are included.
void AppModel::includeFolder(const ProjectFolderCandidate& folder, const UserProjectID& project, bool includeExisting,
                             QUndoStack* undo) {
    const auto loaded = userProjects->project(project);
    if (!loaded) return;
    const ProjectFolderRule rule{folder.key, folder.commonGitDirectory,
                                 includeExisting ? ProjectFolderRule::includesExisting : clock->now()};
    auto including = [project, rule, includeExisting, folderName = folder.name,
                      name = loaded->name](SessionStore& store) -> std::optional<std::string> {
        // Counted before the rule is stored. The count is 0 both when existing sessions were not
        // asked for and when none match, and both cases get the message about new sessions only. A
        // count of 3 gives "3 sessions, and new ones started there".
        const std::int64_t count = includeExisting ? store.folderMatchCount({rule}, project) : 0;
        store.updateUserProject(project, [&](UserProject& changed) {
            // Erasing before adding keeps a single rule per folder.
            std::erase_if(changed.folders, [&](const ProjectFolderRule& old) { return old.folder == rule.folder; });
            changed.folders.push_back(rule);
        });
        if (count == 0) return "New sessions started in " + folderName + " will join " + name;
        return folderName + " is now in " + name + ": " + sessionsPhrase(count) + ", and new ones started there";
    };
    changeProject(shared_from_this(), project, QStringLiteral("Add Folder"), undo, ProjectNotice::ShowProject{project},
                  std::move(including));
}

// Shows a notice and starts its timer. The timer of the previous notice is cancelled first, so it
// cannot cut the new one short.
void AppModel::postProjectNotice(ProjectNotice notice) {
    projectNoticeExpiry_.cancel();
    // The id is copied before the notice is moved from; the timer needs it later.
    const Uuid shown = notice.id;
    projectNotice.set(std::move(notice));
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto expiring = [weak, shown, timers = timers](std::stop_token stop) -> QCoro::Task<> {
        co_await timers->sleep(projectNoticeTime, stop);
        auto model = weak.lock();
        if (stop.stop_requested() || !model) co_return;
        // Another notice, or none, may be showing when the sleep ends, so only the one this timer
        // was started for is cleared.
        if (const auto& now = model->projectNotice.get(); now && now->id == shown) model->projectNotice.set(std::nullopt);
    };
    projectNoticeExpiry_ = UITask(std::move(expiring), "project notice");
}

// Opens the parts of the list where the change can be seen, then takes the notice away. A notice
// with nothing to show is left in place with its timer running.
void AppModel::showProjectChange(const ProjectNotice& notice) {
    if (!notice.show) return;
    if (const auto* shown = std::get_if<ProjectNotice::ShowSession>(&*notice.show)) {
        setSessionListExpanded(true);
        reveal(shown->session);
        uncoverInList(shown->session);
    } else if (const auto* shown = std::get_if<ProjectNotice::ShowProject>(&*notice.show)) {
        isProjectsExpanded.set(true);
        // Archived since the edit: its block stands in the archived fold.
        if (const auto project = userProjects->project(shown->project); project && project->isArchived()) {
            isArchivedProjectsOpen.set(true);
        }
        // Inserting rather than toggling leaves a project that is already expanded open.
        expandedProjects.modify([&](auto& projects) { projects.insert(shown->project); });
    } else {
        isProjectsExpanded.set(true);
        isArchivedProjectsOpen.set(true);
    }
    projectNoticeExpiry_.cancel();
    projectNotice.set(std::nullopt);
}

void AppModel::undoProjectChange(const ProjectNotice& notice, QUndoStack* undo) {
    projectNoticeExpiry_.cancel();
    // The sides are swapped on purpose. For a project just archived, `before` becomes the archived
    // state and `after` the active one, so redo unarchives it and undo archives it again.
    ProjectStep back{notice.undo.id, notice.undo.after, notice.undo.before};
    const QString name = QString::fromStdString(notice.undo.actionName);
    if (undo) {
        // Pushing it writes the project back; undoing that step makes the edit again.
        undo->push(new ProjectUndoStep(name, weak_from_this(), store, std::move(back), false));
    } else {
        // Without a stack the same move is written directly, and cannot be undone in turn. In both
        // branches writeBack clears the notice.
        writeBack(weak_from_this(), store, back.project, back.before, back.after);
    }
}

}  // namespace kestrow
