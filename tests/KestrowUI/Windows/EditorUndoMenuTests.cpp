#include "KestrowUI/Editor/EditorFindBar.h"
#include "KestrowUI/Editor/EditorPage.h"
#include "KestrowUI/Editor/EditorPages.h"
#include "KestrowUI/Editor/EditorTextView.h"
#include "KestrowUI/Windows/MenuBar.h"
#include "tests/KestrowUI/Editor/EditorTesting.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <filesystem>

namespace kestrow {
namespace {

using testing::StoreFixture;
using testing::turnUntil;

// 50,000 lines of 100 bytes, each with one "needle": 5,000,000 bytes, 50,000 matches.
std::string haystack() {
    std::string text;
    text.reserve(5'000'000);
    for (int line = 0; line < 50'000; ++line) {
        std::string row = "row " + std::to_string(line) + ": a needle in the hay, then the quick brown fox and the lazy dog";
        row.resize(99, '.');
        text += row + '\n';
    }
    return text;
}

QMenu* editMenu(QMainWindow& window) {
    for (QAction* top : window.menuBar()->actions()) {
        if (top->text() == "Edit") return top->menu();
    }
    return nullptr;
}

// The Edit menu's Undo (or Redo) item, whatever the step it names.
QAction* historyItem(QMainWindow& window, const QString& word) {
    QMenu* menu = editMenu(window);
    if (!menu) return nullptr;
    for (QAction* item : menu->actions()) {
        if (item->text() == word || item->text().startsWith(word + u' ')) return item;
    }
    return nullptr;
}

// The menu is drawn again on a later turn of the event loop.
bool menuShows(QMainWindow& window, const QString& word, const QString& title, bool enabled) {
    return turnUntil([&] {
        QAction* item = historyItem(window, word);
        return item && item->text() == title && item->isEnabled() == enabled;
    });
}

void shootEditMenu(QMainWindow& window, QWidget& keyboard, const std::string& name) {
    QMenu* menu = editMenu(window);
    menu->popup(window.mapToGlobal(QPoint(60, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    const auto directory = std::filesystem::current_path() / "screenshots";
    std::filesystem::create_directories(directory);
    menu->grab().save(QString::fromStdString((directory / name).string()));
    menu->hide();
    keyboard.setFocus();
    ASSERT_TRUE(turnUntil([&] { return keyboard.hasFocus(); }));
}

// In a window with its menu bar and a 5 MB file with 50,000 matches in the editor, Ctrl+Shift+Z
// only ever undoes and Ctrl+Alt+Shift+Z redoes, whether the menu's item takes the key or it is
// disabled and the key reaches the text; the menu follows the file's history through typing, a
// Replace All the page takes in over many turns, and its Undo.
TEST(EditorUndoMenu, TheUndoKeyNeverRedoesAndTheMenuFollowsAReplaceAllAndItsUndo) {
    StoreFixture fixture;
    fixture.local->put("/p/haystack.txt", haystack());
    const auto buffer = fixture.openText("/p/haystack.txt");
    const QString original = buffer->text();
    QMainWindow window;
    MenuBar::Hooks hooks;
    hooks.undo = new QUndoStack(&window);
    MenuBar::install(*window.menuBar(), nullptr, nullptr, hooks);
    EditorPages pages;
    window.setCentralWidget(pages.area());
    window.resize(900, 600);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EditorPage& page = *pages.show(Uuid::random(), buffer, std::nullopt);
    ASSERT_TRUE(turnUntil([&] { return !page.isFilling(); }));
    EditorTextView& text = *page.textView();
    text.setFocus();
    ASSERT_TRUE(turnUntil([&] { return text.hasFocus(); }));
    const auto undoKey = [&] { QTest::keyClick(&text, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); };
    const auto redoKey = [&] { QTest::keyClick(&text, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier); };
    const auto settled = [&] { return !page.isCatchingUp(); };

    // Typing, undone by the menu; a press more finds Undo disabled and does nothing.
    QTest::keyClicks(&text, "x");
    ASSERT_TRUE(buffer->text() == u'x' + original);
    ASSERT_TRUE(menuShows(window, "Undo", "Undo", true));
    undoKey();
    ASSERT_TRUE(buffer->text() == original);
    ASSERT_TRUE(menuShows(window, "Undo", "Undo", false));
    undoKey();
    EXPECT_TRUE(buffer->text() == original) << "the Undo key brought the typing back";

    // Replace All of every match: once the buffer has the replaced text the menu offers to undo it.
    EditorFindBar* bar = EditorFindBar::of(&text);
    bar->openReplacing();
    bar->field()->setText("needle");
    bar->replaceField()->setText("pin");
    ASSERT_TRUE(turnUntil([&] { return !bar->isSearching(); }));
    EXPECT_EQ(bar->replaceAll(), std::nullopt) << "a long text is replaced on a worker";
    ASSERT_TRUE(turnUntil([&] { return !buffer->text().contains(QStringLiteral("needle")) && settled() && !bar->isSearching(); }));
    EXPECT_EQ(buffer->text().count(QStringLiteral(": a pin in")), 50'000);
    text.setFocus();
    ASSERT_TRUE(turnUntil([&] { return text.hasFocus(); }));
    EXPECT_TRUE(menuShows(window, "Undo", "Undo Replace All", true)) << historyItem(window, "Undo")->text().toStdString();
    shootEditMenu(window, text, "editor-edit-menu-after-replace-all.png");

    // Its Undo by the key puts every match back; the menu offers to redo it, and the Undo key,
    // pressed once more, leaves the text as it is.
    undoKey();
    ASSERT_TRUE(turnUntil([&] { return buffer->text() == original && settled(); }));
    EXPECT_TRUE(menuShows(window, "Redo", "Redo Replace All", true)) << historyItem(window, "Redo")->text().toStdString();
    EXPECT_TRUE(menuShows(window, "Undo", "Undo", false));
    shootEditMenu(window, text, "editor-edit-menu-after-undo-of-replace-all.png");
    undoKey();
    EXPECT_TRUE(buffer->text() == original) << "the Undo key redid the Replace All";
    EXPECT_EQ(buffer->undoStack().index(), 0);

    // The Redo key redoes it, through the menu.
    redoKey();
    ASSERT_TRUE(turnUntil([&] { return buffer->text().count(QStringLiteral(": a pin in")) == 50'000 && settled(); }));
    EXPECT_TRUE(menuShows(window, "Undo", "Undo Replace All", true));
    EXPECT_TRUE(text.document()->characterCount() - 1 == buffer->text().size()) << "the page lost the buffer's text";
    bar->close();
    pages.dropAll();
}

}  // namespace
}  // namespace kestrow
