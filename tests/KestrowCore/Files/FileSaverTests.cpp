/*
 * Runs FileSaver's save and createEmpty against real files in the fixture's temporary folder. A
 * save receives the new bytes and what the caller expects to find on disk, and the tests check
 * both the returned outcome or thrown error and what is left on disk. Races are staged through the
 * before-swap hook, which outlives a single save and is cleared after each test. Some tests change
 * file owners or act as an unprivileged user, so the run needs the rights to do that. Several also
 * look for leftover replacement folders.
 */
#include "KestrowCore/Files/FileSaver.h"

#include "KestrowModel/KestrowError.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace kestrow {
namespace {

namespace fs = std::filesystem;

using testing::fileText;

// Uses lstat, so a symbolic link would be described itself and not its target. A failed call is
// recorded as a test failure, but the zeroed struct is still returned.
struct stat statusOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// Looks at the direct children only, so callers must pass the folder that holds the saved file,
// because the replacement is made beside it.
bool holdsReplacementFolders(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".kestrow-save-")) {
            return true;
        }
    }
    return false;
}

// Joins the reason and the path as "reason @ path", so one comparison checks both. An error
// without a reason leaves the part before the @ empty, and exceptions of other types pass through
// to the test framework.
std::string saveFailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const KestrowError& error) {
        return error.underlying().value_or("") + " @ " + error.path().string();
    }
    return "nothing thrown";
}

class FileSaverTest : public ::testing::Test {
protected:
    // The hooks set below capture locals of the test body by reference, so one left in place would
    // refer to dead objects when the next test saves.
    void TearDown() override { FileSaver::testing::setBeforeSwap({}); }
    testing::TempDir dir;
};

TEST_F(FileSaverTest, ComparesWithTheExpectationBeforeWritingAnything) {
    const fs::path absent = dir / "new.txt";
    EXPECT_EQ(FileSaver::save(bytesOf("fresh"), absent, SaveExpectation::noFile(), false), SaveOutcome::saved());
    EXPECT_EQ(fileText(absent), "fresh");
    // Empty contents are a valid save: the file must come into being with length zero.
    EXPECT_EQ(FileSaver::save({}, dir / "empty.txt", SaveExpectation::noFile(), false), SaveOutcome::saved());
    EXPECT_TRUE(fs::exists(dir / "empty.txt"));
    EXPECT_EQ(fs::file_size(dir / "empty.txt"), 0u);

    // A file appeared where none was expected: it stays as it is.
    EXPECT_EQ(FileSaver::save(bytesOf("mine"), absent, SaveExpectation::noFile(), false),
              SaveOutcome::changed(bytesOf("fresh")));
    EXPECT_EQ(fileText(absent), "fresh");

    // The file the caller saw is gone: nothing is made.
    EXPECT_EQ(FileSaver::save(bytesOf("mine"), dir / "gone.txt", SaveExpectation::contents(bytesOf("old")), false),
              SaveOutcome::changed(std::nullopt));
    EXPECT_FALSE(fs::exists(dir / "gone.txt"));

    // One byte differs: the answer carries the disk's bytes and the file is untouched.
    const fs::path file = dir.write("a.txt", "disk");
    const struct stat before = statusOf(file);
    // "disc" and "disk" have the same length, so only a comparison of the bytes themselves can
    // tell them apart.
    EXPECT_EQ(FileSaver::save(bytesOf("mine"), file, SaveExpectation::contents(bytesOf("disc")), false),
              SaveOutcome::changed(bytesOf("disk")));
    const struct stat after = statusOf(file);
    // Writing in place would move the modification time and swapping in a new file would change
    // the inode, so the two checks cover both ways of touching the file.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_FALSE(holdsReplacementFolders(dir.path()));
}

