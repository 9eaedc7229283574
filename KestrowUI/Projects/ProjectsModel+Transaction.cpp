#include "KestrowUI/Projects/ProjectsModel.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Themes/ThemeModel.h"

#include <QPointer>
#include <QUndoCommand>
#include <QUndoStack>

#include <exception>
#include <mutex>

namespace kestrow {

namespace {

// The project as stored on either side of one change (none on a side: it did not exist there).
struct ProjectStep {
    UserProjectID project;
    std::optional<UserProjectSnapshot> before;
    std::optional<UserProjectSnapshot> after;
};

// Project edits and their undo steps write one at a time, whichever window made them, so the
// two photographs of an edit hold that edit alone and an undo never writes over half of another.
std::mutex& projectWrites() {
    static std::mutex writes;
    return writes;
}

void showChangeFailure(ProjectsModel& model, const std::exception& error, bool logged) {
    if (logged && !dynamic_cast<const KestrowError*>(&error)) {
        Log::ui.error("a project change failed: {}", std::string(error.what()));
    }
    model.window.showFailure(KestrowError::from(error));
}

// Terminals of the project's sessions take the theme now in force.
QCoro::Task<> reloadThemes(std::shared_ptr<ProjectsModel> model) {
    if (const auto& themes = model->themes) co_await themes->load();
}

bool carriesTheme(const std::optional<UserProjectSnapshot>& snapshot) { return snapshot && snapshot->themeID.has_value(); }

class ProjectUndoStep;

// Moves the stored project from one snapshot to the other off the main thread, then reads the
// projects and themes again; a failed write shows in the window and `failed` runs, and the
// projects are read again anyway.
void writeBack(std::weak_ptr<ProjectsModel> weak, std::shared_ptr<SessionStore> store, ProjectStep step,
               std::function<void()> failed) {
    if (auto model = weak.lock()) model->clearProjectNotice();
    auto writing = [weak, store, step, failed = std::move(failed)](std::stop_token) -> QCoro::Task<> {
        auto revert = [store, step] {
            const std::scoped_lock held(projectWrites());
            store->revertUserProject(step.project, step.before, step.after);
        };
        try {
            co_await inBackground(revert);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            if (auto model = weak.lock()) showChangeFailure(*model, error, false);
            if (failed) failed();
        }
        if (auto model = weak.lock()) {
            // The reads belong to the model's lists, so the model stays until they end.
            co_await model->userProjects->reload();
            co_await reloadThemes(model);
        }
    };
    detachUITask(UITask(std::move(writing), "project undo step"));
}

// One step of the window's undo stack: undoing writes `before` back over `after`, redoing the
// other way. A step for a change already written skips the redo that pushing it runs. A write
// that fails puts the step back where it was, so the edit stays undoable.
class ProjectUndoStep : public QUndoCommand {
public:
    ProjectUndoStep(const QString& name, QPointer<QUndoStack> stack, std::weak_ptr<ProjectsModel> model,
                    std::shared_ptr<SessionStore> store, ProjectStep step, bool written)
        : QUndoCommand(name), stack_(std::move(stack)), model_(std::move(model)), store_(std::move(store)),
          step_(std::move(step)), skipRedo_(written) {}

    void undo() override {
        if (std::exchange(skipUndo_, false)) return;
        writeBack(model_, store_, ProjectStep{step_.project, step_.after, step_.before}, putBack(true));
    }
    void redo() override {
        if (std::exchange(skipRedo_, false)) return;
        writeBack(model_, store_, step_, putBack(false));
    }

private:
    // After a failed undo the step waits just above the stack's index; after a failed redo, just
    // below it. Anything else the stack did meanwhile stands.
    std::function<void()> putBack(bool undone) {
        return [stack = stack_, alive = std::weak_ptr<bool>(alive_), self = this, undone] {
            if (!stack || alive.expired()) return;
            const int at = stack->index();
            if (undone && at < stack->count() && stack->command(at) == self) {
                self->skipRedo_ = true;
                stack->redo();
            } else if (!undone && at > 0 && stack->command(at - 1) == self) {
                self->skipUndo_ = true;
                stack->undo();
            }
        };
    }

