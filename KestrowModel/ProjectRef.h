#pragma once

#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProjectKey.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestrow {

// The project of a session: the git working tree that holds its folder, or the folder itself
// where git has nothing to say. Paths are as the resolver found them (on the machine, for a
// project on a machine). Equal and hashed over every stored member.
struct ProjectRef {
    // The project's folder: the working tree's top folder inside git, else the folder asked about.
    std::filesystem::path path = {};
    // The working tree's top folder as git reports it; none outside git.
    std::optional<std::filesystem::path> repositoryRoot = std::nullopt;
    // The working tree's own git directory; none outside git.
    std::optional<std::filesystem::path> gitDirectory = std::nullopt;
    // The git directory all worktrees of the repository share (the main repository's for a
    // linked worktree); none outside git.
    std::optional<std::filesystem::path> commonGitDirectory = std::nullopt;
    // The folder did not exist when it was last resolved.
    bool isMissing = false;
    // None for this computer.
    std::optional<MachineID> machine = std::nullopt;

    // A linked worktree: its own git directory differs from the shared one.
    bool isLinkedWorktree() const;
    // The repository's name: for a linked worktree the main repository's, taken from the shared
    // git directory ("/src/web/.git" gives "web", a bare "/src/web.git" gives "web"); otherwise the
    // last component of the working tree's top folder. None outside git.
    std::optional<std::string> repositoryName() const;
    // The name the project is listed under: its repository's name, else the folder's last
    // component (the path itself for "/").
    std::string displayName() const;
    // The folder of the repository whose linked worktree this is: the folder holding the shared
    // ".git" directory, or the shared directory itself for a bare repository. None otherwise.
    std::optional<std::filesystem::path> worktreeParent() const;
    // The key of worktreeParent on the project's machine, in canonical form.
    std::optional<ProjectKey> worktreeParentKey() const;

    bool operator==(const ProjectRef&) const = default;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::ProjectRef> {
    std::size_t operator()(const kestrow::ProjectRef& project) const noexcept;
};
