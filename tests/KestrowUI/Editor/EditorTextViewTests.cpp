#include "KestrowUI/Editor/EditorTextView.h"

#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

// Going to a column flashes the whole line it stands on, for a moment; going to a line alone
// selects it and flashes nothing, and neither does a view that is not shown.
TEST(EditorTextView, GoingToAColumnFlashesItsLine) {
    EditorTextView view;
    view.setPlainText("first line\nsecond line\nthird\n");
    view.resize(400, 200);
    static_cast<QWidget&>(view).show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    view.show(TextLocation::make(2, 4));
    EXPECT_EQ(view.textCursor().position(), 14);
    EXPECT_EQ(view.flashedLine(), std::optional(std::pair(11, 11)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.flashedLine(); }, EditorTextView::flashMilliseconds * 5)) << "it ends";

    view.show(TextLocation::make(3));
    EXPECT_EQ(view.textCursor().selectedText(), "third");
    EXPECT_FALSE(view.flashedLine()) << "a line alone does not flash";

    view.show(TextLocation::make(4, 1));
    EXPECT_FALSE(view.flashedLine()) << "an empty line has nothing to flash";

    EditorTextView hidden;
    hidden.setPlainText("one\n");
    hidden.show(TextLocation::make(1, 2));
    EXPECT_FALSE(hidden.flashedLine());
}

// A line that wraps into more rows than the view holds, its first row in sight: going to a
// column far along it brings the caret's row into sight.
TEST(EditorTextView, AColumnFarAlongAWrappedLineIsScrolledIntoSight) {
    EditorTextView view;
    QString wrapped;
    for (int word = 0; word < 400; ++word) wrapped += QStringLiteral("word%1 ").arg(word);
    view.setPlainText("short\n" + wrapped + "\nend\n");
    view.resize(240, 160);
    static_cast<QWidget&>(view).show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_EQ(view.verticalScrollBar()->value(), 0);
    const auto caretInSight = [&] {
        const QRect caret = view.cursorRect();
        return caret.top() >= 0 && caret.bottom() <= view.viewport()->height();
    };

    view.show(TextLocation::make(2, wrapped.size() - 10));
    EXPECT_GT(view.verticalScrollBar()->value(), 0);
    EXPECT_TRUE(caretInSight()) << "the caret's row is in sight";

    // A line wholly in sight does not scroll.
    view.show(TextLocation::make(1));
    const int scrolled = view.verticalScrollBar()->value();
    EXPECT_TRUE(caretInSight());
    view.show(TextLocation::make(1, 2));
    EXPECT_EQ(view.verticalScrollBar()->value(), scrolled);
}

}  // namespace
}  // namespace kestrow