    QPointer<QUndoStack> stack_;
    std::weak_ptr<ProjectsModel> model_;
    std::shared_ptr<SessionStore> store_;
    ProjectStep step_;
    bool skipRedo_;
    bool skipUndo_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

struct ChangeOutcome {
    ProjectStep step;
    std::optional<std::string> text;
    // The change threw after the first photograph; `step.after` is what it left stored.
    std::exception_ptr failure;
};

// The photographs and the change, under the one writing lock. A change that throws after its
// first write leaves the project half edited: the second photograph still records it, so the
// half edit can be shown and undone.
ChangeOutcome photographed(SessionStore& store, const UserProjectID& project, const ProjectsModel::ProjectWrite& write) {
    const std::scoped_lock held(projectWrites());
    ChangeOutcome outcome{ProjectStep{project, store.snapshot(project), std::nullopt}, std::nullopt, nullptr};
    try {
        outcome.text = write(store);
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    try {
        outcome.step.after = store.snapshot(project);
    } catch (...) {
        if (!outcome.failure) throw;
        // Not knowing what the failed change left, there is nothing to undo.
        std::rethrow_exception(outcome.failure);
    }
    return outcome;
}

void showFailure(ProjectsModel& model, std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        showChangeFailure(model, error, true);
    } catch (...) {
        model.window.showFailure(KestrowError::from(std::runtime_error("unknown error")));
    }
}

}  // namespace

void ProjectsModel::changeProject(const UserProjectID& project, const std::string& actionName, QUndoStack* undo,
                             std::optional<ProjectNotice::Show> show, ProjectWrite write) {
    std::weak_ptr<ProjectsModel> weak = weakSelf();
    QPointer<QUndoStack> stack = undo;
    const QString name = QString::fromStdString(actionName);
    auto changing = [weak, stack, name, show, project, write = std::move(write),
                     store = store](std::stop_token) -> QCoro::Task<> {
        auto writing = [store, project, write] { return photographed(*store, project, write); };
        std::optional<ChangeOutcome> outcome;
        try {
            outcome = co_await inBackground(writing);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            if (auto model = weak.lock()) showChangeFailure(*model, error, true);
            co_return;
        }
        auto model = weak.lock();
        if (!model) co_return;
        const ProjectStep& step = outcome->step;
        const bool wroteSomething = step.before != step.after;
        if (outcome->failure && !wroteSomething) {
            showFailure(*model, outcome->failure);
            co_return;
        }
        // The read belongs to the model's project list, so the model stays until it ends.
        co_await model->userProjects->reload();
        if (carriesTheme(step.before) || carriesTheme(step.after)) co_await reloadThemes(model);
        if (stack) stack->push(new ProjectUndoStep(name, stack, weak, store, step, true));
        if (outcome->failure) {
            showFailure(*model, outcome->failure);
            co_return;
        }
        if (outcome->text) {
            model->postProjectNotice(ProjectNotice{Uuid::random(), *outcome->text, show,
                                                   ProjectNotice::Undo{project, step.before, step.after, name.toStdString()}});
        }
    };
    detachUITask(UITask(std::move(changing), "project change"));
}

void ProjectsModel::undoProjectChange(const ProjectNotice& notice, QUndoStack* undo) {
    ProjectStep back{notice.undo.id, notice.undo.after, notice.undo.before};
    const QString name = QString::fromStdString(notice.undo.actionName);
    if (undo) {
        // Pushing it writes the project back; undoing that step makes the edit again.
        undo->push(new ProjectUndoStep(name, undo, weakSelf(), store, std::move(back), false));
    } else {
        writeBack(weakSelf(), store, std::move(back), nullptr);
    }
}

void ProjectsModel::clearProjectNotice() {
    projectNoticeExpiry_.cancel();
    projectNotice.set(std::nullopt);
}

}  // namespace kestrow
