#include "KestrowCore/Files/LocalProjectFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "tests/KestrowUI/FileTree/FileTreeTesting.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>

namespace kestrow::testing {
namespace {

using namespace std::chrono_literals;

// This computer's files with inotify, counting the folders listed.
class CountedLocalFiles final : public ProjectFileSystem {
public:
    CountedLocalFiles()
        : real_(std::make_shared<LocalProjectFileSystem>(LocalProjectFileSystem::Lister{},
                                                         std::make_shared<SystemFileWatcher>(10ms),
                                                         std::vector<std::filesystem::path>{}, "/nonexistent-home")) {}
    std::map<std::string, int> listed() const {
        std::lock_guard lock(mutex_);
        return listed_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        listed_.clear();
    }

    std::optional<MachineID> machine() const override { return std::nullopt; }
    std::string home() const override { return real_->home(); }
    bool isCaseSensitive() const override { return real_->isCaseSensitive(); }
    bool isCaseSensitiveAt(const std::string& path) const override { return real_->isCaseSensitiveAt(path); }
    std::vector<std::string> protectedRoots() const override { return real_->protectedRoots(); }
    FolderListing list(const std::string& folder, bool showingHidden) const override {
        {
            std::lock_guard lock(mutex_);
            ++listed_[folder];
        }
        return real_->list(folder, showingHidden);
    }
    std::optional<FileStat> stat(const std::string& path) const override { return real_->stat(path); }
    std::optional<FilePeek> peek(const std::string& path) const override { return real_->peek(path); }
    std::optional<FileReading> read(const std::string& path, std::int64_t limit) const override {
        return real_->read(path, limit);
    }
    std::string resolve(const std::string& path) const override { return real_->resolve(path); }
    SaveOutcome save(const Bytes& data, const std::string& path, const SaveExpectation& expecting, bool splitting,
                     bool dropping) const override {
        return real_->save(data, path, expecting, splitting, dropping);
    }
    FileStat createEmpty(const std::string& path) const override { return real_->createEmpty(path); }
    ProjectFileListing listProject(const std::string& folder, bool showingHidden) const override {
        return real_->listProject(folder, showingHidden);
    }
    Stream<ProjectFileEvent> eventsUnder(const std::vector<std::string>& folders) const override {
        return real_->eventsUnder(folders);
    }

private:
    std::shared_ptr<LocalProjectFileSystem> real_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, int> listed_;
};

void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// A tree reached through a link, with hidden and transient names; a burst of writes across
// twenty loaded folders reads each of them once, after the burst's first change has waited.
TEST(FileTreeOnDisk, ABurstOfWritesInWatchedFoldersReadsEachFolderOnce) {
    TempDir temp;
    const auto real = temp.makeFolder("real");
    std::filesystem::create_directory_symlink(real, temp / "link");
    for (int folder = 0; folder < 20; ++folder) temp.makeFolder("real/f" + std::to_string(folder));
    write(real / ".hidden", "");
    write(real / ".kestrow-save-0123456789abcdef0123456789abcdef.part", "");
    std::filesystem::create_symlink(real / "f1", real / "to-f1");

    auto files = std::make_shared<CountedLocalFiles>();
    auto clock = std::make_shared<ManualAwaitableClock>();
    auto tree = std::make_shared<FileTreeModel>(FileLocation{std::nullopt, (temp / "link").string()}, false, files, clock);
    tree->children(tree->rootNode());
    ASSERT_TRUE(turnUntil([&] { return tree->rootNode()->children.has_value(); }));
    std::vector<std::string> names;
    for (const auto& child : *tree->rootNode()->children) names.push_back(child->name());
    EXPECT_EQ(names.size(), 21u) << "twenty folders and the link; the hidden and transient names are left out";
    EXPECT_EQ(names[1], "f1");
    const auto link = tree->loadedNode(temp / "link" / "to-f1");
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->entry.isSymbolicLink && link->isDirectory());
    EXPECT_EQ(link->linkDestination, (real / "f1").string());
    for (int folder = 0; folder < 20; ++folder) {
        const auto node = tree->folder("f" + std::to_string(folder));
        ASSERT_TRUE(node);
        tree->children(node);
    }
    ASSERT_TRUE(turnUntil([&] { return tree->folder("f19")->children.has_value() && tree->folder("f0")->children.has_value(); }));
    tree->startWatching();
    ASSERT_TRUE(turnUntil([&] { return tree->isWatching(); }));

    // The watch is up once a change made now arrives.
    ASSERT_TRUE(turnUntil([&] {
        write(real / "f0" / "probe", "x");
        return !tree->pending().empty();
    })) << "watches made: " << tree->watchSubscriptions() << ", watching: " << tree->isWatching();
    // The probe's writes are flushed, however many deliveries they came in.
    ASSERT_TRUE(turnUntil([&] {
        clock->advance(150ms);
        return tree->pending().empty() && !tree->isBeingRead(*tree->folder("f0")) && !tree->isBeingRead(*tree->rootNode());
    }));
    QCoreApplication::processEvents();
    files->clear();

    for (int round = 0; round < 50; ++round) {
        for (int folder = 0; folder < 20; ++folder) {
            write(real / ("f" + std::to_string(folder)) / ("file" + std::to_string(round)), "x");
        }
    }
    // The watcher reports in order: once a last change in the root is pending, so is the burst.
    write(real / "last", "x");
    ASSERT_TRUE(turnUntil([&] { return tree->pending().size() == 21; }));
    EXPECT_TRUE(files->listed().empty()) << "nothing is read before the wait is over";
    clock->advance(150ms);
    ASSERT_TRUE(turnUntil([&] { return files->listed().size() == 21; }));
    ASSERT_TRUE(turnUntil([&] { return tree->folder("f19")->children->size() == 50; }));
    for (const auto& [folder, count] : files->listed()) EXPECT_EQ(count, 1) << folder;

    tree->stopWatching();
    tree.reset();
    turnUntil([&] { return clock->sleepers() == 0; });
}

}  // namespace
}  // namespace kestrow::testing
