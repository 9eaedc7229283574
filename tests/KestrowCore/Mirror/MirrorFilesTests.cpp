/*
 * Checks writes, moves, replacements and time changes by what they leave on disk: contents, mode,
 * directory entries and timestamps. Each test works in its own temporary folder, and expected
 * failures are told apart by the operation, code or path in the SystemError.
 */
#include "KestrowCore/Mirror/MirrorFiles.h"
#include "KestrowCore/System/SystemError.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrow {
namespace {

struct stat statusOf(const std::filesystem::path& file) {
    struct stat status {};
    // A failed stat is recorded but does not stop the test; the caller then gets an all-zero
    // status.
    EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
    return status;
}

TEST(MirrorFilesTests, AWriteLeavesTheFileEndingRightAfterItsBytes) {
    testing::TempDir dir("mirror-files");
    const auto file = dir.write("f", "0123456789abcdefghij");
    // Five bytes at offset 10 end at 15, so the last five of the old 20 are cut off.
    MirrorFiles::write(bytesOf("XYZWV"), file, 10, false);
    EXPECT_EQ(dir.read("f"), "0123456789XYZWV");
    // Offset 18 lies 3 past the end at 15, and the gap fills with zero bytes.
    MirrorFiles::write(bytesOf("end"), file, 18, false);
    EXPECT_EQ(dir.read("f"), std::string("0123456789XYZWV") + std::string(3, '\0') + "end");
    // Writing nothing at 4 still cuts the file there.
    MirrorFiles::write({}, file, 4, false);
    EXPECT_EQ(dir.read("f"), "0123");

    try {
        // Without the last flag neither the file nor its folder is made.
        MirrorFiles::write(bytesOf("x"), dir / "missing/f", 0, false);
        ADD_FAILURE() << "a missing file was written";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.operation(), "open");
        EXPECT_EQ(error.code(), ENOENT);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

    const auto made = dir / "a/b/c.jsonl";
    MirrorFiles::write(bytesOf("hi"), made, 0, true);
    EXPECT_EQ(dir.read("a/b/c.jsonl"), "hi");
    EXPECT_EQ(statusOf(made).st_mode & 0777, 0600u);
}

TEST(MirrorFilesTests, MovesAndReplacementsLandWholeAndLeaveNothingBehind) {
    testing::TempDir dir("mirror-files");
    const auto source = dir.write("in/new", "new");
    const auto target = dir.write("copy/old", "old old");
    MirrorFiles::move(source, target);
    EXPECT_EQ(dir.read("copy/old"), "new");
    EXPECT_FALSE(std::filesystem::exists(source));
    try {
        MirrorFiles::move(dir / "in/none", target);
        ADD_FAILURE() << "a missing source was moved";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.operation(), "rename");
        // The error names the target, not the missing source.
        EXPECT_EQ(error.path(), target);
    }

    MirrorFiles::replace(dir / "d/small.json", bytesOf("{\"a\":1}"));
    MirrorFiles::replace(dir / "d/small.json", bytesOf("{}"));
    EXPECT_EQ(dir.read("d/small.json"), "{}");
    // A single entry shows that no temporary file is left beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "d"), std::filesystem::directory_iterator()), 1);
}

TEST(MirrorFilesTests, ModificationTimesKeepTheirFractionsAndLeaveTheAccessTime) {
    testing::TempDir dir("mirror-files");
    const auto file = dir.write("f", "x");
    const auto accessed = statusOf(file).st_atim;
    MirrorFiles::setModified(file, 1700000000.0);
    const auto first = statusOf(file).st_mtim;
    MirrorFiles::setModified(file, 1700000000.001);
    const auto second = statusOf(file).st_mtim;
    EXPECT_EQ(first.tv_sec, 1700000000);
    EXPECT_EQ(first.tv_nsec, 0);
    EXPECT_EQ(second.tv_sec, 1700000000);
    // Doubles of this size are about 238 ns apart, so the fraction cannot be exact.
    EXPECT_NEAR(static_cast<double>(second.tv_nsec), 1e6, 1e3);
    // The fraction rounds to 1,000,000,000 ns, which is out of range for tv_nsec and has to carry
    // into the seconds, giving 13 and 0.
    MirrorFiles::setModified(file, 12.9999999999);
    EXPECT_EQ(statusOf(file).st_mtim.tv_sec, 13);
    EXPECT_EQ(statusOf(file).st_mtim.tv_nsec, 0);
    EXPECT_EQ(statusOf(file).st_atim.tv_sec, accessed.tv_sec);
    EXPECT_EQ(statusOf(file).st_atim.tv_nsec, accessed.tv_nsec);
    // A missing file is passed over without throwing.
    MirrorFiles::setModified(dir / "none", 5);
}

}  // namespace
}  // namespace kestrow
