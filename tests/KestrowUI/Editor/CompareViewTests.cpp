/*
 * Checks the wording CompareView gives a comparison between a buffer's text and the version on
 * disk, then the live widget. The first test calls its static text functions with hand-made
 * values, so it needs no store or event loop. The second drives a real buffer from a StoreFixture:
 * an edit plus a changed file makes a conflict, the view compares the two versions, and its
 * buttons settle the matter. Results and visibility arrive in later turns of the event loop, so
 * that test waits with turnUntil before it reads them.
 */
#include "KestrowUI/Editor/CompareView.h"
#include "tests/KestrowUI/Editor/EditorTesting.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using testing::StoreFixture;
using testing::turnUntil;

// A fixed locale keeps the digit grouping, as in "1,204", independent of the settings of the
// computer running the tests.
const QLocale english(QLocale::English, QLocale::UnitedStates);

// The old number is the line's place in the user's text and the new number its place in the other
// version; a line found on one side only leaves the other number empty.
LineDiff::Line line(LineDiff::Kind kind, std::string text, std::optional<std::int64_t> oldNumber,
                    std::optional<std::int64_t> newNumber, bool missingNewline = false) {
    return {kind, std::move(text), oldNumber, newNumber, missingNewline};
}

TEST(CompareView, TextsNameWhereTheOtherVersionIs) {
    const std::string disk = CompareView::there(std::nullopt);
    const std::string box = CompareView::there("build-box");
    EXPECT_EQ(CompareView::heading("notes.md", disk), "\u201cnotes.md\u201d: your version and the one on disk");
    // A range is a start and a count, yours first, and its last line is start + count - 1: 12 and
    // 7 give 12–18, 12 and 9 give 12–20. A count of 0 reads "no lines", and a count of 1 names a
    // single line.
    EXPECT_EQ(CompareView::title({12, 7, 12, 9, {}}, disk, english), "Yours: lines 12\u201318 \u00b7 On disk: lines 12\u201320");
    EXPECT_EQ(CompareView::title({4, 0, 5, 1, {}}, box, english), "Yours: no lines \u00b7 On build-box: line 5");
    EXPECT_EQ(CompareView::title({1204, 2, 1204, 1, {}}, disk, english), "Yours: lines 1,204\u20131,205 \u00b7 On disk: line 1,204");
    EXPECT_EQ(CompareView::tooLargeMessage({40, 5120, 4980}, disk, english),
              "The versions differ from line 40 on: 5,120 lines of yours and 4,980 on disk, too many to compare here.");
    EXPECT_EQ(CompareView::tooLargeMessage({3, 1, 5200}, disk, english),
              "The versions differ from line 3 on: 1 line of yours and 5,200 on disk, too many to compare here.");
    EXPECT_EQ(CompareView::reloadTip("build-box"), "Replace your edits with the version on build-box. Ctrl+Shift+Z brings them back.");
    EXPECT_EQ(CompareView::keepTip(std::nullopt),
              "Keep editing your version. Saving will ask before replacing the file on disk.");

    using Kind = LineDiff::Kind;
    struct Case {
        LineDiff::Line line;
        std::string there;
        std::string said;
    };
    for (const Case& c : std::vector<Case>{
             {line(Kind::removed, "x = 1", 7, std::nullopt), disk, "Only in your version, line 7: x = 1"},
             {line(Kind::added, "", std::nullopt, 3), box, "Only on build-box, line 3: blank"},
             {line(Kind::context, "}", 12, 14), disk, "In both, line 12 of yours, 14 on disk: }"},
             {line(Kind::context, "end", 9, 9, true), disk, "In both, line 9: end. No line break at the end of the file"},
         }) {
        EXPECT_EQ(CompareView::spoken(c.line, c.there), c.said);
    }
    // Both forms cut the 2,500 characters to 2,000, but only the shown one adds an ellipsis.
    const std::string longLine(2500, 'a');
    EXPECT_EQ(CompareView::shown(longLine), std::string(2000, 'a') + " \u2026");
    EXPECT_EQ(CompareView::spoken(line(Kind::added, longLine, std::nullopt, 1), disk),
              "Only on disk, line 1: " + std::string(2000, 'a'));
    // An empty line is shown as one space, not as an empty string.
    EXPECT_EQ(CompareView::shown(""), " ");

    LineDiff::Result hunks{LineDiff::Result::Kind::hunks,
                           {{1, 2, 1, 2, {line(Kind::removed, "a", 1, {}), line(Kind::added, "b", {}, 1), line(Kind::added, "c", {}, 2)}}},
                           {}};
    // The counts follow the kinds of the lines: one removed gives 1, two added give 2.
    EXPECT_EQ(CompareView::summary(hunks, disk), "1 line only in yours \u00b7 2 only on disk");
    EXPECT_FALSE(CompareView::summary(LineDiff::Result{}, disk));
}

