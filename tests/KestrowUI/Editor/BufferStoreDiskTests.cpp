#include "tests/KestrowUI/Editor/EditorTesting.h"

#include "KestrowCore/Files/FileContentKind.h"
#include "KestrowCore/Files/LocalProjectFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>

#include <sys/mount.h>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<LocalProjectFileSystem> localFiles() {
    return std::make_shared<LocalProjectFileSystem>(LocalProjectFileSystem::Lister{},
                                                    std::make_shared<SystemFileWatcher>(std::chrono::milliseconds(10)),
                                                    std::vector<std::filesystem::path>{}, "/nonexistent-home");
}

// This computer's files, where the test may hold the next read once it has read, until it lets go.
class HeldLocalFiles final : public ProjectFileSystem {
public:
    void holdNextRead() {
        std::lock_guard lock(mutex_);
        holdNext_ = true;
    }
    bool holding() const {
        std::lock_guard lock(mutex_);
        return held_;
    }
    void letGo() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    ~HeldLocalFiles() override { letGo(); }

    std::optional<FileReading> read(const std::string& path, std::int64_t limit) const override {
        auto reading = real_->read(path, limit);
        std::unique_lock lock(mutex_);
        if (std::exchange(holdNext_, false)) {
            held_ = true;
            changed_.wait(lock, [&] { return !held_; });
        }
        return reading;
    }
    std::optional<MachineID> machine() const override { return std::nullopt; }
    std::string home() const override { return real_->home(); }
    bool isCaseSensitive() const override { return real_->isCaseSensitive(); }
    bool isCaseSensitiveAt(const std::string& path) const override { return real_->isCaseSensitiveAt(path); }
    std::vector<std::string> protectedRoots() const override { return real_->protectedRoots(); }
    FolderListing list(const std::string& folder, bool hidden) const override { return real_->list(folder, hidden); }
    std::optional<FileStat> stat(const std::string& path) const override { return real_->stat(path); }
    std::optional<FilePeek> peek(const std::string& path) const override { return real_->peek(path); }
    std::string resolve(const std::string& path) const override { return real_->resolve(path); }
    SaveOutcome save(const Bytes& data, const std::string& path, const SaveExpectation& expecting, bool splitting,
                     bool dropping) const override {
        return real_->save(data, path, expecting, splitting, dropping);
    }
    FileStat createEmpty(const std::string& path) const override { return real_->createEmpty(path); }
    ProjectFileListing listProject(const std::string& folder, bool hidden) const override {
        return real_->listProject(folder, hidden);
    }
    Stream<ProjectFileEvent> eventsUnder(const std::vector<std::string>& folders) const override {
        return real_->eventsUnder(folders);
    }
    Stream<ProjectFileEvent> eventsFiles(const std::vector<std::string>& files) const override {
        return real_->eventsFiles(files);
    }

private:
    std::shared_ptr<LocalProjectFileSystem> real_ = localFiles();
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable bool holdNext_ = false;
    mutable bool held_ = false;
};

// This computer's real file system with an inotify watcher, and the manual clock for the
// store's waits (the 0.12 s after an event, the 4 s of the cue).
struct RealDisk {
    testing::TempDir folder{"kestrow-buffers"};
    std::shared_ptr<ManualAwaitableClock> clock = std::make_shared<ManualAwaitableClock>();
    std::shared_ptr<BufferStore> store;

    std::shared_ptr<const ProjectFileSystem> local;

