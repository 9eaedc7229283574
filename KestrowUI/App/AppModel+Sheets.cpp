#include "KestrowUI/App/AppModel.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"

#include <QPointer>
#include <QUndoCommand>
#include <QUndoStack>

#include <algorithm>

namespace kestrow {

std::optional<MachineID> AppModel::executionMachine(const SessionSummary& summary) const {
    if (!runner) return std::nullopt;
    const auto key = runner->runningKey(summary);
    const auto record = key ? runner->runningRecord(*key) : std::nullopt;
    return record ? record->execution.host.machine() : std::nullopt;
}

namespace {

// One change of a user project as the store reverts it: from one snapshot to the other (none on
// either side: the project did not exist there).
struct ProjectStep {
    UserProjectID project;
    std::optional<UserProjectSnapshot> before;
    std::optional<UserProjectSnapshot> after;
};

// Writes a step (forwards or back) off the main thread, then reads the window's projects again.
void writeStep(std::weak_ptr<AppModel> weak, std::shared_ptr<SessionStore> store, ProjectStep step, bool backwards) {
    auto writing = [weak, store, step, backwards](std::stop_token) -> QCoro::Task<> {
        auto revert = [store, step, backwards] {
            if (backwards) {
                store->revertUserProject(step.project, step.after, step.before);
            } else {
                store->revertUserProject(step.project, step.before, step.after);
            }
        };
        try {
            co_await inBackground(revert);
        } catch (const std::exception& error) {
            Log::ui.error("a project change could not be written: {}", Private{std::string(error.what())});
        }
        if (auto model = weak.lock()) {
            // The read belongs to the model's project list, so the model stays until it ends.
            co_await model->userProjects->reload();
        }
    };
    detachUITask(UITask(std::move(writing), "project undo step"));
}

// An undo step for a change already written: its first redo (the push) does nothing.
class ProjectUndoStep : public QUndoCommand {
public:
    ProjectUndoStep(const QString& name, std::weak_ptr<AppModel> model, std::shared_ptr<SessionStore> store,
                    ProjectStep step)
        : QUndoCommand(name), model_(std::move(model)), store_(std::move(store)), step_(std::move(step)) {}

    void undo() override { writeStep(model_, store_, step_, true); }
    void redo() override {
        if (std::exchange(pushed_, true)) writeStep(model_, store_, step_, false);
    }

private:
    std::weak_ptr<AppModel> model_;
    std::shared_ptr<SessionStore> store_;
    ProjectStep step_;
    bool pushed_ = false;
};

// Runs `change` on the store off the main thread; the step it reports goes on the undo stack
// (while the window's model and stack are still there) and the projects are read again.
void changeProject(std::shared_ptr<AppModel> model, QUndoStack* undo, QString name, std::function<ProjectStep()> change) {
    std::weak_ptr<AppModel> weak = model;
    QPointer<QUndoStack> stack = undo;
    auto changing = [weak, stack, name, change = std::move(change), store = model->store](std::stop_token) -> QCoro::Task<> {
        std::optional<ProjectStep> step;
        try {
            step = co_await inBackground(change);
        } catch (const std::exception& error) {
            Log::ui.error("a project change failed: {}", Private{std::string(error.what())});
        }
        auto model = weak.lock();
        if (!model) co_return;
        if (step && stack) stack->push(new ProjectUndoStep(name, weak, store, *step));
        // The read belongs to the model's project list, so the model stays until it ends.
        co_await model->userProjects->reload();
    };
    detachUITask(UITask(std::move(changing), "project change"));
}

}  // namespace

void AppModel::deleteProject(const UserProjectID& project, QUndoStack* undo) {
    auto deleting = [store = store, project] {
        ProjectStep step{project, store->snapshot(project), std::nullopt};
        store->deleteUserProject(project);
        return step;
    };
    changeProject(shared_from_this(), undo, QStringLiteral("Delete Project"), std::move(deleting));
}

void AppModel::setMembership(bool member, const std::vector<SessionSummary>& sessions, const UserProjectID& project,
                             QUndoStack* undo) {
    std::vector<SessionKey> keys;
    for (const auto& session : sessions) keys.push_back(session.key);
    if (keys.empty()) return;
    auto changing = [store = store, project, member, keys, now = clock->now()] {
        ProjectStep step{project, store->snapshot(project), std::nullopt};
        store->setMembership(member, keys, project, now);
        step.after = store->snapshot(project);
        return step;
    };
    changeProject(shared_from_this(), undo, member ? QStringLiteral("Add to Project") : QStringLiteral("Remove from Project"),
                  std::move(changing));
}

void AppModel::unarchiveProject(const UserProjectID& project, bool addingMeanwhile, QUndoStack* undo) {
    auto unarchiving = [store = store, project, addingMeanwhile, now = clock->now()] {
        ProjectStep step{project, store->snapshot(project), std::nullopt};
        // Back among the active projects, its folder rules take in what was started meanwhile.
        store->updateUserProject(project, [](UserProject& changed) { changed.archivedAt.reset(); });
        if (!addingMeanwhile) {
            auto taken = store->snapshot(project);
            std::vector<SessionKey> meanwhile;
            for (const auto& member : taken ? taken->members : std::vector<UserProjectMember>{}) {
                const auto& before = step.before ? step.before->members : std::vector<UserProjectMember>{};
                const bool wasThere = std::any_of(before.begin(), before.end(),
                                                  [&](const UserProjectMember& old) { return old.key == member.key; });
                if (member.isMember && !wasThere) meanwhile.push_back(member.key);
            }
            store->setMembership(false, meanwhile, project, now);
        }
        step.after = store->snapshot(project);
        return step;
    };
    changeProject(shared_from_this(), undo, QStringLiteral("Unarchive Project"), std::move(unarchiving));
}

}  // namespace kestrow
