#include "tests/KestrowUI/Editor/EditorTesting.h"

#include "KestrowUI/Machines/MachinesModel.h"
#include "tests/support/LogCapture.h"

#include <chrono>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using OpenedKind = BufferStore::OpenedFile::Kind;
using Result = EditorBuffer::SaveResult;
using testing::bytesOf;
using testing::StoreFixture;

// Two tabs open one file of a machine while its read is still under way: one read, one buffer,
// both tabs hold it; a third open by the same path asks the machine nothing.
TEST(BufferStore, OpensOfOneFileWhileItIsReadShareOneRead) {
    StoreFixture f;
    f.remote->put("/srv/a.txt", "hello");
    f.remote->holdReads(true);
    const Uuid first = Uuid::random(), second = Uuid::random();
    BufferStore::OpenedFile one, two;
    auto store = f.store;
    const FileLocation place{StoreFixture::box(), "/srv/a.txt"};
    UITask a = testing::start([&, store]() -> QCoro::Task<> { one = co_await store->open(place, first, std::nullopt); });
    UITask b = testing::start([&, store]() -> QCoro::Task<> { two = co_await store->open(place, second, std::nullopt); });
    ASSERT_TRUE(testing::turnUntil([&] { return f.remote->waitingReads() == 1; }));
    f.remote->holdReads(false);
    ASSERT_TRUE(testing::turnUntil([&] { return a.isFinished() && b.isFinished(); }));
    ASSERT_EQ(one.kind, OpenedKind::text);
    EXPECT_EQ(one.buffer, two.buffer);
    EXPECT_EQ(f.remote->reads(), 1);
    EXPECT_EQ(f.store->holdersOf(one.buffer->id()), (std::set<Uuid>{first, second}));
    EXPECT_TRUE(testing::turnUntil([&] { return f.remote->watchesOpened() == 1; })) << "one watch for the file";

    f.remoteConnected = false;
    auto again = f.open("/srv/a.txt", first, true);
    EXPECT_EQ(again.buffer, one.buffer) << "found before the machine is asked";
}

// The first of two opens sharing a read closes its tab as soon as it has the buffer: the second
// open still gets the file's text and bytes in a buffer it holds, never the read the first
// buffer took.
TEST(BufferStore, AnOpenWhoseSharedReadWentIntoAClosedBufferGetsTheText) {
    StoreFixture f;
    f.local->put("/p/a.txt", "hello");
    f.local->holdReads(true);
    const Uuid first = Uuid::random(), second = Uuid::random();
    BufferStore::OpenedFile one, two;
    auto store = f.store;
    UITask a = testing::start([&, store]() -> QCoro::Task<> {
        one = co_await store->open(std::filesystem::path("/p/a.txt"), first, std::nullopt);
        store->release(one.buffer, first);
    });
    UITask b = testing::start([&, store]() -> QCoro::Task<> {
        two = co_await store->open(std::filesystem::path("/p/a.txt"), second, std::nullopt);
    });
    ASSERT_TRUE(testing::turnUntil([&] { return f.local->waitingReads() == 1; }));
    f.local->holdReads(false);
    ASSERT_TRUE(testing::turnUntil([&] { return a.isFinished() && b.isFinished(); }));
    ASSERT_EQ(two.kind, OpenedKind::text);
    EXPECT_EQ(two.buffer->text(), QStringLiteral("hello"));
    EXPECT_FALSE(two.buffer->isDirty.get());
    ASSERT_TRUE(two.buffer->diskData());
    EXPECT_EQ(*two.buffer->diskData(), bytesOf("hello"));
    EXPECT_EQ(f.store->holdersOf(two.buffer->id()), (std::set<Uuid>{second}));
}

