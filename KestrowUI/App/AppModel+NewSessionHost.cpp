/*
 * Answers the new-session questions from the model's own fields, and clears locatingFolder when
 * locating ends. The runner is lent as a raw pointer, null when there is none, while userProjects
 * is dereferenced and so must be set.
 */
#include "KestrowUI/App/AppModel.h"

namespace kestrow {

std::shared_ptr<MachinesModel> AppModel::newSessionMachines() const { return machines; }

std::shared_ptr<AwaitableClock> AppModel::newSessionTimers() const { return timers; }

const SessionRunner* AppModel::newSessionRunner() const { return runner.get(); }

UserProjects& AppModel::userProjectList() const { return *userProjects; }

Observable<bool>& AppModel::newSessionShown() { return newSessionVisible; }

NewSessionPlace AppModel::newSessionOpensAt() const {
    return NewSessionPlace{newSessionMachine.get(), newSessionDirectory.get()};
}

std::optional<UserProjectID> AppModel::newSessionOpenedFromProject() const { return newSessionProject.get(); }

void AppModel::endLocatingFolder() { locatingFolder.set(std::nullopt); }

}  // namespace kestrow
