#include "KestrowModel/RepositoryName.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace kestrow {
namespace {

// The root is a folder without a name: neither it nor a ".git" right under it names a repository.
TEST(RepositoryName, IsTheFolderOfTheGitDirectoryOrTheBareRepositoryWithoutItsEnding) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"/src/web/.git", "web"},
        {"/src/web/.git/", "web"},
        {"/src/web.git", "web"},
        {"/src/plain", "plain"},
        {"/.git", std::nullopt},
        {"/", std::nullopt},
        {"/.git/", std::nullopt},
    };
    for (const auto& [path, name] : cases) {
        EXPECT_EQ(RepositoryName::ofCommonGitDirectory(path), name) << path;
    }
}

}  // namespace
}  // namespace kestrow
