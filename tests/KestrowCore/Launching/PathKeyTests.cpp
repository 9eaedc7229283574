#include "KestrowModel/PathKey.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

TEST(PathKey, DropsTrailingSlashesAndNothingElse) {
    const std::vector<std::pair<std::filesystem::path, std::string>> cases{
        {"/Users/a/p/", "/Users/a/p"},
        {"/Users/a/p//", "/Users/a/p"},
        {"/", "/"},
        {"//", "/"},
        {"", ""},
        {"/tmp/a b/", "/tmp/a b"},
        {"/tmp/caf\u00E9/", "/tmp/caf\u00E9"},
        {"/Users/a/../a/p", "/Users/a/../a/p"},
        {"/Users/A/p", "/Users/A/p"},
    };
    for (const auto& [path, key] : cases) EXPECT_EQ(pathKey(path), key) << path;
}

}  // namespace
}  // namespace kestrow
