/*
 * Runs the watcher on real temporary folders and checks what it delivers, and in several tests
 * also how many inotify instances and watches the process holds. A test usually opens a stream,
 * hands it to a StreamCollector, changes the file system and then waits until a condition holds
 * for everything collected so far. The stream has to be opened before the change it is meant to
 * report. Latency tests drive a manual clock, so time passes for the watcher only when they
 * advance it. Tests that need lower kernel limits or fewer rights run their watcher through
 * helpers that return an exit code, with a different number for each way to fail.
 */
#include "KestrowCore/System/SystemFileWatcher.h"

#include "tests/KestrowCore/System/StreamCollector.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualWallClock.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using testing::StreamCollector;
using testing::TempDir;

using Changes = std::vector<FileChange>;

// Joins the batches in the order of delivery. Events of another kind, such as FileWatchFailed, add
// nothing, so a caller that cares about them has to look at the events themselves.
Changes flattened(const std::vector<FileWatchEvent>& events) {
    Changes changes;
    for (const FileWatchEvent& event : events) {
        if (const auto* batch = std::get_if<FileWatchChanges>(&event)) {
            changes.insert(changes.end(), batch->changes.begin(), batch->changes.end());
        }
    }
    return changes;
}

// The path must be equal as a whole: a change of root/a/b does not count as one of root/a. A
// caller that passes no flags asks about the path alone.
bool reports(const Changes& changes, const fs::path& path, FileChangeFlags flags = {}) {
    return std::any_of(changes.begin(), changes.end(),
                       [&](const FileChange& change) { return change.url == path && change.flags.contains(flags); });
}

// The added slash keeps out the folder itself and siblings that share its beginning: for root/old,
// neither root/old nor root/older matches, but root/old/sub does.
bool reportsAnythingBelow(const Changes& changes, const fs::path& folder) {
    std::string prefix = folder.string() + "/";
    return std::any_of(changes.begin(), changes.end(),
                       [&](const FileChange& change) { return change.url.string().starts_with(prefix); });
}

// The unnamed stream is closed at the end of the statement, so the text has reached the file when
// this returns. A missing file is created, which is how second.txt comes into being in the latency
// test.
void append(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::app) << text;
}

// The watches of every inotify instance this process holds, read from the kernel's own account.
struct InotifyUse {
    int instances = 0;
    int watches = 0;
};

// Counts over the whole process, not for one watcher. A test that compares counts must therefore
// let go of its earlier streams first.
InotifyUse inotifyUse() {
    InotifyUse use;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // A descriptor may be closed between listing and reading it, and then has no link to read.
        // With the error code the result is an empty path, which the comparison skips, where the
        // other overload would throw.
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) != "anon_inode:inotify") {
            continue;
        }
        ++use.instances;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        // The kernel writes one line starting with "inotify wd:" for each watch of the instance,
        // next to lines on position and flags that must not be counted.
        for (std::string line; std::getline(info, line);) {
            use.watches += line.starts_with("inotify wd:") ? 1 : 0;
        }
    }
    return use;
}

class SystemFileWatcherTest : public ::testing::Test {
protected:
    TempDir temp{"kestrow-watch"};
    // With no latency, changes are not held back for gathering, so these tests need no manual
    // clock. Members are destroyed in reverse order, so the watcher goes before the folder it
    // watches.
    SystemFileWatcher watcher{Duration::zero()};
};

// Without a root, next() has to answer nullopt instead of waiting for a change that cannot come,
// even when an excluded folder is given.
TEST_F(SystemFileWatcherTest, NoRootsGiveStreamsThatEndAtOnce) {
    EXPECT_EQ(watcher.changes({}).next(), std::nullopt);
    EXPECT_EQ(watcher.events({}, {temp.path()}).next(), std::nullopt);
    EXPECT_EQ(inotifyUse().instances, 0);
}