    explicit RealDisk(std::shared_ptr<const ProjectFileSystem> files = localFiles()) : local(std::move(files)) {
        FileSystems systems;
        systems.local = local;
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
    // A write before the folder's watch stands gives no event: the test's writes wait for it.
    ASSERT_TRUE(testing::turnUntil([&] { return disk.store->watchesStarted() == 1; }));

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

    // Opened again, the grown file gives its open buffer back; a file as large, not open, its card.
    const auto openAgain = [&](const std::filesystem::path& path) {
        BufferStore::OpenedFile opened;
        testing::runToEnd([&]() -> QCoro::Task<> { opened = co_await disk.store->open(path, Uuid::random(), std::nullopt); });
        return opened;
    };
    EXPECT_EQ(openAgain(file).buffer, buffer);
    const std::int64_t large = FileContentKinds::openLimit + 10;
    const auto big = disk.folder.write("big.log", std::string(std::size_t(large), 'x'));
    const auto card = openAgain(big);
    ASSERT_EQ(card.kind, BufferStore::OpenedFile::Kind::card);
    EXPECT_EQ(card.card->kind, FileContentKind::tooLarge);
    EXPECT_EQ(card.card->size, large);
    EXPECT_EQ(card.card->url, big);
    EXPECT_EQ(card.card->modifiedAt, LocalProjectFileSystem::fileStat(big.string())->modified.date());
    // Its head decides: a zero byte in it makes it binary.
    const auto binary = openAgain(disk.folder.write("big.data", std::string(100, 'x') + '\0' + std::string(std::size_t(large), 'x')));
    ASSERT_EQ(binary.kind, BufferStore::OpenedFile::Kind::card);
    EXPECT_EQ(binary.card->kind, FileContentKind::binary);
}

// A reload from disk converts the bytes on a worker and applies them only if nothing overtook
// it meanwhile: a newer reload wins, and an edit typed while it read stays. A check whose
// reading was of a clean buffer the user then edited records a conflict, not a reload; one that
// finds the typed text on disk makes the buffer clean.
TEST(BufferStoreOnDisk, AReloadOvertakenByANewerOneOrByAnEditIsNotApplied) {
    auto files = std::make_shared<HeldLocalFiles>();
    RealDisk disk(files);
    const auto file = disk.folder.write("notes.txt", "one\n");
    auto buffer = disk.open(file);
    ASSERT_TRUE(testing::turnUntil([&] { return disk.store->watchesStarted() == 1 && !buffer->isChecking(); }));
    const auto reload = [buffer]() -> QCoro::Task<> { co_await buffer->reloadFromDisk(); };
    const auto check = [buffer]() -> QCoro::Task<> { co_await buffer->checkDisk(); };
    // Watch events only wake a check once the manual clock moves, which this test never does.
    const auto heldWhile = [&](auto body, const std::string& onDiskMeanwhile, const std::function<void()>& meanwhile) {
        files->holdNextRead();
        UITask held = testing::start(body);
        ASSERT_TRUE(testing::turnUntil([&] { return files->holding(); }));
        RealDisk::writeOutside(file, onDiskMeanwhile);
        meanwhile();
        files->letGo();
        ASSERT_TRUE(testing::turnUntil([&] { return held.isFinished(); }));
    };

    RealDisk::writeOutside(file, "two\n");
    heldWhile(reload, "three\n", [&] {
        testing::runToEnd(reload);
        EXPECT_EQ(buffer->text(), QStringLiteral("three\n"));
    });
    EXPECT_EQ(buffer->text(), QStringLiteral("three\n")) << "the older reading is dropped";
    EXPECT_FALSE(buffer->isDirty.get());

    heldWhile(reload, "four\n", [&] { buffer->edit(0, 0, QStringLiteral("mine ")); });
    EXPECT_EQ(buffer->text(), QStringLiteral("mine three\n"));
    EXPECT_TRUE(buffer->isDirty.get());

    testing::runToEnd(reload);
    ASSERT_EQ(buffer->text(), QStringLiteral("four\n"));
    RealDisk::writeOutside(file, "five\n");
    heldWhile(check, "five\n", [&] { buffer->edit(0, 0, QStringLiteral("mine ")); });
    EXPECT_EQ(buffer->text(), QStringLiteral("mine four\n"));
    EXPECT_EQ(buffer->conflict.get(), EditorBuffer::Conflict::changed(testing::bytesOf("five\n")));

    // The disk comes to hold the typed text: a check settles the buffer clean, and later edits
    // are measured against that text.
    RealDisk::writeOutside(file, "mine four\n");
    testing::runToEnd(check);
    EXPECT_FALSE(buffer->conflict.get());
    EXPECT_FALSE(buffer->isDirty.get());
    ASSERT_TRUE(buffer->diskData());
    EXPECT_EQ(*buffer->diskData(), testing::bytesOf("mine four\n"));
    buffer->edit(0, 0, QStringLiteral("x"));
    EXPECT_TRUE(buffer->isDirty.get());
    buffer->edit(0, 1, QString());
    EXPECT_FALSE(buffer->isDirty.get());
}

// The open files of a renamed folder are checked at their new places with one read of them all
// (the new folder's watch starting checks it): each takes what its own file holds, an edited one
// whose file is as it was keeps its edits with no conflict, and a reading that a save overtook is
// dropped for a new one.
TEST(BufferStoreOnDisk, TheFilesOfARenamedFolderAreCheckedTogetherAtTheirNewPlaces) {
    auto files = std::make_shared<HeldLocalFiles>();
    RealDisk disk(files);
    const std::vector<std::string> names{"a-saved.txt", "clean.txt", "edited.txt", "gone.txt", "kept-edit.txt", "same.txt"};
    std::map<std::string, std::shared_ptr<EditorBuffer>> open;
    for (const std::string& name : names) {
        open[name] = disk.open(disk.folder.write("src/" + name, "one\n"));
        // The first file's watch checks it once it stands; the others join that watch.
        ASSERT_TRUE(testing::turnUntil([&] { return disk.store->watchesStarted() == 1 && !open[name]->isChecking(); }));
    }
    open["edited.txt"]->edit(0, 0, QStringLiteral("mine "));
    open["kept-edit.txt"]->edit(0, 0, QStringLiteral("mine "));
    const std::filesystem::path lib = disk.folder / "lib";
    std::filesystem::rename(disk.folder / "src", lib);
    RealDisk::writeOutside(lib / "clean.txt", "two\n");
    RealDisk::writeOutside(lib / "edited.txt", "theirs\n");
    std::filesystem::remove(lib / "gone.txt");
    // The first file by name is read first: held once read, it is edited and saved meanwhile.
    files->holdNextRead();
    const auto moved = disk.store->move(FileMove{(disk.folder / "src").string(), lib.string()}, (disk.folder / "src").string(),
                                        lib.string(), disk.local);
    ASSERT_EQ(moved.size(), names.size());
    ASSERT_TRUE(testing::turnUntil([&] { return files->holding(); }));
    open["a-saved.txt"]->edit(0, 0, QStringLiteral("mine "));
    EXPECT_EQ(testing::StoreFixture::save(open["a-saved.txt"]).kind, EditorBuffer::SaveResult::Kind::saved);
    files->letGo();
    ASSERT_TRUE(testing::turnUntil([&] {
        return open["clean.txt"]->text() == QStringLiteral("two\n") && open["edited.txt"]->conflict.get() &&
               open["gone.txt"]->conflict.get() &&
               std::none_of(open.begin(), open.end(), [](const auto& entry) { return entry.second->isChecking(); });
    }));
    EXPECT_EQ(open["a-saved.txt"]->text(), QStringLiteral("mine one\n")) << "the reading from before the save is dropped";
    EXPECT_FALSE(open["a-saved.txt"]->isDirty.get());
    EXPECT_EQ(open["edited.txt"]->conflict.get(), EditorBuffer::Conflict::changed(testing::bytesOf("theirs\n")));
    EXPECT_EQ(open["edited.txt"]->text(), QStringLiteral("mine one\n"));
    EXPECT_EQ(open["gone.txt"]->conflict.get(), EditorBuffer::Conflict::deleted());
    EXPECT_FALSE(open["same.txt"]->conflict.get());
    EXPECT_EQ(open["same.txt"]->text(), QStringLiteral("one\n"));
    EXPECT_FALSE(open["clean.txt"]->isDirty.get());
    EXPECT_FALSE(open["kept-edit.txt"]->conflict.get()) << "its file did not change";
    EXPECT_TRUE(open["kept-edit.txt"]->isDirty.get());
    EXPECT_EQ(open["kept-edit.txt"]->text(), QStringLiteral("mine one\n"));
}

}  // namespace
}  // namespace kestrow

