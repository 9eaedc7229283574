#pragma once

#include "KestrowModel/GitObservation.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrow {

// Where git says a folder's worktree and git directories are. Folders, marked as such.
struct GitWorktreeLocation {
    // The worktree's top folder ("--show-toplevel").
    std::filesystem::path root{};
    // The worktree's own git directory ("--absolute-git-dir").
    std::filesystem::path gitDirectory{};
    // The repository's common git directory ("--git-common-dir"): equal to gitDirectory for a
    // main worktree, the main repository's for a linked one.
    std::filesystem::path commonGitDirectory{};

    // Whether the git directory's path key differs from the common one's.
    bool isLinked() const;
    // For a linked worktree the name read from the common git directory, when it gives one;
    // otherwise (and always for a main worktree) the last component of the root.
    std::string repositoryName() const;

    bool operator==(const GitWorktreeLocation&) const = default;
};

// How a repository stores its references: loose files under "refs" with "packed-refs", or a
// "reftable" folder. Only a machine's resolve answer says which; a local repository is `files`.
enum class GitRefFormat { files, reftable };

// What HEAD names, and the full commit id it resolves to (none for a branch without commits).
struct GitHeadAnswer {
    GitHead head{};
    std::optional<std::string> commit{};

    bool operator==(const GitHeadAnswer&) const = default;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::GitWorktreeLocation> {
    std::size_t operator()(const kestrow::GitWorktreeLocation& location) const noexcept;
};
template <>
struct std::hash<kestrow::GitHeadAnswer> {
    std::size_t operator()(const kestrow::GitHeadAnswer& answer) const noexcept;
};
