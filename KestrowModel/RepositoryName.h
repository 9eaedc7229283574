#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// The name of a repository, read from the path of its common git directory (plain text, not
// percent-encoded): the folder that holds a ".git" directory ("/src/web/.git" gives "web"), or a
// bare repository's folder without its ".git" ending ("/src/web.git" gives "web"). None when no
// name is left ("/.git", "/"). Pure text work; the disk is never asked.
struct RepositoryName {
    static std::optional<std::string> ofCommonGitDirectory(std::string_view path);
};

}  // namespace kestrow
