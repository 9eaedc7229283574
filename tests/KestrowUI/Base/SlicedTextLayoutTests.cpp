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
#include <chrono>
#include <optional>
#include <vector>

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

// Qt lays a text out from its start: the blocks laid out are the first ones, counted on from
// the last count.
class LaidOutBlocks {
public:
    explicit LaidOutBlocks(const QTextDocument& document) : next_(document.begin()) {}
    int count() {
        while (next_.isValid() && next_.layout() && next_.layout()->lineCount() > 0) {
            next_ = next_.next();
            ++count_;
        }
        return count_;
    }

private:
    QTextBlock next_;
    int count_ = 0;
};

// How much a slice lays out is set by the time its clock tells, not by a count: a clock that
// stands still lets one slice lay the whole text out; one that is past the budget at every
// reading gives each slice a single one of Qt's steps, never a second beside it.
TEST(SlicedTextLayout, ItsClockSetsHowMuchASliceLaysOut) {
    for (const bool standing : {true, false}) {
        SCOPED_TRACE(standing ? "a clock standing still" : "a clock past the budget at every reading");
        QTextDocument document;
        QTextCursor cursor(&document);
        for (int i = 0; i < 300; ++i) cursor.insertText(QStringLiteral("Line %1 with a few words that wrap in a narrow view.\n").arg(i));
        document.setLayoutEnabled(false);
        QTextEdit view;
        view.resize(300, 200);
        view.show();
        view.setDocument(&document);
        auto now = std::chrono::steady_clock::time_point{};
        const auto clock = [&] {
            if (!standing) now += SlicedTextLayout::sliceBudget * 2;
            return now;
        };
        SlicedTextLayout slicing(document, clock);
        std::vector<int> laidOut;
        LaidOutBlocks blocks(document);
        slicing.onSlice = [&] { laidOut.push_back(blocks.count()); };
        document.setLayoutEnabled(true);
        const int first = blocks.count();
        ASSERT_TRUE(testing::turnUntil([&] { return slicing.finished(); }));
        ASSERT_FALSE(laidOut.empty());
        EXPECT_EQ(laidOut.back(), document.blockCount());
        if (standing) {
            EXPECT_EQ(laidOut.size(), 1u) << "slices";
            continue;
        }
        // Qt's first step, taken as the layout was turned on, is as long as any of its later ones.
        int most = 0;
        for (std::size_t i = 1; i < laidOut.size(); ++i) most = std::max(most, laidOut[i] - laidOut[i - 1]);
        EXPECT_GT(laidOut.size(), 10u) << "slices";
        EXPECT_LE(most, 2 * std::max(first, laidOut.front())) << "blocks laid out in one slice";
    }
}

}  // namespace
}  // namespace kestrow