TEST_F(SystemFileWatcherTest, ReportsChangesAtAnyDepthAndInFoldersMadeLater) {
    fs::path root = temp.makeFolder("root");
    temp.makeFolder("root/a/b");
    StreamCollector<FileChange> collector(watcher.changes({root}));

    fs::path deep = temp.write("root/a/b/deep.txt", "x");
    // A whole tree made at once: its deepest file may exist before its folders are watched.
    fs::path made = temp.write("root/new/x/y/made.txt", "x");
    ASSERT_TRUE(collector.waitUntil([&](const Changes& changes) {
        return reports(changes, deep) && reports(changes, root / "new") && reports(changes, made);
    }));

    // By now the new folders are watched themselves.
    fs::path later = temp.write("root/new/x/y/later.txt", "x");
    EXPECT_TRUE(collector.waitUntil([&](const Changes& changes) { return reports(changes, later); }));

    // A tree moved in brought its files along before any watch could see them.
    fs::path brought = temp.write("outside/tree/sub/brought.txt", "x");
    // The tree stood beside the root until now, so no watch covered it. The rename gives a single
    // event for root/tree, and the file inside can only be found by reading the moved folders.
    fs::rename(temp / "outside" / "tree", root / "tree");
    EXPECT_TRUE(collector.waitUntil(
        [&](const Changes& changes) { return reports(changes, root / "tree/sub/brought.txt"); }));
    fs::path inMoved = temp.write("root/tree/sub/after.txt", "x");
    EXPECT_TRUE(collector.waitUntil([&](const Changes& changes) { return reports(changes, inMoved); }));
}

