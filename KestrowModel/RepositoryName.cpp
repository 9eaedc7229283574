#include "KestrowModel/RepositoryName.h"

#include "KestrowModel/ProjectKey.h"

namespace kestrow {

namespace {

std::string lastComponent(const std::string& canonical) { return canonical.substr(canonical.rfind('/') + 1); }

std::string parentOf(const std::string& canonical) {
    std::size_t slash = canonical.rfind('/');
    return slash == 0 ? std::string("/") : canonical.substr(0, slash);
}

}  // namespace

std::optional<std::string> RepositoryName::ofCommonGitDirectory(std::string_view path) {
    const std::string canonical = ProjectKey::canonicalOnAnotherMachine(path);
    std::string name = lastComponent(canonical);
    if (name == ".git") {
        name = lastComponent(parentOf(canonical));
    } else if (name.ends_with(".git")) {
        name.resize(name.size() - 4);
    }
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace kestrow