// The swap puts a different file in place of the old one, so mode, group and extended attributes
// survive only if they are carried over to it.
TEST_F(FileSaverTest, ASwapKeepsModeGroupAndAttributes) {
    const fs::path file = dir.write("kept.txt", "old");
    ASSERT_EQ(::chown(file.c_str(), 0, 65534), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    // Not every file system accepts user attributes; where setting one fails, the attribute check
    // below is skipped instead of failing the test.
    const bool attributes = ::setxattr(file.c_str(), "user.kestrow", "v", 1, 0) == 0;

    EXPECT_EQ(FileSaver::save(bytesOf("new"), file, SaveExpectation::contents(bytesOf("old")), false),
              SaveOutcome::saved());
    EXPECT_EQ(fileText(file), "new");
    const struct stat status = statusOf(file);
    // The mask drops the file type bits from st_mode and keeps the permission, set-id and sticky
    // bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(status.st_gid, 65534u);
    if (attributes) {
        char value[4] = {};
        EXPECT_EQ(::getxattr(file.c_str(), "user.kestrow", value, sizeof value), 1);
        EXPECT_EQ(value[0], 'v');
    }
    EXPECT_FALSE(holdsReplacementFolders(dir.path()));
}

TEST_F(FileSaverTest, SavesThroughLinksAndRefusesWhatIsNoRegularFile) {
    const fs::path target = dir.write("real/target.txt", "old");
    fs::create_symlink(target, dir / "link.txt");
    EXPECT_EQ(FileSaver::save(bytesOf("new"), dir / "link.txt", SaveExpectation::contents(bytesOf("old")), false),
              SaveOutcome::saved());
    // The swap has to happen at the link's target; done at the link's own path, it would turn the
    // link into a regular file and leave the target old.
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_EQ(fileText(target), "new");

    // A folder cannot be read as a file; the error names the path the caller gave.
    dir.makeFolder("folder");
    fs::create_symlink(dir / "folder", dir / "folder-link");
    EXPECT_EQ(saveFailureOf([&] {
                  FileSaver::save(bytesOf("x"), dir / "folder-link", SaveExpectation::contents({}), false);
              }),
              "reading it before the save: Is a directory @ " + (dir / "folder-link").string());

    // A device that reads as the expected bytes is refused, and never read without end.
    fs::create_symlink("/dev/null", dir / "device");
    // The null device reads as empty, which equals the expected contents, so the comparison lets
    // it pass and the refusal has to come from the file type.
    EXPECT_EQ(saveFailureOf([&] { FileSaver::save(bytesOf("x"), dir / "device", SaveExpectation::contents({}), false); }),
              "it is not a regular file @ " + (dir / "device").string());
    fs::create_symlink("/dev/zero", dir / "zeros");
    // Two bytes are expected and three zeros come back: one byte beyond the expected length
    // already proves a difference. For an endless source the reported contents are therefore only
    // a beginning.
    EXPECT_EQ(FileSaver::save(bytesOf("x"), dir / "zeros", SaveExpectation::contents(bytesOf("ab")), false),
              SaveOutcome::changed(Bytes(3, 0)));
}

TEST_F(FileSaverTest, HardLinksAreSplitOnlyWhenAllowed) {
    const fs::path file = dir.write("a.txt", "old");
    fs::create_hard_link(file, dir / "b.txt");
    // The 2 is the number of names that share the file. Swapping would separate them, so without
    // permission the save reports the count and writes nothing.
    EXPECT_EQ(FileSaver::save(bytesOf("new"), file, SaveExpectation::contents(bytesOf("old")), false),
              SaveOutcome::hardLinked(2));
    EXPECT_EQ(fileText(file), "old");
    EXPECT_EQ(FileSaver::save(bytesOf("new"), file, SaveExpectation::contents(bytesOf("old")), true),
              SaveOutcome::saved());
    EXPECT_EQ(fileText(file), "new");
    EXPECT_EQ(fileText(dir / "b.txt"), "old");
}

TEST_F(FileSaverTest, AWriteByAnotherProgramJustBeforeTheSwapWins) {
    const fs::path file = dir.write("raced.txt", "seen");
    // The hook runs after the first comparison has succeeded, so the save must look at the file
    // again before swapping to notice "theirs".
    FileSaver::testing::setBeforeSwap([&](const fs::path& real) {
        const std::string command = "printf theirs > '" + real.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    });
    EXPECT_EQ(FileSaver::save(bytesOf("mine"), file, SaveExpectation::contents(bytesOf("seen")), false),
              SaveOutcome::changed(bytesOf("theirs")));
    EXPECT_EQ(fileText(file), "theirs");
    EXPECT_FALSE(holdsReplacementFolders(dir.path()));
}

// The first save is held at its swap while a second one starts with the same expectation, "base".
// When saves take turns, the second reads "first" only after the first has finished and reports it
// as a change.
TEST_F(FileSaverTest, SavesOfOneFileRunOneAtATime) {
    const fs::path file = dir.write("shared.txt", "base");
    std::mutex mutex;
    std::condition_variable changed;
    bool firstAtSwap = false;
    bool secondDone = false;
    int swaps = 0;
    FileSaver::testing::setBeforeSwap([&](const fs::path&) {
        std::unique_lock lock(mutex);
        // Only the first arrival waits. The wait needs its time limit because the second save
        // cannot finish while the first is held, so with saves taking turns it runs the full 500
        // ms. Waiting also releases the mutex, which the second thread needs to report that it is
        // done.
        if (swaps++ == 0) {
            firstAtSwap = true;
            changed.notify_all();
            // Were saves not serialised, the second would run to its end meanwhile.
            changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return secondDone; });
        }
    });
    SaveOutcome first, second;
    std::thread a([&] { first = FileSaver::save(bytesOf("first"), file, SaveExpectation::contents(bytesOf("base")), false); });
    {
        std::unique_lock lock(mutex);
        // The second thread starts only once the first save stands at its swap, which fixes who
        // comes first.
        changed.wait(lock, [&] { return firstAtSwap; });
    }
    std::thread b([&] {
        second = FileSaver::save(bytesOf("second"), file, SaveExpectation::contents(bytesOf("base")), false);
        // Locked only after the save returns, since the hook takes the same mutex from inside a
        // save.
        std::lock_guard lock(mutex);
        secondDone = true;
        changed.notify_all();
    });
    a.join();
    b.join();
    EXPECT_EQ(first, SaveOutcome::saved());
    EXPECT_EQ(second, SaveOutcome::changed(bytesOf("first")));
    EXPECT_EQ(fileText(file), "first");
}

