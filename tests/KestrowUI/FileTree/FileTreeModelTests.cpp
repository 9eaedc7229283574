/*
 * Checks how FileTreeModel reads folders, keeps its nodes and follows changes, with a scripted
 * file system and a clock that moves only when a test advances it. Tests script listings, load the
 * root before the folders below it, then hold a folder or deliver a change and look at what was
 * read and reported. Reads finish on the event loop, so a test first waits until a read or a timer
 * is under way and only then moves the clock or lets the folder go. Folders are named by keys
 * relative to the root, whose own key is the empty string.
 */
#include "KestrowCore/Tunables/FolderListingTunables.h"
#include "KestrowUI/Files/FilePanel.h"
#include "tests/KestrowUI/FileTree/FileTreeTesting.h"
#include "tests/KestrowUI/Files/WorkspaceTesting.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <set>

namespace kestrow::testing {
namespace {

using namespace std::chrono_literals;

TEST(FileTreeModel, ListsFoldersFirstInNameOrderAndLeavesOutRepositoryTransientAndHiddenNames) {
    TreeFixture fixture;
    const std::string transient = ".kestrow-save-0123456789abcdef0123456789abcdef.part";
    // A closing slash makes a folder in the fixture's listings; the other names are files.
    fixture.folder("/r", {"b", "A10", "a2", "src/", ".git/", ".DS_Store", transient, ".env"});
    ASSERT_TRUE(fixture.load(fixture.tree->rootNode()));
    // src leads as the only folder left. a2 comes before A10 because the digits compare as
    // numbers, 2 before 10, and letter case does not count.
    EXPECT_EQ(TreeFixture::names(*fixture.tree->rootNode()), (std::vector<std::string>{"src", "a2", "A10", "b"}));
    EXPECT_EQ(fixture.changes, (std::vector<std::string>{""}));

    const auto src = fixture.tree->rootNode()->children->front();
    fixture.tree->setShowsHidden(true);
    // Showing hidden names adds .env alone, from four rows to five: .git, .DS_Store and the
    // unfinished save stay out under either setting.
    ASSERT_TRUE(turnUntil([&] { return fixture.tree->rootNode()->children->size() == 5; }));
    EXPECT_EQ(TreeFixture::names(*fixture.tree->rootNode()), (std::vector<std::string>{"src", ".env", "a2", "A10", "b"}));
    EXPECT_EQ(fixture.tree->rootNode()->children->front(), src) << "a child still listed keeps its node";

    // The same setting again reads nothing.
    const auto asked = fixture.fs->listed().size();
    fixture.tree->setShowsHidden(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(fixture.fs->listed().size(), asked);
}

TEST(FileTreeModel, ReadsAreSharedMarkedSlowAfterAWhileAndAnUnchangedListingKeepsItsNodes) {
    TreeFixture fixture;
    fixture.folder("/r", {"a/", "b"});
    const auto root = fixture.tree->rootNode();
    // The event loop does not turn between these asks, so none can have its answer before the next
    // is made.
    for (int asked = 0; asked < 3; ++asked) fixture.tree->children(root);
    ASSERT_TRUE(fixture.load(root));
    EXPECT_EQ(fixture.fs->listed(), (std::vector<std::string>{"/r"})) << "one read for every ask before its answer";
    // A copy of the list, not a reference, so the nodes can still be compared after a refresh has
    // replaced the list.
    const auto before = *root->children;

    // Unchanged: the same nodes, no change reported; slow after 0.15 s only.
    fixture.fs->holdFolder("/r", true);
    // Stays empty until the refresh ends, which keeps "not finished yet" apart from "finished,
    // nothing changed".
    std::optional<bool> changed;
    UITask refreshing = start([&]() -> QCoro::Task<> { changed = co_await fixture.tree->refresh(root); });
    // The read must be under way before the clock moves, so that the 149 ms and the 1 ms below
    // count against it.
    ASSERT_TRUE(turnUntil([&] { return fixture.fs->foldersWaiting() == 1; }));
    fixture.clock->advance(149ms);
    EXPECT_FALSE(fixture.tree->isReadingSlowly(*root));
    fixture.clock->advance(1ms);
    EXPECT_TRUE(fixture.tree->isReadingSlowly(*root));
    EXPECT_EQ(fixture.progress, 1);
    fixture.fs->holdFolder("/r", false);
    ASSERT_TRUE(turnUntil([&] { return changed.has_value(); }));
    EXPECT_FALSE(*changed);
    // Compares the node pointers, not the names: an unchanged listing must leave the same objects
    // in place, or whatever holds on to a node would lose it.
    EXPECT_EQ(*root->children, before);
    // The one change is that of the first load; the refresh added none.
    EXPECT_EQ(fixture.changes.size(), 1u);
    EXPECT_EQ(fixture.progress, 2) << "the slow mark is taken away";
    EXPECT_FALSE(fixture.tree->isReadingSlowly(*root));

    // A file replaced by a folder of its name is a new node, though the names are the same.
    fixture.folder("/r", {"a/", "b/"});
    changed.reset();
    refreshing = start([&]() -> QCoro::Task<> { changed = co_await fixture.tree->refresh(root); });
    ASSERT_TRUE(turnUntil([&] { return changed.has_value(); }));
    EXPECT_TRUE(*changed);
    EXPECT_EQ((*root->children)[0], before[0]);
    // a is the same folder and keeps its node; b turned from file to folder, and its old node
    // can't stand for it.
    EXPECT_NE((*root->children)[1], before[1]);
    EXPECT_TRUE(fixture.tree->folder("b"));
}

TEST(FileTreeModel, KeysFoldLetterCaseOnlyWhereTheFileSystemDoes) {
    for (const bool caseSensitive : {true, false}) {
        SCOPED_TRACE(caseSensitive ? "case-sensitive" : "folding");
        TreeFixture fixture(MachineID::fromRawValue("box"), caseSensitive);
        fixture.folder("/r", {"Src/"});
        fixture.folder("/r/Src", {"Main/", "Plan.md"});
        ASSERT_TRUE(fixture.load(fixture.tree->rootNode()));
        const auto src = fixture.tree->rootNode()->children->front();
        ASSERT_TRUE(fixture.load(src));
        // The whole relative path is folded, the parent's part too: "Src/Main" becomes "src/main".
        EXPECT_EQ(src->children->front()->key, caseSensitive ? "Src/Main" : "src/main");
        // The path in other letter case finds the file only where keys fold, while the exact path
        // on the next line finds it both ways.
        EXPECT_EQ(fixture.tree->loadedNode("/r/src/plan.md") != nullptr, !caseSensitive);
        EXPECT_TRUE(fixture.tree->loadedNode("/r/Src/Plan.md"));
    }
}

// A folder large enough to be made into rows by several threads, listed out of order: one order,
// every row's folded key, and its folders known by key, wherever they fell among the threads.
TEST(FileTreeModel, ALargeFolderOutOfOrderIsSortedWithEveryRowsKey) {
    TreeFixture fixture(MachineID::fromRawValue("box"), false);
    std::vector<std::string> names;
    for (int index = 2999; index >= 0; --index) {
        names.push_back("File" + std::to_string(index));
        // True for 7, 1007 and 2007, so three folders lie far apart among the 3000 files.
        if (index % 1000 == 7) names.push_back("Sub" + std::to_string(index) + "/");
    }
    names.push_back(".kestrow-save-0123456789abcdef0123456789abcdef.part");
    fixture.folder("/r", names);
    const auto root = fixture.tree->rootNode();
    ASSERT_TRUE(fixture.load(root));
    // 3000 files and 3 folders; the unfinished save is listed but gets no row.
    ASSERT_EQ(root->children->size(), 3003u);
    std::vector<std::string> folders;
    for (std::size_t at = 0; at < 3; ++at) folders.push_back((*root->children)[at]->key);
    // Sorted by number, not by letter, which would put sub1007 first.
    EXPECT_EQ(folders, (std::vector<std::string>{"sub7", "sub1007", "sub2007"}));
    for (const auto& key : folders) EXPECT_TRUE(fixture.tree->folder(key)) << key;
    for (std::size_t at = 3; at < root->children->size(); ++at) {
        const auto& child = (*root->children)[at];
        // The three folders come first, so File0 is at row 3 and the number is the row less 3.
        const std::string expected = "File" + std::to_string(at - 3);
        ASSERT_EQ(child->name(), expected);
        ASSERT_EQ(child->key, "file" + std::to_string(at - 3));
        ASSERT_EQ(child->url(), std::filesystem::path("/r/" + expected));
        // Only the keys are folded; the name and the URL above keep the capital F, as the file
        // system spelled them.
        ASSERT_EQ(child->resolvedKey().path, "/r/file" + std::to_string(at - 3));
    }
}

// A large listing out of order only where one thread's share of the rows meets the next one's:
// each share finds its own rows in order, and the pairs across shares must still be checked.
TEST(FileTreeModel, ALargeFolderOutOfOrderOnlyAcrossSharesIsSorted) {
    // Taken from the tunable itself, so the disorder below stays exactly on a share's end if the
    // size is changed.
    const std::size_t chunk = FolderListingTunables::entriesPerChunk;
    const std::size_t count = 12 * chunk;
    std::vector<std::size_t> swappedChunks, swappedAtBoundary;
    for (std::size_t index = 0; index < count; ++index) swappedAtBoundary.push_back(index);
    // With shares of 4 this would give 0 1 2 4 | 3 5 6 7: each share rises within itself, and only
    // the pair 4, 3 across the end is out of order.
    std::swap(swappedAtBoundary[chunk - 1], swappedAtBoundary[chunk]);
    // The second share, then the first, then the rest. The one falling pair is the last of the
    // second share followed by 0; a check inside the shares alone would find nothing to sort.
    for (std::size_t index = chunk; index < 2 * chunk; ++index) swappedChunks.push_back(index);
    for (std::size_t index = 0; index < chunk; ++index) swappedChunks.push_back(index);
    for (std::size_t index = 2 * chunk; index < count; ++index) swappedChunks.push_back(index);
    for (const auto& [what, order] : {std::pair{"two shares swapped", swappedChunks},
                                      std::pair{"two neighbours swapped across a share's end", swappedAtBoundary}}) {
        SCOPED_TRACE(what);
        TreeFixture fixture;
        std::vector<std::string> names;
        for (const std::size_t index : order) names.push_back("f" + std::to_string(index));
        fixture.folder("/r", names);
        ASSERT_TRUE(fixture.load(fixture.tree->rootNode()));
        const auto& children = *fixture.tree->rootNode()->children;
        ASSERT_EQ(children.size(), count);
        for (std::size_t at = 0; at < count; ++at) ASSERT_EQ(children[at]->name(), "f" + std::to_string(at));
    }
}

// Root, a, a/b and c are loaded; a refresh of everything reads the root, then a and c, then a/b.
TEST(FileTreeModel, RefreshesOneFolderAtATimeLocallyAndOneLevelAtATimeOnAMachine) {
    for (const bool onMachine : {false, true}) {
        SCOPED_TRACE(onMachine ? "machine" : "this computer");
        TreeFixture fixture(onMachine ? MachineID::fromRawValue("box") : std::nullopt);
        fixture.folder("/r", {"a/", "c/"});
        fixture.folder("/r/a", {"b/"});
        fixture.folder("/r/c", {});
        fixture.folder("/r/a/b", {});
        ASSERT_TRUE(fixture.load(fixture.tree->rootNode()));
        // The order matters: a/b is known only once a has been listed, and && loads them from left
        // to right.
        ASSERT_TRUE(fixture.loaded("a") && fixture.loaded("c") && fixture.loaded("a/b"));
        fixture.fs->clearListed();

        // Holding a freezes the refresh midway, so the folders asked for by then show whether c
        // had to wait.
        fixture.fs->holdFolder("/r/a", true);
        bool done = false;
        UITask refreshing = start([&]() -> QCoro::Task<> {
            co_await fixture.tree->refreshAll();
            done = true;
        });
        ASSERT_TRUE(turnUntil([&] { return fixture.fs->foldersWaiting() == 1; }));
        // Locally c waits for a; on a machine a and c are asked together.
        if (onMachine) {
            // c's request may reach the file system a little after a's, so the count is waited for
            // before it is judged.
            ASSERT_TRUE(turnUntil([&] { return fixture.fs->listed().size() == 3; }));
        }
        const auto whileA = fixture.fs->listed();
        EXPECT_EQ(whileA.front(), "/r");
        // A set, because a and c are asked together on a machine and either may come first. The
        // root is checked on its own, as it must be read before both.
        const std::set<std::string> asked(whileA.begin() + 1, whileA.end());
        EXPECT_EQ(asked, (onMachine ? std::set<std::string>{"/r/a", "/r/c"} : std::set<std::string>{"/r/a"}));
        fixture.fs->holdFolder("/r/a", false);
        ASSERT_TRUE(turnUntil([&] { return done; }));
        EXPECT_EQ(fixture.fs->listed().back(), "/r/a/b");
        // The root, a, c and a/b, each read once.
        EXPECT_EQ(fixture.fs->listed().size(), 4u);

        // A folder whose parent's read dropped it is not read.
        fixture.folder("/r", {"c/"});
        fixture.fs->clearListed();
        done = false;
        refreshing = start([&]() -> QCoro::Task<> {
            co_await fixture.tree->refreshAll();
            done = true;
        });
        ASSERT_TRUE(turnUntil([&] { return done; }));
        // a is gone from the root's new listing, so neither a nor a/b below it is asked for,
        // though both were loaded before.
        EXPECT_EQ(fixture.fs->listed(), (std::vector<std::string>{"/r", "/r/c"}));
    }
}

TEST(FileTreeModel, AnOlderExpansionEndingFirstKeepsTheNewerOnesPathsWaiting) {
    TreeFixture fixture;
    fixture.folder("/r", {"a/", "b/"});
    fixture.folder("/r/a", {"x/"});
    fixture.folder("/r/b", {"y/"});
    ASSERT_TRUE(fixture.load(fixture.tree->rootNode()));
    fixture.fs->holdFolder("/r/a", true);
    fixture.fs->holdFolder("/r/b", true);
    // Two expansions run at once, the first waiting for a and the second for b, so either can end
    // while the other still has paths to open.
    fixture.tree->expand({"a/x"});
    fixture.tree->expand({"b/y", "b/missing"});
    ASSERT_TRUE(turnUntil([&] { return fixture.fs->foldersWaiting() == 2; }));

    fixture.fs->holdFolder("/r/a", false);
    ASSERT_TRUE(turnUntil([&] { return fixture.tree->folder("a/x") && fixture.tree->folder("a/x")->isExpanded; }));
    // Gives the older expansion a turn to finish, as its ending is the moment at which the newer
    // one's paths could be lost.
    QCoreApplication::processEvents();
    // Folders already open and paths still waiting are given as one sorted list. b/missing is in
    // it because b has not been read, so nobody knows yet that it does not exist.
    EXPECT_EQ(fixture.tree->expandedPaths(), (std::vector<std::string>{"a/x", "b/missing", "b/y"}))
        << "b is still loading: its paths must still be saved";

    fixture.fs->holdFolder("/r/b", false);
    ASSERT_TRUE(turnUntil([&] { return fixture.tree->folder("b/y") && fixture.tree->folder("b/y")->isExpanded; }));
    // Once b is read, b/y opens and b/missing turns out to name no folder, so it is dropped from
    // the paths.
    ASSERT_TRUE(turnUntil([&] { return fixture.tree->expandedPaths() == std::vector<std::string>{"a/x", "b/y"}; }));
    EXPECT_FALSE(fixture.tree->folder("a")->isExpanded) << "only the last folder of a path opens";
}

TEST(FileTreeModel, MovesReadBothFoldersAndReopenTheMovedOpenFolders) {
    TreeFixture fixture;
    fixture.folder("/r", {"src/", "lib/", "docs/"});
    fixture.folder("/r/src", {"a/"});
    fixture.folder("/r/src/a", {"b/"});
    fixture.folder("/r/src/a/b", {});
    fixture.folder("/r/lib", {});
    fixture.folder("/r/docs", {});
    ASSERT_TRUE(fixture.load(fixture.tree->rootNode()));
    fixture.tree->expand({"src/a", "src/a/b", "docs"});
    ASSERT_TRUE(turnUntil([&] { return fixture.tree->expandedPaths().size() == 3 && fixture.tree->folder("src/a/b"); }));
    ASSERT_TRUE(fixture.loaded("lib") && fixture.loaded("docs"));
    ASSERT_TRUE(turnUntil([&] { return fixture.tree->folder("src/a/b")->isExpanded; }));

    // The scripted folders now look as they do after the move; the tree still holds the old state
    // until entryMoved tells it.
    fixture.folder("/r/src", {});
    fixture.folder("/r/lib", {"a/"});
    fixture.folder("/r/lib/a", {"b/"});
    fixture.folder("/r/lib/a/b", {});
    fixture.fs->clearListed();
    fixture.tree->entryMoved("/r/src/a", "/r/lib/a");
    // The reopening goes down one level at a time, since lib/a/b is known only after lib and lib/a
    // are read. Waiting until the deepest folder is open and no longer being read means the checks
    // below see the finished state.
    ASSERT_TRUE(turnUntil([&] {
        const auto opened = fixture.tree->folder("lib/a/b");
        return opened && opened->isExpanded && !fixture.tree->isBeingRead(*opened);
    })) << ::testing::PrintToString(fixture.tree->expandedPaths()) << " " << ::testing::PrintToString(fixture.fs->listed());
    // The open paths follow the move from src/a to lib/a, and docs stays open as it was.
    EXPECT_EQ(fixture.tree->expandedPaths(), (std::vector<std::string>{"docs", "lib/a", "lib/a/b"}));
    const auto listed = fixture.fs->listed();
    // The old and the new parent are read first, in either order, before the moved folders below
    // them.
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.begin() + 2), (std::set<std::string>{"/r/src", "/r/lib"}));
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "/r/docs"), 0) << "an open folder elsewhere is not read";

    // Into or out of the tree: only the folder inside is read; outside paths change nothing.
    fixture.fs->clearListed();
    // Of these four calls only the first names a loaded folder's entry. "/r" is the root itself,
    // "/rx/file" merely begins with the same letters, and /r/never is not in the tree.
    fixture.tree->entryMoved("/elsewhere/x", "/r/docs/x");
    fixture.tree->entryChanged("/r");
    fixture.tree->entryChanged("/rx/file");
    fixture.tree->entryChanged("/r/never/listed.txt");
    ASSERT_TRUE(turnUntil([&] { return !fixture.fs->listed().empty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(fixture.fs->listed(), (std::vector<std::string>{"/r/docs"}));
}

TEST(FileTreeModel, HintsNameTheFoldersOfTheChangedEntries) {
    const auto change = [](std::string path, FileChangeFlags flags = {}) {
        return ProjectFileChange{std::move(path), Date{}, flags};
    };
    struct Case {
        const char* name;
        std::vector<ProjectFileChange> changes;
        bool folding;
        std::optional<FileTreeModel::Hint> expected;
    };
    // Folders are given relative to the root: "/p/root/a/b/c" yields "a/b", and "/p/root/x.txt/"
    // yields "", the root. The flag in front is set where naming folders is not enough. A rescan
    // of a/b sets it without adding "a", while the plain change beside it still adds "c". No hint
    // at all means that nothing concerned this root.
    const std::vector<Case> cases = {
        {"two files of one folder", {change("/p/root/a/b.txt"), change("/p/root/a/c.txt")}, false, FileTreeModel::Hint{false, {"a"}}},
        {"an entry of the root", {change("/p/root/x.txt/")}, false, FileTreeModel::Hint{false, {""}}},
        {"deep", {change("/p/root/a/b/c")}, false, FileTreeModel::Hint{false, {"a/b"}}},
        {"a name that only begins with the root", {change("/p/rootx/file")}, false, std::nullopt},
        {"outside", {change("/q/file")}, false, std::nullopt},
        {"the root itself", {change("/p/root")}, false, FileTreeModel::Hint{true, {}}},
        {"a rescan beside a file", {change("/p/root/a/b", FileChangeFlags::mustRescan), change("/p/root/c/d")}, false,
         FileTreeModel::Hint{true, {"c"}}},
        {"the root changed", {change("/p/root/a", FileChangeFlags::rootChanged)}, false, FileTreeModel::Hint{true, {}}},
        {"folded", {change("/P/Root/A/File.txt")}, true, FileTreeModel::Hint{false, {"a"}}},
        {"not folded", {change("/P/Root/A/File.txt")}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileTreeModel::hint(ProjectFileChanges{c.changes}, "/p/root", c.folding), c.expected) << c.name;
    }
    // A failed watch names no entries, so it gives no hint either.
    EXPECT_EQ(FileTreeModel::hint(ProjectFileWatchFailed{"no watch"}, "/p/root", false), std::nullopt);
}

// A root and one folder below it, both loaded before the watch starts: a change in a folder that
// was never loaded is not queued, so without the loading there would be nothing to flush.
struct WatchedTree : TreeFixture {
    WatchedTree() {
        folder("/r", {"a/", "x.txt"});
        folder("/r/a", {"b.txt"});
    }
    // Gives back a bool for the test to assert on, since GoogleTest's fatal assertions can only be
    // used in functions that return void.
    bool watching() {
        if (!load(tree->rootNode()) || !loaded("a")) return false;
        tree->startWatching();
        return turnUntil([&] { return fs->watchesOpened() == 1; });
    }
    // Each call is a delivery of its own with a single change, so a burst is made of several
    // calls.
    void deliver(const std::string& path) {
        fs->deliver(ProjectFileChanges{{ProjectFileChange{path, Date{}, {}}}});
    }
};

TEST(FileTreeModel, ABurstOfChangesReadsEachLoadedFolderOnceAfterTheFirstChangesWait) {
    WatchedTree fixture;
    ASSERT_TRUE(fixture.watching());
    fixture.tree->startWatching();
    fixture.fs->clearListed();

    fixture.deliver("/r/a/b.txt");
    // The wait must have begun before the clock moves, or the first 50 ms would not count towards
    // it.
    ASSERT_TRUE(turnUntil([&] { return fixture.clock->sleepers() == 1; }));
    fixture.clock->advance(50ms);
    fixture.deliver("/r/a/c.txt");
    fixture.deliver("/r/never/opened.txt");
    // "never" is not loaded and has no rows to bring up to date, so only a is queued.
    ASSERT_TRUE(turnUntil([&] { return fixture.tree->pending() == std::set<std::string>{"a"}; }));
    fixture.clock->advance(50ms);
    fixture.deliver("/r/x.txt");
    ASSERT_TRUE(turnUntil([&] { return fixture.tree->pending().size() == 2; }));
    // 100 ms after the first change nothing has been read. The next 50 ms complete the 150 ms
    // counted from that first change; a wait begun again by each change would last until 250 ms.
    EXPECT_TRUE(fixture.fs->listed().empty());
    fixture.clock->advance(50ms);
    ASSERT_TRUE(turnUntil([&] { return fixture.fs->listed().size() == 2; }));
    EXPECT_EQ(fixture.fs->listed(), (std::vector<std::string>{"/r", "/r/a"})) << "shortest key first, each once";
    EXPECT_EQ(fixture.fs->watchesOpened(), 1) << "watching twice subscribes once";

    // What is queued when watching stops is never read.
    fixture.fs->clearListed();
    fixture.deliver("/r/a/b.txt");
    ASSERT_TRUE(turnUntil([&] { return !fixture.tree->pending().empty(); }));
    fixture.tree->stopWatching();
    // Far longer than the 150 ms wait, so a flush that had outlived the watch would have run by
    // now.
    fixture.clock->advance(1s);
    QCoreApplication::processEvents();
    EXPECT_TRUE(fixture.fs->listed().empty());
}

// The outline lays out all its rows again for each folder it is told of: a flush tells it of the
// folders it changed together, once it has read them all, or once one of its reads is slow.
TEST(FileTreeModel, AFlushTellsTheFoldersItChangedTogetherOrOnceOneOfItsReadsIsSlow) {
    WatchedTree fixture;
    ASSERT_TRUE(fixture.watching());
    // Adds one new file to both folders and stops the flush halfway, with the root read and a
    // held. The file name has to differ from burst to burst, or the listings would be unchanged
    // and there would be nothing to tell.
    const auto burst = [&](const std::string& file) {
        // Forgets what was reported earlier, the loading included, so that only this flush is
        // counted.
        fixture.changes.clear();
        fixture.folder("/r", {"a/", "x.txt", file});
        fixture.folder("/r/a", {"b.txt", file});
        fixture.fs->holdFolder("/r/a", true);
        fixture.deliver("/r/" + file);
        fixture.deliver("/r/a/" + file);
        if (!turnUntil([&] { return fixture.tree->pending().size() == 2; })) return false;
        // Ends the wait that began with the first change, and the flush starts reading.
        fixture.clock->advance(150ms);
        // The root is read; "a" waits.
        return turnUntil([&] { return fixture.fs->foldersWaiting() == 1; }) &&
               TreeFixture::names(*fixture.tree->rootNode()).size() == 3;
    };

    ASSERT_TRUE(burst("y.txt"));
    EXPECT_TRUE(fixture.changes.empty()) << "told before the flush read every folder";
    fixture.fs->holdFolder("/r/a", false);
    ASSERT_TRUE(turnUntil([&] { return fixture.changes.size() == 2; }));
    EXPECT_EQ(fixture.changes, (std::vector<std::string>{"", "a"}));

    ASSERT_TRUE(burst("z.txt"));
    // The same limit as for a single read: at 149 ms the read of a is not slow yet and the root's
    // change is held back; 1 ms more tells it.
    fixture.clock->advance(149ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(fixture.changes.empty());
    fixture.clock->advance(1ms);
    ASSERT_TRUE(turnUntil([&] { return fixture.changes.size() == 1; })) << "a slow read holds back what was read before it";
    EXPECT_EQ(fixture.changes, (std::vector<std::string>{""}));
    fixture.fs->holdFolder("/r/a", false);
    ASSERT_TRUE(turnUntil([&] { return fixture.changes.size() == 2; }));
    // a is told separately when its read ends, and the root is not told a second time.
    EXPECT_EQ(fixture.changes, (std::vector<std::string>{"", "a"}));
}

TEST(FileTreeModel, AWatchThatEndsIsReadAgainAndMadeAnewWaitingLongerEachTime) {
    WatchedTree fixture;
    ASSERT_TRUE(fixture.watching());
    fixture.fs->clearListed();
    fixture.fs->endWatches();
    // What changed while nobody watched is read at once.
    ASSERT_TRUE(turnUntil([&] { return fixture.fs->listed().size() == 2; }));
    ASSERT_TRUE(turnUntil([&] { return fixture.clock->sleepers() == 1; }));
    fixture.clock->advance(999ms);
    // watchesOpened falls to 0 when the watches end, so it shows what is open now, while
    // watchSubscriptions below keeps counting: the first watch and its successor make 2.
    EXPECT_EQ(fixture.fs->watchesOpened(), 0);
    fixture.clock->advance(1ms);
    ASSERT_TRUE(turnUntil([&] { return fixture.fs->watchesOpened() == 1; }));
    EXPECT_EQ(fixture.tree->watchSubscriptions(), 2);

    fixture.fs->endWatches();
    ASSERT_TRUE(turnUntil([&] { return fixture.clock->sleepers() == 1; }));
    // The first new attempt came after 1 s. This watch ended before it delivered anything, so the
    // next comes after 2 s, and half of that must not be enough.
    fixture.clock->advance(1s);
    QCoreApplication::processEvents();
    EXPECT_EQ(fixture.fs->watchesOpened(), 0) << "a watch that ended again at once waits twice as long";
    fixture.clock->advance(1s);
    ASSERT_TRUE(turnUntil([&] { return fixture.fs->watchesOpened() == 1; }));

    // Changes arrive again through the new watch.
    fixture.fs->clearListed();
    fixture.deliver("/r/a/new.txt");
    ASSERT_TRUE(turnUntil([&] { return !fixture.tree->pending().empty(); }));
    fixture.clock->advance(150ms);
    // Only a is read, as the change lies there; a full read here would mean that the new watch was
    // taken for another loss.
    ASSERT_TRUE(turnUntil([&] { return fixture.fs->listed() == std::vector<std::string>{"/r/a"}; }));
}

TEST(FileTreeModel, AMachineTreeFollowsItsShownFoldersAndReadsAgainWhenTheMachineAnswers) {
    TreeFixture fixture(MachineID::fromRawValue("box"));
    fixture.folder("/r", {"src/"});
    fixture.folder("/r/src", {"lib/"});
    // The root can be listed but src can't, so the tree knows the folder without knowing what is
    // in it.
    fixture.fs->failFolder("/r/src", ProjectFileError::notConnected("box"));
    ASSERT_TRUE(fixture.load(fixture.tree->rootNode()));
    fixture.tree->startWatching();
    // Only the root is followed at first, because src is closed.
    EXPECT_EQ(fixture.tree->followedFolders(), 1u);

    // A never-listed folder read while the machine is away waits with a notice, and is not asked again.
    const auto src = fixture.tree->folder("src");
    fixture.tree->children(src);
    ASSERT_TRUE(turnUntil([&] { return fixture.tree->notices(*src).size() == 1; }));
    EXPECT_TRUE(std::holds_alternative<FileNotice::UnreadWhileAway>(fixture.tree->notices(*src).front()->kind));
    // The children stay unset rather than empty: empty would say that the folder was read and
    // holds nothing.
    EXPECT_FALSE(src->children);
    const auto asked = fixture.fs->listed().size();
    // Asking again must not send another request to a machine that is away; the unchanged count
    // shows that the notice stands in for an answer.
    fixture.tree->children(src);
    QCoreApplication::processEvents();
    EXPECT_EQ(fixture.fs->listed().size(), asked);

    src->isExpanded = true;
    // Setting isExpanded on a node tells the tree nothing by itself, so this call has to follow
    // for the followed folders to be counted anew.
    fixture.tree->shownFoldersChanged();
    EXPECT_EQ(fixture.tree->followedFolders(), 2u);
    src->isExpanded = false;
    fixture.tree->shownFoldersChanged();
    EXPECT_EQ(fixture.tree->followedFolders(), 1u);

    // The machine answers: the tree takes its new file system and reads the folder it could not.
    auto again = std::make_shared<ScriptedProjectFileSystem>(MachineID::fromRawValue("box"));
    again->setFolder("/r", FolderListing{{ScriptedProjectFileSystem::entry("/r", "src", true)}});
    again->setFolder("/r/src", FolderListing{{ScriptedProjectFileSystem::entry("/r/src", "lib", true)}});
    fixture.tree->answered(again);
    // Checks the node held since before the machine was away: it is filled in place, not replaced
    // by a new one.
    ASSERT_TRUE(turnUntil([&] { return src->children.has_value(); }))
        << ::testing::PrintToString(again->listed()) << " " << ::testing::PrintToString(fixture.fs->listed())
        << " current " << (fixture.tree->folder("src") == src) << " notices " << fixture.tree->notices(*src).size();
    EXPECT_EQ(TreeFixture::names(*src), (std::vector<std::string>{"lib"}));
    EXPECT_TRUE(fixture.tree->notices(*src).empty());
    // src is closed, so the root is the only folder shown and is read first; src follows because
    // its earlier read failed.
    EXPECT_EQ(again->listed().front(), "/r") << "what is shown is read before what could not be";
    EXPECT_EQ(fixture.tree->followedFolders(), 1u);
}

// A machine root of more than 5000 entries is refreshed only now and then: the panel's title
// says so on a line of its own once the root's listing holds that many, and the panel hears of it.
TEST(FileTreeModel, ALargeMachineRootPutsItsRefreshLineInThePanelsTitle) {
    TreeFixture fixture(MachineID::fromRawValue("box"));
    fixture.folder("/r", {"a.txt"});
    ASSERT_TRUE(fixture.load(fixture.tree->rootNode()));
    WorkspaceFixture workspace;
    WorkspaceFiles& files = *workspace.files;
    // The closing slash is left out of the title, which gives "/r".
    files.rootLocation.set(FileLocation{MachineID::fromRawValue("box"), "/r/"});
    files.tree.set(fixture.tree);
    // One entry is far below the limit, so the title is the location alone.
    EXPECT_EQ(FilePanel::rootHelp(files, "box"), "box: /r");

    std::vector<std::string> many;
    // 5001 is the smallest count above 5000.
    for (int i = 0; i < 5001; ++i) many.push_back("f" + std::to_string(i));
    fixture.folder("/r", many);
    bool told = false;
    // What the first function reads is what is watched, so the title must be built inside it, and
    // before the refresh, for the change in size to set told.
    withObservationTracking([&] { (void)FilePanel::rootHelp(files, "box"); }, [&] { told = true; });
    fixture.tree->refreshEverything();
    ASSERT_TRUE(turnUntil([&] { return told; }));
    // The count is written in the style of the running locale, so the expected text is built with
    // QLocale and not with a fixed separator.
    EXPECT_EQ(FilePanel::rootHelp(files, "box"),
              "box: /r\nRefreshed every 10 s: this folder has " + QLocale().toString(5001).toStdString() + " entries.");
    // Takes the borrowed tree out of the workspace while both fixtures still stand, before either
    // is torn down.
    files.tree.set(nullptr);
}

}  // namespace
}  // namespace kestrow::testing
