/*
 * Exercises the reading of a folder's entries from disk, the deadline that gives up on a listing
 * that hangs, and the layer that remembers answers. Real temporary folders and links serve the
 * first part. For the rest, a gate holds listings open and a hand-driven clock makes deadlines
 * pass, so the tests wait on counts and sleepers and not on real time. The order wait, advance or
 * release, then join is what makes each outcome certain.
 */
#include "KestrowCore/Files/LocalSubfolders.h"
#include "KestrowCore/Files/RememberedSubfolders.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace kestrow {
namespace {

namespace fs = std::filesystem;

TEST(LocalSubfoldersTest, ListsFoldersAndLinksToFoldersApartFromTheRest) {
    testing::TempDir dir;
    dir.write("top/file.txt", "x");
    dir.makeFolder("top/.hidden");
    dir.makeFolder("top/Tool.app");
    dir.makeFolder("elsewhere/real");
    fs::create_directory_symlink(dir / "elsewhere/real", dir / "top/folder-link");
    fs::create_symlink(dir / "top/file.txt", dir / "top/file-link");
    // The target does not exist, so the link cannot count as a folder and is expected among the
    // other entries.
    fs::create_symlink(dir / "gone", dir / "top/broken");

    // The trailing slash is deliberate: the real path comes back without it.
    const std::optional<FolderEntries> entries = LocalSubfolders::read((dir / "top/").string());
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->realPath, (dir / "top").string());
    std::vector<FolderEntries::Folder> folders = entries->folders;
    // Directory iteration has no promised order, so both lists are sorted before they are
    // compared.
    std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    // Only a link carries a path, that of its destination; a plain folder has none, even when it
    // is hidden or named like an application.
    EXPECT_EQ(folders, (std::vector<FolderEntries::Folder>{{".hidden", std::nullopt},
                                                           {"Tool.app", std::nullopt},
                                                           {"folder-link", (dir / "elsewhere/real").string()}}));
    std::vector<std::string> others = entries->others;
    std::sort(others.begin(), others.end());
    EXPECT_EQ(others, (std::vector<std::string>{"broken", "file-link", "file.txt"}));
    EXPECT_TRUE(entries->foldedOthers.contains("file.txt"));

    // A missing folder and a relative path both answer none, while "/" keeps its slash as its
    // whole real path.
    EXPECT_EQ(LocalSubfolders::read((dir / "missing").string()), std::nullopt);
    EXPECT_EQ(LocalSubfolders::read("relative"), std::nullopt);
    const std::optional<FolderEntries> root = LocalSubfolders::read("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->realPath, "/");
}

TEST(LocalSubfoldersTest, TheBudgetIsTheLongerOfTheDeadlineAndOneAndAHalfSeconds) {
    // A deadline of 1 second is raised to 1.5, one of 2 stays 2, and the remembering layer passes
    // on the budget of the reader it wraps.
    EXPECT_EQ(LocalSubfolders(seconds(1)).keystrokeBudget(), seconds(1.5));
    EXPECT_EQ(LocalSubfolders(seconds(2)).keystrokeBudget(), seconds(2));
    EXPECT_EQ(RememberedSubfolders(std::make_shared<LocalSubfolders>(seconds(1))).keystrokeBudget(), seconds(1.5));
}

// Listings that block until the test lets them go, counting how many ran.
struct Gate {
    std::mutex mutex;
    // One condition serves three different waits (opened, started, finished), so each change
    // notifies all waiters; waking just one could pick a thread whose own condition is still
    // false.
    std::condition_variable changed;
    bool open = false;
    int started = 0;
    int finished = 0;

    std::optional<FolderEntries> list(const std::string& path) {
        std::unique_lock lock(mutex);
        ++started;
        changed.notify_all();
        // Waiting gives up the mutex, so several listings can be held here at once and the test
        // can still read the counts and open the gate.
        changed.wait(lock, [&] { return open; });
        ++finished;
        changed.notify_all();
        return FolderEntries({}, {}, path);
    }
    void waitForStarted(int count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started >= count; });
    }
    void release() {
        std::lock_guard lock(mutex);
        // The gate never closes again: listings that arrive later pass straight through.
        open = true;
        changed.notify_all();
    }
    void waitForFinished(int count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return finished >= count; });
    }
};

