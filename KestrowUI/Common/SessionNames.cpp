/*
 * Adds a folder to each session name that occurs more than once, so that rows with equal names can
 * be told apart. Results match the input by index, and a name carried once comes back unchanged.
 * The overload for summaries only picks out name and project and calls the other.
 */
#include "KestrowUI/Common/SessionNames.h"

#include "KestrowUI/Base/DistinguishedNames.h"

#include <map>

namespace kestrow {

std::vector<std::string> sessionNamesToldApart(const std::vector<NamedSession>& sessions, const FolderNaming& folderName) {
    std::map<std::string, int> carried;
    for (const auto& session : sessions) ++carried[session.name];
    // The folders of the sessions whose names are shared, as the caller names them; those that
    // still read alike (folders the list does not show) are told apart among themselves.
    std::vector<std::size_t> shared;
    std::vector<NamedFolder> folders;
    for (std::size_t at = 0; at < sessions.size(); ++at) {
        const auto& folder = sessions[at].folder;
        if (carried[sessions[at].name] < 2 || !folder) continue;
        // `shared` and `folders` grow together: the last loop relies on folderNames[index]
        // belonging to the session at shared[index].
        shared.push_back(at);
        folders.push_back({folderName ? folderName(*folder) : folder->displayName(), folder->path.string()});
    }
    const std::vector<std::string> folderNames = distinguishedNames(folders);
    std::vector<std::string> names;
    names.reserve(sessions.size());
    for (const auto& session : sessions) names.push_back(session.name);
    for (std::size_t at = 0; at < sessions.size(); ++at) {
        // Two sessions called "Fix", one in a folder named app and one without, become "Fix — app"
        // and "Fix — No folder".
        if (carried[sessions[at].name] >= 2 && !sessions[at].folder) names[at] += " \u2014 No folder";
    }
    for (std::size_t index = 0; index < shared.size(); ++index) {
        const std::size_t at = shared[index];
        names[at] += " \u2014 " + folderNames[index];
    }
    return names;
}

std::vector<std::string> sessionNamesToldApart(const std::vector<SessionSummary>& sessions, const FolderNaming& folderName) {
    std::vector<NamedSession> named;
    named.reserve(sessions.size());
    for (const auto& session : sessions) named.push_back({session.displayName, session.project});
    return sessionNamesToldApart(named, folderName);
}

}  // namespace kestrow