// What an open answers when the file cannot be shown as text, and that nothing stays behind.
TEST(BufferStore, FilesThatDoNotOpenAsTextLeaveNothingBehind) {
    StoreFixture f;
    f.local->put("/p/blob.bin", std::string("a\0b", 3));
    auto card = f.open("/p/blob.bin");
    ASSERT_EQ(card.kind, OpenedKind::card);
    EXPECT_EQ(card.card->kind, FileContentKind::binary);
    EXPECT_EQ(card.card->url, std::filesystem::path("/p/blob.bin"));

    auto missing = f.open("/p/none.txt");
    ASSERT_EQ(missing.kind, OpenedKind::failed);
    EXPECT_EQ(missing.error->underlying(), "it does not exist");

    f.remoteConnected = false;
    auto machines = std::make_shared<MachinesModel>();
    f.store->follow(machines);
    auto unnamed = f.open("/srv/x.txt", Uuid::random(), true);
    EXPECT_EQ(unnamed.error->underlying(), "its computer is not connected");
    machines->names.set({{StoreFixture::box(), "Box"}});
    auto named = f.open("/srv/x.txt", Uuid::random(), true);
    EXPECT_EQ(named.error->underlying(), "Box is not connected");
    EXPECT_TRUE(f.store->buffers.get().empty());
}

// Tabs come and go: the last holder of a clean buffer drops it; an edited one stays until it is
// saved; discarding with another holder left takes the disk's text back.
TEST(BufferStore, HoldersDecideWhenABufferIsDropped) {
    StoreFixture f;
    f.local->put("/p/a.txt", "a");
    const Uuid tab1 = Uuid::random(), tab2 = Uuid::random();
    auto buffer = f.open("/p/a.txt", tab1).buffer;
    f.open("/p/a.txt", tab2);
    const FileKey key = buffer->id();
    const auto watch = f.store->watchKeyOf(key);
    ASSERT_TRUE(watch);
    EXPECT_TRUE(f.store->isHeldElsewhere(buffer, tab1));

    buffer->edit(1, 0, QStringLiteral("!"));
    f.store->discard(buffer, tab2);
    ASSERT_TRUE(testing::turnUntil([&] { return !buffer->isDirty.get(); })) << "the other tab sees the disk's text";
    EXPECT_EQ(buffer->text(), QStringLiteral("a"));

    buffer->edit(1, 0, QStringLiteral("!"));
    f.store->release(buffer, tab1);
    EXPECT_TRUE(f.store->buffers.get().contains(key)) << "unsaved edits keep it";
    EXPECT_EQ(StoreFixture::save(buffer).kind, Result::Kind::saved);
    EXPECT_FALSE(f.store->buffers.get().contains(key)) << "saved and unheld, it goes";
    EXPECT_FALSE(f.store->isWatching(*watch));
    EXPECT_EQ(f.local->contents("/p/a.txt"), "a!");
}

// A check that meets a save does not apply what it read; it runs again once the save ends.
TEST(BufferStore, ACheckDuringASaveRunsAgainAfterIt) {
    StoreFixture f;
    f.local->put("/p/a.txt", "a");
    auto buffer = f.openText("/p/a.txt");
    buffer->edit(1, 0, QStringLiteral("b"));
    f.local->holdSaves(true);
    Result result;
    UITask saving = testing::start([&]() -> QCoro::Task<> { result = co_await buffer->save(false, false, false); });
    ASSERT_TRUE(testing::turnUntil([&] { return f.local->waitingSaves() == 1; }));
    const int before = f.local->reads();
    StoreFixture::check(buffer);
    EXPECT_EQ(f.local->reads(), before + 1);
    f.local->holdSaves(false);
    ASSERT_TRUE(testing::turnUntil([&] { return saving.isFinished(); }));
    EXPECT_EQ(result.kind, Result::Kind::saved);
    EXPECT_TRUE(testing::turnUntil([&] { return f.local->reads() == before + 2; })) << "the check is repeated";
    EXPECT_FALSE(buffer->isDirty.get());
}

