/*
 * Derives a repository's name from the last parts of its git directory path, once ProjectKey has
 * made the path canonical.
 */
#include "KestrowModel/RepositoryName.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowModel/ProjectKey.h"

namespace kestrow {

std::optional<std::string> RepositoryName::ofCommonGitDirectory(std::string_view path) {
    const std::string canonical = ProjectKey::canonicalOnAnotherMachine(path);
    std::string name = FilePathText::name(canonical);
    // The exact match goes first: ".git" also ends with ".git" and would be cut to nothing.
    if (name == ".git") {
        name = FilePathText::name(FilePathText::parent(canonical));
    } else if (name.ends_with(".git")) {
        name.resize(name.size() - 4);
    }
    // The root names no repository.
    if (name.empty() || name == "/") return std::nullopt;
    return name;
}

}  // namespace kestrow
