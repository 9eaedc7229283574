/*
 * Checks how a source path becomes a copy plan and how its files are read. Plan::of turns a file
 * or tree into ordered items under a chosen top name, with totals of bytes and of skipped entries.
 * arriving gives the plan another top name, and foldersDeepestFirst lists folder modes with
 * children before parents. CopySource hands out a file's contents in chunks. Failures come as
 * ProjectFileError, which errorOf catches for comparison.
 */
#include "KestrowCore/Files/FileCopyPlan.h"

#include "KestrowModel/ProjectFileError.h"
#include "tests/support/ProjectFileErrors.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using Plan = FileCopyPlan;

using testing::errorOf;

// A listening socket at the path, closed when it goes (the socket file stays).
struct SocketAt {
    explicit SocketAt(const fs::path& path) : fd(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path is a small fixed array, so the copy is bounded and ends with a zero.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~SocketAt() { ::close(fd); }
    int fd;
};

TEST(FileCopyPlanTest, PlansFoldersBeforeTheirContentsInNameOrder) {
    testing::TempDir dir;
    dir.write("t/b", "bb");
    dir.write("t/c", "ccc");
    dir.write("t/a/x", "x");
    // The target doesn't exist and needn't: the plan records the link's text.
    fs::create_symlink("../nowhere", dir / "t/a/dangling");
    fs::create_directory_symlink(dir / "t/a", dir / "t/linked");
    ASSERT_EQ(::chmod((dir / "t/b").c_str(), 04755), 0);
    // A socket can't be copied, so inside a tree it is counted as skipped and the rest is still
    // planned.
    const SocketAt socket(dir / "t/s");

    // The closing slash must not show up in the source paths, which are expected as t + "/b" with
    // a single slash.
    const Plan plan = Plan::of((dir / "t/").string(), "top");
    const std::string t = (dir / "t").string();
    const std::vector<Plan::Item> expected{
        Plan::Folder{"top", 0755},
        Plan::Folder{"top/a", 0755},
        Plan::Link{"top/a/dangling", "../nowhere"},
        Plan::File{"top/a/x", t + "/a/x", 1, 0644},
        // The set-user bit does not travel.
        Plan::File{"top/b", t + "/b", 2, 0755},
        Plan::File{"top/c", t + "/c", 3, 0644},
        // A link to a folder is recreated as a link, not walked.
        Plan::Link{"top/linked", (dir / "t/a").string()},
    };
    EXPECT_EQ(plan.items, expected);
    // One, two and three bytes from x, b and c; links add nothing.
    EXPECT_EQ(plan.bytes, 6);
    EXPECT_EQ(plan.skipped, 1);

    const Plan single = Plan::of((dir / "t/c").string(), "c");
    EXPECT_EQ(single.items, (std::vector<Plan::Item>{Plan::File{"c", t + "/c", 3, 0644}}));
    EXPECT_EQ(single.skipped, 0);
}

TEST(FileCopyPlanTest, RefusesWhatCannotBePlanned) {
    testing::TempDir dir;
    dir.write("f", "x");
    const SocketAt socket(dir / "sock");
    // The explicit length keeps the zero byte in the name; the literal alone would end at "a".
    for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                    std::string("a\0b", 3)}) {
        const ProjectFileError error = errorOf([&] { Plan::of((dir / "f").string(), name); });
        EXPECT_EQ(error.kind(), ProjectFileError::Kind::refused);
        EXPECT_TRUE(error.text().starts_with("\"") && error.text().ends_with("\" can't be used as a name"))
            << error.text();
    }
    EXPECT_EQ(errorOf([&] { Plan::of((dir / "gone").string(), "g"); }),
              ProjectFileError::refused("it is no longer there"));
    // Skipped inside a tree, a socket is an error when it is the very thing to copy.
    EXPECT_EQ(errorOf([&] { Plan::of((dir / "sock").string(), "s"); }),
              ProjectFileError::refused("it is not a file, a folder or a link"));

    dir.write("locked/inner/x", "x");
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0777), 0);
    // The outer folder is open to everyone and the inner one to its owner alone, so the walk
    // starts well and fails on the way down.
    ASSERT_EQ(::chmod((dir / "locked/inner").c_str(), 0700), 0);
    const std::string locked = (dir / "locked").string();
    // Run as another user because root would get past the permission bits; the verdict comes back
    // as 0 or 1.
    EXPECT_EQ(testing::runAsNobody([&] {
                  const ProjectFileError error = errorOf([&] { Plan::of(locked, "l"); });
                  return error == ProjectFileError::failed("Permission denied") ? 0 : 1;
              }),
              0);
}

TEST(FileCopyPlanTest, ReRootsAndOrdersFoldersDeepestFirst) {
    Plan plan;
    // Built by hand without touching the disk, with a different mode for each folder so that a
    // mix-up in the order shows.
    plan.items = {Plan::Folder{"t", 0700}, Plan::Folder{"t/a", 0701}, Plan::Folder{"t/a/b", 0702},
                  Plan::File{"t/a/b/f", "/src/f", 5, 0600}, Plan::Folder{"t/c", 0703}};
    plan.bytes = 5;
    EXPECT_EQ(plan.arriving("t"), plan);
    const Plan moved = plan.arriving("new");
    // Only the top component changes: t/a/b/f becomes new/a/b/f.
    EXPECT_EQ(pathOf(moved.items[0]), "new");
    EXPECT_EQ(pathOf(moved.items[3]), "new/a/b/f");
    EXPECT_EQ(moved.bytes, 5);
    EXPECT_EQ(errorOf([&] { plan.arriving("x/y"); }).kind(), ProjectFileError::Kind::refused);

    using Pair = std::pair<std::string, std::uint16_t>;
    // Reversing the plan would put t/c first; here t/a and t/c, at the same depth, keep the plan's
    // order.
    EXPECT_EQ(plan.foldersDeepestFirst(),
              (std::vector<Pair>{{"t/a/b", 0702}, {"t/a", 0701}, {"t/c", 0703}, {"t", 0700}}));
}

TEST(CopySourceTest, ReadsInChunksAndRefusesALink) {
    testing::TempDir dir;
    const fs::path file = dir.write("ten", "0123456789");
    CopySource source(file.string());
    // Asking for nothing gives nothing and doesn't move the position: the next read starts at "0".
    EXPECT_EQ(source.read(0), Bytes());
    EXPECT_EQ(source.read(4), bytesOf("0123"));
    EXPECT_EQ(source.read(4), bytesOf("4567"));
    // The last chunk is short, and after it an empty result marks the end.
    EXPECT_EQ(source.read(4), bytesOf("89"));
    EXPECT_EQ(source.read(4), Bytes());

    fs::create_symlink(file, dir / "link");
    // This is the system's text for ELOOP, which an open with O_NOFOLLOW gives on a link. The
    // target is readable, so being a link is the whole reason.
    EXPECT_EQ(errorOf([&] { CopySource link((dir / "link").string()); }),
              ProjectFileError::failed("Too many levels of symbolic links"));
}

}  // namespace
}  // namespace kestrow
