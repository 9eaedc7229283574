#include "KestrowCore/System/SystemFileWatcher.h"
#include "tests/KestrowUI/FileTree/FileTreeTesting.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/NotedLocalFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

namespace kestrow::testing {
namespace {

using namespace std::chrono_literals;

void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// The tree's waits and its watcher's gathering on one time line that moves only when told.
struct Timeline {
    std::shared_ptr<ManualContinuousClock> watcher = std::make_shared<ManualContinuousClock>();
    std::shared_ptr<ManualAwaitableClock> tree = std::make_shared<ManualAwaitableClock>();
    void advance(std::chrono::milliseconds duration) {
        watcher->advance(duration);
        tree->advance(duration);
    }
};

// A project reached through a link, "link" -> "real", holding twenty folders, a link to one of
// them, a hidden name and a transient one; its tree lists through inotify at the trees' own
// gathering.
struct LinkedProject {
    TempDir temp;
    std::filesystem::path real = temp.makeFolder("real");
    Timeline time;
    std::shared_ptr<NotedLocalFiles> files =
        std::make_shared<NotedLocalFiles>(std::make_shared<SystemFileWatcher>(FileTreeTiming::watchLatency, time.watcher));
    std::shared_ptr<FileTreeModel> tree;

    LinkedProject() {
        std::filesystem::create_directory_symlink(real, temp / "link");
        for (int folder = 0; folder < 20; ++folder) temp.makeFolder("real/" + key(folder));
        write(real / ".hidden", "");
        write(real / ".kestrow-save-0123456789abcdef0123456789abcdef.part", "");
        std::filesystem::create_symlink(real / "f1", real / "to-f1");
        tree = std::make_shared<FileTreeModel>(FileLocation{std::nullopt, (temp / "link").string()}, false, files,
                                               time.tree);
    }
    ~LinkedProject() {
        tree->stopWatching();
        tree.reset();
        turnUntil([&] { return time.tree->sleepers() == 0; });
    }
    static std::string key(int folder) { return "f" + std::to_string(folder); }
    bool readsUnderWay() const {
        if (tree->isBeingRead(*tree->rootNode())) return true;
        for (int folder = 0; folder < 20; ++folder) {
            if (tree->isBeingRead(*tree->folder(key(folder)))) return true;
        }
        return false;
    }
};

TEST(FileTreeOnDisk, ARootReachedThroughALinkListsWithoutHiddenOrTransientNames) {
    LinkedProject project;
    auto& tree = project.tree;
    tree->children(tree->rootNode());
    ASSERT_TRUE(turnUntil([&] { return tree->rootNode()->children.has_value(); }));
    std::vector<std::string> names;
    for (const auto& child : *tree->rootNode()->children) names.push_back(child->name());
    EXPECT_EQ(names.size(), 21u) << "twenty folders and the link; the hidden and transient names are left out";
    EXPECT_EQ(names[1], "f1");
    EXPECT_EQ(names[2], "f2") << "by number, not by text";
    const auto link = tree->loadedNode(project.temp / "link" / "to-f1");
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->entry.isSymbolicLink && link->isDirectory());
    EXPECT_EQ(link->linkDestination, (project.real / "f1").string());
}

// The watcher delivers a burst's first change at once and gathers the rest; the tree reads
// 0.15 s after the first. So a burst of writes across twenty loaded folders is read once per
// folder, all at that moment, only while the watcher's gathering is shorter than that wait.
TEST(FileTreeOnDisk, ABurstOfWritesAfterAQuietSpellReadsEachLoadedFolderOnce) {
    LinkedProject project;
    auto& tree = project.tree;
    auto& time = project.time;
    auto& files = *project.files;
    const std::string rootPath = (project.temp / "link").string();
    tree->children(tree->rootNode());
    ASSERT_TRUE(turnUntil([&] { return tree->rootNode()->children.has_value(); }));
    for (int folder = 0; folder < 20; ++folder) tree->children(tree->folder(LinkedProject::key(folder)));
    ASSERT_TRUE(turnUntil([&] {
        for (int folder = 0; folder < 20; ++folder) {
            if (!tree->folder(LinkedProject::key(folder))->children) return false;
        }
        return true;
    }));
    tree->startWatching();
    ASSERT_TRUE(turnUntil([&] { return tree->isWatching(); }));

    // One change made now (a file made, nothing written: a single event) comes through and is
    // read after the tree's wait.
    files.clear();
    ::close(::open((project.real / "f0" / "probe").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    ASSERT_TRUE(turnUntil([&] { return tree->pending().contains("f0"); }));
    time.advance(FileTreeTiming{}.debounce);
    ASSERT_TRUE(turnUntil([&] { return tree->pending().empty() && !project.readsUnderWay() && files.listed().size() == 1; }))
        << "read: " << files.listed().size();
    // Then the watcher's quiet spell: a whole gathering since its last delivery.
    time.advance(FileTreeTiming::watchLatency);
    files.clear();

    // The burst: 1,000 writes across the twenty folders, its first one delivered before the rest
    // are written, and a last write in the root that is delivered after all of them.
    write(project.real / "f0" / "first", "x");
    ASSERT_TRUE(turnUntil([&] { return tree->pending().contains("f0"); }));
    for (int round = 0; round < 50; ++round) {
        for (int folder = 0; folder < 20; ++folder) {
            if (round > 0 || folder > 0) write(project.real / LinkedProject::key(folder) / ("file" + std::to_string(round)), "x");
        }
    }
    write(project.real / "last", "x");
    // Time passes in steps of 10 ms; after each, the watcher has either gathered the whole burst
    // or sleeps again, and no read is left under way.
    const auto delivered = [&] { return tree->pending().contains("") || files.listed().contains(rootPath); };
    const auto pass = [&](std::chrono::milliseconds total) {
        for (auto passed = 0ms; passed < total; passed += 10ms) {
            time.advance(10ms);
            if (!turnUntil([&] { return (delivered() || time.watcher->sleeperCount() > 0) && !project.readsUnderWay(); })) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(pass(FileTreeTiming{}.debounce - 10ms));
    EXPECT_TRUE(files.listed().empty()) << "nothing is read before the tree's wait is over";
    ASSERT_TRUE(pass(10ms));
    EXPECT_TRUE(turnUntil([&] { return files.listed().size() == 21; }))
        << "the root and every folder read when the wait ends; read: " << files.listed().size();
    // Long past any later gathering and wait.
    ASSERT_TRUE(pass(1s));
    ASSERT_TRUE(turnUntil([&] { return tree->folder("f19")->children->size() == 50; }));
    for (const auto& [folder, count] : files.listed()) EXPECT_EQ(count, 1) << folder;
}

// A watched root moved away, and then removed, is found gone by the tree's own read of it, with
// no wait for anything else; moved back, it is found again.
TEST(FileTreeOnDisk, ARootMovedAwayOrRemovedIsFoundGoneByTheTreesOwnRead) {
    TempDir temp;
    const std::filesystem::path root = temp.makeFolder("s38");
    write(root / "notes.txt", "x");
    Timeline time;
    auto files = std::make_shared<NotedLocalFiles>(std::make_shared<SystemFileWatcher>(FileTreeTiming::watchLatency, time.watcher));
    auto tree = std::make_shared<FileTreeModel>(FileLocation{std::nullopt, root.string()}, false, files, time.tree);
    tree->children(tree->rootNode());
    ASSERT_TRUE(turnUntil([&] { return tree->rootNode()->children.has_value(); }));
    tree->startWatching();
    ASSERT_TRUE(turnUntil([&] { return tree->isWatching(); }));
    EXPECT_FALSE(tree->isRootGone());
    // The clock moves on only while the tree waits: its debounce, its watch's retry.
    const auto readsUntil = [&](const std::function<bool()>& seen) {
        return turnUntil([&] {
            if (seen()) return true;
            if (time.tree->sleepers() > 0 || time.watcher->sleeperCount() > 0) time.advance(FileTreeTiming{}.debounce);
            return false;
        });
    };

    std::filesystem::rename(root, temp / "moved");
    EXPECT_TRUE(readsUntil([&] { return tree->isRootGone(); })) << "moved away";
    EXPECT_TRUE(tree->rootNode()->children && tree->rootNode()->children->empty());

    std::filesystem::rename(temp / "moved", root);
    tree->refreshEverything();
    EXPECT_TRUE(readsUntil([&] { return !tree->isRootGone() && !tree->rootNode()->children->empty(); })) << "moved back";

    std::filesystem::remove_all(root);
    tree->refreshEverything();
    EXPECT_TRUE(readsUntil([&] { return tree->isRootGone(); })) << "removed";

    tree->stopWatching();
    tree.reset();
    turnUntil([&] { return time.tree->sleepers() == 0; });
}

}  // namespace
}  // namespace kestrow::testing
