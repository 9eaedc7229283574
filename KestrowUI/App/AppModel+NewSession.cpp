// The ways into a new session: the place the New Session sheet opens at, a project's last
// folder, and the folder lists of one computer.
#include "KestrowUI/App/AppModel.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Machines/MachineWording.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/NewSession/NewSessionJoining.h"

#include <exception>

namespace kestrow {

namespace fs = std::filesystem;

namespace {

fs::path asFolder(const std::string& path) { return fs::path(path) / ""; }

}  // namespace

NewSessionPlace AppModel::suggestedNewSessionPlace() const {
    std::optional<SessionSummary> from;
    if (const auto& selected = listSelection.get(); selected.size() == 1) from = session(*selected.begin());
    if (!from) from = openSession();
    if (!from) return {};
    if (!from->machine()) return NewSessionPlace{std::nullopt, suggestedProjectDirectory()};
    if (!machines || !machines->shows(from->machine())) return {};
    if (from->project) {
        if (from->project->isMissing) return NewSessionPlace{from->machine(), std::nullopt};
        return NewSessionPlace{from->machine(), from->project->path};
    }
    return NewSessionPlace{from->machine(), from->workingDirectory};
}

namespace {

void present(AppModel& app, const NewSessionPlace& place, std::optional<UserProjectID> project) {
    app.switcher().hideSwitcher();
    app.newSessionMachine.set(place.machine);
    app.newSessionDirectory.set(place.directory);
    app.newSessionProject.set(std::move(project));
    app.newSessionVisible.set(true);
}

}  // namespace

void AppModel::showNewSession(std::optional<fs::path> folder) {
    present(*this, folder ? NewSessionPlace{std::nullopt, std::move(folder)} : suggestedNewSessionPlace(), std::nullopt);
}

void AppModel::showNewSession(const ProjectRef& project) {
    std::optional<fs::path> folder;
    if (!project.isMissing) folder = project.path;
    NewSessionPlace place{std::nullopt, folder};
    if (project.machine) {
        place = machines && machines->shows(project.machine) ? NewSessionPlace{project.machine, folder} : NewSessionPlace{};
    }
    present(*this, place, std::nullopt);
}

void AppModel::showNewSessionInProject(const UserProject& project) {
    const auto shows = [this](const std::optional<MachineID>& machine) {
        return !machine || (machines && machines->shows(machine));
    };
    const auto start = NewSessionJoining::startFolder(project, shows);
    const NewSessionPlace place =
        start ? NewSessionPlace{start->machine(), asFolder(start->path())} : suggestedNewSessionPlace();
    present(*this, place, project.id);
}

void AppModel::newSessionFromMenu() {
    // From the switcher, the sheet opens in the folder the switcher is narrowed to.
    if (switcher_->switcherVisible.get()) {
        std::optional<ProjectRef> inView = switcher_->switcher().folderInView();
        switcher_->hideSwitcher();
        if (inView) {
            showNewSession(*inView);
            return;
        }
    }
    showNewSession(std::optional<fs::path>());
}

void AppModel::noteLastFolder(const ProjectKey& folder, const UserProjectID& id) {
    const auto project = userProjects->project(id);
    if (!project || project->folders.size() < 2) return;
    if (project->lastFolder && project->lastFolder->rawValue() == folder.rawValue()) return;
    const bool isOneOfItsFolders = std::any_of(project->folders.begin(), project->folders.end(),
                                               [&](const ProjectFolderRule& rule) { return rule.folder == folder; });
    if (!isOneOfItsFolders) return;
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto note = [weak, store = store, folder, id](std::stop_token) -> QCoro::Task<> {
        auto write = [store, folder, id] {
            store->updateUserProject(id, [folder](UserProject& changed) { changed.lastFolder = folder; });
        };
        try {
            co_await inBackground(write);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            Log::ui.error("a project's last folder could not be noted: {}", Private{std::string(error.what())});
        }
        if (auto model = weak.lock()) co_await model->userProjects->reload();
    };
    detachUITask(UITask(std::move(note), "last folder"));
}

std::optional<std::string> AppModel::newSessionBlockedReason(const ProjectRef& project) const {
    if (!project.machine) return std::nullopt;
    const auto badge = machineBadge(project.machine);
    if (!badge) return std::nullopt;
    if (badge->state && badge->state->kind == MachineState::Kind::connected) return std::nullopt;
    return MachineWording::notConnectedClause(badge->name, badge->state);
}

QCoro::Task<NewSessionProjectLists> AppModel::newSessionProjects(std::optional<MachineID> machine) {
    NewSessionProjectLists lists;
    std::weak_ptr<AppModel> weak = weak_from_this();
    lists.recents = co_await recentProjects(8, machine);
    if (!machine) co_return lists;
    auto self = weak.lock();
    if (!self) co_return lists;
    auto read = [store = self->store] { return store->projects(); };
    self.reset();
    std::vector<ProjectRef> projects;
    try {
        projects = co_await inBackground(read);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
    }
    for (const auto& project : projects) {
        if (project.machine == machine && project.isMissing) {
            lists.missing.insert(ProjectKey(machine, ProjectKey::canonicalOnAnotherMachine(project.path.native())));
        }
    }
    co_return lists;
}

}  // namespace kestrow
