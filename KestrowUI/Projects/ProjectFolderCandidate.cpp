#include "KestrowUI/Projects/ProjectFolderCandidate.h"

#include "KestrowUI/Common/ProjectGroup.h"

namespace kestrow {

std::optional<ProjectFolderCandidate> ProjectFolderCandidate::fromGroup(const ProjectGroup& group) {
    if (!group.project) return std::nullopt;
    const ProjectRef& folder = *group.project;
    const std::string path = folder.machine ? ProjectKey::canonicalOnAnotherMachine(folder.path.string())
                                            : ProjectKey::canonical(folder.path);
    ProjectFolderCandidate candidate{ProjectKey(folder.machine, path), folder.displayName()};
    if (folder.commonGitDirectory && !folder.isLinkedWorktree()) {
        candidate.commonGitDirectory = spelled(*folder.commonGitDirectory);
    }
    return candidate;
}

std::string ProjectFolderCandidate::spelled(const std::filesystem::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace kestrow
