/*
 * Checks where a typed line or column lands in a text, and how keyboard focus is reported between
 * an editor and a file tree. The placement tests are tables run through pure functions, with every
 * position and length counted in UTF-16 units, as QString counts them. The focus test needs a real
 * active window and turns the event loop until enough reports have come in.
 */
#include "KestrowUI/Editor/EditorPlacement.h"
#include "KestrowUI/Editor/KeyboardWatch.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using EditorPlacement::Range;

TEST(EditorPlacement, LineStarts) {
    struct Case {
        const char* text;
        std::vector<int> starts;
    };
    // The literals are split before "b" and "c" because those are hex digits and would otherwise
    // be read as part of the \x escape. CR LF counts as one break, so in "a\r\nb\rc" the lines
    // start at 0, 3 and 5. A break at the very end still opens an empty last line: "ends\r" gives
    // 0 and 5.
    const Case cases[] = {
        {"", {0}},
        {"a\nb", {0, 2}},
        {"a\r\nb\rc", {0, 3, 5}},
        {"a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9", {0, 2, 4, 6}},
        {"ends\r", {0, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(EditorPlacement::lineStarts(QString::fromUtf8(c.text)), c.starts);
    }
}

// Where "line" and "line:column" land: the whole line without its break, or the caret after
// column - 1 characters counted as a person sees them, never past the line's end.
TEST(EditorPlacement, RangesOfALocation) {
    struct Case {
        const char* name;
        const char* text;
        const char* typed;
        Range selection, line;
    };
    const Case cases[] = {
        {"an empty text", "", "1", {0, 0}, {0, 0}},
        {"past the end is the last line", "a\nb\nlast", "999", {4, 4}, {4, 4}},
        {"a CR LF line", "ab\r\ncd", "1", {0, 2}, {0, 2}},
        {"a line ending in U+2028", "ab\xE2\x80\xA8" "c", "1", {0, 2}, {0, 2}},
        {"a column over combined characters", "e\xCC\x81\xF0\x9F\x98\x80x", "1:3", {4, 0}, {0, 5}},
        {"a column past the line's end", "ab\ncd", "1:40", {2, 0}, {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto location = TextLocation::parse(c.typed);
        ASSERT_TRUE(location);
        EXPECT_EQ(EditorPlacement::ranges(*location, QString::fromUtf8(c.text)),
                  (EditorPlacement::Ranges{c.selection, c.line}));
    }
}

// The watch tells which of the two holds the keyboard, once at the change and once when the
// focus has settled.
TEST(KeyboardWatch, ReportsWhetherTheEditorOrTheTreeHasTheKeyboard) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* editor = new QLineEdit;
    auto* tree = new QLineEdit;
    // Both widgets are plain line edits; only these properties tell the watch which is which.
    editor->setProperty(EditorPlacement::editorProperty, true);
    tree->setProperty(EditorPlacement::fileTreeProperty, true);
    layout->addWidget(editor);
    layout->addWidget(tree);
    std::vector<std::pair<bool, bool>> reports;
    KeyboardWatch watch([&](bool editorHas, bool treeHas) { reports.emplace_back(editorHas, treeHas); });
    EXPECT_FALSE(watch.panelHasKeyboard());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    watch.watch(&window);
    tree->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.size() >= 2; }));
    EXPECT_EQ(reports.back(), std::make_pair(false, true));
    EXPECT_EQ(watch.panelHasKeyboard(), true);
    editor->setFocus();
    // The reports pile up over the whole test: two from the tree's turn, then two more for the
    // editor.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.size() >= 4; }));
    EXPECT_EQ(reports.back(), std::make_pair(true, false));
}

}  // namespace
}  // namespace kestrow
