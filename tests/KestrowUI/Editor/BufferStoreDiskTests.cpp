#include "tests/KestrowUI/Editor/EditorTesting.h"

#include "KestrowCore/Files/FileContentKind.h"
#include "KestrowCore/Files/LocalProjectFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <fstream>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

// This computer's real file system with an inotify watcher, and the manual clock for the
// store's waits (the 0.12 s after an event, the 4 s of the cue).
struct RealDisk {
    testing::TempDir folder{"kestrow-buffers"};
    std::shared_ptr<ManualAwaitableClock> clock = std::make_shared<ManualAwaitableClock>();
    std::shared_ptr<BufferStore> store;

    RealDisk() {
        auto watcher = std::make_shared<SystemFileWatcher>(std::chrono::milliseconds(10));
        FileSystems systems;
        systems.local = std::make_shared<LocalProjectFileSystem>(LocalProjectFileSystem::Lister{}, watcher,
                                                                 std::vector<std::filesystem::path>{}, "/nonexistent-home");
        store = std::make_shared<BufferStore>(systems, clock, 12);
    }
    ~RealDisk() {
        testing::turnUntil([&] {
            const auto& open = store->buffers.get();
            return std::none_of(open.begin(), open.end(), [](const auto& entry) { return entry.second->isChecking(); });
        });
        store.reset();
        testing::turnUntil([&] { return clock->sleepers() == 0; });
    }
    std::shared_ptr<EditorBuffer> open(const std::filesystem::path& file) {
        BufferStore::OpenedFile opened;
        auto store = this->store;
        testing::runToEnd([store, file, &opened]() -> QCoro::Task<> {
            opened = co_await store->open(file, Uuid::random(), std::nullopt);
        });
        EXPECT_EQ(opened.kind, BufferStore::OpenedFile::Kind::text);
        return opened.buffer;
    }
    // As other editors do: a whole new file renamed over the old one, one event.
    static void writeOutside(const std::filesystem::path& file, const std::string& text) {
        const std::filesystem::path staged = file.string() + ".new";
        std::ofstream(staged, std::ios::trunc) << text;
        std::filesystem::rename(staged, file);
    }
    // The watch's event reached the store and its check waits 0.12 s; let it run.
    void settleAfterEvent() {
        ASSERT_TRUE(testing::turnUntil([&] { return store->hintsReceived() > 0; }));
        ASSERT_TRUE(clock->waitForSleepers(1));
        clock->advance(120ms);
    }
};

// Someone else writes an open file: a clean buffer takes the new text with a cue that goes after
// 4 s; an edited one keeps the user's text and records the change.
TEST(BufferStoreOnDisk, AnOutsideWriteReloadsACleanBufferAndConflictsADirtyOne) {
    RealDisk disk;
    const auto clean = disk.folder.write("clean.txt", "one\n");
    const auto edited = disk.folder.write("edited.txt", "one\n");
    auto a = disk.open(clean);
    auto b = disk.open(edited);
    ASSERT_EQ(disk.store->watchKeyOf(a->id()), disk.store->watchKeyOf(b->id())) << "one watch for the folder";
    b->edit(0, 0, QStringLiteral("mine "));

    RealDisk::writeOutside(clean, "two\n");
    disk.settleAfterEvent();
    ASSERT_TRUE(testing::turnUntil([&] { return a->text() == QStringLiteral("two\n"); }));
    EXPECT_TRUE(a->showsOutsideReload.get());
    EXPECT_FALSE(a->isDirty.get());
    ASSERT_TRUE(disk.clock->waitForSleepers(1));
    disk.clock->advance(4s);
    EXPECT_TRUE(testing::turnUntil([&] { return !a->showsOutsideReload.get(); }));

    RealDisk::writeOutside(edited, "theirs\n");
    ASSERT_TRUE(testing::turnUntil([&] {
        if (disk.clock->sleepers() > 0) disk.clock->advance(120ms);
        return b->conflict.get().has_value();
    }));
    EXPECT_EQ(b->conflict.get(), EditorBuffer::Conflict::changed(testing::bytesOf("theirs\n")));
    EXPECT_EQ(b->text(), QStringLiteral("mine one\n"));
    EXPECT_TRUE(b->isDirty.get());
}

// Saving writes only over the bytes the editor saw, and a file grown past what the editor opens
// is never read whole by a check.
TEST(BufferStoreOnDisk, SavesAreGuardedAndLargeFilesAreNotReadWhole) {
    RealDisk disk;
    const auto file = disk.folder.write("notes.txt", "abc");
    auto buffer = disk.open(file);
    buffer->edit(3, 0, QStringLiteral("d"));
    EditorBuffer::SaveResult result;
    testing::runToEnd([&]() -> QCoro::Task<> { result = co_await buffer->save(false, false, false); });
    EXPECT_EQ(result.kind, EditorBuffer::SaveResult::Kind::saved);
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abcd");

    RealDisk::writeOutside(file, std::string(std::size_t(FileContentKinds::openLimit) + 10, 'x'));
    testing::runToEnd([&]() -> QCoro::Task<> { co_await buffer->checkDisk(); });
    EXPECT_EQ(buffer->text(), QStringLiteral("abcd")) << "the larger file is left alone";
    EXPECT_FALSE(buffer->conflict.get());
}

}  // namespace
}  // namespace kestrow
