/*
 * Reduces a session-list group to a comparable key, a name and, where it applies, a git directory
 * spelled without trailing separators.
 */
#include "KestrowUI/Projects/ProjectFolderCandidate.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowUI/Common/ProjectGroup.h"

namespace kestrow {

std::optional<ProjectFolderCandidate> ProjectFolderCandidate::fromGroup(const ProjectGroup& group) {
    if (!group.project) return std::nullopt;
    const ProjectRef& folder = *group.project;
    // A path on another machine is canonicalised purely from its string, through a separate
    // function from the one that takes this computer's paths.
    const std::string path = folder.machine ? ProjectKey::canonicalOnAnotherMachine(folder.path.string())
                                            : ProjectKey::canonical(folder.path);
    ProjectFolderCandidate candidate{ProjectKey(folder.machine, path), folder.displayName()};
    if (folder.commonGitDirectory && !folder.isLinkedWorktree()) {
        candidate.commonGitDirectory = spelled(*folder.commonGitDirectory);
    }
    return candidate;
}

std::string ProjectFolderCandidate::spelled(const std::filesystem::path& path) {
    return FilePathText::trimmed(path.native());
}

}  // namespace kestrow
