/*
 * Turns a request to add or remove sessions into one change of a project. setMembership keeps only
 * the sessions whose membership would really change, words the notice from them before anything is
 * written, and passes changeProject a closure that writes the keys and returns that text. The
 * colour remark is worked out only for sessions that join.
 */
#include "KestrowUI/Projects/ProjectsModel.h"

#include "KestrowUI/Themes/ThemeModel.h"

#include <algorithm>

namespace kestrow {

namespace {

bool isIn(const SessionSummary& session, const UserProjectID& project) {
    return std::find(session.userProjects.begin(), session.userProjects.end(), project) != session.userProjects.end();
}

}  // namespace

std::string ProjectsModel::membershipText(bool member, const std::vector<SessionSummary>& changed,
                                     const std::string& project, const std::optional<std::string>& keepsColoursOf) {
    const bool one = changed.size() == 1;
    // front needs at least one session, which setMembership makes sure of by returning on an empty
    // list. Two or more are counted instead of named.
    const std::string subject = one ? "\u201C" + changed.front().displayName + "\u201D"
                                    : std::to_string(changed.size()) + " sessions";
    const std::string verb = one ? "is" : "are";
    if (!member) return subject + " " + verb + " no longer in " + project;
    std::string text = subject + " " + verb + " now in " + project;
    if (keepsColoursOf) text += " \u00B7 Keeps " + *keepsColoursOf + "'s colours";
    return text;
}

std::optional<std::string> ProjectsModel::keptColours(const std::vector<SessionSummary>& joining,
                                                 const UserProjectID& project) const {
    if (!themes) return std::nullopt;
    const auto& library = themes->library();
    if (!library.userProjectThemes.contains(project)) return std::nullopt;
    for (const auto& session : joining) {
        // The joining sessions are not yet in this project, so a theme found here comes from
        // another one of theirs. The first one found is the only one named.
        if (const auto other = library.userProjectTheme(session.userProjects)) {
            return userProjects->name(other->first);
        }
    }
    return std::nullopt;
}

void ProjectsModel::setMembership(bool member, const std::vector<SessionSummary>& sessions, const UserProjectID& project,
                             QUndoStack* undo) {
    const auto loaded = userProjects->project(project);
    if (!loaded) return;
    std::vector<SessionSummary> changed;
    // Of three sessions to add with one already in, two remain, and the notice says 2 sessions.
    std::copy_if(sessions.begin(), sessions.end(), std::back_inserter(changed),
                 [&](const SessionSummary& session) { return isIn(session, project) != member; });
    if (changed.empty()) return;
    std::vector<SessionKey> keys;
    for (const auto& session : changed) keys.push_back(session.key);
    const std::string text =
        membershipText(member, changed, loaded->name, member ? keptColours(changed, project) : std::nullopt);
    std::optional<ProjectNotice::Show> show;
    if (member) {
        show = ProjectNotice::ShowProject{project};
    } else if (changed.size() == 1) {
        // One removed session can be shown on its own, but several have no single place to go to,
        // so show stays empty.
        show = ProjectNotice::ShowSession{changed.front()};
    }
    auto changing = [project, member, keys, text, now = clock->now()](SessionStore& store) -> std::optional<std::string> {
        store.setMembership(member, keys, project, now);
        return text;
    };
    changeProject(project, member ? "Add to Project" : "Remove from Project", undo, std::move(show), std::move(changing));
}

}  // namespace kestrow
