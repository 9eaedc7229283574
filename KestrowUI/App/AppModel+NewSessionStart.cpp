// What the New Session sheet needs of starting: the folder suggested from what the window shows,
// the folders used lately on a computer, the listed project of a folder, and the start itself.
#include "KestrowUI/App/AppModel.h"

#include "KestrowModel/SessionFilter.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/NewSession/NewSessionJoining.h"

#include <algorithm>
#include <exception>
#include <set>

namespace kestrow {

namespace fs = std::filesystem;

// One selected row is preferred to the front session. A session on a machine suggests nothing, as
// its path belongs to another disk. A missing project suggests nothing either, instead of falling
// back to the working directory.
std::optional<fs::path> AppModel::suggestedProjectDirectory() const {
    std::optional<SessionSummary> from;
    if (const auto& selected = listSelection.get(); selected.size() == 1) from = session(*selected.begin());
    if (!from) from = openSession();
    if (!from || from->machine()) return std::nullopt;
    if (!from->project) return from->workingDirectory;
    if (from->project->isMissing) return std::nullopt;
    return from->project->path;
}

QCoro::Task<std::vector<ProjectRef>> AppModel::recentProjects(int limit, std::optional<MachineID> machine) {
    SessionFilter filter;
    filter.providers = {allProviderIDs.begin(), allProviderIDs.end()};
    filter.machine = machine ? MachineScope::of(*machine) : MachineScope::thisMac();
    // This bounds the sessions read, while the limit argument bounds the distinct folders
    // returned, so many sessions in few folders can give fewer than asked.
    filter.limit = 400;
    auto read = [store = store, filter] { return store->sessions(filter); };
    std::vector<SessionSummary> sessions;
    try {
        sessions = co_await inBackground(read);
    } catch (const CancellationError&) {
        // Cancellation goes on to the caller, while another failed read merely yields no recents.
        throw;
    } catch (const std::exception&) {
        co_return {};
    }
    // Sorting comes before duplicates are dropped, so each folder is represented by its most
    // recently active session.
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const SessionSummary& a, const SessionSummary& b) { return a.lastActivityAt > b.lastActivityAt; });
    std::vector<ProjectRef> recents;
    std::set<std::string> seen;
    for (const auto& session : sessions) {
        if (!session.project || session.project->machine != machine || session.project->isMissing) continue;
        const auto& folder = session.project->path;
        const std::string path = machine ? ProjectKey::canonicalOnAnotherMachine(folder.native()) : ProjectKey::canonical(folder);
        // The insert reports false for a folder already taken: sessions in /x, /y and /x again
        // give /x and /y.
        if (!seen.insert(ProjectKey(machine, path).rawValue()).second) continue;
        recents.push_back(*session.project);
        if (static_cast<int>(recents.size()) >= limit) break;
    }
    co_return recents;
}

// The machine is part of the key, so the same path on two computers is two projects. Only the
// browser's groups are searched: a folder outside them gives nullopt even if it exists.
std::optional<ProjectRef> AppModel::knownProject(const fs::path& folder, const std::optional<MachineID>& machine) const {
    const std::string path = machine ? ProjectKey::canonicalOnAnotherMachine(folder.native()) : ProjectKey::canonical(folder);
    const ProjectKey key(machine, path);
    for (const auto& group : browser.groups()) {
        if (group.id == key) return group.project;
    }
    return std::nullopt;
}

// Hides the sheet at once and launches in a detached task. A provisional tab opens as soon as
// there is a key; then the projects are joined, and last the stored summary is read to refresh the
// tab.
void AppModel::startSession(fs::path folder, ProviderInstance instance, std::vector<UserProjectID> projects,
                            std::vector<UserProjectID> keptOut, std::optional<UserProjectID> lastFolderOf) {
    if (!runner) return;
    newSessionVisible.set(false);
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto start = [weak, folder, instance, projects, keptOut, lastFolderOf](std::stop_token) -> QCoro::Task<> {
        auto self = weak.lock();
        if (!self) co_return;
        auto runner = self->runner;
        // The model is let go during the launch, so a slow start doesn't keep it alive; the runner
        // is held on its own.
        self.reset();
        SessionRunner::Request request{SessionRunner::Request::New{folder, instance},
                                       SessionLauncher::RemoteControlPolicy::claim, projects};
        const auto key = co_await runner->launch(std::move(request));
        self = weak.lock();
        // With no key there is no session to show, and with no model nowhere to show it.
        if (!key || !self) co_return;
        if (lastFolderOf) {
            const std::string path = instance.machine ? ProjectKey::canonicalOnAnotherMachine(folder.native())
                                                      : ProjectKey::canonical(folder);
            self->noteLastFolder(ProjectKey(instance.machine, path), *lastFolderOf);
        }
        // The tab can't wait for the store, so this summary is made up from the request and stands
        // in until the stored one is read.
        SessionSummary provisional{*key};
        provisional.provider = instance.provider;
        provisional.displayName = "New " + std::string(displayName(instance.provider)) + " session";
        provisional.project = self->knownProject(folder, instance.machine);
        // A folder the browser doesn't list still needs a project, so a bare one is made from its
        // path and machine.
        if (!provisional.project) provisional.project = ProjectRef{folder, {}, {}, {}, false, instance.machine};
        provisional.workingDirectory = folder;
        const Date now = self->clock->now();
        provisional.createdAt = now;
        provisional.lastActivityAt = now;
        provisional.lastOpenedAt = now;
        provisional.origin = SessionOrigin::interactive;
        provisional.userProjects = projects;
        self->open(provisional, true);
        // The store is held by itself, so the joining goes on even if the model ends meanwhile.
        auto store = self->store;
        const Date joinedAt = self->clock->now();
        self.reset();
        co_await NewSessionJoining::join(*key, projects, keptOut, joinedAt, store);
        auto lookUp = [store, key = *key] { return store->session(key); };
        // If the read fails this stays empty and the provisional summary remains, as the session
        // has already been launched.
        std::optional<SessionSummary> stored;
        try {
            stored = co_await inBackground(lookUp);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
        }
        self = weak.lock();
        if (self && stored) self->refresh(*stored);
    };
    detachUITask(UITask(std::move(start), "new session"));
}

}  // namespace kestrow