// The records a buffer keeps of its text on disk, made when it opens, saves, finds the file
// unchanged or reloads, share no storage with its text (else the next key would copy the whole
// text); a key typed while a save runs is not taken for saved.
TEST(BufferStore, TheRecordOfTheSavedTextIsACopyAndKeysTypedDuringASaveStayUnsaved) {
    StoreFixture f;
    f.local->put("/p/a.txt", "a");
    auto buffer = f.openText("/p/a.txt");
    EXPECT_TRUE(buffer->text().isDetached()) << "opened and checked";
    buffer->edit(1, 0, QStringLiteral("b"));
    EXPECT_EQ(StoreFixture::save(buffer).kind, Result::Kind::saved);
    EXPECT_FALSE(buffer->isDirty.get());
    EXPECT_TRUE(buffer->text().isDetached()) << "saved";
    StoreFixture::check(buffer);
    EXPECT_FALSE(buffer->isDirty.get());
    EXPECT_TRUE(buffer->text().isDetached()) << "found unchanged";
    f.local->put("/p/a.txt", "ab, theirs");
    StoreFixture::check(buffer);
    ASSERT_EQ(buffer->text(), QStringLiteral("ab, theirs"));
    EXPECT_TRUE(buffer->text().isDetached()) << "reloaded";

    buffer->edit(0, 0, QStringLiteral("c"));
    f.local->holdSaves(true);
    Result result;
    UITask saving = testing::start([&]() -> QCoro::Task<> { result = co_await buffer->save(false, false, false); });
    ASSERT_TRUE(testing::turnUntil([&] { return f.local->waitingSaves() == 1; }));
    EXPECT_TRUE(buffer->text().isDetached()) << "the save writes out a copy of its own";
    buffer->edit(0, 0, QStringLiteral("d"));
    f.local->holdSaves(false);
    ASSERT_TRUE(testing::turnUntil([&] { return saving.isFinished(); }));
    EXPECT_EQ(result.kind, Result::Kind::saved);
    EXPECT_EQ(f.local->contents("/p/a.txt"), "cab, theirs");
    EXPECT_TRUE(buffer->isDirty.get()) << "the key typed during the save is not on disk";
    buffer->edit(0, 1, QString());
    EXPECT_FALSE(buffer->isDirty.get()) << "undone, the text is the one saved";
}

