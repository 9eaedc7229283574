#pragma once

#include "KestrowModel/ProjectKey.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestrow {

struct ProjectGroup;

// A folder of the session list as it travels into a project: its key, the name shown for it and,
// for the main working folder of a repository, the repository's common git directory, so that a
// rule made from it also takes in the sessions of the repository's other worktrees.
struct ProjectFolderCandidate {
    ProjectKey key;
    std::string name;
    std::optional<std::string> commonGitDirectory{};

    // None for the group of sessions without a resolved folder. A linked worktree covers only its
    // own folder (no common git directory).
    static std::optional<ProjectFolderCandidate> fromGroup(const ProjectGroup& group);
    // The path as written, without trailing separators ("/" stays "/").
    static std::string spelled(const std::filesystem::path& path);

    bool operator==(const ProjectFolderCandidate&) const = default;
};

}  // namespace kestrow
