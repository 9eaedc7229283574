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

}  // namespace
}  // namespace kestrow
