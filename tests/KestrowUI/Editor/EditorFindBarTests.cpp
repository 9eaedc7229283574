#include "KestrowUI/Editor/EditorFindBar.h"
#include "KestrowUI/Editor/EditorPage.h"
#include "KestrowUI/Editor/EditorPages.h"
#include "KestrowUI/Editor/EditorTextView.h"
#include "tests/KestrowUI/Editor/EditorTesting.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using testing::StoreFixture;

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

}  // namespace
}  // namespace kestrow