TEST_F(FileSaverTest, AFailedWriteLeavesTheFileAndNoReplacementFolder) {
    const fs::path file = dir.write("big.txt", "small");
    // The size limit cannot be undone by an unprivileged process, so it is set in a child, and the
    // child reports through its exit code: 0 for the expected error kind, 1 for no error, 2 for
    // another kind, 3 for another exception. It leaves with _exit so that the fixture's
    // destructors do not run twice.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default, exceeding the limit kills the process; with the signal ignored, the write
        // fails with an error the save can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // At 4096 bytes the limit lies well below the 100000 being saved, so the write breaks off
        // partway.
        const struct rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            FileSaver::save(Bytes(100000, 'x'), file, SaveExpectation::contents(bytesOf("small")), false);
        } catch (const KestrowError& error) {
            ::_exit(error.kind() == KestrowError::Kind::cannotSave ? 0 : 2);
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(fileText(file), "small");
    EXPECT_FALSE(holdsReplacementFolders(dir.path()));
}

// A folder that refuses the new version: the reason says what could not be done, where and why,
// in our words, not the system's bare "Permission denied".
TEST_F(FileSaverTest, AFolderThatRefusesTheNewVersionIsNamedInTheReason) {
    // The unprivileged user must be able to pass through the temporary folder to reach the locked
    // one.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path locked = dir.path() / "locked2";
    fs::create_directories(locked);
    const fs::path file = locked / "w.txt";
    std::ofstream(file) << "old";
    // The user owns the file and may write it, but not its folder, so the failure can only come
    // from making the new version beside it.
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);
    const int code = testing::runAsNobody([&] {
        try {
            FileSaver::save(bytesOf("new"), file, SaveExpectation::contents(bytesOf("old")), false);
        } catch (const KestrowError& error) {
            return error.underlying() == "its new version could not be written beside it: you don\u2019t have permission to "
                                         "write in \u201Clocked2\u201D"
                       ? 0
                       : 1;
        }
        return 2;
    });
    EXPECT_EQ(code, 0) << "1: worded otherwise, 2: saved";
    EXPECT_EQ(fileText(file), "old");
}

TEST_F(FileSaverTest, AGroupThatCannotBeKeptIsReportedAsLost) {
    // Nobody may write the file but cannot give a file the group root.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const fs::path file = dir.write("shared.txt", "old");
    ASSERT_EQ(::chown(file.c_str(), 65534, 0), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
    // Code 10 means the save did not go through, 11 that it did without reporting the lost group.
    const int code = testing::runAsNobody([&] {
        const SaveOutcome outcome = FileSaver::save(bytesOf("new"), file, SaveExpectation::contents(bytesOf("old")), false);
        if (outcome.kind != SaveOutcome::Kind::saved) {
            return 10;
        }
        return outcome.loss.contains(SaveLoss::group) ? 0 : 11;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(fileText(file), "new");
}

// The missing parents x and y are made along the way, while an existing file gives an error and
// keeps its contents.
TEST_F(FileSaverTest, CreatesEmptyFilesWithTheirFoldersButNeverOverAFile) {
    FileSaver::createEmpty(dir / "x/y/new.txt");
    EXPECT_EQ(fs::file_size(dir / "x/y/new.txt"), 0u);
    const fs::path existing = dir.write("kept.txt", "keep");
    EXPECT_EQ(saveFailureOf([&] { FileSaver::createEmpty(existing); }), "File exists @ " + existing.string());
    EXPECT_EQ(fileText(existing), "keep");
}

}  // namespace
}  // namespace kestrow