TEST(CompareView, ComparesWithTheDisksVersionAndFollowsTheBuffer) {
    StoreFixture fixture;
    fixture.local->put("/p/a.txt", "one\ntwo\n");
    const auto buffer = fixture.openText("/p/a.txt");
    buffer->edit(0, 3, "ONE");
    // The disk changed meanwhile: only the encoding and the line ends differ from the edited text.
    fixture.local->put("/p/a.txt", "\xEF\xBB\xBFONE\r\ntwo\r\n");
    StoreFixture::check(buffer);
    // The edited buffer meets changed bytes on disk, so a conflict stands even though the decoded
    // texts match.
    ASSERT_TRUE(buffer->conflict.get());
    // Declared before the view, whose callback refers to it, so it outlives the view.
    int dismissed = 0;
    CompareView view(buffer, std::nullopt, [&] { ++dismissed; }, nullptr);
    view.show();
    ASSERT_TRUE(turnUntil([&] { return view.result().has_value(); }));
    EXPECT_EQ(view.result()->kind, LineDiff::Result::Kind::identical);
    ASSERT_TRUE(turnUntil([&] { return view.messageLabel()->isVisible(); }));
    EXPECT_EQ(view.messageLabel()->text(), "Your version and the one on disk are the same text.");
    EXPECT_TRUE(view.summaryLabel()->text().isEmpty());

    // An edit anywhere (another window's, say) compares again.
    buffer->edit(0, 0, "zero\n");
    // The earlier identical result may still be in place just after the edit, so the wait asks for
    // the new kind and not merely for a result.
    ASSERT_TRUE(turnUntil([&] { return view.result() && view.result()->kind == LineDiff::Result::Kind::hunks; }));
    ASSERT_TRUE(turnUntil([&] { return view.rows()->isVisible(); }));
    EXPECT_EQ(view.summaryLabel()->text(), "1 line only in yours \u00b7 0 only on disk");
    EXPECT_TRUE(view.keepButton()->isVisible());
    view.keepButton()->click();
    // Keeping marks the conflict as kept but does not end it, which is why reloading is still
    // offered below.
    EXPECT_TRUE(buffer->conflictKept.get());
    EXPECT_EQ(dismissed, 1);
    ASSERT_TRUE(turnUntil([&] { return !view.keepButton()->isVisible(); }));
    EXPECT_TRUE(view.reloadButton()->isVisible());

    // Reloading takes the disk's text as one undoable step.
    view.reloadButton()->click();
    // The callback has run by the time the click returns; the conflict clears in a later turn.
    EXPECT_EQ(dismissed, 2);
    ASSERT_TRUE(turnUntil([&] { return !buffer->conflict.get(); }));
    EXPECT_EQ(buffer->text(), "ONE\ntwo\n");
    ASSERT_TRUE(turnUntil([&] { return view.messageLabel()->isVisible(); }));
    EXPECT_TRUE(view.messageLabel()->text().startsWith("The file on disk no longer differs"));
    EXPECT_FALSE(view.reloadButton()->isVisible());
    buffer->undoStack().undo();
    EXPECT_EQ(buffer->text(), "zero\nONE\ntwo\n");
}

}  // namespace
}  // namespace kestrow