namespace kestrow {
namespace {

// On a disk that ignores letter case, renaming an open file to another case of its own name is
// a move onto itself: the buffer follows it with its edits and stays editable, and a save writes
// the one file under its new name.
TEST(BufferStoreOnDisk, ACaseOnlyRenameOnAFatDiskMovesTheBufferOntoItself) {
    RealDisk disk;
    const std::filesystem::path image = disk.folder / "fat.img";
    const std::filesystem::path mountPoint = disk.folder.makeFolder("fat");
    const std::string make = "truncate -s 4M '" + image.string() + "' && mkfs.vfat '" + image.string() + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "mkfs.vfat (dosfstools) is not installed";
    const std::string mount = "mount -o loop '" + image.string() + "' '" + mountPoint.string() + "' 2>/dev/null";
    if (std::system(mount.c_str()) != 0) {
        GTEST_SKIP() << "this machine cannot mount a FAT image through a loop device (no vfat in its kernel, no loop "
                        "devices, or not root)";
    }
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    const std::filesystem::path before = mountPoint / "Notes.txt";
    const std::filesystem::path after = mountPoint / "NOTES.txt";
    std::ofstream(before) << "one\n";
    auto buffer = disk.open(before);
    ASSERT_TRUE(buffer);
    EXPECT_FALSE(buffer->caseSensitive);
    buffer->edit(0, 0, QStringLiteral("mine "));

    std::filesystem::rename(before, after);
    const auto moved = disk.store->move(FileMove{before.string(), after.string()}, before.string(), after.string(),
                                        disk.local);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved.begin()->second, buffer);
    EXPECT_EQ(buffer->url.get(), after);
    EXPECT_FALSE(buffer->readOnlyReason()) << *buffer->readOnlyReason();
    EXPECT_EQ(buffer->text(), "mine one\n");
    EXPECT_EQ(testing::StoreFixture::save(buffer).kind, EditorBuffer::SaveResult::Kind::saved);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(mountPoint)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"NOTES.txt"});
    std::ifstream written(after);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "mine one\n");
}

}  // namespace
}  // namespace kestrow
