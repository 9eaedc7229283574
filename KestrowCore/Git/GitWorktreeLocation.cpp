/*
 * Tells linked worktrees from main ones by comparing path keys, picks the repository's name by
 * that result, and hashes locations and head answers.
 */
#include "KestrowCore/Git/GitWorktreeLocation.h"

#include "KestrowBase/Hash.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/PathKey.h"
#include "KestrowModel/RepositoryName.h"

namespace kestrow {

bool GitWorktreeLocation::isLinked() const { return pathKey(gitDirectory) != pathKey(commonGitDirectory); }

std::string GitWorktreeLocation::repositoryName() const {
    if (isLinked()) {
        if (auto name = RepositoryName::ofCommonGitDirectory(pathKey(commonGitDirectory))) return *name;
    }
    return FilePathText::name(root.native());
}

}  // namespace kestrow

using kestrow::detail::combineHash;

std::size_t std::hash<kestrow::GitWorktreeLocation>::operator()(
    const kestrow::GitWorktreeLocation& location) const noexcept {
    // Hashes the same three paths that the defaulted == compares, as paths and not as path keys,
    // so equal locations hash alike.
    std::size_t seed = std::filesystem::hash_value(location.root);
    seed = combineHash(seed, std::filesystem::hash_value(location.gitDirectory));
    return combineHash(seed, std::filesystem::hash_value(location.commonGitDirectory));
}

std::size_t std::hash<kestrow::GitHeadAnswer>::operator()(const kestrow::GitHeadAnswer& answer) const noexcept {
    std::size_t seed = std::hash<kestrow::GitHead>{}(answer.head);
    // An answer without a commit mixes in 0, so no string is read for it.
    return combineHash(seed, answer.commit ? std::hash<std::string>{}(*answer.commit) : 0);
}
