#include "KestrowBase/WholeFile.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>

namespace kestrow {
namespace {

// What is read whole and what is refused: a folder, a pipe with no writer and a missing file give
// none, at once and without an exception; a /proc file, whose size says 0, gives its bytes.
TEST(WholeFileTests, ReadsRegularFilesAndRefusesTheRest) {
    const testing::TempDir folder("whole-file");
    const std::string bytes("a\0b\n\xff", 5);
    folder.write("file", bytes);
    folder.write("empty", "");
    folder.makeFolder("folder");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("file", (folder / "link").c_str()), 0);

    EXPECT_EQ(wholeFile(folder / "file"), bytes);
    EXPECT_EQ(wholeFile(folder / "link"), bytes);
    EXPECT_EQ(wholeFile(folder / "empty"), std::string());
    EXPECT_EQ(wholeFile(folder / "folder"), std::nullopt);
    EXPECT_EQ(wholeFile(folder / "pipe"), std::nullopt);
    EXPECT_EQ(wholeFile(folder / "missing"), std::nullopt);
    const std::optional<std::string> stat = wholeFile("/proc/self/stat");
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->substr(0, stat->find(' ')), std::to_string(::getpid()));
}

}  // namespace
}  // namespace kestrow
