/*
 * Checks how automount points are found and kept out of path resolution. pointsFrom collects them
 * from the text of the mount table and the autofs master map, isAutomounted tests a path against
 * such a list, and resolved follows links one component at a time, giving nullopt where it would
 * enter a point. The first two are tested on plain text, the last on real folders and links in a
 * temporary folder.
 */
#include "KestrowCore/Files/Automounts.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using Points = std::vector<std::string>;

TEST(AutomountsTest, PointsComeFromAutofsMountsAndTheMasterMapOnly) {
    // The type after " - " decides, so the nfs mount below /net is left out, as are the two
    // incomplete lines. \040 is the table's octal escape for a space.
    const std::string mountInfo =
        "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
        "40 28 0:50 / /net rw,relatime shared:20 - autofs systemd-1 rw,fd=5,pgrp=1\n"
        "41 28 0:51 / /mnt/with\\040space rw - autofs /etc/auto.misc rw\n"
        "42 40 0:52 / /net/host rw - nfs host:/ rw\n"
        "malformed line\n"
        "43 28 0:53 / /x rw -\n";
    // Comments, the + include and the direct map "/-" name no point; the closing slash of "/home/"
    // is dropped.
    const std::string masterMap =
        "# a comment\n"
        "+auto.master\n"
        "/net -hosts --timeout=60\n"
        "/-\t/etc/auto.direct\n"
        "\n"
        "  /srv/shared   auto.shared\n"
        "/home/ auto.home\n";
    // The result is sorted, and /net appears once although both sources name it.
    EXPECT_EQ(Automounts::pointsFrom(mountInfo, masterMap),
              (Points{"/home", "/mnt/with space", "/net", "/srv/shared"}));
    EXPECT_TRUE(Automounts::pointsFrom("", "").empty());
}

TEST(AutomountsTest, TestsPathsAsExactText) {
    const Points points{"/home", "/net"};
    for (const char* path : {"/net", "/net/host/share", "/home", "/home/ana"}) {
        EXPECT_TRUE(Automounts::isAutomounted(path, points)) << path;
    }
    // A point covers itself and what lies below it at a slash, so "/networks" is outside "/net";
    // case counts too.
    for (const char* path : {"/networks", "/homework", "/", "/Net"}) {
        EXPECT_FALSE(Automounts::isAutomounted(path, points)) << path;
    }
}

TEST(AutomountsTest, ResolvesComponentByComponentWithoutEnteringAPoint) {
    testing::TempDir dir;
    const std::string root = dir.path().string();
    dir.makeFolder("a/b");
    dir.makeFolder("auto/share");
    fs::create_directory_symlink(dir / "a/b", dir / "to-b");
    // This link lies outside the point but leads into it, which comparing the given path as text
    // would miss.
    fs::create_directory_symlink(dir / "auto/share", dir / "into-point");
    // An ordinary folder serves as the point, since being in the list is what counts; with an
    // empty list the same path resolves.
    const Points points{root + "/auto"};

    EXPECT_EQ(Automounts::resolved("relative/path", points), std::nullopt);
    EXPECT_EQ(Automounts::resolved("/", points), "/");
    EXPECT_EQ(Automounts::resolved(root + "/a/../a/b/", points), root + "/a/b");
    // ".." doesn't cancel a missing folder as text: each component has to exist.
    EXPECT_EQ(Automounts::resolved(root + "/missing/../a", points), std::nullopt);
    // ".." after a link goes to the parent of its destination.
    EXPECT_EQ(Automounts::resolved(root + "/to-b/..", points), root + "/a");
    EXPECT_EQ(Automounts::resolved(root + "/into-point", points), std::nullopt);
    EXPECT_EQ(Automounts::resolved(root + "/auto/share", points), std::nullopt);
    EXPECT_EQ(Automounts::resolved(root + "/auto/share", Points{}), root + "/auto/share");
}

TEST(AutomountsTest, FollowsAtMostThirtyTwoLinks) {
    testing::TempDir dir;
    dir.makeFolder("end");
    // link0 -> link1 -> ... -> link32 -> end: 33 links from link0, 32 from link1.
    for (int index = 0; index <= 32; ++index) {
        const std::string next = index == 32 ? "end" : "link" + std::to_string(index + 1);
        fs::create_directory_symlink(next, dir / ("link" + std::to_string(index)));
    }
    const std::string root = dir.path().string();
    // Exactly 32 links still resolve, and the 33rd gives nullopt.
    EXPECT_EQ(Automounts::resolved(root + "/link1", {}), root + "/end");
    EXPECT_EQ(Automounts::resolved(root + "/link0", {}), std::nullopt);
}

}  // namespace
}  // namespace kestrow
