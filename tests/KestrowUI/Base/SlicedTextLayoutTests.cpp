#include "KestrowUI/Base/SlicedTextLayout.h"

#include "tests/KestrowUI/Editor/EditorTesting.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace kestrow {
namespace {

// Counts the timer events that reach Qt's layout past the filters installed after it.
class LayoutTimerEvents final : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Timer) ++count;
        return false;
    }
};

bool lastLaidOut(const QTextDocument& document) {
    const QTextBlock last = document.lastBlock();
    return last.layout() && last.layout()->lineCount() > 0;
}

// A long text in a view is laid out to its end by the slices alone, Qt's own steps held back,
// and the view's scroll bar then reaches its end; laid out anew at a new width, it is sliced to
// its end again. Whoever waits for a place is told after each slice, and the place is reached
// before the end is. A slice has a turn of the event loop to itself.
TEST(SlicedTextLayout, LaysALongTextOutToItsEndInPlaceOfQtsStepsAndAgainAtANewWidth) {
    QTextDocument document;
    QTextCursor cursor(&document);
    for (int i = 0; i < 20'000; ++i) cursor.insertText(QStringLiteral("Line %1 with a few words that wrap in a narrow view.\n").arg(i));
    document.setLayoutEnabled(false);
    QTextEdit view;
    view.resize(300, 200);
    view.show();
    view.setDocument(&document);
    LayoutTimerEvents reaching;
    document.documentLayout()->installEventFilter(&reaching);
    auto slicing = std::make_unique<SlicedTextLayout>(document);
    const int middle = document.characterCount() / 2;
    std::optional<int> reachedAt;
    int slices = 0;
    slicing->onSlice = [&] {
        ++slices;
        if (!reachedAt && slicing->reaches(middle)) reachedAt = slices;
    };
    document.setLayoutEnabled(true);
    EXPECT_FALSE(slicing->finished()) << "nothing laid out to the end at once";
    EXPECT_FALSE(slicing->reaches(middle));

    // Looked at between turns of the event loop while the slices go on: one slice a turn, though
    // Qt's layout restarts a timer of its own in every step and other work of the window goes on
    // a turn at a time beside them.
    QTimer beside;
    beside.start(0);
    bool heldBack = true;
    int mostInATurn = 0;
    int slicesBefore = 0;
    ASSERT_TRUE(testing::turnUntil([&] {
        mostInATurn = std::max(mostInATurn, slices - slicesBefore);
        slicesBefore = slices;
        if (slicing->finished()) return true;
        heldBack = heldBack && reaching.count == 0;
        return false;
    }));
    EXPECT_TRUE(heldBack) << "Qt's steps reached its layout";
    EXPECT_EQ(mostInATurn, 1) << "slices in one turn of the event loop";
    beside.stop();
    ASSERT_TRUE(reachedAt.has_value());
    EXPECT_LT(*reachedAt, slices) << "the middle before the end";
    EXPECT_TRUE(slicing->reaches(document.characterCount() - 1));
    slicing->onSlice = nullptr;
    EXPECT_TRUE(lastLaidOut(document));
    const auto reachesEnd = [&] {
        return view.verticalScrollBar()->maximum() == int(document.size().height()) - view.viewport()->height();
    };
    ASSERT_TRUE(testing::turnUntil(reachesEnd));

    const int lines = document.firstBlock().layout()->lineCount();
    view.resize(140, 200);
    ASSERT_TRUE(testing::turnUntil([&] { return slicing->finished(); }));
    EXPECT_GT(document.firstBlock().layout()->lineCount(), lines) << "laid out at the new width";
    EXPECT_TRUE(lastLaidOut(document));
    ASSERT_TRUE(testing::turnUntil(reachesEnd));

    // Gone, it holds nothing back: Qt lays the text out itself.
    slicing.reset();
    view.resize(260, 200);
    ASSERT_TRUE(testing::turnUntil([&] { return lastLaidOut(document) && reaching.count > 0; }));
}

}  // namespace
}  // namespace kestrow
