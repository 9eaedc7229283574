/*
 * Runs SystemFileSystem against real files and checks listings, metadata, whole reads and range
 * reads, along with the failures they report. The fixture is built anew for each test, so files
 * made through `temp` by one test do not reach the next. Failing calls go through thrownBy, and
 * the caught SystemError is compared as a whole, which makes the operation name and the path as
 * binding as the code.
 */
#include "KestrowCore/System/SystemFileSystem.h"

#include "KestrowCore/System/SystemError.h"
#include "tests/KestrowCore/System/ChildProcessProbes.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <future>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using namespace std::chrono_literals;

// Runs `call` and gives the SystemError it throws; fails the test when it throws none.
SystemError thrownBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const SystemError& error) {
        return error;
    }
    // ADD_FAILURE records the failure and carries on, so a value must still be returned; "none"
    // matches no error expected in these tests. Exceptions of other types are not caught here and
    // reach the caller.
    ADD_FAILURE() << "no SystemError was thrown";
    return SystemError("none", std::nullopt, 0);
}

// The system gives directory entries in no fixed order, so both sides of a comparison are sorted.
// The list is taken by value and the caller's own stays as it was.
std::vector<fs::path> sorted(std::vector<fs::path> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

using testing::openDescriptorCount;

class SystemFileSystemTests : public ::testing::Test {
protected:
    TempDir temp{"kestrow-fs"};
    SystemFileSystem files;
};

TEST_F(SystemFileSystemTests, ListsEveryEntryAndMarksOnlyRealFolders) {
    temp.write(".hidden", "");
    temp.write("notes.txt", "x");
    temp.makeFolder("folder");
    fs::create_directory_symlink(temp / "folder", temp / "link");

    // Appending "" gives "folder/", and fs::path treats that as different from "folder". The
    // trailing slash is thus the mark of a real folder, and the link must come back without it
    // although it leads to one.
    EXPECT_EQ(sorted(files.contentsOfDirectory(temp.path())),
              sorted({temp / ".hidden", temp / "folder" / "", temp / "link", temp / "notes.txt"}));
    EXPECT_TRUE(files.contentsOfDirectory(temp / "folder").empty());
    // A folder given as a folder path lists the same entries.
    EXPECT_EQ(sorted(files.contentsOfDirectory(temp.path() / "")).size(), 4u);
}

TEST_F(SystemFileSystemTests, ListingWhatIsNoFolderThrowsOpendir) {
    fs::path file = temp.write("plain", "x");
    struct Case {
        fs::path path;
        int code;
    };
    const Case cases[] = {{file, ENOTDIR}, {temp / "missing", ENOENT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SystemError error = thrownBy([&] { files.contentsOfDirectory(c.path); });
        EXPECT_EQ(error, SystemError("opendir", c.path, c.code));
        EXPECT_TRUE(error.isNotFound());
    }
}

TEST_F(SystemFileSystemTests, MetadataIsTheStampOfTheFileALinkLeadsTo) {
    fs::path file = temp.write("transcript.jsonl", "0123456789");
    // utimensat takes the access time first and the modification time second. Only the second has
    // a nanosecond part, so reading the wrong stamp or cutting it to whole seconds would fail the
    // test.
    const timespec times[2] = {{1700000000, 0}, {1700000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    fs::create_symlink(file, temp / "link");
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);

    std::optional<FileMetadata> metadata = files.metadata(file);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->inode, status.st_ino);
    EXPECT_EQ(metadata->size, 10u);
    EXPECT_EQ(metadata->modified, Date(std::chrono::seconds(1700000000) + std::chrono::nanoseconds(123456789)));
    // Equal metadata includes the inode, so the link must be followed rather than described
    // itself.
    EXPECT_EQ(files.metadata(temp / "link"), metadata);
}

TEST_F(SystemFileSystemTests, MetadataOfNothingIsAbsent) {
    fs::path file = temp.write("plain", "x");
    fs::create_symlink(temp / "gone", temp / "dangling");
    // Three ways of being absent: no such entry, a parent that is a plain file, and a link whose
    // target does not exist. They must give nullopt and not throw.
    for (const fs::path& path : {temp / "missing", file / "below", temp / "dangling"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(files.metadata(path), std::nullopt);
    }
}

TEST_F(SystemFileSystemTests, MetadataInsideAnUnreadableFolderThrowsStat) {
    // Others may pass through the outer folder, so the refusal comes from `locked` itself. The
    // child is written before the permissions of `locked` are taken away, as it could not be
    // created afterwards by an ordinary user.
    fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::path locked = temp.makeFolder("locked");
    fs::path child = temp.write("locked/child", "x");
    fs::permissions(locked, fs::perms::none);

    // Root is not held back by permission bits, so the call has to run as another user. A refusal
    // must stay distinct from absence: nullopt here would tell the caller that the file is gone.
    int outcome = testing::runAsNobody([&] {
        try {
            return files.metadata(child) ? 1 : 2;
        } catch (const SystemError& error) {
            return error == SystemError("stat", child, EACCES) ? 0 : 3;
        }
    });
    EXPECT_EQ(outcome, 0) << "1: read, 2: absent, 3: another error";
}

TEST_F(SystemFileSystemTests, ReadsWholeFilesWhateverTheirSizeSays) {
    std::string contents;
    // The pattern repeats every 251 bytes, which does not line up with power-of-two blocks: byte
    // 4096 holds 80, not 0. A block that is lost, doubled or swapped therefore changes the
    // contents.
    for (int i = 0; i < 300000; ++i) {
        contents += static_cast<char>(i % 251);
    }
    fs::path file = temp.write("big", contents);
    EXPECT_EQ(files.read(file), bytesOf(contents));
    EXPECT_TRUE(files.read(temp.write("empty", "")).empty());
    // Files of /proc report a size of 0 and still have contents.
    EXPECT_NE(stringOf(files.read("/proc/self/status")).find("Pid:"), std::string::npos);
}

TEST_F(SystemFileSystemTests, WholeReadFailuresThrowRead) {
    struct Case {
        fs::path path;
        int code;
    };
    // A whole read reports "read" even when the file cannot be opened, whereas a range read of a
    // missing file reports "open".
    const Case cases[] = {{temp / "missing", ENOENT}, {temp.path(), EISDIR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(thrownBy([&] { files.read(c.path); }), SystemError("read", c.path, c.code));
    }
}

TEST_F(SystemFileSystemTests, RangeReadsGiveWhatLiesInTheRange) {
    fs::path file = temp.write("log", "0123456789");
    struct Case {
        std::uint64_t from;
        std::int64_t upTo;
        const char* expected;
    };
    // `upTo` is a count and not an end offset: {2, 3} gives "234", and {8, 10} is cut to "89" at
    // the end of the file. Starting at or past the end gives nothing, as does a count of zero or
    // less. In the last case from + upTo does not fit in 64 signed bits, and the result must still
    // be empty.
    const Case cases[] = {
        {0, 10, "0123456789"}, {2, 3, "234"}, {8, 10, "89"}, {10, 5, ""},
        {20, 5, ""},           {0, 0, ""},    {0, -1, ""},   {std::numeric_limits<std::int64_t>::max(), 10, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + "+" + std::to_string(c.upTo));
        EXPECT_EQ(stringOf(files.read(file, c.from, c.upTo)), c.expected);
    }
}

TEST_F(SystemFileSystemTests, RangeReadFailures) {
    fs::path missing = temp / "missing";
    EXPECT_TRUE(files.read(missing, 0, 0).empty()) << "an empty range does not touch the file";
    EXPECT_EQ(thrownBy([&] { files.read(missing, 0, 1); }), SystemError("open", missing, ENOENT));

    fs::path file = temp.write("log", "0123456789");
    // 2^63 is one more than the largest signed 64-bit offset, so it must be reported as EOVERFLOW
    // and not wrap to a negative position.
    std::uint64_t beyondOffsets = std::uint64_t{1} << 63;
    EXPECT_EQ(thrownBy([&] { files.read(file, beyondOffsets, 1); }), SystemError("pread", file, EOVERFLOW));
    EXPECT_EQ(thrownBy([&] { files.read(temp.path(), 0, 1); }), SystemError("open", temp.path(), EISDIR));
}

// A FIFO among an agent's files has no writer, and a device never ends: reading either must fail
// at once instead of holding the reader (and every index pass behind it) for good.
TEST_F(SystemFileSystemTests, SpecialFilesAreRefusedWithoutWaiting) {
    const fs::path fifo = temp / "rollout.jsonl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& special : {fifo, fs::path("/dev/zero")}) {
        SCOPED_TRACE(special);
        // Each read runs on a thread of its own, so that a read that hangs shows up as a timeout
        // here instead of stopping the test itself.
        auto whole = std::async(std::launch::async, [&] { return thrownBy([&] { files.read(special); }); });
        auto range = std::async(std::launch::async, [&] { return thrownBy([&] { files.read(special, 0, 4096); }); });
        const bool answered = whole.wait_for(30s) == std::future_status::ready && range.wait_for(30s) == std::future_status::ready;
        if (!answered) {
            // Lets a reader that waits for a writer go, so that the test can end.
            ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        }
        // This returns from the test on failure, and the destructor of a future from std::async
        // waits for its thread. The waiting reader must therefore be let go before this line.
        // O_NONBLOCK keeps that open from waiting in turn when no reader is there.
        ASSERT_TRUE(answered) << "a read waited on the special file";
        EXPECT_EQ(whole.get(), SystemError("read", special, EINVAL));
        EXPECT_EQ(range.get(), SystemError("open", special, EINVAL));
    }
}

TEST_F(SystemFileSystemTests, EveryCallClosesWhatItOpened) {
    fs::path file = temp.write("log", "0123456789");
    // Counted after the file is written, so that only the calls below can change the number.
    std::size_t before = openDescriptorCount();
    auto ignoringErrors = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const SystemError&) {
        }
    };
    // Listing, whole read and range read each run once on a path that works and once on one that
    // fails, since a descriptor is most easily left open when an error cuts a call short.
    ignoringErrors([&] { files.contentsOfDirectory(temp.path()); });
    ignoringErrors([&] { files.contentsOfDirectory(file); });
    ignoringErrors([&] { files.read(file); });
    ignoringErrors([&] { files.read(temp.path()); });
    ignoringErrors([&] { files.read(file, 2, 4); });
    ignoringErrors([&] { files.read(temp.path(), 0, 4); });
    EXPECT_EQ(openDescriptorCount(), before);
}

}  // namespace
}  // namespace kestrow
