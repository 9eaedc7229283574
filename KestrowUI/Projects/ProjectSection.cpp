#include "KestrowUI/Projects/ProjectSection.h"

#include "KestrowModel/ProjectKey.h"

#include <algorithm>
#include <set>

namespace kestrow {

namespace {

bool passesFilter(const SessionSummary& session, const SessionFilter& filter) {
    if (session.isArchived && !filter.showArchived) return false;
    if (!filter.machine) return true;
    return filter.machine->machine == session.machine();
}

}  // namespace

std::string ProjectSection::folderText(const SessionSummary& session) {
    const auto machine = session.machine();
    const auto keyOf = [&](const std::filesystem::path& folder) {
        const auto path = machine ? ProjectKey::canonicalOnAnotherMachine(folder.string()) : ProjectKey::canonical(folder);
        return ProjectKey(machine, path).rawValue();
    };
    if (session.project) return keyOf(session.project->path);
    if (session.workingDirectory) return keyOf(*session.workingDirectory);
    return {};
}

ProjectSection ProjectSection::make(const UserProject& project, const SessionList& members,
                                    const SessionFilter& filter, const Shows& shows) {
    ProjectSection section{project};
    std::size_t memberCount = 0;
    std::set<std::string> folders;
    for (const auto& session : members) {
        const auto& ids = session.userProjects;
        if (std::find(ids.begin(), ids.end(), project.id) == ids.end()) continue;
        if (!shows(session.machine())) continue;
        ++memberCount;
        if (!passesFilter(session, filter)) continue;
        folders.insert(folderText(session));
        section.sessions.push_back(session);
    }
    section.hidesSome = section.sessions.size() < memberCount;
    section.spansFolders = folders.size() > 1;
    return section;
}

}  // namespace kestrow
