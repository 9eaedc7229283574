/*
 * Answers from what the window already holds, searching the front session, the open tabs and the
 * browser's rows in that order. selectedSessions walks the drawn groups first and resolves the
 * remaining keys through session, so a selected session that no group draws can still be found as
 * a tab. knownProject compares folders by the text of their project keys. Results are returned as
 * copies, so a later change of the lists does not touch them.
 */
#include "KestrowUI/WindowSessions/SessionLookup.h"

#include "KestrowUI/Sessions/SessionBrowserModel.h"
#include "KestrowUI/WindowSessions/WindowSessions.h"
#include "KestrowModel/ProjectKey.h"

#include <algorithm>
#include <set>
#include <string>

namespace kestrow {

SessionLookup::SessionLookup(std::shared_ptr<const WindowSessions> sessions, const SessionBrowserModel& browser)
    : sessions_(std::move(sessions)), browser_(browser) {}

std::optional<SessionSummary> SessionLookup::session(const SessionKey& key) const {
    if (sessions_->holds(key)) return sessions_->openSession();
    for (const auto& tab : sessions_->openTabs()) {
        if (tab.key == key) return tab;
    }
    for (const auto& row : browser_.rows()) {
        if (row.key == key) return row;
    }
    return std::nullopt;
}

std::vector<SessionSummary> SessionLookup::selectedSessions() const {
    const auto& selection = sessions_->listSelection.get();
    std::vector<SessionSummary> chosen;
    std::set<SessionKey> drawn;
    for (const auto& group : browser_.groups()) {
        for (const auto& each : group.sessions) {
            // The insert reports false the second time, so a session drawn in two groups is taken
            // at its first place only.
            if (selection.contains(each.key) && drawn.insert(each.key).second) chosen.push_back(each);
        }
    }
    std::vector<SessionKey> rest;
    for (const auto& key : selection) {
        if (!drawn.contains(key)) rest.push_back(key);
    }
    std::sort(rest.begin(), rest.end(), [](const SessionKey& a, const SessionKey& b) { return a.rawValue() < b.rawValue(); });
    for (const auto& key : rest) {
        if (auto found = session(key)) chosen.push_back(*found);
    }
    return chosen;
}

namespace {

std::string projectKeyText(const std::filesystem::path& folder, const std::optional<MachineID>& machine) {
    // A folder of another computer is handed on as text, together with its machine. Both sides of
    // knownProject's comparison pass through here, so they are normalised alike.
    return machine ? ProjectKey(machine, ProjectKey::canonicalOnAnotherMachine(folder.string())).rawValue()
                   : ProjectKey(std::nullopt, ProjectKey::canonical(folder)).rawValue();
}

}  // namespace

std::optional<ProjectRef> SessionLookup::knownProject(const std::filesystem::path& folder,
                                                      const std::optional<MachineID>& machine) const {
    const std::string asked = projectKeyText(folder, machine);
    for (const auto& group : browser_.groups()) {
        if (group.project && projectKeyText(group.project->path, group.project->machine) == asked) {
            return group.project;
        }
    }
    return std::nullopt;
}

}  // namespace kestrow
