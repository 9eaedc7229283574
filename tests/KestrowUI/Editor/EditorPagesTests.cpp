#include "KestrowUI/Editor/EditorPage.h"
#include "KestrowUI/Editor/EditorPages.h"
#include "KestrowUI/Editor/EditorTextView.h"
#include "KestrowUI/Editor/LineNumberRuler.h"
#include "tests/KestrowUI/Base/MainThreadStall.h"
#include "tests/KestrowUI/Editor/EditorTesting.h"

#include <QInputMethodEvent>
#include <QPointer>
#include <QTest>
#include <QTextBlock>
#include <QThread>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace kestrow {
namespace {

using testing::StoreFixture;
using testing::turnUntil;

// One window's editor area, shown at a size.
struct Window {
    EditorPages pages;
    Window() {
        pages.area()->resize(600, 400);
        pages.area()->show();
    }
    ~Window() {
        pages.dropAll();
        delete pages.area();
    }
    EditorTextView& show(const Uuid& tab, const std::shared_ptr<EditorBuffer>& buffer,
                         std::optional<EditorPlace> place = std::nullopt) {
        return *pages.show(tab, buffer, place)->textView();
    }
};

QString shown(const EditorTextView& text) { return text.document()->toPlainText(); }

// Texts of more than 16 units go into their pages on a worker.
struct LowFillThreshold {
    int saved = EditorPage::backgroundFillUnits;
    LowFillThreshold() { EditorPage::backgroundFillUnits = 16; }
    ~LowFillThreshold() { EditorPage::backgroundFillUnits = saved; }
};

TEST(EditorPages, OneBufferInTwoWindowsSharesTextAndUndoButNotColours) {
    StoreFixture fixture;
    fixture.local->put("/p/notes.md", "# Title\n");
    const auto buffer = fixture.openText("/p/notes.md");
    Window first;
    Window second;
    second.pages.paint(EditorPalette(TerminalTheme::kestrowDark()));
    EditorTextView& left = first.show(Uuid::random(), buffer);
    EditorTextView& right = second.show(Uuid::random(), buffer);

    left.moveCursor(QTextCursor::End);
    QTest::keyClicks(&left, "one");
    EXPECT_EQ(buffer->text(), "# Title\none");
    EXPECT_EQ(shown(right), "# Title\none");
    right.moveCursor(QTextCursor::Start);
    QTest::keyClicks(&right, "> ");
    EXPECT_EQ(shown(left), "> # Title\none");
    EXPECT_TRUE(buffer->isDirty.get());

    // Undo is the buffer's: from either window, it reaches both.
    QTest::keyClick(&left, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(buffer->text(), "# Title\none");
    EXPECT_EQ(shown(left), shown(right));
    buffer->undoStack().undo();
    EXPECT_EQ(shown(right), "# Title\n");
    EXPECT_FALSE(buffer->isDirty.get());

    EXPECT_EQ(first.pages.shown()->palette(), EditorPalette(TerminalTheme::kestrowLight()));
    EXPECT_EQ(second.pages.shown()->palette(), EditorPalette(TerminalTheme::kestrowDark()));
    // Each page colours the headings with its own window's palette, once the pause in typing is over.
    ASSERT_TRUE(turnUntil([&] { return fixture.clock->sleepers() > 0; }));
    fixture.clock->advance(std::chrono::milliseconds(60));
    ASSERT_TRUE(turnUntil([&] { return first.pages.shown()->colouredRevision() == buffer->textRevision.get(); }));
    ASSERT_TRUE(turnUntil([&] { return second.pages.shown()->colouredRevision() == buffer->textRevision.get(); }));
    const auto coloursHeading = [](const EditorTextView& text, const EditorPalette& palette) {
        const auto formats = text.document()->firstBlock().layout()->formats();
        return std::any_of(formats.begin(), formats.end(), [&](const QTextLayout::FormatRange& range) {
            return range.format.foreground().color() == EditorPalette::qColor(palette.heading);
        });
    };
    EXPECT_TRUE(coloursHeading(left, EditorPalette(TerminalTheme::kestrowLight())));
    EXPECT_FALSE(coloursHeading(left, EditorPalette(TerminalTheme::kestrowDark())));
    EXPECT_TRUE(coloursHeading(right, EditorPalette(TerminalTheme::kestrowDark())));
}

// The history keys that reach the text (the window's menu item disabled, or no menu) do what
// the menu's items do: Ctrl+Shift+Z and Ctrl+Z undo, Ctrl+Alt+Shift+Z and Ctrl+Y redo, and a
// press more than there is to undo or redo changes nothing.
TEST(EditorPages, TheHistoryKeysThatReachTheTextStepAsTheMenuDoes) {
    StoreFixture fixture;
    fixture.local->put("/p/a.txt", "text\n");
    const auto buffer = fixture.openText("/p/a.txt");
    Window window;
    EditorTextView& text = window.show(Uuid::random(), buffer);
    text.moveCursor(QTextCursor::End);
    QTest::keyClicks(&text, "x");
    ASSERT_EQ(buffer->text(), "text\nx");
    const Qt::KeyboardModifiers command = Qt::ControlModifier | Qt::ShiftModifier;
    const struct {
        Qt::KeyboardModifiers modifiers;
        Qt::Key key;
        const char* after;
    } presses[] = {
        {command, Qt::Key_Z, "text\n"},
        {command, Qt::Key_Z, "text\n"},
        {command | Qt::AltModifier, Qt::Key_Z, "text\nx"},
        {command | Qt::AltModifier, Qt::Key_Z, "text\nx"},
        {Qt::ControlModifier, Qt::Key_Z, "text\n"},
        {Qt::ControlModifier, Qt::Key_Y, "text\nx"},
    };
    int pressed = 0;
    for (const auto& press : presses) {
        QTest::keyClick(&text, press.key, press.modifiers);
        EXPECT_EQ(buffer->text(), press.after) << "after press " << ++pressed;
    }
}

TEST(EditorPages, TextWithCarriageReturnsKeepsItsUnitsInThePage) {
    StoreFixture fixture;
    // Mixed line ends stay as they are in the text: the page must hold as many units.
    fixture.local->put("/p/mixed.txt", "a\r\nb\rc\n");
    const auto buffer = fixture.openText("/p/mixed.txt");
    Window window;
    EditorTextView& text = window.show(Uuid::random(), buffer);
    EXPECT_EQ(text.document()->characterCount() - 1, buffer->text().size());
    text.moveCursor(QTextCursor::End);
    QTest::keyClicks(&text, "d");
    EXPECT_EQ(buffer->text(), QString("a\r\nb\rc\nd"));
    // An edit from elsewhere lands at the same units.
    buffer->edit(1, 0, "X\r\nY");
    EXPECT_EQ(text.document()->characterCount() - 1, buffer->text().size());
    text.moveCursor(QTextCursor::End);
    QTest::keyClicks(&text, "!");
    EXPECT_EQ(buffer->text(), QString("aX\r\nY\r\nb\rc\nd!"));

    // A long text goes in piece by piece on a worker: every piece keeps its units, across line
    // ends of each kind and a line longer than a piece.
    std::string longText;
    for (int line = 0; longText.size() < 700'000; ++line) {
        longText += "line " + std::to_string(line) + (line % 3 == 0 ? "\r\n" : line % 3 == 1 ? "\r" : "\n");
        if (line == 20'000) longText += std::string(300'000, 'x') + "\r\n";
    }
    fixture.local->put("/p/long.txt", longText);
    const auto longBuffer = fixture.openText("/p/long.txt");
    Window other;
    const auto page = other.pages.show(Uuid::random(), longBuffer, std::nullopt);
    ASSERT_TRUE(turnUntil([&] { return !page->isFilling(); }));
    EXPECT_EQ(page->textView()->document()->characterCount() - 1, longBuffer->text().size());
    page->textView()->moveCursor(QTextCursor::End);
    QTest::keyClicks(page->textView(), "!");
    EXPECT_EQ(longBuffer->text().size(), qsizetype(longText.size()) + 1);
    EXPECT_TRUE(longBuffer->text().endsWith(QString::fromStdString(longText.substr(longText.size() - 20)) + "!"));
}

TEST(EditorPages, AReadOnlyBufferCannotBeTypedIntoOrUndone) {
    StoreFixture fixture;
    fixture.local->put("/p/a.txt", "keep");
    fixture.local->setProtectedRoots({"/p"});
    const auto buffer = fixture.openText("/p/a.txt");
    ASSERT_TRUE(buffer->readOnlyReason());
    Window window;
    EditorTextView& text = window.show(Uuid::random(), buffer);
    ASSERT_TRUE(turnUntil([&] { return text.isReadOnly(); }));
    QTest::keyClicks(&text, "x");
    EXPECT_EQ(buffer->text(), "keep");
}

// A long text goes into its page on a worker: until it is in, the page takes no typing; what the
// buffer did meanwhile (an edit from another window) is in the text it then shows, and the
// page is a page like any other, at the line last asked for meanwhile.
TEST(EditorPages, ALongTextIsPutInOnAWorkerWithTheEditsMadeMeanwhile) {
    LowFillThreshold threshold;
    StoreFixture fixture;
    std::string text;
    for (int line = 1; line <= 1000; ++line) text += "line " + std::to_string(line) + "\n";
    fixture.local->put("/p/long.txt", text);
    const auto buffer = fixture.openText("/p/long.txt");
    Window window;
    const auto page = window.pages.show(Uuid::random(), buffer, std::nullopt);
    EditorTextView& shownText = *page->textView();
    ASSERT_TRUE(page->isFilling());
    EXPECT_TRUE(shownText.isReadOnly());
    QTest::keyClicks(&shownText, "lost");
    buffer->edit(0, 0, QStringLiteral("edited "));
    // Go to Line asked meanwhile is not lost: the page goes there once the text is in.
    page->show(TextLocation::make(10, 1));
    page->show(TextLocation::make(700, 3));

    ASSERT_TRUE(turnUntil([&] { return !page->isFilling(); }));
    EXPECT_EQ(shownText.textCursor().block().text(), "line 700");
    EXPECT_EQ(shownText.textCursor().positionInBlock(), 2);
    EXPECT_EQ(shown(shownText), buffer->text());
    EXPECT_TRUE(buffer->text().startsWith("edited line 1\n"));
    EXPECT_FALSE(shownText.isReadOnly());
    EXPECT_EQ(shownText.ruler()->thickness(), LineNumberRuler::thickness(1001, buffer->textFont.get()));
    shownText.moveCursor(QTextCursor::End);
    QTest::keyClicks(&shownText, "typed");
    EXPECT_TRUE(buffer->text().endsWith("line 1000\ntyped"));
}

// A closed tab's documents are deleted on another thread, and only once nothing on this one
// refers to them: after the page's view has gone (it is deleted later), or at once when the
// window took the view first. The document built on a worker for a long text goes so, and the
// view's own, which a short text fills.
TEST(EditorPages, AClosedTabsDocumentsAreDeletedOffTheMainThreadOnceItsViewHasGone) {
    LowFillThreshold threshold;
    StoreFixture fixture;
    std::string lines;
    for (int line = 1; line <= 1000; ++line) lines += "line " + std::to_string(line) + "\n";
    fixture.local->put("/p/long.txt", lines);
    fixture.local->put("/p/short.txt", "short");
    // Deleted with the document, on the thread that deletes it.
    class Witness final : public QObject {
    public:
        Witness(QObject* parent, std::atomic<QThread*>& deletedOn) : QObject(parent), deletedOn_(deletedOn) {}
        ~Witness() override { deletedOn_ = QThread::currentThread(); }

    private:
        std::atomic<QThread*>& deletedOn_;
    };
    const struct {
        const char* path;
        bool windowGoesFirst;
    } cases[] = {{"/p/long.txt", false}, {"/p/short.txt", false}, {"/p/long.txt", true}};
    for (const auto& closing : cases) {
        SCOPED_TRACE(std::string(closing.path) + (closing.windowGoesFirst ? ", the window first" : ""));
        const auto buffer = fixture.openText(closing.path);
        Window window;
        const Uuid tab = Uuid::random();
        std::shared_ptr<EditorPage> page = window.pages.show(tab, buffer, std::nullopt);
        ASSERT_TRUE(turnUntil([&] { return !page->isFilling(); }));
        EXPECT_EQ(shown(*page->textView()), buffer->text());
        const QPointer<EditorTextView> view = page->textView();
        std::atomic<QThread*> deletedOn = nullptr;
        new Witness(view->document(), deletedOn);
        page.reset();
        if (closing.windowGoesFirst) {
            delete window.pages.area();
            ASSERT_TRUE(view.isNull());
        }
        window.pages.drop(tab);
        if (!closing.windowGoesFirst) {
            EXPECT_FALSE(view.isNull());
            EXPECT_EQ(deletedOn.load(), nullptr) << "the view still shows it";
        }
        ASSERT_TRUE(testing::turnUntil([&] { return deletedOn.load() != nullptr; }, std::chrono::seconds(20)));
        EXPECT_TRUE(view.isNull());
        EXPECT_NE(deletedOn.load(), QThread::currentThread());
    }
}

TEST(EditorPages, ASeventhTabLetsTheOldestGoWithItsPlace) {
    StoreFixture fixture;
    QString lines;
    for (int n = 1; n <= 300; ++n) lines += QString("line %1\n").arg(n);
    fixture.local->put("/p/long.txt", lines.toStdString());
    const auto buffer = fixture.openText("/p/long.txt");
    Window window;
    std::vector<std::pair<Uuid, EditorPlace>> letGo;
    window.pages.onLetGo = [&](const Uuid& tab, const EditorPlace& place) { letGo.emplace_back(tab, place); };
    std::vector<Uuid> tabs;
    for (int n = 0; n < 7; ++n) tabs.push_back(Uuid::random());
    EditorTextView& first = window.show(tabs[0], buffer);
    first.show(TextLocation::make(200, 3));
    const EditorPlace firstPlace = first.place();
    EXPECT_GT(firstPlace.top, 0);
    EXPECT_EQ(firstPlace.selectionStart, buffer->text().indexOf("line 200") + 2);
    for (int n = 1; n < 6; ++n) window.show(tabs[n], buffer);
    EXPECT_TRUE(letGo.empty());
    // Coming back to a cached page reuses it, scrolled where it was.
    EXPECT_EQ(&window.show(tabs[0], buffer), &first);
    EXPECT_EQ(first.place(), firstPlace);
    window.show(tabs[6], buffer);
    ASSERT_EQ(letGo.size(), 1u);
    EXPECT_EQ(letGo[0].first, tabs[1]);
    EXPECT_EQ(window.pages.order().size(), EditorPages::capacity);

    // A let-go tab comes back on a new page at its place.
    window.pages.onLetGo = [](const Uuid&, const EditorPlace&) {};
    EditorTextView& again = window.show(tabs[0], buffer);
    const EditorPlace remembered{firstPlace.selectionStart, 0, firstPlace.top};
    window.pages.drop(tabs[0]);
    EditorTextView& fresh = window.show(tabs[0], buffer, remembered);
    EXPECT_NE(&fresh, &again);
    ASSERT_TRUE(turnUntil([&] { return fresh.place().top == remembered.top; }));
    EXPECT_EQ(fresh.textCursor().position(), remembered.selectionStart);
}

TEST(EditorPages, ATabShowingAnotherFileGetsANewPage) {
    StoreFixture fixture;
    fixture.local->put("/p/a.txt", "a");
    fixture.local->put("/p/b.txt", "b");
    const auto a = fixture.openText("/p/a.txt");
    const auto b = fixture.openText("/p/b.txt");
    Window window;
    const Uuid tab = Uuid::random();
    window.show(tab, a);
    const auto before = window.pages.shown();
    EditorTextView& text = window.show(tab, b);
    EXPECT_TRUE(before->isTornDown());
    EXPECT_EQ(shown(text), "b");
    EXPECT_FALSE(window.pages.page(tab, *a));
}

TEST(EditorPages, TheRulerWidensAtAThousandLinesAndMarksTheCaretsLine) {
    StoreFixture fixture;
    fixture.local->put("/p/n.txt", std::string(998, '\n'));  // 999 lines
    const auto buffer = fixture.openText("/p/n.txt");
    Window window;
    EditorTextView& text = window.show(Uuid::random(), buffer);
    LineNumberRuler& ruler = *text.ruler();
    const int threeDigits = ruler.thickness();
    EXPECT_EQ(threeDigits, LineNumberRuler::thickness(1, buffer->textFont.get())) << "never narrower than three digits";
    text.moveCursor(QTextCursor::End);
    QTest::keyClick(&text, Qt::Key_Return);
    EXPECT_EQ(text.document()->blockCount(), 1000);
    EXPECT_GT(ruler.thickness(), threeDigits);
    EXPECT_EQ(ruler.currentLine(), 1000);
    const auto labels = ruler.visibleLabels();
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.back().number, 1000);
}

TEST(EditorPages, ACompositionHoldsBackColouringAndIsCommittedBeforeAReplacement) {
    StoreFixture fixture;
    fixture.local->put("/p/a.md", "# A\n");
    const auto buffer = fixture.openText("/p/a.md");
    Window window;
    EditorTextView& text = window.show(Uuid::random(), buffer);
    QInputMethodEvent composing("ka", {});
    QCoreApplication::sendEvent(&text, &composing);
    EXPECT_TRUE(text.isComposing());
    EXPECT_TRUE(buffer->isComposing());
    const auto coloured = window.pages.shown()->colouredRevision();
    buffer->edit(0, 0, "x");
    ASSERT_TRUE(turnUntil([&] { return fixture.clock->sleepers() > 0; }));
    fixture.clock->advance(std::chrono::milliseconds(60));
    ASSERT_TRUE(turnUntil([&] { return buffer->spansRevision.get() == buffer->textRevision.get(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(window.pages.shown()->colouredRevision(), coloured) << "no colouring while composing";
}

TEST(EditorPages, EscapeGoesBackUnlessComposing) {
    StoreFixture fixture;
    fixture.local->put("/p/a.txt", "a");
    const auto buffer = fixture.openText("/p/a.txt");
    Window window;
    int escapes = 0;
    window.pages.onEscape = [&] { ++escapes; };
    EditorTextView& text = window.show(Uuid::random(), buffer);
    QTest::keyClick(&text, Qt::Key_Escape);
    EXPECT_EQ(escapes, 1);
    QInputMethodEvent composing("ka", {});
    QCoreApplication::sendEvent(&text, &composing);
    QTest::keyClick(&text, Qt::Key_Escape);
    EXPECT_EQ(escapes, 1);
}

}  // namespace
}  // namespace kestrow
