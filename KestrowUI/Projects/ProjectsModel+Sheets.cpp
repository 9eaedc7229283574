/*
 * Opens the project sheets by setting projectSheet, and supplies the texts and counts that go with
 * them. Opening a sheet stores nothing, and a group that yields no folder candidate opens none.
 * madeMessage words the notice that createProject returns, and existingSessionCount asks the store
 * in the background.
 */
#include "KestrowUI/Projects/ProjectsModel.h"

#include "KestrowUI/Base/InBackground.h"

#include <set>

namespace kestrow {

namespace {

// A folder's name: the last component of its path, or the whole path where there is none ("/").
std::string folderNameOf(const std::filesystem::path& path) {
    std::string name = (path / "").parent_path().filename().string();
    return name.empty() ? path.string() : name;
}

std::string sessionsCount(std::int64_t count) {
    return count == 1 ? "1 session" : std::to_string(count) + " sessions";
}

}  // namespace

void ProjectsModel::showNewProject(const std::vector<SessionSummary>& sessions) {
    ProjectSheet::New sheet{{}, offeredProjectName(sessions)};
    for (const auto& session : sessions) sheet.sessions.push_back(session.key);
    projectSheet.set(ProjectSheet{std::move(sheet)});
}

void ProjectsModel::showMakeProject(const ProjectGroup& group) {
    if (auto folder = ProjectFolderCandidate::fromGroup(group)) projectSheet.set(ProjectSheet{ProjectSheet::Make{*folder}});
}

void ProjectsModel::showRename(const UserProject& project) { projectSheet.set(ProjectSheet{ProjectSheet::Rename{project.id}}); }

void ProjectsModel::showAddFolder(const ProjectGroup& group, const UserProject& project) {
    if (auto folder = ProjectFolderCandidate::fromGroup(group)) {
        projectSheet.set(ProjectSheet{ProjectSheet::Include{*folder, project.id}});
    }
}

std::optional<std::string> ProjectsModel::knownFolderName(const SessionSummary& session) {
    if (session.project) return session.project->displayName();
    if (session.workingDirectory) return folderNameOf(*session.workingDirectory);
    return std::nullopt;
}

std::string ProjectsModel::offeredProjectName(const std::vector<SessionSummary>& sessions) {
    // The set takes unknown names as an entry too. Two sessions from work give work, but one from
    // work and one with no known folder make two entries, and no name is offered.
    std::set<std::optional<std::string>> names;
    for (const auto& session : sessions) names.insert(knownFolderName(session));
    if (names.size() != 1 || !*names.begin()) return {};
    return **names.begin();
}

std::string ProjectsModel::madeMessage(const std::string& name, const std::optional<std::string>& folder,
                                  std::int64_t brought, std::int64_t sessions) {
    // Without a folder the message counts the chosen sessions; with one it speaks of the folder's
    // and leaves the chosen ones out.
    if (!folder) return sessions > 0 ? "Made " + name + " with " + sessionsCount(sessions) : "Made " + name;
    if (brought <= 0) return "Made " + name + ". New sessions started in " + *folder + " will join it";
    return "Made " + name + ": " + sessionsCount(brought) + ", and new ones started in " + *folder;
}

// The parameters come by value because the coroutine is suspended while the store counts, and
// references could be gone by then.
QCoro::Task<std::int64_t> ProjectsModel::existingSessionCount(ProjectFolderCandidate folder,
                                                         std::optional<UserProjectID> besides) {
    const std::vector<ProjectFolderRule> rules{
        ProjectFolderRule{folder.key, folder.commonGitDirectory, ProjectFolderRule::includesExisting}};
    auto counting = [store = store, rules, besides] { return store->folderMatchCount(rules, besides); };
    try {
        co_return co_await inBackground(counting);
    } catch (const CancellationError&) {
        // Cancellation passes on, so it is not mistaken for a count of 0.
        throw;
    } catch (const std::exception&) {
        // The sheet then says no sessions were started there.
        co_return 0;
    }
}

}  // namespace kestrow