TEST_F(SystemFileWatcherTest, ChangesAreDatedByTheWallClockGiven) {
    // A fixed moment far in the past: a date taken from the real clock could not equal it by
    // chance. Only the wall clock is replaced; the clock for latency stays the real one.
    auto wallClock = std::make_shared<testing::ManualWallClock>(dateFromSecondsSince1970(1'000'000'000));
    SystemFileWatcher dated(Duration::zero(), std::make_shared<SystemContinuousClock>(), wallClock);
    fs::path root = temp.makeFolder("root");
    StreamCollector<FileChange> collector(dated.changes({root}));
    fs::path file = temp.write("root/file.txt", "x");
    ASSERT_TRUE(collector.waitUntil([&](const Changes& changes) { return reports(changes, file); }));
    for (const FileChange& change : collector.elements()) {
        EXPECT_EQ(change.date, dateFromSecondsSince1970(1'000'000'000)) << change.url;
    }
}

TEST_F(SystemFileWatcherTest, FollowsFoldersMovedWithinTheTree) {
    fs::path root = temp.makeFolder("root");
    temp.makeFolder("root/old/sub");
    StreamCollector<FileWatchEvent> collector(watcher.events({root}, {}));

    // An inotify watch belongs to the folder itself, not to its path, so the watch on old/sub goes
    // on after the rename. The watcher has to give it the new path, or file.txt would be reported
    // as root/old/sub/file.txt.
    fs::rename(root / "old", root / "renamed");
    fs::path moved = temp.write("root/renamed/sub/file.txt", "x");
    ASSERT_TRUE(collector.waitUntil([&](const auto& events) { return reports(flattened(events), moved); }));

    Changes changes = flattened(collector.elements());
    EXPECT_TRUE(reports(changes, root / "old"));
    EXPECT_TRUE(reports(changes, root / "renamed"));
    // Only paths below root/old are wrong here. The old name itself is rightly reported, as the
    // entry that disappeared from the root.
    EXPECT_FALSE(reportsAnythingBelow(changes, root / "old")) << "a moved folder's watch kept its old path";
}

TEST_F(SystemFileWatcherTest, ExcludedFoldersAreNeitherWatchedNorReported) {
    fs::path root = temp.makeFolder("root");
    temp.makeFolder("root/kept");
    fs::path excluded = temp.makeFolder("root/build");
    temp.makeFolder("root/build/one/two");
    temp.makeFolder("root/build/three");

    // The expected count is taken from a watch without exclusions, not written down as a number,
    // so the test does not depend on how many watches the root itself costs. The inner scope ends
    // that stream before the second count, which would otherwise include both.
    int watchesWithoutExclusion = 0;
    {
        StreamCollector<FileWatchEvent> all(watcher.events({root}, {}));
        watchesWithoutExclusion = inotifyUse().watches;
    }
    // Appending an empty path gives the folder a trailing slash, so this also checks that an
    // exclusion applies when spelled that way.
    StreamCollector<FileWatchEvent> collector(watcher.events({root}, {excluded / ""}));
    // Four folders drop out: build, build/one, build/one/two and build/three.
    EXPECT_EQ(inotifyUse().watches, watchesWithoutExclusion - 4) << "the excluded tree got watches";

    temp.write("root/build/one/two/out.o", "x");
    temp.write("root/build/log.txt", "x");
    // Written last on purpose. The kernel queues events in order, so once this file is reported, a
    // report about the two excluded files would have come before it, and its absence means
    // something.
    fs::path kept = temp.write("root/kept/source.c", "x");
    ASSERT_TRUE(collector.waitUntil([&](const auto& events) { return reports(flattened(events), kept); }));
    EXPECT_FALSE(reportsAnythingBelow(flattened(collector.elements()), excluded));

    // The excluded folder itself is a change of the tree it stands in.
    fs::remove_all(excluded);
    EXPECT_TRUE(collector.waitUntil([&](const auto& events) { return reports(flattened(events), excluded); }));
}

// An open file's folder at the top of a deep tree costs one watch, not one per folder below: its
// own entries are reported (a folder made in it too), nothing from below, however made.
TEST_F(SystemFileWatcherTest, AFolderWatchSeesTheFoldersOwnEntriesOnly) {
    fs::path root = temp.makeFolder("root");
    temp.makeFolder("root/a/b/c");
    int treeWatches = 0;
    {
        StreamCollector<FileWatchEvent> tree(watcher.events({root}, {}));
        treeWatches = inotifyUse().watches;
    }
    StreamCollector<FileWatchEvent> collector(watcher.folderEvents({root}));
    // The three folders saved are a, a/b and a/b/c.
    EXPECT_EQ(inotifyUse().watches, treeWatches - 3) << "the folders below were watched";

    temp.write("root/a/b/c/deep.txt", "x");
    // The write makes the folder new as well. That folder is an entry of the root and is expected,
    // while inside.txt lies one level too deep.
    temp.write("root/new/inside.txt", "x");
    fs::path own = temp.write("root/own.txt", "x");
    ASSERT_TRUE(collector.waitUntil([&](const auto& events) { return reports(flattened(events), own); }));
    const Changes changes = flattened(collector.elements());
    EXPECT_TRUE(reports(changes, root / "new"));
    EXPECT_FALSE(reportsAnythingBelow(changes, root / "a"));
    EXPECT_FALSE(reportsAnythingBelow(changes, root / "new"));
    EXPECT_EQ(inotifyUse().watches, treeWatches - 3) << "a folder made in it was watched";

    // Removing the watched folder is told as a change of the root itself, with the flag, just as
    // for a watched tree.
    fs::remove_all(root);
    EXPECT_TRUE(collector.waitUntil(
        [&](const auto& events) { return reports(flattened(events), root, FileChangeFlags::rootChanged); }));
}

TEST_F(SystemFileWatcherTest, RootMadeAfterTheWatchBeganIsWatchedFromItsNearestFolder) {
    fs::path root = temp / "a" / "b" / "root";
    // Both kinds of stream follow the same missing root, so that the flags on one can be compared
    // with the plain changes on the other.
    StreamCollector<FileWatchEvent> events(watcher.events({root}, {}));
    StreamCollector<FileChange> changes(watcher.changes({root}));

    // Only the first of three missing folders is made. The root still does not exist, yet the
    // event names the root and not the folder a.
    temp.makeFolder("a");
    ASSERT_TRUE(events.waitUntil(
        [&](const auto& received) { return reports(flattened(received), root, FileChangeFlags::rootChanged); }))
        << "a folder made on the way to the root is a change of the root";

    // Makes b, root and the file in one go, so the file may exist before the root gets its watch.
    // Being reported shows that the watcher looks through what it finds on the way.
    fs::path early = temp.write("a/b/root/early.txt", "x");
    ASSERT_TRUE(events.waitUntil([&](const auto& received) { return reports(flattened(received), early); }));
    ASSERT_TRUE(changes.waitUntil([&](const Changes& received) { return reports(received, early); }));

    fs::path later = temp.write("a/b/root/later.txt", "x");
    EXPECT_TRUE(events.waitUntil([&](const auto& received) { return reports(flattened(received), later); }));
    EXPECT_TRUE(changes.waitUntil([&](const Changes& received) { return reports(received, later); }));
    // Setting up the same root gave rootChanged on the event stream, but what changes() delivers
    // carries no flags at all.
    for (const FileChange& change : changes.elements()) {
        EXPECT_TRUE(change.flags.isEmpty()) << change.url;
    }
}

TEST_F(SystemFileWatcherTest, RootMovedRemovedOrReplacedIsRootChanged) {
    fs::path parent = temp.makeFolder("parent");
    fs::path root = temp.makeFolder("parent/root");
    StreamCollector<FileWatchEvent> collector(watcher.events({root}, {}));
    // Counts over everything received since the stream began, so each later step has to compare
    // with a higher number than before, not with one.
    auto rootChanges = [&](const std::vector<FileWatchEvent>& events) {
        Changes changes = flattened(events);
        return std::count_if(changes.begin(), changes.end(), [&](const FileChange& change) {
            return change.url == root && change.flags.contains(FileChangeFlags::rootChanged);
        });
    };

    fs::rename(root, temp / "parent" / "gone");
    ASSERT_TRUE(collector.waitUntil([&](const auto& events) { return rootChanges(events) >= 1; }));
    // The folder behind the old watch still exists under another name. A watch left on it would
    // report this file as root/stale.txt; waiting for fresh.txt below gives such a report time to
    // show up.
    temp.write("parent/gone/stale.txt", "x");

    fs::create_directory(root);
    ASSERT_TRUE(collector.waitUntil([&](const auto& events) { return rootChanges(events) >= 2; }));
    fs::path fresh = temp.write("parent/root/fresh.txt", "x");
    ASSERT_TRUE(collector.waitUntil([&](const auto& events) { return reports(flattened(events), fresh); }));
    Changes changes = flattened(collector.elements());
    EXPECT_FALSE(reports(changes, root / "stale.txt")) << "the moved tree was still reported under the root";
    EXPECT_FALSE(reportsAnythingBelow(changes, temp / "parent" / "gone"));

    // A folder above the root renamed takes the root away as well.
    auto before = rootChanges(collector.elements());
    // Nothing happens inside the root or to its entry in parent. Only a watch further up can
    // notice that the path no longer leads anywhere.
    fs::rename(parent, temp / "elsewhere");
    EXPECT_TRUE(collector.waitUntil([&](const auto& events) { return rootChanges(events) > before; }));

    before = rootChanges(collector.elements());
    // The root comes back complete, without being created anew. The write that follows shows that
    // it is really watched again and not merely announced.
    fs::rename(temp / "elsewhere", parent);
    ASSERT_TRUE(collector.waitUntil([&](const auto& events) { return rootChanges(events) > before; }));
    fs::path back = temp.write("parent/root/back.txt", "x");
    EXPECT_TRUE(collector.waitUntil([&](const auto& events) { return reports(flattened(events), back); }));

    before = rootChanges(collector.elements());
    fs::remove_all(root);
    EXPECT_TRUE(collector.waitUntil([&](const auto& events) { return rootChanges(events) > before; }));
}

TEST(SystemFileWatcherLatencyTest, GathersChangesUntilTheLatencyHasPassed) {
    TempDir temp("kestrow-watch");
    // Stands still until advanced, so the test decides when the latency is over, however slow the
    // machine is.
    auto clock = std::make_shared<ManualContinuousClock>();
    SystemFileWatcher watcher(seconds(1), clock);
    // Exists before the watch begins, so that its creation is not an event and the append below is
    // the first change.
    fs::path first = temp.write("first.txt", "x");
    fs::path second = temp.path() / "second.txt";
    StreamCollector<FileWatchEvent> collector(watcher.events({temp.path()}, {}));

    // The first change after a quiet spell goes out at once.
    append(first, "y");
    ASSERT_TRUE(collector.waitUntil([](const auto& events) { return events.size() == 1; }));

    // Gives 51 writes to two paths inside one latency: 50 to first.txt and one to second.txt. They
    // must arrive together as two changes.
    for (int write = 0; write < 50; ++write) {
        append(first, "y");
    }
    append(second, "z");
    // Advancing is only useful once the watcher sleeps on the clock. Waiting for the sleeper also
    // shows that it has noticed new changes and is holding them back.
    clock->waitForSleepers(1);
    EXPECT_EQ(collector.elements().size(), 1u) << "delivered before the latency had passed";

    clock->advance(seconds(1));
    ASSERT_TRUE(collector.waitUntil([](const auto& events) { return events.size() == 2; }));
    const Changes gathered = std::get<FileWatchChanges>(collector.elements()[1]).changes;
    ASSERT_EQ(gathered.size(), 2u) << "each path once per delivery";
    // The order is that in which the paths first changed, and the 49 repeats for first.txt do not
    // move it. Both changes carry one date, that of the delivery they share.
    EXPECT_EQ(gathered[0].url, first);
    EXPECT_EQ(gathered[1].url, second);
    EXPECT_EQ(gathered[0].date, gathered[1].date);
}

TEST(SystemFileWatcherLatencyTest, LostEventsAskForARescanOfTheRoots) {
    TempDir temp("kestrow-watch");
    auto clock = std::make_shared<ManualContinuousClock>();
    SystemFileWatcher watcher(seconds(1), clock);
    fs::path root = temp.makeFolder("root");
    StreamCollector<FileWatchEvent> collector(watcher.events({root}, {}));

    // The first change goes out at once and opens a latency, so that what follows is gathered
    // instead of delivered.
    temp.write("root/start.txt", "x");
    ASSERT_TRUE(collector.waitUntil([](const auto& events) { return events.size() == 1; }));

    // While the watch gathers, alternate writes to two files: the kernel merges only repeats of
    // the last event, so this overruns its queue.
    int queueLimit = 16384;
    // If the limit cannot be opened, nothing is read and the number above stays in use.
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queueLimit;
    int a = ::open((root / "a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    int b = ::open((root / "b").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    temp.write("root/wake.txt", "x");
    // The watcher must be asleep before the flood starts. While the clock stands still it stays so
    // and does not empty the queue.
    clock->waitForSleepers(1);
    // Each turn writes to both files, which makes twice as many events as the queue holds: 32768
    // for a limit of 16384.
    for (int write = 0; write < queueLimit; ++write) {
        ASSERT_EQ(::write(a, "x", 1), 1);
        ASSERT_EQ(::write(b, "x", 1), 1);
    }
    ::close(a);
    ::close(b);
    bool rescan = false;
    // One latency may not be enough to get through what is queued. Each turn moves the manual
    // clock by one second and then waits up to two real seconds, so a failure takes about ten
    // seconds at most.
    for (int turn = 0; turn < 5 && !rescan; ++turn) {
        clock->advance(seconds(1));
        rescan = collector.waitUntil(
            [&](const auto& events) { return reports(flattened(events), root, FileChangeFlags::mustRescan); },
            std::chrono::seconds(2));
    }
    ASSERT_TRUE(rescan);

    // The watch goes on with watches made anew. What was left of the overrun may still be
    // delivered after the rescan, holding the next change back for one latency: keep the clock
    // moving until it arrives.
    fs::path after = temp.write("root/after.txt", "x");
    bool reportedAfter = false;
    for (int turn = 0; turn < 5 && !reportedAfter; ++turn) {
        clock->advance(seconds(2));
        reportedAfter = collector.waitUntil(
            [&](const auto& events) { return reports(flattened(events), after); }, std::chrono::seconds(2));
    }
    EXPECT_TRUE(reportedAfter);
}

TEST_F(SystemFileWatcherTest, EndingTheConsumerStopsTheWatch) {
    temp.makeFolder("root/a");
    {
        // The instance exists as soon as events() returns, before anything is read. This is why
        // the other tests may change files right after opening a stream.
        Stream<FileWatchEvent> dropped = watcher.events({temp / "root"}, {});
        EXPECT_EQ(inotifyUse().instances, 1);
    }
    EXPECT_EQ(inotifyUse().instances, 0) << "dropping the stream left the watch running";

    StreamCollector<FileChange> collector(watcher.changes({temp / "root"}));
    EXPECT_EQ(inotifyUse().instances, 1);
    // The instance must be gone when stop() returns, with no waiting in between, or repeated
    // watches could pile up against the kernel's limit of instances.
    collector.stop();
    EXPECT_EQ(inotifyUse().instances, 0) << "cancelling the reader left the watch running";
}

// Runs `body` in a forked child with a user namespace of its own, whose inotify limits
// (/proc/sys/user/max_inotify_*) are set as given; its return value is the child's exit code.
int inOwnUserNamespace(const std::vector<std::pair<std::string, int>>& limits, const std::function<int()>& body) {
    // The limits belong to the child's namespace and vanish with it, so the other tests keep
    // theirs. The result is -1 without a child, 120 without a namespace, 121 when a limit was
    // refused, and 128 plus the signal for a child that was killed.
    pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        // The kernel refuses a new user namespace to a process with several threads. A forked
        // child has just the one that called fork, so this works whatever the test program has
        // running.
        if (::unshare(CLONE_NEWUSER) != 0) {
            ::_exit(120);
        }
        // Maps a range of one id: 0 inside the namespace is 0 outside.
        std::ofstream("/proc/self/uid_map") << "0 0 1\n";
        for (const auto& [name, value] : limits) {
            std::ofstream limit("/proc/sys/user/" + name);
            limit << value << "\n";
            // The stream buffers the number, so a refusal by the kernel shows only when it is
            // flushed. Closing first makes the check below see it.
            limit.close();
            if (!limit) {
                ::_exit(121);
            }
        }
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A forked child's exit code: 0 when the stream gave exactly one failure with `reason` and ended.
int expectFailure(Stream<FileWatchEvent> stream, const std::string& reason) {
    std::optional<FileWatchEvent> first = stream.next();
    if (!first || !std::holds_alternative<FileWatchFailed>(*first)) {
        return 1;
    }
    if (std::get<FileWatchFailed>(*first).reason != reason) {
        return 2;
    }
    return stream.next() ? 3 : 0;
}

TEST_F(SystemFileWatcherTest, WatchThatCannotStartFails) {
    // The child running as nobody has to get through the temporary folder to reach the locked one.
    // The refusal must come from locked itself.
    fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::path locked = temp.makeFolder("locked");
    fs::permissions(locked, fs::perms::none);
    int unreadable = testing::runAsNobody([&] {
        SystemFileWatcher watcher(Duration::zero());
        // This stream has no element for a failure, so it just ends. The 10 keeps this case apart
        // from the results 1 to 3 of expectFailure.
        if (watcher.changes({locked}).next()) {
            return 10;
        }
        return expectFailure(watcher.events({locked}, {}), "inotify_add_watch failed for 1 roots");
    });
    EXPECT_EQ(unreadable, 0);

    // With no instance allowed, the failure comes before any root is looked at. It therefore
    // counts both roots, also the one that could be read.
    int withoutInstances = inOwnUserNamespace({{"max_inotify_instances", 0}}, [&] {
        SystemFileWatcher watcher(Duration::zero());
        return expectFailure(watcher.events({temp.path(), locked}, {}), "inotify_init1 failed for 2 roots");
    });
    EXPECT_EQ(withoutInstances, 0);
}

TEST_F(SystemFileWatcherTest, ReachedWatchLimitIsLoggedAndTheRestGoesOn) {
    fs::path root = temp.makeFolder("root");
    for (int folder = 0; folder < 20; ++folder) {
        temp.makeFolder("root/folder" + std::to_string(folder));
    }
    // The root and its 20 folders would need at least 21 watches, and 5 are allowed.
    int result = inOwnUserNamespace({{"max_inotify_watches", 5}}, [&] {
        testing::LogCapture log;
        SystemFileWatcher watcher(Duration::zero());
        StreamCollector<FileChange> collector(watcher.changes({root}));
        bool logged = false;
        // The log is read right after the stream is opened, without waiting, so the limit has to
        // be reported while the watches are being set up.
        for (const LogLine& line : log.lines()) {
            logged = logged || (line.category == "indexer" && line.level == LogLevel::error &&
                                line.message.find("limit of inotify watches") != std::string::npos);
        }
        if (!logged) {
            return 1;
        }
        // Lies directly in the root, so the root's own watch must be among the few that were
        // granted. A result of 2 means the limit was logged but the rest did not go on.
        fs::path top = root / "top.txt";
        std::ofstream(top) << "x";
        return collector.waitUntil([&](const Changes& changes) { return reports(changes, top); }) ? 0 : 2;
    });
    EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace kestrow