TEST(LocalSubfoldersTest, AHungListingIsAbandonedWithItsQueue) {
    const auto clock = std::make_shared<ManualContinuousClock>();
    const auto gate = std::make_shared<Gate>();
    LocalSubfolders reader(seconds(1), [gate](const std::string& path) { return gate->list(path); }, clock);

    // Four hung listings: each one's deadline answers none and moves later reads to a new queue,
    // up to four queues in all.
    for (int hung = 1; hung <= 4; ++hung) {
        // The outer optional tells whether the caller stored anything at all, the inner one is the
        // reader's answer. With one level, a call that never returned would look like an answer of
        // none.
        std::optional<std::optional<FolderEntries>> answer;
        std::thread caller([&] { answer = reader.entries("/slow"); });
        // The count is cumulative, since earlier listings are still held: the third round waits
        // for three starts.
        gate->waitForStarted(hung);
        // The clock may only move once the caller sleeps on its deadline; advancing earlier could
        // leave the deadline a full second ahead and the join below waiting forever.
        clock->waitForSleepers(1);
        clock->advance(seconds(1));
        caller.join();
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, std::nullopt);
        // Gives 2, 3, 4 and 4: the fourth hung listing gets no replacement queue, which is why the
        // next read ends up behind it.
        EXPECT_EQ(reader.queuesMade(), std::min(hung + 1, 4));
    }

    // A read queued behind the fourth hung listing ends at its deadline without listing.
    std::optional<std::optional<FolderEntries>> queued;
    // There is no wait for a start here, because this listing never reaches the gate; the sleeper
    // is the only sign that the read is waiting.
    std::thread caller([&] { queued = reader.entries("/behind"); });
    clock->waitForSleepers(1);
    clock->advance(seconds(1));
    caller.join();
    EXPECT_EQ(*queued, std::nullopt);
    EXPECT_EQ(reader.queuesMade(), 4);

    // Once the listings return their answers are dropped, and the queued read is skipped.
    gate->release();
    gate->waitForFinished(4);
    // Still four starts after the release, so "/behind" was not listed.
    EXPECT_EQ(gate->started, 4);
    // The gate is open and the clock stands still, so this read cannot time out. Its own path in
    // the answer shows that no stale listing was handed over.
    std::optional<FolderEntries> fresh = reader.entries("/fresh");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->realPath, "/fresh");
}

// Counts reads of a wrapped reader and answers none for paths marked unreadable.
class CountingReader final : public SubfolderReading {
public:
    std::optional<FolderEntries> entries(const fs::path& folder) override {
        ++reads;
        if (gate) {
            gate->list(folder.string());
        }
        if (folder.string().find("unreadable") != std::string::npos) {
            return std::nullopt;
        }
        return FolderEntries({}, {}, folder.string());
    }
    Duration keystrokeBudget() const override { return seconds(3); }

    // Atomic because concurrent callers may count at the same time.
    std::atomic<int> reads = 0;
    // When null, reads do not block. It must be set before threads are started, as nothing guards
    // the pointer.
    std::shared_ptr<Gate> gate;
};

TEST(RememberedSubfoldersTest, ReadsEachFolderOnceAndForgetsFailures) {
    const auto counting = std::make_shared<CountingReader>();
    RememberedSubfolders remembered(counting);
    EXPECT_EQ(remembered.keystrokeBudget(), seconds(3));

    ASSERT_TRUE(remembered.entries("/a"));
    ASSERT_TRUE(remembered.entries("/a/"));
    // "/a" and "/a/" are one folder to the memory, so the second ask adds no read.
    EXPECT_EQ(counting->reads, 1);

    EXPECT_EQ(remembered.entries("/unreadable"), std::nullopt);
    EXPECT_EQ(remembered.entries("/unreadable"), std::nullopt);
    // One read for "/a" and two for the failing folder: a failure is not kept, so a folder that
    // becomes readable later can still be read.
    EXPECT_EQ(counting->reads, 3);
}

TEST(RememberedSubfoldersTest, ConcurrentAsksShareOneRead) {
    const auto counting = std::make_shared<CountingReader>();
    counting->gate = std::make_shared<Gate>();
    RememberedSubfolders remembered(counting);
    std::optional<FolderEntries> first, second;
    std::thread a([&] { first = remembered.entries("/shared"); });
    // Makes sure the first read is under way before the second thread asks.
    counting->gate->waitForStarted(1);
    std::thread b([&] { second = remembered.entries("/shared/"); });
    // The second thread may join the pending read or arrive after it has finished and find it
    // remembered. Either way the count must stay at one.
    counting->gate->release();
    a.join();
    b.join();
    EXPECT_EQ(counting->reads, 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace kestrow
