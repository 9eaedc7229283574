/*
 * Checks the text of a trash record and which trash an item on a disk of its own goes to. The
 * record test only compares strings, while the others work on a tmpfs mounted inside a temp
 * folder. XDG_DATA_HOME points at a folder outside that tmpfs, so an item sent to the wrong trash
 * would turn up there. Where the mount is refused, the fixture skips its tests.
 */
#include "KestrowCore/Files/FreedesktopTrash.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>

namespace kestrow {
namespace {

namespace fs = std::filesystem;

using testing::fileText;

TEST(FreedesktopTrashTest, InfoFilesRecordTheEscapedPathAndLocalTime) {
    std::tm moment{};
    moment.tm_year = 2024 - 1900;
    moment.tm_mon = 2;
    moment.tm_mday = 5;
    moment.tm_hour = 7;
    moment.tm_min = 8;
    moment.tm_sec = 9;
    // Minus one lets mktime work out whether daylight saving applies, so the hour stays 7 in the
    // local zone. Months count from 0, so the 2 above is March.
    moment.tm_isdst = -1;
    EXPECT_EQ(FreedesktopTrash::trashInfo("/a b/ü%.txt", std::mktime(&moment)),
              "[Trash Info]\nPath=/a%20b/%C3%BC%25.txt\nDeletionDate=2024-03-05T07:08:09\n");
}

// A file system of its own (a private tmpfs), so that items on it go to the trash at its top.
class OtherDiskTrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        mountPoint = dir.makeFolder("disk");
        if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=4m") != 0) {
            GTEST_SKIP() << "a tmpfs cannot be mounted here, so there is no second disk to trash from";
        }
        // Set only once the mount has worked, because TearDown runs after a skipped SetUp too and
        // must not unmount then.
        mounted = true;
        dir.makeFolder("data");
        if (const char* previous = std::getenv("XDG_DATA_HOME")) {
            saved = previous;
        }
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    }
    void TearDown() override {
        if (mounted) {
            ::umount2(mountPoint.c_str(), MNT_DETACH);
        }
        if (saved) {
            ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }

    fs::path write(const std::string& name, const std::string& text) const {
        std::ofstream(mountPoint / name) << text;
        return mountPoint / name;
    }

    testing::TempDir dir;
    fs::path mountPoint;
    bool mounted = false;
    std::optional<std::string> saved;
};

TEST_F(OtherDiskTrashTest, UsesTheTrashAtTheTopOfTheItemsDisk) {
    const std::string uid = std::to_string(::getuid());
    // The item sits one folder down, so a trash made beside it, not at the top of the disk, would
    // fail the check.
    fs::create_directory(mountPoint / "sub");
    const fs::path item = write("sub/a.txt", "a");
    const fs::path trashed = FreedesktopTrash::moveToTrash(item);
    EXPECT_EQ(trashed, mountPoint / (".Trash-" + uid) / "files/a.txt");
    EXPECT_EQ(fileText(trashed), "a");
    // Paths in a disk's own trash are relative to its top.
    EXPECT_TRUE(fileText(mountPoint / (".Trash-" + uid) / "info/a.txt.trashinfo").starts_with("[Trash Info]\nPath=sub/a.txt\n"));
    EXPECT_FALSE(fs::exists(dir / "data/Trash/files/a.txt"));

    // A shared .Trash that is not sticky is not to be trusted.
    fs::create_directory(mountPoint / ".Trash");
    EXPECT_EQ(FreedesktopTrash::moveToTrash(write("b.txt", "b")), mountPoint / (".Trash-" + uid) / "files/b.txt");
    // A sticky one set up by the administrator is used, with a folder per user.
    ASSERT_EQ(::chmod((mountPoint / ".Trash").c_str(), 01777), 0);
    EXPECT_EQ(FreedesktopTrash::moveToTrash(write("c.txt", "c")), mountPoint / ".Trash" / uid / "files/c.txt");
}

TEST_F(OtherDiskTrashTest, ADiskWithoutAUsableTrashLeavesTheItemWhereItIs) {
    const fs::path item = write("kept.txt", "k");
    // The item is written first, since after this remount nothing can be created on the disk, a
    // trash folder included.
    ASSERT_EQ(::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    try {
        FreedesktopTrash::moveToTrash(item);
        // Reached only when no Failure was thrown.
        ADD_FAILURE() << "the item went to a trash";
    } catch (const FreedesktopTrash::Failure& failure) {
        EXPECT_STREQ(failure.what(), "it is on a disk without a trash that can be used, so it was left where it is");
    }
    EXPECT_EQ(fileText(item), "k");
}

}  // namespace
}  // namespace kestrow
