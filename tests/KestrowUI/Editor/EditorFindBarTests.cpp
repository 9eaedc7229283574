#include "KestrowUI/Editor/EditorFindBar.h"
#include "KestrowUI/Editor/EditorPage.h"
#include "KestrowUI/Editor/EditorPages.h"
#include "KestrowUI/Editor/EditorTextView.h"
#include "tests/KestrowUI/Editor/EditorTesting.h"

#include "KestrowUI/Editor/EditorPalette.h"

#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QUndoStack>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace kestrow {
namespace {

using testing::StoreFixture;
using testing::turnUntil;

// `lines` lines, each holding the word "needle" once.
std::string linesWithANeedle(int lines) {
    std::string text;
    for (int line = 0; line < lines; ++line) text += "line " + std::to_string(line) + " has a needle in its hay\n";
    return text;
}

// A file shown in an editor page whose area has the given size; the page goes with it.
struct ShownFile {
    ShownFile(const std::string& path, const std::string& text, QSize size) {
        fixture.local->put(path, text);
        buffer = fixture.openText(path);
        pages.area()->resize(size);
        pages.area()->show();
        page = pages.show(Uuid::random(), buffer, std::nullopt).get();
    }
    ~ShownFile() {
        pages.dropAll();
        delete pages.area();
    }
    bool isFilled() const { return turnUntil([&] { return !page->isFilling(); }); }

