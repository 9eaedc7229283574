/*
 * Derives a project's names and its parent project from the paths stored in the reference. A
 * worktree counts as linked when its git directory and the common one differ after normalizing;
 * that test decides both the name and whether there is a parent. The work is done on text, so
 * symbolic links are not resolved.
 */
#include "KestrowModel/ProjectRef.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowModel/RepositoryName.h"

namespace kestrow {

namespace {

namespace fs = std::filesystem;

// Normalizing first drops a trailing "/", so "/a/b/" gives "b" and not an empty name.
std::string lastComponent(const fs::path& path) {
    return FilePathText::name(ProjectKey::canonicalOnAnotherMachine(path.native()));
}

fs::path parentOf(const fs::path& path) {
    std::string text = ProjectKey::canonicalOnAnotherMachine(path.native());
    std::size_t slash = text.rfind('/');
    // Normalized text begins with "/", so one is found; at position 0 the parent is the root, as
    // for "/a".
    return slash == 0 ? fs::path("/") : fs::path(text.substr(0, slash));
}

bool isDotGit(const fs::path& directory) {
    return lastComponent(directory) == ".git";
}

std::size_t hashOf(const std::optional<fs::path>& path) {
    return path ? detail::combineHash(1, fs::hash_value(*path)) : 0;
}

}  // namespace

bool ProjectRef::isLinkedWorktree() const {
    // Both directories are tested for presence, so callers may dereference commonGitDirectory once
    // this is true.
    return gitDirectory && commonGitDirectory &&
           ProjectKey::canonicalOnAnotherMachine(gitDirectory->native()) !=
               ProjectKey::canonicalOnAnotherMachine(commonGitDirectory->native());
}

std::optional<std::string> ProjectRef::repositoryName() const {
    if (isLinkedWorktree()) {
        if (auto name = RepositoryName::ofCommonGitDirectory(commonGitDirectory->native())) {
            return name;
        }
    }
    if (!repositoryRoot) {
        return std::nullopt;
    }
    std::string name = lastComponent(*repositoryRoot);
    if (name.empty()) {
        return std::nullopt;
    }
    return name;
}

std::string ProjectRef::displayName() const {
    if (auto name = repositoryName()) {
        return *name;
    }
    std::string name = lastComponent(path);
    return name.empty() ? path.string() : name;
}

std::optional<fs::path> ProjectRef::worktreeParent() const {
    if (!isLinkedWorktree()) {
        return std::nullopt;
    }
    // "/src/web/.git" gives "/src/web"; a common directory of another name, such as
    // "/src/web.git", is itself the parent.
    return isDotGit(*commonGitDirectory) ? parentOf(*commonGitDirectory) : *commonGitDirectory;
}

std::optional<ProjectKey> ProjectRef::worktreeParentKey() const {
    auto parent = worktreeParent();
    if (!parent) {
        return std::nullopt;
    }
    // Keys compare by their text, so the path is made canonical first.
    std::string canonical =
        machine ? ProjectKey::canonicalOnAnotherMachine(parent->native()) : ProjectKey::canonical(*parent);
    return ProjectKey(machine, std::move(canonical));
}

}  // namespace kestrow

std::size_t std::hash<kestrow::ProjectRef>::operator()(const kestrow::ProjectRef& project) const noexcept {
    using kestrow::detail::combineHash;
    std::size_t seed = std::filesystem::hash_value(project.path);
    seed = combineHash(seed, kestrow::hashOf(project.repositoryRoot));
    seed = combineHash(seed, kestrow::hashOf(project.gitDirectory));
    seed = combineHash(seed, kestrow::hashOf(project.commonGitDirectory));
    seed = combineHash(seed, project.isMissing ? 1 : 0);
    return combineHash(seed, kestrow::detail::hashOfMachine(project.machine));
}