// A save copies the text a few units a turn here: what is typed or cut while it copies, before
// or after the units copied so far, is saved with the rest, and leaves the buffer clean.
TEST(BufferStore, EditsMadeWhileASaveCopiesTheTextAreSavedWithIt) {
    struct SmallSlices {
        qsizetype saved = EditorBuffer::copiedPerTurn;
        SmallSlices() { EditorBuffer::copiedPerTurn = 4; }
        ~SmallSlices() { EditorBuffer::copiedPerTurn = saved; }
    } slices;
    const struct {
        const char* name;
        int at;
        int removed;
        const char* inserted;
        const char* saved;
    } cases[] = {
        {"typed into the units copied", 1, 0, "<", "0<123456789abcdef!"},
        {"typed after them", 17, 0, ">", "0123456789abcdef!>"},
        {"a cut across them", 2, 6, "", "0189abcdef!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        f.local->put("/p/a.txt", "0123456789abcdef");
        auto buffer = f.openText("/p/a.txt");
        buffer->edit(16, 0, QStringLiteral("!"));
        Result result;
        UITask saving = testing::start([&]() -> QCoro::Task<> { result = co_await buffer->save(false, false, false); });
        ASSERT_FALSE(saving.isFinished());
        buffer->edit(c.at, c.removed, QString::fromUtf8(c.inserted));
        ASSERT_TRUE(testing::turnUntil([&] { return saving.isFinished(); }));
        EXPECT_EQ(result.kind, Result::Kind::saved);
        EXPECT_EQ(f.local->contents("/p/a.txt"), c.saved);
        EXPECT_EQ(buffer->text().toStdString(), c.saved);
        EXPECT_FALSE(buffer->isDirty.get());
    }
}

// Saves whose answer never came: the buffer stays dirty under a "checking" cue, and the next
// look at the disk settles it: landed (clean, "saved"), not landed ("didNotLand") or overtaken
// by someone else's change ("changedSince", and a conflict).
TEST(BufferStore, LostSavesSettleAtTheNextCheck) {
    using Cue = EditorBuffer::SaveCue::Kind;
    struct Case {
        const char* name;
        bool landed;
        std::optional<const char*> otherWrite;
        bool dirty;
        Cue cue;
        bool conflict;
    };
    const Case cases[] = {
        {"it landed", true, std::nullopt, false, Cue::saved, false},
        {"it did not land", false, std::nullopt, true, Cue::didNotLand, false},
        {"someone else wrote meanwhile", false, "theirs", true, Cue::changedSince, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::LogCapture log;
        StoreFixture f;
        f.remote->put("/srv/a.txt", "old");
        auto buffer = f.openText("/srv/a.txt", true);
        buffer->edit(3, 0, QStringLiteral(" new"));
        f.remote->scriptSave({SaveOutcome::answerLost(), c.landed});
        EXPECT_EQ(StoreFixture::save(buffer).kind, Result::Kind::unknown);
        EXPECT_TRUE(buffer->isDirty.get());
        EXPECT_EQ(buffer->saveCue.get(), EditorBuffer::SaveCue::of(Cue::checking));
        if (c.otherWrite) f.remote->put("/srv/a.txt", *c.otherWrite);
        StoreFixture::check(buffer);
        EXPECT_FALSE(buffer->submitted.get());
        EXPECT_EQ(buffer->isDirty.get(), c.dirty);
        ASSERT_TRUE(buffer->saveCue.get());
        EXPECT_EQ(buffer->saveCue.get()->kind, c.cue);
        EXPECT_EQ(buffer->conflict.get().has_value(), c.conflict);
    }
}

// A save to a machine that cannot be asked says so in its cue and keeps the edits; a protected
// file there never saves; a changed file asks before it is overwritten.
TEST(BufferStore, SavesOnAMachineAnswerWhatHappened) {
    StoreFixture f;
    f.remote->put("/srv/a.txt", "old");
    f.remote->put("/srv/agent/b.txt", "data");
    auto buffer = f.openText("/srv/a.txt", true);
    buffer->edit(0, 0, QStringLiteral("my "));
    f.remote->setFailure(ProjectFileError::noAnswer("box"));
    const Result unreachable = StoreFixture::save(buffer);
    EXPECT_EQ(unreachable.kind, Result::Kind::unreachable);
    EXPECT_EQ(EditorBuffer::sentence(*buffer->saveCue.get(), "Box", std::nullopt),
              "Not saved: Box is unreachable. Your edits are kept.");
    f.remote->setFailure(std::nullopt);

    f.remote->put("/srv/a.txt", "theirs");
    EXPECT_EQ(StoreFixture::save(buffer).kind, Result::Kind::needsOverwriteConfirmation);
    EXPECT_EQ(f.remote->contents("/srv/a.txt"), "theirs");
    EXPECT_EQ(StoreFixture::save(buffer, true).kind, Result::Kind::saved);
    EXPECT_EQ(f.remote->contents("/srv/a.txt"), "my old");

    f.remote->setProtectedRoots({"/srv/agent"});
    auto kept = f.openText("/srv/agent/b.txt", true);
    EXPECT_EQ(kept->readOnlyReason(),
              "This file is part of an agent\u2019s own data on its computer, which Moorwick never changes. It is open read-only.");
    kept->edit(0, 0, QStringLiteral("x"));
    EXPECT_EQ(StoreFixture::save(kept).kind, Result::Kind::notEditable);
}

// Saving before a quit goes through the unsaved files by name and stops at the first one that
// cannot be saved, with the sentence for it; the files after it are not tried.
TEST(BufferStore, SaveAllStopsAtTheFirstFileThatCannotBeSaved) {
    StoreFixture f;
    f.local->put("/p/1.txt", "1");
    f.local->put("/p/3.txt", "3");
    f.remote->put("/srv/2.txt", "2");
    auto one = f.openText("/p/1.txt");
    auto two = f.openText("/srv/2.txt", true);
    auto three = f.openText("/p/3.txt");
    for (const auto& buffer : {one, two, three}) buffer->edit(1, 0, QStringLiteral("+"));
    f.remote->setFailure(ProjectFileError::notConnected("box"));
    BufferStore::SavedAll saved;
    testing::runToEnd([&]() -> QCoro::Task<> { saved = co_await f.store->saveAll(); });
    EXPECT_FALSE(saved.saved);
    EXPECT_EQ(saved.problem, "\u201C2.txt\u201D wasn't saved: its computer is not connected. Your edits are kept.");
    EXPECT_FALSE(one->isDirty.get());
    EXPECT_TRUE(three->isDirty.get());

    f.store->unsaveableAtQuit = {two->id()};
    testing::runToEnd([&]() -> QCoro::Task<> { saved = co_await f.store->saveAll(); });
    EXPECT_EQ(saved, (BufferStore::SavedAll{true, std::nullopt}));
    EXPECT_TRUE(f.store->unsaveableAtQuit.empty());
}

// The sentences of a stop, one per result.
TEST(BufferStore, SaveAllSentences) {
    using K = Result::Kind;
    const MachineID box = StoreFixture::box();
    struct Case {
        Result result;
        std::optional<MachineID> machine;
        std::optional<std::string> reason;
        const char* sentence;
    };
    const Case cases[] = {
        {Result::of(K::needsOverwriteConfirmation), std::nullopt, std::nullopt,
         "\u201Cn.txt\u201D changed on disk since it was opened. Save it from its editor, where you can choose which version to keep."},
        {Result::of(K::needsOverwriteConfirmation), box, std::nullopt,
         "\u201Cn.txt\u201D changed on Box since it was opened. Save it from its editor, where you can choose which version to keep."},
        {Result::hardLinks(2), std::nullopt, std::nullopt,
         "\u201Cn.txt\u201D has other hard links. Save it from its editor, which asks whether to separate it."},
        {Result::of(K::needsACLConfirmation), box, std::nullopt,
         "\u201Cn.txt\u201D on Box has an access list that saving would drop. Save it from its editor, which asks first."},
        {Result::of(K::notEditable), std::nullopt, "This file is read-only on disk.",
         "\u201Cn.txt\u201D has unsaved changes that can\u2019t be saved here. This file is read-only on disk."},
        {Result::unreachable(ProjectFileError::tooManyChannels()), box, std::nullopt,
         "\u201Cn.txt\u201D wasn't saved: Box has too many open terminals for a save to reach it; close one. Your edits are kept."},
        {Result::failed(KestrowError::cannotSave("/p/n.txt", "the disk is full")), std::nullopt, std::nullopt,
         "\u201Cn.txt\u201D couldn\u2019t be saved. The disk is full."},
        {Result::of(K::unknown), box, std::nullopt,
         "\u201Cn.txt\u201D may not have been saved: Box didn't answer. Your edits are kept."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BufferStore::whyNotSaved(c.result, "n.txt", c.machine, "Box", std::nullopt, c.reason), c.sentence);
    }
}

// A renamed folder takes its open files along; one whose new place is open already stays put,
// read-only with a reason, and follows once that other file closes.
TEST(BufferStore, MovesRekeyBuffersAndAClashMakesOneReadOnly) {
    testing::LogCapture log;
    StoreFixture f;
    f.local->put("/p/src/a.txt", "a");
    f.local->put("/p/src/b.txt", "b");
    f.local->put("/p/lib/b.txt", "other b");
    const Uuid tab = Uuid::random();
    auto a = f.open("/p/src/a.txt", tab).buffer;
    auto b = f.openText("/p/src/b.txt");
    auto taken = f.openText("/p/lib/b.txt");
    a->edit(0, 0, QStringLiteral("edited "));
    const auto moved = f.store->move(FileMove{"/p/src/a.txt", "/p/lib/a.txt"}, "/p/src/a.txt", "/p/lib/a.txt", f.local);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(a->id().path, "/p/lib/a.txt");
    EXPECT_EQ(f.store->holdersOf(a->id()), std::set<Uuid>{tab});
    EXPECT_TRUE(a->isDirty.get());

    EXPECT_EQ(f.store->bufferInTheWay(FileMove{"/p/src/b.txt", "/p/lib/b.txt"}, *f.local), taken);
    EXPECT_TRUE(f.store->move(FileMove{"/p/src/b.txt", "/p/lib/b.txt"}, "/p/src/b.txt", "/p/lib/b.txt", f.local).empty());
    EXPECT_EQ(b->id().path, "/p/src/b.txt");
    EXPECT_TRUE(b->readOnlyReason()) << "a save would make the old path again";
    f.store->forget(taken);
    EXPECT_EQ(b->id().path, "/p/lib/b.txt");
    EXPECT_FALSE(b->readOnlyReason());
    EXPECT_EQ(f.store->buffers.get().at(FileKey{std::nullopt, "/p/lib/b.txt"}), b);
}

// What one watch event says of its folder.
TEST(BufferStore, WatchHints) {
    using Hint = BufferStore::FolderHint;
    auto batch = [](std::vector<std::pair<std::string, FileChangeFlags>> changes) {
        ProjectFileChanges event;
        for (auto& [path, flags] : changes) event.changes.push_back({path, {}, flags});
        return ProjectFileEvent(event);
    };
    struct Case {
        const char* name;
        ProjectFileEvent event;
        bool folding;
        std::optional<Hint> hint;
    };
    const Case cases[] = {
        {"a file in the folder", batch({{"/p/a.txt", {}}}), false, Hint{false, {"/p/a.txt"}}},
        {"a file deeper down", batch({{"/p/sub/a.txt", {}}}), false, std::nullopt},
        {"the folder itself", batch({{"/p", {}}}), false, Hint{true, {}}},
        {"a rescan", batch({{"/q/x", FileChangeFlags::mustRescan}}), false, Hint{true, {}}},
        {"other case, folded", batch({{"/P/A.txt", {}}}), true, Hint{false, {"/p/a.txt"}}},
        {"other case, exact", batch({{"/P/A.txt", {}}}), false, std::nullopt},
        {"an empty batch", batch({}), false, std::nullopt},
        {"a failure", ProjectFileEvent(ProjectFileWatchFailed{"no"}), false, std::nullopt},
    };
    testing::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BufferStore::hint(c.event, "/p", c.folding), c.hint);
    }
}