    StoreFixture fixture;
    std::shared_ptr<EditorBuffer> buffer;
    EditorPages pages;
    EditorPage* page = nullptr;
};

TEST(EditorFindBar, FindsAsTypedIgnoringCaseStepsAroundAndGivesTheKeyboardBack) {
    StoreFixture fixture;
    fixture.local->put("/p/a.txt", "Alpha beta\nalpha gamma\nALPHA\n");
    const auto buffer = fixture.openText("/p/a.txt");
    EditorPages pages;
    pages.area()->resize(600, 300);
    pages.area()->show();
    EditorTextView& text = *pages.show(Uuid::random(), buffer, std::nullopt)->textView();
    text.setFocus();
    text.moveCursor(QTextCursor::Down);

    EXPECT_EQ(EditorFindBar::textOf(&text), &text);
    EditorFindBar* bar = EditorFindBar::of(&text);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(EditorFindBar::of(bar->field()), bar) << "one bar per editor";
    bar->open();
    QTest::keyClicks(bar->field(), "alpha");
    EXPECT_EQ(bar->matches(), (std::vector<int>{0, 11, 23}));
    // The first match at or after the caret (on the second line) is chosen.
    EXPECT_EQ(bar->count()->text(), "2 of 3");
    EXPECT_EQ(text.textCursor().selectionStart(), 11);
    QTest::keyClick(bar->field(), Qt::Key_Return);
    QTest::keyClick(bar->field(), Qt::Key_Return);
    EXPECT_EQ(bar->count()->text(), "1 of 3") << "wraps around";
    QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(bar->count()->text(), "3 of 3");
    EXPECT_EQ(text.textCursor().selectedText(), "ALPHA");
    QTest::keyClicks(bar->field(), "x");
    EXPECT_EQ(bar->count()->text(), "No matches");
    EXPECT_EQ(EditorFindBar::shownOver(&text), bar);
    QTest::keyClick(bar->field(), Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(text.extraSelections().isEmpty());
    EXPECT_EQ(EditorFindBar::shownOver(&text), nullptr);
    pages.dropAll();
    delete pages.area();
}

// Opened for replacing over a text that may be edited, the bar replaces the chosen match and goes
// on to the next, and Replace All makes every match one step of the file's history, undone whole.
// Over a read-only file it only finds.
TEST(EditorFindBar, ReplacesMatchByMatchOrAllAtOnceAsOneUndoStep) {
    StoreFixture fixture;
    fixture.local->put("/p/a.txt", "cat dog Cat\nbobcat\n");
    const auto buffer = fixture.openText("/p/a.txt");
    EditorPages pages;
    pages.area()->resize(600, 300);
    pages.area()->show();
    EditorTextView& text = *pages.show(Uuid::random(), buffer, std::nullopt)->textView();
    EditorFindBar* bar = EditorFindBar::of(&text);
    bar->openReplacing();
    ASSERT_TRUE(bar->showsReplace());
    QTest::keyClicks(bar->field(), "cat");
    EXPECT_EQ(bar->matches(), (std::vector<int>{0, 8, 15}));
    bar->replaceField()->setText("emu");

    // Return in the replace field replaces the chosen match and chooses the next.
    QTest::keyClick(bar->replaceField(), Qt::Key_Return);
    EXPECT_EQ(buffer->text(), "emu dog Cat\nbobcat\n");
    EXPECT_EQ(bar->count()->text(), "1 of 2");
    EXPECT_EQ(text.textCursor().selectedText(), "Cat");

    const int steps = buffer->undoStack().count();
    EXPECT_EQ(bar->replaceAll(), 2);
    EXPECT_EQ(buffer->text(), "emu dog emu\nbobemu\n");
    EXPECT_EQ(text.toPlainText(), buffer->text()) << "the page shows what the buffer holds";
    EXPECT_EQ(bar->count()->text(), "No matches");
    EXPECT_EQ(buffer->undoStack().count(), steps + 1) << "Replace All is one step";
    EXPECT_EQ(buffer->undoStack().undoText(), "Replace All");
    EXPECT_TRUE(buffer->isDirty.get());
    buffer->undoStack().undo();
    EXPECT_EQ(buffer->text(), "emu dog Cat\nbobcat\n") << "one undo takes every replacement back";
    buffer->undoStack().undo();
    EXPECT_EQ(buffer->text(), "cat dog Cat\nbobcat\n");

    // Plain Find leaves the replace row away; a file that may not be edited never shows it.
    bar->open();
    EXPECT_FALSE(bar->showsReplace());
    buffer->protectedReason.set("it belongs to the agent");
    bar->openReplacing();
    EXPECT_FALSE(bar->showsReplace());
    bar->replaceField()->setText("emu");
    EXPECT_EQ(bar->replaceAll(), 0);
    EXPECT_EQ(buffer->text(), "cat dog Cat\nbobcat\n");
    pages.dropAll();
    delete pages.area();
}

// Find Next with the bar away shows it on the first match after the caret and keeps the keyboard
// where it was; with nothing to find it opens the bar for typing. Use Selection for Find takes
// the text's selection.
TEST(EditorFindBar, MenuStepsAndTheSelectionReachTheBar) {
    StoreFixture fixture;
    fixture.local->put("/p/a.txt", "one two one two\n");
    const auto buffer = fixture.openText("/p/a.txt");
    EditorPages pages;
    pages.area()->resize(600, 300);
    pages.area()->show();
    EditorTextView& text = *pages.show(Uuid::random(), buffer, std::nullopt)->textView();
    EditorFindBar* bar = EditorFindBar::of(&text);
    bar->findAgain(true);
    EXPECT_TRUE(bar->isVisible()) << "nothing to find: the bar opens for it";
    bar->close();

    QTextCursor two(text.document());
    two.setPosition(4);
    two.setPosition(7, QTextCursor::KeepAnchor);
    text.setTextCursor(two);
    bar->useSelection();
    EXPECT_EQ(bar->field()->text(), "two");
    EXPECT_TRUE(bar->isVisible());
    bar->close();
    bar->findAgain(true);
    EXPECT_EQ(text.textCursor().selectionStart(), 12) << "on from the match the text had chosen";
    bar->close();
    bar->findAgain(false);
    EXPECT_EQ(text.textCursor().selectionStart(), 4);
    pages.dropAll();
    delete pages.area();
}

// The matches follow the text: after an edit before them Find Next selects the match, not the
// characters beside it; after Replace All and its Undo, and after the file is taken again from
// the disk, the matches are there without the query being touched.
TEST(EditorFindBar, TheMatchesFollowEditsUndoReplaceAllAndReloads) {
    StoreFixture fixture;
    fixture.local->put("/p/a.txt", "Alpha beta\nalpha gamma\n");
    const auto buffer = fixture.openText("/p/a.txt");
    EditorPages pages;
    pages.area()->resize(600, 300);
    pages.area()->show();
    EditorTextView& text = *pages.show(Uuid::random(), buffer, std::nullopt)->textView();
    EditorFindBar* bar = EditorFindBar::of(&text);
    bar->openReplacing();
    QTest::keyClicks(bar->field(), "alpha");
    ASSERT_EQ(bar->matches(), (std::vector<int>{0, 11}));

    // Typed at the start of the first line, in the text.
    text.setFocus();
    text.setTextCursor(QTextCursor(text.document()));
    QTest::keyClicks(&text, "xx");
    ASSERT_EQ(buffer->text(), "xxAlpha beta\nalpha gamma\n");
    bar->findAgain(true);
    EXPECT_EQ(text.textCursor().selectionStart(), 2) << "the first match at or after the caret";
    EXPECT_EQ(text.textCursor().selectedText(), "Alpha") << "Find Next chose the characters beside the match";
    EXPECT_EQ(bar->matches(), (std::vector<int>{2, 13}));
    // Typing that makes a new match finds it too.
    QTextCursor end(text.document());
    end.movePosition(QTextCursor::End);
    text.setTextCursor(end);
    QTest::keyClicks(&text, "ALPHA");
    EXPECT_TRUE(turnUntil([&] { return bar->matches() == std::vector<int>{2, 13, 25}; }));
    EXPECT_EQ(bar->count()->text(), "1 of 3") << "the current match stays the one chosen";

    bar->replaceField()->setText("omega");
    EXPECT_EQ(bar->replaceAll(), 3);
    EXPECT_EQ(bar->count()->text(), "No matches");
    buffer->undoStack().undo();
    ASSERT_EQ(buffer->text(), "xxAlpha beta\nalpha gamma\nALPHA");
    EXPECT_TRUE(turnUntil([&] { return bar->matches() == std::vector<int>{2, 13, 25}; })) << "undone, the matches are back";
    EXPECT_EQ(bar->count()->text(), "3 matches");
    bar->findAgain(true);
    EXPECT_EQ(text.textCursor().selectionStart(), 2) << "F3 finds them";

    // Revert to Saved takes the disk's text: what it holds is found.
    buffer->reload(testing::bytesOf("alpha\n"));
    EXPECT_TRUE(turnUntil([&] { return bar->matches() == std::vector<int>{0}; }));
    EXPECT_EQ(bar->count()->text(), "1 match");
    pages.dropAll();
    delete pages.area();
}

// Find Next and Find Previous go from the caret, wherever the current match is: the first match
// at or after it, the last before it, wrapping around; after an edit that took the current match
// away they still go from the caret.
TEST(EditorFindBar, StepsGoFromTheCaretNotFromTheLastCurrentMatch) {
    StoreFixture fixture;
    fixture.local->put("/p/a.txt", linesWithANeedle(12));
    const auto buffer = fixture.openText("/p/a.txt");
    EditorPages pages;
    pages.area()->resize(600, 400);
    pages.area()->show();
    EditorTextView& text = *pages.show(Uuid::random(), buffer, std::nullopt)->textView();
    EditorFindBar* bar = EditorFindBar::of(&text);
    bar->open();
    QTest::keyClicks(bar->field(), "needle");
    ASSERT_EQ(bar->matches().size(), 12u);
    const auto lineOfSelection = [&] { return text.textCursor().block().blockNumber(); };
    const auto caretAt = [&](int line, int column) {
        QTextCursor cursor(text.document()->findBlockByNumber(line));
        cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, column);
        text.setTextCursor(cursor);
    };
    const struct {
        const char* what;
        int line;
        int column;
        bool forward;
        int found;
    } cases[] = {
        {"after the match of the caret's line", 0, 25, true, 1},
        {"at the start of a line", 9, 0, true, 9},
        {"inside a match", 4, 16, true, 5},
        {"past the last match", 11, 25, true, 0},
        {"back from the start of a line", 5, 0, false, 4},
        {"back from inside a match", 4, 16, false, 4},
        {"back from before the first match", 0, 0, false, 11},
    };
    for (const auto& step : cases) {
        SCOPED_TRACE(step.what);
        // The current match is on line 7 before the caret moves.
        caretAt(7, 0);
        bar->findAgain(true);
        ASSERT_EQ(lineOfSelection(), 7);
        caretAt(step.line, step.column);
        bar->findAgain(step.forward);
        EXPECT_EQ(lineOfSelection(), step.found);
        EXPECT_EQ(text.textCursor().selectedText(), "needle");
    }

    // Typed at the end of the first line, and typed into the current match so that there is none.
    caretAt(7, 0);
    bar->findAgain(true);
    caretAt(0, 30);
    QTest::keyClicks(&text, "xx");
    bar->findAgain(true);
    EXPECT_EQ(lineOfSelection(), 1) << "after typing at line 1";
    caretAt(1, 15);
    QTest::keyClicks(&text, "x");
    ASSERT_TRUE(turnUntil([&] { return bar->matches().size() == 11; }));
    caretAt(9, 0);
    bar->findAgain(true);
    EXPECT_EQ(lineOfSelection(), 9) << "with no current match";
    pages.dropAll();
    delete pages.area();
}

// Find Next and Find Previous with the bar closed show it and step from the text's selection as
// they do with it open, in a short text and in one long enough to be searched on a worker: on
// from a chosen match and back from it, from a caret and back from it, wrapping around.
TEST(EditorFindBar, AStepThatShowsTheBarGoesOnFromTheSelectionInShortAndLongTexts) {
    const int longLines = EditorFindBar::backgroundUnits / 30;
    ASSERT_GE(int(linesWithANeedle(longLines).size()), EditorFindBar::backgroundUnits);
    const struct {
        const char* what;
        int line;
        bool onMatch;
        bool forward;
        int found;  // negative: from the last line
    } cases[] = {
        {"on from the chosen match", 3, true, true, 4},
        {"back from the chosen match", 3, true, false, 2},
        {"on from a caret", 6, false, true, 6},
        {"back from a caret", 6, false, false, 5},
        {"back from the first line, wrapping", 0, false, false, -1},
        {"on from the last match, wrapping", -1, true, true, 0},
    };
    for (const int lines : {12, longLines}) {
        SCOPED_TRACE(lines);
        ShownFile file("/p/a.txt", linesWithANeedle(lines), QSize(600, 400));
        ASSERT_TRUE(file.isFilled());
        EditorTextView& text = *file.page->textView();
        EditorFindBar* bar = EditorFindBar::of(&text);
        bar->open();
        QTest::keyClicks(bar->field(), "needle");
        ASSERT_TRUE(turnUntil([&] { return !bar->isSearching() && int(bar->matches().size()) == lines; }));
        bar->close();
        const auto lineOf = [&](int line) { return line < 0 ? lines + line : line; };
        for (const auto& step : cases) {
            SCOPED_TRACE(step.what);
            const QTextBlock block = text.document()->findBlockByNumber(lineOf(step.line));
            QTextCursor cursor(block);
            if (step.onMatch) {
                cursor.setPosition(block.position() + int(block.text().indexOf("needle")));
                cursor.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, 6);
            }
            text.setTextCursor(cursor);
            bar->findAgain(step.forward);
            ASSERT_TRUE(turnUntil([&] { return bar->isVisible() && !bar->isSearching(); }));
            EXPECT_EQ(text.textCursor().block().blockNumber(), lineOf(step.found));
            EXPECT_EQ(text.textCursor().selectedText(), "needle");
            EXPECT_EQ(bar->count()->text().toStdString(), std::to_string(lineOf(step.found) + 1) + " of " + std::to_string(lines));
            bar->close();
        }
    }
}

