// The ways into a new session: the place the New Session sheet opens at, a project's last
// folder, and the folder lists of one computer.
#include "KestrowUI/NewSession/WindowNewSession.h"

#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Machines/MachineWording.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/NewSession/NewSessionJoining.h"
#include "KestrowUI/Projects/UserProjects.h"

#include <algorithm>
#include <exception>
#include <set>

namespace kestrow {

namespace fs = std::filesystem;

namespace {

// Gives the string by which recentProjects recognises a folder it has already listed. A path on
// another machine is canonicalised differently from one on this computer, so the project's machine
// chooses the branch.
std::string recentFolderKey(const ProjectRef& project) {
    return project.machine ? ProjectKey(project.machine, ProjectKey::canonicalOnAnotherMachine(project.path.string())).rawValue()
                           : ProjectKey(std::nullopt, ProjectKey::canonical(project.path)).rawValue();
}

}  // namespace

// The window is held by reference and has to outlive this object. The object itself has to be
// owned by a shared_ptr: noteLastFolder and newSessionProjects rely on weak_from_this, which
// otherwise gives an empty pointer, so the reload and the missing folders would be skipped.
WindowNewSession::WindowNewSession(NewSessionWindow& window, std::shared_ptr<SessionStore> store,
                                   std::shared_ptr<UserProjects> userProjects, std::shared_ptr<MachinesModel> machines,
                                   std::shared_ptr<AwaitableClock> timers, std::shared_ptr<SessionRunner> runner)
    : window_(window),
      store_(std::move(store)),
      userProjects_(std::move(userProjects)),
      machines_(std::move(machines)),
      timers_(std::move(timers)),
      runner_(std::move(runner)) {}

namespace {

// A folder the sheet may start in: an empty path names none.
std::optional<fs::path> knownFolder(const std::optional<fs::path>& folder) {
    if (!folder || folder->empty()) return std::nullopt;
    return folder;
}

}  // namespace

// Follows the session the window suggests. Without one, or when its machine is not among those
// shown, the result is a default place: a path that belongs to a hidden machine is dropped along
// with it.
NewSessionPlace WindowNewSession::suggestedNewSessionPlace() const {
    const std::optional<SessionSummary> from = window_.newSessionSuggestedFrom();
    if (!from) return {};
    if (!from->machine()) return NewSessionPlace{std::nullopt, suggestedProjectDirectory()};
    if (!machines_ || !machines_->shows(from->machine())) return {};
    // The project's folder wins over the working directory. A missing project keeps the machine
    // but names no folder; it does not fall back to the working directory.
    if (from->project) {
        if (from->project->isMissing) return NewSessionPlace{from->machine(), std::nullopt};
        return NewSessionPlace{from->machine(), knownFolder(from->project->path)};
    }
    return NewSessionPlace{from->machine(), knownFolder(from->workingDirectory)};
}

// Every way into the sheet ends here. Visibility is set last, so whatever reacts to the flag and
// reads newSessionOpensAt or newSessionOpenedFromProject finds the new values and not those of the
// previous opening.
void WindowNewSession::present(const NewSessionPlace& place, std::optional<UserProjectID> project) {
    window_.closeSwitcher();
    newSessionMachine.set(place.machine);
    newSessionDirectory.set(place.directory);
    newSessionProject.set(std::move(project));
    newSessionVisible.set(true);
}

void WindowNewSession::showNewSession(std::optional<fs::path> folder) {
    // A given folder is taken to be on this computer; only without one does the suggested session
    // decide, and that may lead to another machine.
    present(folder ? NewSessionPlace{std::nullopt, std::move(folder)} : suggestedNewSessionPlace(), std::nullopt);
}

void WindowNewSession::showNewSessionWithoutFolder(const std::optional<MachineID>& machine) {
    present(NewSessionPlace{machine, std::nullopt}, std::nullopt);
}

// A missing project still opens the sheet on its machine, only without a folder. If that machine
// is not shown, the folder is dropped too, since the path would otherwise be taken for one on this
// computer.
void WindowNewSession::showNewSession(const ProjectRef& project) {
    std::optional<fs::path> folder;
    if (!project.isMissing) folder = project.path;
    NewSessionPlace place{std::nullopt, folder};
    if (project.machine) {
        place = machines_ && machines_->shows(project.machine) ? NewSessionPlace{project.machine, folder} : NewSessionPlace{};
    }
    present(place, std::nullopt);
}

void WindowNewSession::showNewSessionInProject(const UserProject& project) {
    // No machine means this computer, which passes even when there is no machines model.
    const auto shows = [this](const std::optional<MachineID>& machine) {
        return !machine || (machines_ && machines_->shows(machine));
    };
    const auto start = NewSessionJoining::startFolder(project, shows);
    // Without a usable start folder the suggested place is used, but the project's id is still
    // passed on, so the sheet opens for that project either way.
    const NewSessionPlace place =
        start ? NewSessionPlace{start->machine(), asFolderPath(fs::path(start->path()))} : suggestedNewSessionPlace();
    present(place, project.id);
}

void WindowNewSession::newSessionFromMenu() {
    // From the switcher, the sheet opens in the folder the switcher is narrowed to.
    if (std::optional<ProjectRef> inView = window_.closeSwitcher()) {
        showNewSession(*inView);
        return;
    }
    // The typed empty optional selects the folder overload, which then turns to the suggested
    // place.
    showNewSession(std::optional<fs::path>());
}

// Writes only when there is something new to remember. With folders A and B and A noted last,
// noting A again does nothing, noting B writes, and noting a folder outside the two is ignored.
void WindowNewSession::noteLastFolder(const ProjectKey& folder, const UserProjectID& id) {
    const auto project = userProjects_->project(id);
    if (!project || project->folders.size() < 2) return;
    if (project->lastFolder && project->lastFolder->rawValue() == folder.rawValue()) return;
    const bool isOneOfItsFolders = std::any_of(project->folders.begin(), project->folders.end(),
                                               [&](const ProjectFolderRule& rule) { return rule.folder == folder; });
    if (!isOneOfItsFolders) return;
    std::weak_ptr<WindowNewSession> weak = weak_from_this();
    // The task owns the store pointer but holds this object weakly, so the write can finish after
    // the object is gone and only the reload is skipped.
    auto note = [weak, store = store_, folder, id](std::stop_token) -> QCoro::Task<> {
        auto write = [store, folder, id] {
            store->updateUserProject(id, [folder](UserProject& changed) { changed.lastFolder = folder; });
        };
        try {
            co_await inBackground(write);
        } catch (const CancellationError&) {
            // Rethrown ahead of the general handler, so a cancelled task neither logs an error nor
            // goes on to the reload. Other failures are logged and the reload still runs.
            throw;
        } catch (const std::exception& error) {
            Log::ui.error("a project's last folder could not be noted: {}", Private{std::string(error.what())});
        }
        if (auto model = weak.lock()) co_await model->userProjects_->reload();
    };
    // The callable is handed over, not a coroutine already started: a coroutine lambda reads its
    // captures from the closure, which must live as long as it runs.
    detachUITask(UITask(std::move(note), "last folder"));
}

std::optional<std::string> WindowNewSession::newSessionBlockedReason(const ProjectRef& project) const {
    if (!project.machine) return std::nullopt;
    // A machine without a badge blocks nothing, while a badge without a state counts as not
    // connected.
    const auto badge = machineBadge(project.machine);
    if (!badge) return std::nullopt;
    if (badge->state && badge->state->kind == MachineState::Kind::connected) return std::nullopt;
    return MachineWording::notConnectedClause(badge->name, badge->state);
}

QCoro::Task<NewSessionProjectLists> WindowNewSession::newSessionProjects(std::optional<MachineID> machine) {
    NewSessionProjectLists lists;
    // Taken before the first suspension, because this object may be destroyed while the recent
    // folders are read. After that, members are reached only through the locked pointer.
    std::weak_ptr<WindowNewSession> weak = weak_from_this();
    lists.recents = co_await recentProjects(8, machine);
    // For this computer the missing set stays empty; missing folders are gathered only for another
    // machine.
    if (!machine) co_return lists;
    auto self = weak.lock();
    if (!self) co_return lists;
    auto read = [store = self->store_] { return store->projects(); };
    // Drops the strong reference before suspending, so the background read does not keep this
    // object alive. The read has its own hold on the store.
    self.reset();
    std::vector<ProjectRef> projects;
    try {
        projects = co_await inBackground(read);
    } catch (const CancellationError&) {
        // Cancellation goes on to the caller. Any other failure leaves the project list empty, and
        // the recents are still returned.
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

// A session on another machine gives nothing, since its path does not name a folder here. A
// missing project also gives nothing, without trying the working directory.
std::optional<fs::path> WindowNewSession::suggestedProjectDirectory() const {
    const std::optional<SessionSummary> from = window_.newSessionSuggestedFrom();
    if (!from || from->machine()) {
        return std::nullopt;
    }
    if (!from->project) {
        return knownFolder(from->workingDirectory);
    }
    if (from->project->isMissing) {
        return std::nullopt;
    }
    return knownFolder(from->project->path);
}

QCoro::Task<std::vector<ProjectRef>> WindowNewSession::recentProjects(int limit, std::optional<MachineID> machine) {
    SessionFilter filter;
    filter.providers = std::set<ProviderID>(allProviderIDs.begin(), allProviderIDs.end());
    filter.machine = machine ? MachineScope::of(*machine) : MachineScope::thisComputer();
    // This caps sessions, while `limit` caps folders. Many sessions can share one folder, so far
    // more sessions are read than folders wanted.
    filter.limit = 400;
    // Copies the store pointer and the filter, so the read needs nothing from this object. After
    // the await only the static overload is called, for the same reason.
    auto read = [store = store_, filter] { return store->sessions(filter); };
    std::vector<SessionSummary> sessions;
    try {
        sessions = co_await inBackground(read);
    } catch (const std::exception&) {
        co_return std::vector<ProjectRef>{};
    }
    co_return recentProjects(std::move(sessions), limit, machine);
}

std::vector<ProjectRef> WindowNewSession::recentProjects(std::vector<SessionSummary> sessions, int limit,
                                                         const std::optional<MachineID>& machine) {
    // Newest first, so the first session met for a folder sets that folder's place. With limit 3
    // and activity 9 in /a, 7 in /b, 5 in /a and 3 in /c, the result is /a, /b, /c.
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const SessionSummary& a, const SessionSummary& b) { return a.lastActivityAt > b.lastActivityAt; });
    std::vector<ProjectRef> projects;
    std::set<std::string> seen;
    for (const auto& each : sessions) {
        // An empty `machine` matches only projects of this computer. Sessions skipped here leave
        // no key in `seen`.
        if (!each.project || each.project->machine != machine || each.project->isMissing) {
            continue;
        }
        if (!seen.insert(recentFolderKey(*each.project)).second) {
            continue;
        }
        projects.push_back(*each.project);
        if (static_cast<int>(projects.size()) >= limit) {
            break;
        }
    }
    return projects;
}

std::optional<MachineBadge> WindowNewSession::machineBadge(const std::optional<MachineID>& machine) const {
    return window_.machineBadge(machine);
}

std::optional<ProjectRef> WindowNewSession::knownProject(const fs::path& folder, const std::optional<MachineID>& machine) const {
    return window_.knownProject(folder, machine);
}

// Reads back the place that present stored; the project travels separately, through
// newSessionOpenedFromProject.
NewSessionPlace WindowNewSession::newSessionOpensAt() const {
    return NewSessionPlace{newSessionMachine.get(), newSessionDirectory.get()};
}

void WindowNewSession::startSession(fs::path folder, ProviderInstance instance, std::vector<UserProjectID> projects,
                                    std::vector<UserProjectID> keptOut, std::optional<UserProjectID> lastFolderOf) {
    window_.startSession(std::move(folder), std::move(instance), std::move(projects), std::move(keptOut),
                         std::move(lastFolderOf));
}

void WindowNewSession::endLocatingFolder() { window_.endLocatingFolder(); }

void WindowNewSession::relocate(const SessionSummary& summary, std::optional<fs::path> folder) {
    window_.relocate(summary, std::move(folder));
}

}  // namespace kestrow