// Five change events within 0.1 s make one disk check, 0.12 s after the last; a watch that
// ends is started again after a pause, and its files are looked at meanwhile.
TEST(BufferStore, BurstsOfEventsMakeOneCheckAndEndedWatchesRestart) {
    StoreFixture f;
    f.local->put("/p/a.txt", "a");
    auto buffer = f.openText("/p/a.txt");
    ASSERT_TRUE(testing::turnUntil([&] { return f.store->watchesStarted() == 1 && !buffer->isChecking(); }));
    const int opened = f.local->reads();
    const ProjectFileEvent change = ProjectFileChanges{{{"/p/a.txt", {}, {}}}};
    for (std::size_t event = 1; event <= 5; ++event) {
        f.local->deliver(change);
        ASSERT_TRUE(testing::turnUntil([&] { return f.store->hintsReceived() == event; }));
        f.clock->advance(20ms);
    }
    f.clock->advance(99ms);
    EXPECT_EQ(f.local->reads(), opened);
    f.clock->advance(1ms);
    ASSERT_TRUE(testing::turnUntil([&] { return f.local->reads() == opened + 1; }));

    f.local->endWatches();
    ASSERT_TRUE(testing::turnUntil([&] { return f.local->reads() == opened + 2; })) << "what the watch missed is looked at";
    ASSERT_TRUE(f.clock->waitForSleepers(1));
    f.clock->advance(f.store->watchRetryDelay);
    EXPECT_TRUE(testing::turnUntil([&] { return f.local->watchesOpened() == 1; }));
}

// A file written after it was read but before its folder's watch stands gives no event: once the
// watch stands, the file is looked at.
TEST(BufferStore, AWriteBeforeTheWatchStandsIsSeenWhenItDoes) {
    StoreFixture f;
    f.local->put("/p/a.txt", "one");
    f.local->holdWatches(true);
    auto buffer = f.open("/p/a.txt").buffer;
    ASSERT_TRUE(buffer);
    ASSERT_TRUE(testing::turnUntil([&] { return f.local->waitingWatches() == 1 && !buffer->isChecking(); }));
    f.local->put("/p/a.txt", "two");
    f.local->holdWatches(false);
    EXPECT_TRUE(testing::turnUntil([&] { return buffer->text() == QStringLiteral("two"); }));
    EXPECT_EQ(f.store->hintsReceived(), 0u);
}

}  // namespace
}  // namespace kestrow