// After a Replace All that the page takes in over many turns, and after its Undo, the Markdown
// colours are those of the text the page then holds, with no keystroke: spans that come while
// the edits go in wait for them. A Ctrl+End jump shows the matches at the end marked at once.
TEST(EditorFindBar, ColoursAndMarksFollowALongReplaceAllItsUndoAndAJumpToTheEnd) {
    StoreFixture fixture;
    // A short share a turn: the page takes the edits in over turns enough for the spans to come.
    const int budget = std::exchange(EditorPage::catchUpMilliseconds, 1);
    std::string markdown;
    for (int part = 0; markdown.size() < 252'000; ++part) {
        markdown += "# A banana, part " + std::to_string(part) + "\n\nA plain paragraph about a banana and a pear, aaaa.\n\n";
    }
    fixture.local->put("/p/notes.md", markdown);
    const auto buffer = fixture.openText("/p/notes.md");
    ASSERT_TRUE(buffer->isMarkdown.get());
    EditorPages pages;
    pages.area()->resize(700, 400);
    pages.area()->show();
    EditorPage& page = *pages.show(Uuid::random(), buffer, std::nullopt);
    ASSERT_TRUE(turnUntil([&] { return !page.isFilling() && page.colouredRevision() == buffer->textRevision.get(); }));
    EditorTextView& text = *page.textView();
    const QColor heading = EditorPalette::qColor(page.palette()->heading);
    // Every heading line, and no other, carries the heading colour.
    const auto coloursFitTheText = [&] {
        for (QTextBlock block = text.document()->begin(); block.isValid(); block = block.next()) {
            const auto formats = block.layout()->formats();
            const bool coloured = std::any_of(formats.begin(), formats.end(), [&](const QTextLayout::FormatRange& range) {
                return range.format.foreground().color() == heading;
            });
            if (coloured != block.text().startsWith(u'#')) return false;
        }
        return true;
    };
    ASSERT_TRUE(coloursFitTheText());
    // The spans of the new text come (after the pause in edits) while the page still takes it in.
    const auto spansComeWhileThePageCatchesUp = [&] {
        bool catchingUp = false;
        const bool came = turnUntil([&] {
            catchingUp = page.isCatchingUp();
            if (buffer->spansRevision.get() == buffer->textRevision.get()) return true;
            fixture.clock->advance(std::chrono::milliseconds(60));
            return false;
        });
        return came && catchingUp;
    };

    // Many turns of the loop at once (one a poll would take seconds), given long on a loaded machine.
    const auto caughtUpAndColoured = [&] {
        return QTest::qWaitFor(
            [&] { return !page.isCatchingUp() && page.colouredRevision() == buffer->textRevision.get(); },
            int(std::chrono::milliseconds(testing::conditionTimeout).count()) * 4);
    };

    EditorFindBar* bar = EditorFindBar::of(&text);
    bar->openReplacing();
    bar->field()->setText("a");
    bar->replaceField()->setText("");
    ASSERT_GT(bar->replaceAll().value_or(0), 20'000);
    ASSERT_TRUE(page.isCatchingUp());
    ASSERT_TRUE(spansComeWhileThePageCatchesUp()) << "the page took the edits in before the spans came";
    ASSERT_TRUE(caughtUpAndColoured());
    EXPECT_TRUE(coloursFitTheText()) << "after Replace All";

    buffer->undoStack().undo();
    ASSERT_TRUE(page.isCatchingUp());
    ASSERT_TRUE(spansComeWhileThePageCatchesUp()) << "the page took the undo in before the spans came";
    ASSERT_TRUE(caughtUpAndColoured());
    EXPECT_TRUE(coloursFitTheText()) << "after its Undo";
    EditorPage::catchUpMilliseconds = budget;

    bar->field()->setText("pear");
    ASSERT_TRUE(turnUntil([&] { return !bar->isSearching() && !bar->matches().empty(); }));
    text.setFocus();
    QTest::keyClick(&text, Qt::Key_End, Qt::ControlModifier);
    const int length = text.document()->characterCount() - 1;
    const auto marksNearTheEnd = [&] {
        const auto marks = text.extraSelections();
        return std::count_if(marks.begin(), marks.end(), [&](const QTextEdit::ExtraSelection& mark) {
            return mark.cursor.selectionStart() > length - 2'000;
        });
    };
    QCoreApplication::processEvents();
    EXPECT_GT(marksNearTheEnd(), 3) << "the matches in sight after Ctrl+End are not marked";
    bar->close();
    pages.dropAll();
    delete pages.area();
}

// The count has room for what it says, however long: a count in the tens of thousands and the
// progress of a long Replace All show whole.
TEST(EditorFindBar, TheCountShowsWholeWhateverItSays) {
    ShownFile file("/p/hay.txt", linesWithANeedle(52'992), QSize(700, 400));
    ASSERT_TRUE(file.isFilled());
    const auto& buffer = file.buffer;
    EditorFindBar* bar = EditorFindBar::of(file.page->textView());
    bar->openReplacing();
    const auto whole = [&] { return bar->count()->width() >= bar->count()->sizeHint().width(); };
    const auto says = [&] {
        return bar->count()->text().toStdString() + ": " + std::to_string(bar->count()->width()) + " for " +
               std::to_string(bar->count()->sizeHint().width());
    };
    const auto directory = std::filesystem::current_path() / "screenshots";
    std::filesystem::create_directories(directory);
    bar->field()->setText("needle");
    ASSERT_TRUE(turnUntil([&] { return !bar->isSearching() && bar->count()->text() == "1 of 52992"; })) << says();
    EXPECT_TRUE(turnUntil(whole)) << says();

    bar->replaceField()->setText("pin");
    EXPECT_EQ(bar->replaceAll(), std::nullopt);
    EXPECT_TRUE(turnUntil([&] { return bar->count()->text().startsWith(QStringLiteral("Replacing\u2026 ")) && whole(); })) << says();
    bar->grab().save(QString::fromStdString((directory / "editor-find-count-replacing.png").string()));
    // Many turns of the loop at once (one a poll would take seconds), given long on a loaded machine.
    const int timeout = int(std::chrono::milliseconds(testing::conditionTimeout).count()) * 4;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar->isSearching(); }, timeout));
    // Undone, the matches are counted with none chosen.
    buffer->undoStack().undo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar->isSearching() && bar->count()->text() == "52992 matches"; }, timeout)) << says();
    EXPECT_TRUE(turnUntil(whole)) << says();
    bar->grab().save(QString::fromStdString((directory / "editor-find-count-52992.png").string()));
    bar->close();
}

