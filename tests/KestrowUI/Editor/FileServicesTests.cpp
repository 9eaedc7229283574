/*
 * Exercises the settings and the recent-files list that FileServices keeps, over an in-memory
 * defaults store and a scripted file system. Changes go in through the services' own calls and are
 * read back from the defaults, the buffer store or the list. The steps of each test build on the
 * state left by the ones before.
 */
#include "KestrowUI/Editor/FileServices.h"

#include "KestrowModel/UserDefaults.h"
#include "KestrowUI/Editor/BufferStore.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/ScriptedProjectFileSystem.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

// The order of the members matters: the services are built last, from the file system and defaults
// above them, which the tests also reach directly.
struct Services {
    std::shared_ptr<testing::ScriptedProjectFileSystem> local = std::make_shared<testing::ScriptedProjectFileSystem>();
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    FileServices services{FileSystems{local, {}}, defaults, std::make_shared<ManualAwaitableClock>()};
};

TEST(FileServices, HiddenFilesAndTextSizeAreSharedSettings) {
    Services s;
    EXPECT_TRUE(s.services.showsHiddenFiles.get()) << "shown while the key is absent";
    s.services.setShowsHiddenFiles(false);
    EXPECT_EQ(s.defaults->boolean(FileServices::showHiddenFilesKey), false);
    int told = 0;
    s.services.onTextSizeChange = [&] { ++told; };
    // Setting the size it already has must not call the listener; only a real change does.
    s.services.setTextSize(s.services.textSize.get());
    EXPECT_EQ(told, 0);
    s.services.setTextSize(20);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(s.services.buffers()->fontSize.get(), 20);
}

// Recent files: one entry per file, newest first, at most 100; this computer's listed alone;
// removals drop what was under the entry, moves rebase it.
TEST(FileServices, RecentFilesFollowOpeningsRemovalsAndMoves) {
    Services s;
    auto& services = s.services;
    // 101 openings, f0 to f100, overflow the list by one, so f0 drops out and f1 is the oldest
    // left.
    for (int index = 0; index < 101; ++index) services.noteOpened({std::nullopt, "/p/f" + std::to_string(index)});
    ASSERT_EQ(services.recent().size(), 100u);
    EXPECT_EQ(services.recent().front().key.path, "/p/f100");
    EXPECT_EQ(services.recent().back().key.path, "/p/f1");
    services.noteOpened({std::nullopt, "/p/f50"});
    EXPECT_EQ(services.recent().front().key.path, "/p/f50");
    EXPECT_EQ(services.recent().size(), 100u);
    // The same path on a machine is an entry of its own. It pushes out f1, leaving 99 local files
    // among the 100 entries.
    services.noteOpened({MachineID::fromRawValue("box"), "/p/f7/"});
    EXPECT_EQ(services.recentFiles().size(), 99u) << "files of machines are kept (pushing the oldest out) but not listed";
    EXPECT_EQ(services.recentFiles().front(), std::filesystem::path("/p/f50"));

    services.noteOpened({std::nullopt, "/q/dir/a.txt"});
    services.noteOpened({std::nullopt, "/q/other.txt"});
    // The list now begins other.txt, dir/a.txt, the machine's f7. A move rewrites the path in
    // place, so the renamed file stays at index 1, and removing its folder then brings f7 up to
    // that index.
    services.entryMoved(FileMove{"/q/dir", "/q/renamed"}, {std::nullopt, "/q/dir"}, {std::nullopt, "/q/renamed"}, s.local);
    EXPECT_EQ(services.recent()[1].key.path, "/q/renamed/a.txt");
    EXPECT_EQ(services.recent()[0].key.path, "/q/other.txt");
    services.entryRemoved(FileRemoval{FileRemoval::Way::trashed, "/q/renamed"}, {std::nullopt, "/q/renamed"}, s.local);
    EXPECT_EQ(services.recent()[1].key.path, "/p/f7") << "the machine's entry of the same path stays";
    EXPECT_EQ(services.recent()[0].key.path, "/q/other.txt");
}

}  // namespace
}  // namespace kestrow
