/*
 * Checks the text form of a project key and the canonical form of its path. A key without a
 * machine is written as its bare path, one with a machine as the machine id, a colon and the path,
 * and reading the text must give back both parts. Canonical paths are worked out from the text
 * alone.
 */
#include "KestrowModel/ProjectKey.h"

#include "tests/support/MachineIDs.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace kestrow {
namespace {

using testing::box;

TEST(ProjectKeyTest, RawValuesRoundTrip) {
    struct Case {
        ProjectKey key;
        std::string raw;
    };
    // A leading slash marks a local path, so its colons are part of the path. Otherwise the first
    // colon ends the machine: "box:/srv/a:b" gives box and "/srv/a:b".
    const Case cases[] = {
        {ProjectKey(std::nullopt, "/Users/ana/web"), "/Users/ana/web"},
        {ProjectKey(box, "/home/ana/web"), "box:/home/ana/web"},
        {ProjectKey(std::nullopt, "/srv/a:b"), "/srv/a:b"},  // a colon in a local path is no machine
        {ProjectKey(box, "/srv/a:b"), "box:/srv/a:b"},
        {ProjectKey(std::nullopt, "/"), "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(c.key.rawValue(), c.raw);
        auto parsed = ProjectKey::fromRawValue(c.raw);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->machine(), c.key.machine());
        EXPECT_EQ(parsed->path(), c.key.path());
    }
}

TEST(ProjectKeyTest, TextsThatAreNoKeyAreRefused) {
    // Refused for want of an absolute path, as in "web" or "box:relative", or for a machine part
    // that is no valid id: empty, with a capital, or with an "@".
    const char* const texts[] = {"", "web", "relative/path", "box:", "box:relative", ":/x", "Box:/x",
                                 "a@b:/x", "kestrow:no-project"};
    for (const char* text : texts) {
        EXPECT_FALSE(ProjectKey::fromRawValue(text)) << text;
    }
}

TEST(ProjectKeyTest, CanonicalFormsAreLexical) {
    struct Case {
        std::string path;
        std::string canonical;
    };
    // In "/a/./b/../c" the dot goes and ".." takes b with it, leaving "/a/c". At the root ".." has
    // nothing to remove, and "..." is an ordinary name.
    const Case cases[] = {
        {"/a/b", "/a/b"},       {"/a/b/", "/a/b"},   {"/a/b///", "/a/b"},   {"//a//b", "/a/b"},
        {"/a/./b/../c", "/a/c"}, {"/a/b/..", "/a"},  {"/..", "/"},          {"/../a", "/a"},
        {"/", "/"},             {"", "/"},           {"a/b", "/a/b"},       {"/a/.../b", "/a/.../b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProjectKey::canonical(c.path), c.canonical) << c.path;
        EXPECT_EQ(ProjectKey::canonicalOnAnotherMachine(c.path), c.canonical) << c.path;
    }
}

TEST(ProjectKeyTest, CanonicalNeverLooksAtTheFileSystem) {
    testing::TempDir temp;
    temp.makeFolder("real/inner");
    std::filesystem::create_directory_symlink(temp / "real/inner", temp / "link");

    // Through the link, ".." is lexically the temp folder, physically "real".
    EXPECT_EQ(ProjectKey::canonical(temp / "link/.."), temp.path().string());
    // The link keeps its own name and isn't replaced by its target.
    EXPECT_EQ(ProjectKey::canonical(temp / "link/"), (temp / "link").string());
    // Nothing exists at this path, and that makes no difference.
    EXPECT_EQ(ProjectKey::canonical(temp / "gone/x/"), (temp / "gone/x").string());
}

}  // namespace
}  // namespace kestrow