// The first count after a query is typed, with the caret deep in a long file, is as wide as the
// numbers it says: the bar is fitted to it at once, not on some later count.
TEST(EditorFindBar, TheFirstCountAfterTypingIsWholeDeepInALongFile) {
    ShownFile file("/p/hay.txt", linesWithANeedle(178'000), QSize(700, 400));
    ASSERT_TRUE(file.isFilled());
    EditorTextView& text = *file.page->textView();
    text.setTextCursor(QTextCursor(text.document()->findBlockByNumber(153'956)));
    EditorFindBar* bar = EditorFindBar::of(&text);
    bar->open();
    QTest::keyClicks(bar->field(), "needle");
    const int timeout = int(std::chrono::milliseconds(testing::conditionTimeout).count()) * 4;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar->isSearching() && bar->count()->text() == "153957 of 178000"; }, timeout))
        << bar->count()->text().toStdString();
    EXPECT_GE(bar->count()->width(), bar->count()->sizeHint().width()) << "at once";
    QTest::qWait(50);
    EXPECT_GE(bar->count()->width(), bar->count()->sizeHint().width()) << "after the loop turned";
    const auto directory = std::filesystem::current_path() / "screenshots";
    std::filesystem::create_directories(directory);
    bar->grab().save(QString::fromStdString((directory / "editor-find-count-first.png").string()));
    bar->close();
}

// Replace All and the find's count take time in proportion to the text: four times the matches
// take about four times as long, not sixteen. Only the matches in sight are marked: a mark per
// match of a long text is a cursor the document moves on every edit.
TEST(EditorFindBar, ReplaceAllAndFindingGrowWithTheTextNotItsSquare) {
    StoreFixture fixture;
    // Both sizes searched the same way, on this thread: a worker's search of the larger would
    // come after a pause for the edits to end, which is no part of the work.
    const int units = std::exchange(EditorFindBar::backgroundUnits, 1 << 30);
    struct Timing {
        double finding = 0;
        double replacing = 0;
    };
    int files = 0;
    const auto timed = [&](int lines) {
        // A file of its own each time: the store keeps a file open once replaced in.
        const std::string path = "/p/hay" + std::to_string(++files) + ".txt";
        fixture.local->put(path, linesWithANeedle(lines));
        const auto buffer = fixture.openText(path);
        EditorPages pages;
        pages.area()->resize(700, 400);
        pages.area()->show();
        EditorPage& page = *pages.show(Uuid::random(), buffer, std::nullopt);
        EXPECT_TRUE(turnUntil([&] { return !page.isFilling(); }));
        EditorTextView& text = *page.textView();
        EditorFindBar* bar = EditorFindBar::of(&text);
        bar->openReplacing();
        Timing timing;
        QElapsedTimer clock;
        clock.start();
        bar->field()->setText("needle");
        EXPECT_TRUE(turnUntil([&] { return !bar->isSearching() && int(bar->matches().size()) == lines; }));
        timing.finding = double(clock.nsecsElapsed());
        EXPECT_LT(text.extraSelections().size(), 200) << "marks for matches out of sight";
        bar->replaceField()->setText("pin");
        clock.restart();
        EXPECT_EQ(bar->replaceAll(), lines);
        EXPECT_TRUE(turnUntil([&] { return !bar->isSearching(); }));
        timing.replacing = double(clock.nsecsElapsed());
        EXPECT_EQ(buffer->text().count(QStringLiteral("pin")), lines);
        EXPECT_EQ(text.toPlainText(), buffer->text()) << "the page shows what the buffer holds";
        EXPECT_EQ(buffer->undoStack().undoText(), "Replace All");
        bar->close();
        pages.dropAll();
        delete pages.area();
        return timing;
    };
    // The least of two runs at each size: a loaded machine slows a run, never speeds it.
    const auto best = [&](int lines) {
        const Timing first = timed(lines);
        const Timing second = timed(lines);
        return Timing{std::min(first.finding, second.finding), std::min(first.replacing, second.replacing)};
    };
    const Timing small = best(4'000);
    const Timing large = best(16'000);
    EXPECT_LT(large.replacing / small.replacing, 8.0) << "Replace All grew faster than the text";
    EXPECT_LT(large.finding / small.finding, 8.0) << "finding grew faster than the text";
    EditorFindBar::backgroundUnits = units;
}

// A long text's Replace All and its count never hold the window: the matches are found and the
// replaced text made on a worker, and the page takes the edits in over many turns of the event
// loop, taking no typing meanwhile. The result is one undo step, undone the same way, and an edit
// that comes while the page is still taking one in waits behind it.
TEST(EditorFindBar, ALongReplaceAllAndItsCountLetTheEventLoopTurn) {
    const int units = std::exchange(EditorFindBar::backgroundUnits, 1'000);
    const int budget = std::exchange(EditorPage::catchUpMilliseconds, 0);
    const int lines = 2'000;
    ShownFile file("/p/hay.txt", linesWithANeedle(lines), QSize(700, 400));
    const auto& buffer = file.buffer;
    EditorPage& page = *file.page;
    const QString original = buffer->text();
    ASSERT_TRUE(file.isFilled());
    EditorTextView& text = *page.textView();
    EditorFindBar* bar = EditorFindBar::of(&text);
    bar->openReplacing();
    int ticks = 0;
    QTimer ticking;
    QObject::connect(&ticking, &QTimer::timeout, [&] { ++ticks; });
    ticking.start(0);

    bar->field()->setText("needle");
    EXPECT_TRUE(bar->matches().empty() && bar->isSearching()) << "the count was made in line";
    ASSERT_TRUE(turnUntil([&] { return !bar->isSearching(); }));
    EXPECT_EQ(int(bar->matches().size()), lines);

    bar->replaceField()->setText("pin");
    const int steps = buffer->undoStack().count();
    EXPECT_EQ(bar->replaceAll(), std::nullopt) << "a long text is replaced on a worker";
    EXPECT_TRUE(buffer->text() == original) << "replaced in line";
    EXPECT_EQ(bar->count()->text().toStdString(), "Replacing\u2026");
    // Until the page holds the replaced text it takes no typing, and says how far it has come.
    ASSERT_TRUE(turnUntil([&] { return page.isCatchingUp(); }));
    const int ticksBefore = ticks;
    EXPECT_TRUE(text.isReadOnly());
    EXPECT_TRUE(bar->count()->text().startsWith(QStringLiteral("Replacing\u2026 "))) << bar->count()->text().toStdString();
    text.setFocus();
    QTest::keyClicks(&text, "zz");
    ASSERT_TRUE(turnUntil([&] { return !page.isCatchingUp(); }));
    EXPECT_GT(ticks - ticksBefore, 5) << "the page took the edits in without letting the event loop turn";
    ASSERT_TRUE(turnUntil([&] { return !bar->isSearching(); }));
    QString replaced = original;
    replaced.replace(QStringLiteral("needle"), QStringLiteral("pin"));
    EXPECT_TRUE(buffer->text() == replaced) << "typed into a text half replaced";
    EXPECT_TRUE(text.toPlainText() == buffer->text()) << "the page does not show what the buffer holds";
    EXPECT_FALSE(text.isReadOnly());
    EXPECT_EQ(buffer->undoStack().count(), steps + 1);
    EXPECT_EQ(buffer->undoStack().undoText(), "Replace All");
    EXPECT_EQ(bar->count()->text(), "No matches");

    // One undo takes it all back; an edit made while the page takes the undo in comes after it.
    buffer->undoStack().undo();
    EXPECT_TRUE(buffer->text() == original);
    ASSERT_TRUE(page.isCatchingUp());
    buffer->edit(0, 0, QStringLiteral("x"));
    ASSERT_TRUE(turnUntil([&] { return !page.isCatchingUp() && !bar->isSearching(); }));
    EXPECT_TRUE(buffer->text() == u'x' + original) << "the edit made meanwhile was lost";
    EXPECT_TRUE(text.toPlainText() == buffer->text()) << "the page does not show what the buffer holds";
    EXPECT_EQ(int(bar->matches().size()), lines) << "the matches were not found again";
    bar->close();
    EditorPage::catchUpMilliseconds = budget;
    EditorFindBar::backgroundUnits = units;
}

// Each turn the page spends taking a long Replace All in gives the window's timers their turn
// before the next: a turn started as a posted call ran again before them, two turns back to back
// holding the window for twice its share.
TEST(EditorFindBar, ALongReplaceAllGivesTheWindowsTimersATurnAfterEachOfItsTurns) {
    const int units = std::exchange(EditorFindBar::backgroundUnits, 1'000);
    const int budget = std::exchange(EditorPage::catchUpMilliseconds, 3);
    const int lines = 20'000;
    ShownFile file("/p/hay.txt", linesWithANeedle(lines), QSize(700, 400));
    const auto& buffer = file.buffer;
    EditorPage& page = *file.page;
    ASSERT_TRUE(file.isFilled());
    EditorTextView& text = *page.textView();
    EditorFindBar* bar = EditorFindBar::of(&text);
    bar->openReplacing();
    bar->field()->setText("needle");
    ASSERT_TRUE(turnUntil([&] { return !bar->isSearching(); }));
    bar->replaceField()->setText("pin");
    // The page's turns (each ends an edit block: one change of the document), as a timer of the
    // window that asks for a turn every millisecond sees them. A turn that ends with the timer due
    // and is followed by another before the timer runs kept the window from it for two turns. (A
    // turn shorter than the timer's millisecond may come before the timer in the window's next
    // pass: the timer was not due yet when it ended, and waited for no more than one turn.)
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    bool tickedSinceTurn = true;
    bool dueAtLastTurn = false;
    bool counting = false;
    int turns = 0;
    int doubled = 0;
    QObject::connect(text.document(), &QTextDocument::contentsChange, [&] {
        ++turns;
        if (counting && dueAtLastTurn && !tickedSinceTurn) ++doubled;
        dueAtLastTurn = clock.nsecsElapsed() >= lastTick + 1'000'000;
        tickedSinceTurn = false;
    });
    QTimer ticking;
    ticking.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticking, &QTimer::timeout, [&] {
        lastTick = clock.nsecsElapsed();
        tickedSinceTurn = true;
    });
    ticking.start(1);
    bar->replaceAll();
    ASSERT_TRUE(turnUntil([&] { return page.isCatchingUp(); }));
    const int before = turns;
    counting = true;
    ASSERT_TRUE(turnUntil([&] { return !page.isCatchingUp() && !bar->isSearching(); }));
    ticking.stop();
    ASSERT_GT(turns - before, 5) << turns << " " << before;
    EXPECT_EQ(doubled, 0) << "the page's turns ran back to back while the timer waited for its turn";
    EXPECT_TRUE(text.toPlainText() == buffer->text());
    bar->close();
    EditorPage::catchUpMilliseconds = budget;
    EditorFindBar::backgroundUnits = units;
}

// The current match stands out from the other matches and from the text in a light and a dark
// theme: it is drawn in the find colour with dark text, whatever the theme's selection colour.
TEST(EditorFindBar, TheCurrentMatchIsDrawnInTheFindColourInLightAndDarkThemes) {
    StoreFixture fixture;
    fixture.local->put("/p/a.txt", "first needle\nsecond needle\nthird needle\n");
    const auto buffer = fixture.openText("/p/a.txt");
    const auto directory = std::filesystem::current_path() / "screenshots";
    std::filesystem::create_directories(directory);
    for (const auto& [name, theme] : {std::pair("light", &TerminalTheme::kestrowLight()), std::pair("dark", &TerminalTheme::kestrowDark())}) {
        SCOPED_TRACE(name);
        EditorPages pages;
        pages.area()->resize(600, 200);
        pages.area()->show();
        EditorPage& page = *pages.show(Uuid::random(), buffer, std::nullopt);
        page.paint(EditorPalette(*theme));
        EditorTextView& text = *page.textView();
        EditorFindBar* bar = EditorFindBar::of(&text);
        bar->open();
        QTest::keyClicks(bar->field(), "needle");
        bar->next();
        ASSERT_EQ(text.currentMatch(), std::optional(std::pair(20, 6)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pages.area()));
        const QImage shown = text.viewport()->grab().toImage();
        shown.save(QString::fromStdString((directory / ("editor-find-current-" + std::string(name) + ".png")).string()));
        const auto fillsIn = [&](int position, const QColor& colour) {
            QTextCursor at(text.document());
            at.setPosition(position);
            const QRect row = text.cursorRect(at);
            int count = 0;
            for (int x = row.left(); x < row.left() + 40; ++x) {
                for (int y = row.top() + 1; y < row.bottom(); ++y) {
                    const QColor pixel = shown.pixelColor(x, y);
                    if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
                            std::abs(pixel.blue() - colour.blue()) < 24) {
                        ++count;
                    }
                }
            }
            return count;
        };
        EXPECT_GT(fillsIn(20, EditorTextView::currentMatchFill()), 100) << "the current match is not in the find colour";
        EXPECT_EQ(fillsIn(6, EditorTextView::currentMatchFill()), 0) << "another match looks like the current one";
        // Closed, nothing is drawn over the text.
        bar->close();
        EXPECT_EQ(text.currentMatch(), std::nullopt);
        pages.dropAll();
        delete pages.area();
    }
}


}  // namespace
}  // namespace kestrow
