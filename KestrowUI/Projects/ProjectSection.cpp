/*
 * Sorts member sessions into one section per project and works out two flags for each, in a single
 * pass. A map from project id to index leads each session to its sections, while a parallel
 * Building record holds the counts and first folder that the finished section does not carry.
 * Machine visibility is checked before the list filter, because only sessions that pass the first
 * check count as members. hidesSome can be settled only after the pass, when both totals are
 * known.
 */
#include "KestrowUI/Projects/ProjectSection.h"

#include "KestrowModel/ProjectKey.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace kestrow {

namespace {

// An archived session needs showArchived whatever its machine; without a machine scope the rest
// pass.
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
    // makeAll() returns one section per project given, even for a project with no sessions, so
    // front() exists here.
    return std::move(makeAll({project}, members, filter, shows).front());
}

std::vector<ProjectSection> ProjectSection::makeAll(const std::vector<UserProject>& projects, const SessionList& members,
                                                    const SessionFilter& filter, const Shows& shows) {
    struct Building {
        std::size_t memberCount = 0;
        // The row counted last: a row naming the project twice counts once.
        std::size_t lastRow = std::numeric_limits<std::size_t>::max();
        // The first listed session's folder: the path it was worked out from, and the text.
        std::optional<MachineID> firstMachine{};
        // Null when the first session has neither a project nor a working directory.
        const std::filesystem::path* firstSource = nullptr;
        std::string firstFolder{};
    };
    std::vector<ProjectSection> sections;
    sections.reserve(projects.size());
    std::vector<Building> building(projects.size());
    std::unordered_map<UserProjectID, std::size_t> indexOf;
    indexOf.reserve(projects.size());
    for (const auto& project : projects) {
        // The size before push_back is the index of the section about to be added. Ids must be
        // distinct: emplace keeps the first index, so a repeated project's second section would
        // stay empty.
        indexOf.emplace(project.id, sections.size());
        sections.push_back(ProjectSection{project});
    }
    const auto sourceOf = [](const SessionSummary& session) -> const std::filesystem::path* {
        if (session.project) return &session.project->path;
        return session.workingDirectory ? &*session.workingDirectory : nullptr;
    };
    std::size_t row = 0;
    for (const auto& session : members) {
        // Both answers depend on the session alone, so they are worked out at most once per row,
        // and only when the row names a requested project.
        std::optional<bool> shown;
        std::optional<bool> passes;
        for (const auto& id : session.userProjects) {
            const auto found = indexOf.find(id);
            if (found == indexOf.end()) continue;
            Building& state = building[found->second];
            if (state.lastRow == row) continue;
            state.lastRow = row;
            if (!shown) shown = shows(session.machine());
            // A machine that may not show rules the row out for all its projects, before it is
            // counted, so it does not set hidesSome.
            if (!*shown) break;
            ++state.memberCount;
            if (!passes) passes = passesFilter(session, filter);
            // Counted but not listed: this gap between the two totals is what hidesSome reports.
            if (!*passes) continue;
            ProjectSection& section = sections[found->second];
            // Only whether a second folder shows matters; a folder worked out from the very
            // same path as the first one's is the first one.
            if (section.sessions.empty()) {
                state.firstMachine = session.machine();
                state.firstSource = sourceOf(session);
                state.firstFolder = folderText(session);
            } else if (!section.spansFolders) {
                const auto* source = sourceOf(session);
                // Equal pointers also cover two sessions that both lack a folder, since both are
                // null.
                const bool samePath = source == state.firstSource ||
                                      (source && state.firstSource && *source == *state.firstSource);
                // The same path on another machine is not taken as the same folder; the full texts
                // are compared. Different spellings can still yield equal text, so a differing
                // path alone does not set the flag.
                if (!samePath || session.machine() != state.firstMachine) {
                    section.spansFolders = folderText(session) != state.firstFolder;
                }
            }
            section.sessions.push_back(session);
        }
        ++row;
    }
    for (std::size_t i = 0; i < sections.size(); ++i) {
        // With five sessions, one on a machine that may not show and one archived while
        // showArchived is off, memberCount is 4 and three are listed, so 3 < 4 sets the flag.
        sections[i].hidesSome = sections[i].sessions.size() < building[i].memberCount;
    }
    return sections;
}

}  // namespace kestrow
