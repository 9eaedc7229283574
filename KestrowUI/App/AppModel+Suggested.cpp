/*
 * Picks folders worth suggesting: the folder of the session in hand, and the projects used most
 * recently. The recent ones are read from the store in the background, then handed to a plain
 * overload that sorts, filters and removes duplicates without touching the store.
 */
#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Base/InBackground.h"

#include <algorithm>

namespace kestrow {

namespace {

// The machine is part of the key, so the same path on two computers counts as two projects. A path
// on another machine takes a canonical form of its own, made from its text.
std::string canonicalKey(const ProjectRef& project) {
    return project.machine ? ProjectKey(project.machine, ProjectKey::canonicalOnAnotherMachine(project.path.string())).rawValue()
                           : ProjectKey(std::nullopt, ProjectKey::canonical(project.path)).rawValue();
}

}  // namespace

std::optional<std::filesystem::path> AppModel::suggestedProjectDirectory() const {
    std::optional<SessionSummary> from;
    if (listSelection.get().size() == 1) {
        from = session(*listSelection.get().begin());
    }
    // A selection of none or of several rows names no single session, and a selected key may not
    // be found; the open session stands in for both.
    if (!from) {
        from = openSession();
    }
    if (!from || from->machine()) {
        return std::nullopt;
    }
    if (!from->project) {
        return from->workingDirectory;
    }
    if (from->project->isMissing) {
        return std::nullopt;
    }
    return from->project->path;
}

QCoro::Task<std::vector<ProjectRef>> AppModel::recentProjects(int limit, std::optional<MachineID> machine) {
    SessionFilter filter;
    filter.providers = std::set<ProviderID>(allProviderIDs.begin(), allProviderIDs.end());
    filter.machine = machine ? MachineScope::of(*machine) : MachineScope::thisMac();
    // This caps the sessions read, not the projects returned: many sessions can share one project,
    // so far more rows than the limit may be needed.
    filter.limit = 400;
    auto read = [store = store, filter] { return store->sessions(filter); };
    std::vector<SessionSummary> sessions;
    try {
        sessions = co_await inBackground(read);
    } catch (const std::exception&) {
        co_return std::vector<ProjectRef>{};
    }
    co_return recentProjects(std::move(sessions), limit, machine);
}

std::vector<ProjectRef> AppModel::recentProjects(std::vector<SessionSummary> sessions, int limit,
                                                 const std::optional<MachineID>& machine) {
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const SessionSummary& a, const SessionSummary& b) { return a.lastActivityAt > b.lastActivityAt; });
    std::vector<ProjectRef> projects;
    std::set<std::string> seen;
    for (const auto& each : sessions) {
        if (!each.project || each.project->machine != machine || each.project->isMissing) {
            continue;
        }
        // The rows come newest first, so the first reference met for a key is its latest use:
        // sessions in A, B, A give A, B.
        if (!seen.insert(canonicalKey(*each.project)).second) {
            continue;
        }
        projects.push_back(*each.project);
        if (static_cast<int>(projects.size()) >= limit) {
            break;
        }
    }
    return projects;
}

}  // namespace kestrow
