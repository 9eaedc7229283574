#include "tests/KestrowUI/Editor/EditorTesting.h"

#include "KestrowCore/Files/FileContentKind.h"
#include "KestrowCore/Files/TextFile.h"
#include "KestrowCore/Markdown/MarkdownHighlighter.h"

#include <QUndoStack>

#include <chrono>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using testing::bytesOf;
using testing::FakeView;
using testing::StoreFixture;

// A buffer of a local file, and a view attached to it.
struct Opened {
    StoreFixture fixture;
    std::shared_ptr<EditorBuffer> buffer;
    std::shared_ptr<FakeView> view;

    explicit Opened(const std::string& text, const std::string& path = "/p/notes.txt") {
        fixture.local->put(path, text);
        buffer = fixture.openText(path);
        view = std::make_shared<FakeView>(buffer->text());
        buffer->attach(view);
    }
};

QString utf16(const char* text) { return QString::fromUtf8(text); }

// A reload replaces only the middle that differs, never splitting a surrogate pair at either
// end, and moves each view's selection: before the range it stays, inside it goes to at most
// the end of the new text, after it shifts by the change in length.
TEST(EditorBuffer, AReloadReplacesOnlyTheDifferingMiddleAndMapsTheCarets) {
    struct Case {
        const char* name;
        const char* before;
        const char* after;
        int location, removed;
        const char* inserted;
        std::vector<EditorBuffer::View::Range> carets, mapped;
    };
    const Case cases[] = {
        {"inside the last line", "line1\nline2 old", "line1\nline2 new!", 12, 3, "new!", {{2, 0}, {13, 0}, {15, 0}},
         {{2, 0}, {13, 0}, {16, 0}}},
        {"one emoji for another with the same high half", "x\U0001F600y", "x\U0001F601y", 1, 2, "\U0001F601",
         {{0, 0}, {2, 0}, {4, 0}}, {{0, 0}, {2, 0}, {4, 0}}},
        {"the same low half at the end", "a\U0001F600", "a\U00010600", 1, 2, "\U00010600", {{3, 0}}, {{3, 0}}},
        {"a line taken out", "one\ntwo\nthree", "one\nthree", 5, 4, "", {{0, 13}, {6, 0}}, {{0, 9}, {5, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened opened(c.before);
        opened.view->ranges = c.carets;
        opened.buffer->reload(bytesOf(c.after));
        EXPECT_EQ(opened.buffer->text(), utf16(c.after));
        EXPECT_EQ(opened.view->text, utf16(c.after));
        ASSERT_TRUE(opened.view->last);
        EXPECT_EQ(opened.view->last->location, c.location);
        EXPECT_EQ(opened.view->last->removed, c.removed);
        EXPECT_EQ(opened.view->last->inserted, utf16(c.inserted));
        EXPECT_EQ(opened.view->ranges, c.mapped);
    }
}

// An input method's text goes into the text before a reload replaces a part of it, which then
// moves: the reload still takes the disk's text whole, and the buffer is clean.
TEST(EditorBuffer, AReloadOverACompositionTakesTheDisksTextWhole) {
    Opened opened("abc\n");
    auto& buffer = *opened.buffer;
    opened.view->composing = true;
    opened.view->onCommit = [&] {
        opened.view->text.insert(0, QStringLiteral("ka"));
        buffer.edit(0, 0, QStringLiteral("ka"), opened.view.get());
    };
    buffer.reload(bytesOf("abX\n"));
    EXPECT_EQ(opened.view->commits, 1);
    EXPECT_EQ(buffer.text(), QStringLiteral("abX\n"));
    EXPECT_EQ(opened.view->text, buffer.text());
    EXPECT_FALSE(buffer.isDirty.get());
}

// Typing merges into one undo step; a reload is a step of its own named "Reload from Disk", and
// undoing it brings the typed text back, dirty against the new disk picture. Reloading the same
// text makes no step at all; a protected file's reload clears the history.
TEST(EditorBuffer, TypingMergesAndAReloadIsOneNamedUndoStep) {
    Opened opened("abc");
    auto& buffer = *opened.buffer;
    buffer.edit(3, 0, QStringLiteral("d"), opened.view.get());
    buffer.edit(4, 0, QStringLiteral("e"), opened.view.get());
    EXPECT_EQ(buffer.undoStack().count(), 1);
    EXPECT_EQ(opened.view->text, QStringLiteral("abc")) << "the view that typed is not told again";
    const auto revision = buffer.textRevision.get();
    buffer.reload(bytesOf("abcde"));
    EXPECT_EQ(buffer.undoStack().count(), 1) << "the same text makes no step";
    EXPECT_EQ(buffer.textRevision.get(), revision);
    EXPECT_FALSE(buffer.isDirty.get()) << "the disk now holds the typed text";

    buffer.reload(bytesOf("fresh"));
    EXPECT_EQ(buffer.undoStack().count(), 2);
    EXPECT_EQ(buffer.undoStack().undoText(), QStringLiteral("Reload from Disk"));
    buffer.undoStack().undo();
    EXPECT_EQ(buffer.text(), QStringLiteral("abcde"));
    EXPECT_TRUE(buffer.isDirty.get());
    buffer.undoStack().redo();
    EXPECT_FALSE(buffer.isDirty.get());

    buffer.protectedReason.set("read-only");
    buffer.reload(bytesOf("other"));
    EXPECT_EQ(buffer.undoStack().count(), 0);
}

// Every character edit moves the revision; turning clean again calls onSaved once.
TEST(EditorBuffer, TheDirtyFlagFollowsTheTextAndTellsTheStoreWhenClean) {
    Opened opened("x");
    auto& buffer = *opened.buffer;
    int saved = 0;
    buffer.onSaved = [&] { ++saved; };
    EXPECT_EQ(buffer.textRevision.get(), 0);
    buffer.edit(1, 0, QStringLiteral("y"));
    EXPECT_TRUE(buffer.isDirty.get());
    EXPECT_EQ(buffer.textRevision.get(), 1);
    buffer.edit(1, 1, QString());
    EXPECT_FALSE(buffer.isDirty.get());
    EXPECT_EQ(buffer.textRevision.get(), 2);
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(opened.view->text, QStringLiteral("x"));
}

// What a disk check does with the bytes it finds, rule by rule.
TEST(EditorBuffer, ACheckDecidesByTheBytesOnDisk) {
    using Kind = EditorBuffer::Conflict::Kind;
    struct Case {
        const char* name;
        std::optional<const char*> disk;  // none: the file is gone
        std::function<void(EditorBuffer&, FakeView&)> before;
        const char* text;
        bool dirty;
        std::optional<Kind> conflict;
        bool cue;
    };
    const auto typed = [](EditorBuffer& buffer, FakeView&) { buffer.edit(0, 0, QStringLiteral("my ")); };
    const Case cases[] = {
        {"the same bytes again", "old", {}, "old", false, std::nullopt, false},
        {"a clean buffer reloads quietly", "new", {}, "new", false, std::nullopt, true},
        {"the file is gone", std::nullopt, {}, "old", false, Kind::deleted, false},
        {"an edited buffer keeps its text", "new", typed, "my old", true, Kind::changed, false},
        {"the disk holds what was typed", "my old", typed, "my old", false, std::nullopt, false},
        {"an input method is composing", "new", [](EditorBuffer&, FakeView& view) { view.composing = true; }, "old", false,
         Kind::changed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened opened("old");
        if (c.before) c.before(*opened.buffer, *opened.view);
        if (c.disk) {
            opened.fixture.local->put("/p/notes.txt", *c.disk);
        } else {
            opened.fixture.local->remove("/p/notes.txt");
        }
        StoreFixture::check(opened.buffer);
        EXPECT_EQ(opened.buffer->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(opened.buffer->isDirty.get(), c.dirty);
        const auto& conflict = opened.buffer->conflict.get();
        EXPECT_EQ(conflict ? std::optional(conflict->kind) : std::nullopt, c.conflict);
        EXPECT_EQ(opened.buffer->showsOutsideReload.get(), c.cue);
    }
}

// A recorded conflict is not recorded again for the same bytes; keepMine hides it until the
// file changes once more; a file too large now is ignored by a check.
TEST(EditorBuffer, ConflictsFollowFurtherChangesAndKeepMine) {
    Opened opened("old");
    auto& buffer = *opened.buffer;
    buffer.edit(0, 0, QStringLiteral("my "));
    opened.fixture.local->put("/p/notes.txt", "second");
    StoreFixture::check(opened.buffer);
    buffer.keepMine();
    EXPECT_TRUE(buffer.conflictKept.get());
    StoreFixture::check(opened.buffer);
    EXPECT_TRUE(buffer.conflictKept.get()) << "the same bytes change nothing";
    opened.fixture.local->put("/p/notes.txt", "third");
    StoreFixture::check(opened.buffer);
    EXPECT_FALSE(buffer.conflictKept.get());
    EXPECT_EQ(buffer.conflict.get(), EditorBuffer::Conflict::changed(bytesOf("third")));

    opened.fixture.local->put("/p/notes.txt", std::string(std::size_t(FileContentKinds::openLimit) + 1, 'x'));
    StoreFixture::check(opened.buffer);
    EXPECT_EQ(buffer.conflict.get(), EditorBuffer::Conflict::changed(bytesOf("third")));
    EXPECT_EQ(buffer.text(), QStringLiteral("my old"));
}

// The quiet reload's cue goes after 4 s of the clock, or at the first character edit.
TEST(EditorBuffer, TheOutsideReloadCueLastsFourSeconds) {
    Opened opened("old");
    opened.fixture.local->put("/p/notes.txt", "new");
    StoreFixture::check(opened.buffer);
    ASSERT_TRUE(opened.buffer->showsOutsideReload.get());
    ASSERT_TRUE(opened.fixture.clock->waitForSleepers(1));
    opened.fixture.clock->advance(3900ms);
    EXPECT_TRUE(opened.buffer->showsOutsideReload.get());
    opened.fixture.clock->advance(100ms);
    EXPECT_TRUE(testing::turnUntil([&] { return !opened.buffer->showsOutsideReload.get(); }));
}

// Markdown is parsed off the main thread once per pause in typing; a text over the limit is not
// parsed and its spans stay empty for its current revision.
TEST(EditorBuffer, MarkdownIsHighlightedAfterAPauseInTyping) {
    Opened opened("# Title\n", "/p/read.md");
    auto& buffer = *opened.buffer;
    ASSERT_TRUE(testing::turnUntil([&] { return buffer.spansRevision.get() == 0; })) << "a new buffer waits for nothing";
    EXPECT_FALSE(buffer.spans.get().empty());
    for (int typed = 0; typed < 3; ++typed) buffer.edit(int(buffer.text().size()), 0, QStringLiteral("*"));
    opened.fixture.clock->advance(60ms);
    ASSERT_TRUE(testing::turnUntil([&] { return buffer.spansRevision.get() == 3; }));

    buffer.edit(0, 0, QString(int(MarkdownHighlighter::sizeLimit), QChar('a')));
    EXPECT_TRUE(buffer.spans.get().empty());
    EXPECT_EQ(buffer.spansRevision.get(), buffer.textRevision.get());
}

}  // namespace
}  // namespace kestrow
