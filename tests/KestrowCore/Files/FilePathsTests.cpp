#include "KestrowCore/Files/FilePaths.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kestrow {
namespace {

namespace fs = std::filesystem;

TEST(FilePathsTest, KeysAndHomeTestsOnlyReadThePath) {
    EXPECT_EQ(FilePaths::key("/a/b/"), "/a/b");
    EXPECT_EQ(FilePaths::key("/"), "/");
    EXPECT_EQ(FilePaths::matchKey("/A/Ü"), "/a/ü");
    const fs::path home = "/Users/me";
    for (const char* above : {"/", "/Users", "/Users/Me", "/users/me/"}) {
        EXPECT_TRUE(FilePaths::isHomeOrAbove(above, home)) << above;
    }
    for (const char* other : {"/Users/m", "/Users/me/x"}) {
        EXPECT_FALSE(FilePaths::isHomeOrAbove(other, home)) << other;
    }
}

TEST(FilePathsTest, ResolvingFollowsLinksAsFarAsThePathExists) {
    testing::TempDir dir;
    dir.write("real/file.txt", "x");
    fs::create_directory_symlink(dir / "real", dir / "linked");
    fs::create_symlink(dir / "gone/target.txt", dir / "dangling");
    fs::create_symlink("ring-b", dir / "ring-a");
    fs::create_symlink("ring-a", dir / "ring-b");

    EXPECT_EQ(FilePaths::key(FilePaths::resolved(dir / "linked/file.txt")), (dir / "real/file.txt").string());
    EXPECT_EQ(FilePaths::key(FilePaths::resolved(dir / "linked/new.txt")), (dir / "real/new.txt").string());
    EXPECT_EQ(FilePaths::key(FilePaths::resolved(dir / "linked/../linked/./file.txt")),
              (dir / "real/file.txt").string());
    // A dangling link gives its destination with the existing folders resolved.
    EXPECT_EQ(FilePaths::key(FilePaths::resolved(dir / "dangling")), (dir / "gone/target.txt").string());
    // A ring of links stops after its budget instead of looping.
    const std::string ring = FilePaths::key(FilePaths::resolved(dir / "ring-a"));
    EXPECT_TRUE(ring == (dir / "ring-a").string() || ring == (dir / "ring-b").string()) << ring;

    EXPECT_EQ(FilePaths::key(FilePaths::canonicalDirectory(dir / "linked")), (dir / "real").string());
    EXPECT_EQ(FilePaths::canonicalDirectory(dir / "nowhere"), dir / "nowhere");

    EXPECT_EQ(FilePaths::key(FilePaths::canonicalAsFarAsItExists(dir / "linked/a/b")), (dir / "real/a/b").string());
    EXPECT_EQ(FilePaths::key(FilePaths::canonicalAsFarAsItExists("/nonexistent-kestrow/a/b")),
              "/nonexistent-kestrow/a/b");
    EXPECT_EQ(FilePaths::canonicalAsFarAsItExists("single"), fs::path("single"));
}

TEST(FilePathsTest, AChainOfLinksThroughMissingItemsIsFollowedByHand) {
    testing::TempDir dir;
    dir.makeFolder("end");
    // first -> second (missing folder part) ... each link names a path that does not exist yet,
    // so the system's real path fails and the chain is walked one link at a time.
    fs::create_symlink(dir / "second", dir / "first");
    fs::create_symlink(dir / "end/missing.txt", dir / "second");
    EXPECT_EQ(FilePaths::key(FilePaths::resolved(dir / "first")), (dir / "end/missing.txt").string());
}

}  // namespace
}  // namespace kestrow
