/*
 * Checks which file systems tell letter case apart and what follows for LocalProjectFileSystem.
 * The tests go from bare type numbers, through the file system of the temporary folder, to a FAT
 * image mounted for the purpose. The last two look at the same three things: the sensitivity found
 * at a path, the key used to match paths, and whether a protected root is recognised in another
 * case.
 */
#include "KestrowBase/Text.h"
#include "KestrowCore/Files/CaseSensitivity.h"
#include "KestrowCore/Files/LocalProjectFileSystem.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/vfs.h>

namespace kestrow {
namespace {

namespace fs = std::filesystem;

TEST(CaseSensitivityTest, FileSystemTypesThatDecideTheRule) {
    EXPECT_EQ(CaseSensitivity::ofFileSystemType(EXT4_SUPER_MAGIC), true);
    EXPECT_EQ(CaseSensitivity::ofFileSystemType(XFS_SUPER_MAGIC), true);
    EXPECT_EQ(CaseSensitivity::ofFileSystemType(BTRFS_SUPER_MAGIC), true);
    EXPECT_EQ(CaseSensitivity::ofFileSystemType(MSDOS_SUPER_MAGIC), false);
    EXPECT_EQ(CaseSensitivity::ofFileSystemType(0x2011BAB0), false);  // exFAT
    EXPECT_EQ(CaseSensitivity::ofFileSystemType(0x5346544E), false);  // NTFS
    // A type that settles nothing gives nullopt, which is distinct from false.
    EXPECT_EQ(CaseSensitivity::ofFileSystemType(0x12345678), std::nullopt);
}

TEST(CaseSensitivityTest, ThisComputersFoldersTellCaseApart) {
    testing::TempDir dir;
    // The struct keyword is needed because statfs is also the name of a function.
    struct statfs system {};
    ASSERT_EQ(::statfs(dir.path().c_str(), &system), 0);
    EXPECT_TRUE(CaseSensitivity::ofFileSystemAt(dir.path().string()));
    // A path that doesn't exist yet gets an answer too, the same as the folder above it.
    EXPECT_TRUE(CaseSensitivity::ofFileSystemAt((dir / "not/yet/made").string()));

    const LocalProjectFileSystem files({}, nullptr, {dir / "Agent"}, dir.path());
    EXPECT_TRUE(files.isCaseSensitive());
    // This holds where the temporary folder is on a case-sensitive file system: the key is then
    // the path unchanged, and "agent" is not the protected "Agent".
    EXPECT_EQ(files.matchKey((dir / "Notes.MD").string()), (dir / "Notes.MD").string());
    EXPECT_FALSE(files.isUnderProtectedRoot((dir / "agent/x").string()));
    EXPECT_TRUE(files.isUnderProtectedRoot((dir / "Agent/x").string()));
}

TEST(CaseSensitivityTest, AFatDiskIgnoresCase) {
    testing::TempDir dir;
    const fs::path image = dir / "fat.img";
    const fs::path mountPoint = dir.makeFolder("fat");
    // The quotes keep a temporary path with spaces in one piece for the shell.
    const std::string make = "truncate -s 4M '" + image.string() + "' && mkfs.vfat '" + image.string() + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
        GTEST_SKIP() << "mkfs.vfat (dosfstools) is not installed";
    }
    const std::string mount = "mount -o loop '" + image.string() + "' '" + mountPoint.string() + "' 2>/dev/null";
    if (std::system(mount.c_str()) != 0) {
        GTEST_SKIP() << "this machine cannot mount a FAT image through a loop device (no vfat in its kernel, or no "
                        "loop devices)";
    }
    // Made after mounting, so that the folder lands in the FAT image and not in the folder beneath
    // it.
    fs::create_directories(mountPoint / "Docs");
    // Results are gathered first and checked after the unmount, so the mount is gone before an
    // expectation can fail and before the temporary folder is destroyed.
    const bool sensitive = CaseSensitivity::ofFileSystemAt((mountPoint / "Docs").string());
    const LocalProjectFileSystem files({}, nullptr, {mountPoint / "Agent"}, dir.path());
    const std::string key = files.matchKey((mountPoint / "Docs/Notes.MD").string());
    const bool protectedInOtherCase = files.isUnderProtectedRoot((mountPoint / "AGENT/x").string());
    ::umount2(mountPoint.c_str(), MNT_DETACH);
    EXPECT_FALSE(sensitive);
    // The whole path is lower-cased, including the part above the mount point.
    EXPECT_EQ(key, text::lowercased((mountPoint / "Docs/Notes.MD").string()));
    EXPECT_TRUE(protectedInOtherCase);
}

}  // namespace
}  // namespace kestrow
