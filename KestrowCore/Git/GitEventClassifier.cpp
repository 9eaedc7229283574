/*
 * Sorts a changed path by comparing its text with the worktree's root and its two git folders,
 * without touching the disk. The git folders are tried first and the root last, so git's own files
 * inside the root do not pass for working-tree changes. A path outside all three asks for nothing.
 */
#include "KestrowCore/Git/GitEventClassifier.h"

#include <string_view>

namespace kestrow {

namespace {

using Targets = GitEventClassifier::Targets;

// The part of `path` below `folder` ("" when equal), or none when the path is neither the
// folder nor under it.
std::optional<std::string_view> relative(std::string_view path, std::string_view folder) {
    if (path == folder) return std::string_view{};
    // The general test below would want a second slash after "/", hence the separate case.
    if (folder == "/") {
        if (path.starts_with('/')) return path.substr(1);
        return std::nullopt;
    }
    // The slash check keeps "/repo2" from counting as below "/repo".
    if (path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/') {
        return path.substr(folder.size() + 1);
    }
    return std::nullopt;
}

bool hasGitComponent(std::string_view relativePath) {
    std::size_t start = 0;
    while (start <= relativePath.size()) {
        std::size_t end = relativePath.find('/', start);
        if (end == std::string_view::npos) end = relativePath.size();
        // Compares whole components: "sub/.git/index" matches, ".github/x" does not.
        if (relativePath.substr(start, end - start) == ".git") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

Targets GitEventClassifier::classify(const std::string& path) const {
    const auto inGit = relative(path, gitDirectory);
    const auto inCommon = relative(path, commonGitDirectory);
    // Applies to the git folders only; a working-tree file such as "yarn.lock" still counts.
    if ((inGit || inCommon) && std::string_view(path).ends_with(".lock")) return {};

    const bool linked = gitDirectory != commonGitDirectory;
    // Comes before the common folder, because a linked worktree's git folder normally lies inside
    // it.
    if (linked && inGit) {
        if (*inGit == "HEAD") return Targets::head;
        if (*inGit == "index") return Targets::changes;
        if (inGit->starts_with("reftable/")) return Targets::head;
        return {};
    }
    if (inCommon) {
        const std::string_view name = *inCommon;
        if (!linked && name == "HEAD") return Targets::head;
        if (!linked && name == "index") return Targets::changes;
        // These files hold many references, so the path cannot tell whether the upstream moved.
        if (name == "packed-refs" || name.starts_with("reftable/")) return Targets::head | Targets::upstream;
        if (name == "refs" || name.starts_with("refs/")) {
            return upstreamReferences.contains(std::string(name)) ? Targets::head | Targets::upstream : Targets::head;
        }
        return {};
    }
    if (const auto inRoot = relative(path, root)) {
        if (inRoot->empty()) return Targets::changes;
        if (hasGitComponent(*inRoot)) return {};
        // Only the root's own file; "sub/.gitignore" asks for changes alone.
        if (*inRoot == ".gitignore") return Targets::changes | Targets::watch;
        return Targets::changes;
    }
    return {};
}

std::set<std::string> GitEventClassifier::upstreamReferencesFor(const std::optional<GitUpstream>& upstream) {
    if (!upstream) return {};
    // The name does not say whether the upstream is remote or local, so both forms are listed.
    return {"refs/remotes/" + upstream->name, "refs/heads/" + upstream->name};
}

}  // namespace kestrow
