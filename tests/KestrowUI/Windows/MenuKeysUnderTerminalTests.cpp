#include "KestrowUI/Editor/FileServices.h"
#include "KestrowUI/Terminal/KestrowTerminalView.h"
#include "KestrowUI/Terminal/TerminalFindBar.h"
#include "KestrowUI/Windows/MenuBar.h"
#include "tests/KestrowUI/App/AppModelFixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QUndoStack>
#include <QVBoxLayout>

namespace kestrow::testing::appmodel {
namespace {

struct Typed final : TerminalViewDelegate {
    std::string sent;
    void sizeChanged(TerminalView&, int, int) override {}
    void send(TerminalView&, std::span<const std::uint8_t> data) override { sent.append(data.begin(), data.end()); }
    void requestOpenLink(TerminalView&, const std::string&, const std::map<std::string, std::string>&) override {}
    void bell(TerminalView&) override {}
};

// Shows the window, active, with the keyboard in `widget`.
bool shownWithTheKeyboardIn(QMainWindow& window, QWidget& widget) {
    window.resize(700, 400);
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window)) return false;
    widget.setFocus();
    return QTest::qWaitFor([&] { return widget.hasFocus(); }, 10000);
}

// A real window with its menu bar and the keyboard in a terminal: the keys the window's menus
// hold reach the menus (punctuation and text-size keys included), while plain Ctrl keys reach
// the program even when something in the window holds them.
TEST(MenuKeysUnderTerminal, MenuKeysReachTheMenusAndPlainCtrlKeysTheProgram) {
    Fixture f;
    auto model = f.model();
    Fixture::restored(model);
    const auto a = summaryOf("claude:a"), b = summaryOf("claude:b");
    f.openSessions->append({a, b});
    model->windowSessions().open(a, false);

    QMainWindow window;
    MenuBar::install(*window.menuBar(), model->menuBarHost(), nullptr, {});
    auto* terminal = new KestrowTerminalView(&window);
    auto typed = std::make_shared<Typed>();
    terminal->setDelegate(typed);
    window.setCentralWidget(terminal);
    int held = 0;
    auto* plainCtrl = new QAction("held by the window", &window);
    plainCtrl->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    QObject::connect(plainCtrl, &QAction::triggered, [&] { ++held; });
    window.addAction(plainCtrl);
    ASSERT_TRUE(shownWithTheKeyboardIn(window, *terminal));
    auto settle = [] {
        for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    };
    const auto size = [&] { return model->files.services()->textSize.get(); };
    // The menu state and the menus follow the model on later turns of the loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->menus().menuState.get().recentNames.size() == 2; }, 10000));
    settle();

    QTest::keyClick(terminal, Qt::Key_BracketRight, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    ASSERT_TRUE(model->windowSessions().openSession());
    EXPECT_EQ(model->windowSessions().openSession()->key, b.key) << "Next Session";

    settle();
    const double before = size();
    QTest::keyClick(terminal, Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    EXPECT_EQ(size(), before + 1) << "Bigger Text";
    QTest::keyClick(terminal, Qt::Key_Minus, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    EXPECT_EQ(size(), before) << "Smaller Text";
    // Where the layout reports the "=" key under Shift (and Qt's matching does for Ctrl+Shift++).
    QTest::keyClick(terminal, Qt::Key_Equal, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    EXPECT_EQ(size(), before + 1) << "Bigger Text by the = key";
    QTest::keyClick(terminal, Qt::Key_Minus, Qt::ControlModifier | Qt::ShiftModifier);
    settle();

    QTest::keyClick(terminal, Qt::Key_BracketLeft, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    EXPECT_EQ(model->windowSessions().openSession()->key, a.key) << "Previous Session";
    // Show All Sessions by its key, and back to the session.
    QTest::keyClick(terminal, Qt::Key_Backslash, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    EXPECT_TRUE(model->overview().isAsked.get());
    EXPECT_FALSE(model->windowSessions().openSession());
    model->overview().leaveOverview();
    settle();
    ASSERT_TRUE(model->windowSessions().openSession());
    EXPECT_EQ(model->windowSessions().openSession()->key, a.key);
    EXPECT_TRUE(typed->sent.empty()) << "the menus' keys never reached the program";

    QTest::keyClick(terminal, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClick(terminal, Qt::Key_C, Qt::ControlModifier);
    settle();
    EXPECT_EQ(held, 0);
    EXPECT_EQ(typed->sent, "\x02\x03");
}

// A menu opened from the bar and left with Escape gives the keys back to the terminal that had
// them: Return then reaches the program, and neither opens the menu again nor runs its first item.
TEST(MenuKeysUnderTerminal, EscapeOutOfAMenuGivesTheKeysBackToTheTerminal) {
    Fixture f;
    auto model = f.model();
    Fixture::restored(model);
    QMainWindow window;
    MenuBar::install(*window.menuBar(), model->menuBarHost(), nullptr, {});
    auto* terminal = new KestrowTerminalView(&window);
    auto typed = std::make_shared<Typed>();
    terminal->setDelegate(typed);
    window.setCentralWidget(terminal);
    ASSERT_TRUE(shownWithTheKeyboardIn(window, *terminal));
    QMenuBar* bar = window.menuBar();
    QAction* session = nullptr;
    for (QAction* top : bar->actions()) {
        if (top->text() == "Session") session = top;
    }
    ASSERT_TRUE(session);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(session).center());
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 5000));
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    // The offscreen platform made the menu the active window; a desktop keeps the window active.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminal->hasFocus(); }, 5000))
        << "the keys stayed in " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "Return opened the menu again";
    EXPECT_EQ(typed->sent, "\r");
    EXPECT_FALSE(model->switcher().switcherVisible.get());
}

QAction* editItem(QMainWindow& window, const QString& title) {
    for (QAction* top : window.menuBar()->actions()) {
        if (top->text() != "Edit" || !top->menu()) continue;
        for (QAction* item : top->menu()->actions()) {
            if (item->text() == title) return item;
        }
    }
    return nullptr;
}

// The Edit menu's items act on what has the keyboard: the terminal copies, selects and pastes
// its screen by the menu's keys, a text field undoes its own typing, and anything else undoes
// the window's last change by name.
TEST(MenuKeysUnderTerminal, TheEditItemsActOnWhatHasTheKeyboard) {
    Fixture f;
    auto model = f.model();
    Fixture::restored(model);
    QMainWindow window;
    auto* undo = new QUndoStack(&window);
    MenuBar::Hooks hooks;
    hooks.undo = undo;
    MenuBar::install(*window.menuBar(), model->menuBarHost(), nullptr, hooks);
    auto* central = new QWidget(&window);
    auto* layout = new QVBoxLayout(central);
    auto* field = new QLineEdit(central);
    auto* terminal = new KestrowTerminalView(central);
    auto typed = std::make_shared<Typed>();
    terminal->setDelegate(typed);
    layout->addWidget(field);
    layout->addWidget(terminal, 1);
    window.setCentralWidget(central);
    ASSERT_TRUE(shownWithTheKeyboardIn(window, *terminal));
    terminal->feed("kept on the screen");
    // The items follow the keyboard on the loop's next turn.
    auto enabled = [&](const QString& title) {
        return QTest::qWaitFor([&] { return editItem(window, title) && editItem(window, title)->isEnabled(); }, 10000);
    };

    ASSERT_TRUE(enabled("Copy"));
    EXPECT_FALSE(editItem(window, "Cut")->isEnabled()) << "nothing on a terminal's screen can be cut";
    QTest::keyClick(terminal, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(terminal, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(QApplication::clipboard()->text().contains("kept on the screen"));
    QApplication::clipboard()->setText("pasted");
    QTest::keyClick(terminal, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(typed->sent, "pasted") << "the menu's keys reached the program only as the paste";

    int undone = 0;
    struct Change final : QUndoCommand {
        int& undone;
        explicit Change(int& counter) : QUndoCommand("Archive Two Sessions"), undone(counter) {}
        void undo() override { ++undone; }
        void redo() override {}
    };
    undo->push(new Change(undone));
    ASSERT_TRUE(enabled("Undo Archive Two Sessions"));
    EXPECT_FALSE(editItem(window, "Redo")->isEnabled());
    QTest::keyClick(terminal, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(undone, 1);
    ASSERT_TRUE(enabled("Redo Archive Two Sessions"));

    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 10000));
    QTest::keyClicks(field, "typed");
    ASSERT_TRUE(enabled("Undo"));
    editItem(window, "Undo")->trigger();
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(undone, 1) << "the field's own history was undone, not the window's";
}

QAction* findItem(QMainWindow& window, const QString& title) {
    QAction* find = editItem(window, "Find");
    if (!find || !find->menu()) return nullptr;
    for (QAction* item : find->menu()->actions()) {
        if (item->text() == title) return item;
    }
    return nullptr;
}

// Edit › Find searches the terminal that has the keyboard, by the menu's key; F3 belongs to the
// program until a search is open, then steps through the matches.
TEST(MenuKeysUnderTerminal, FindSearchesTheTerminalWithTheKeyboard) {
    Fixture f;
    auto model = f.model();
    Fixture::restored(model);
    QMainWindow window;
    MenuBar::install(*window.menuBar(), model->menuBarHost(), nullptr, {});
    auto* terminal = new KestrowTerminalView(&window);
    auto typed = std::make_shared<Typed>();
    terminal->setDelegate(typed);
    window.setCentralWidget(terminal);
    ASSERT_TRUE(shownWithTheKeyboardIn(window, *terminal));
    terminal->feed("warning one\r\nwarning two\r\n$ ");
    const auto enabled = [&](const QString& title) {
        return QTest::qWaitFor([&] { return findItem(window, title) && findItem(window, title)->isEnabled(); }, 10000);
    };
    ASSERT_TRUE(enabled(QStringLiteral("Find…")));
    EXPECT_FALSE(findItem(window, "Find Next")->isEnabled()) << "F3 is the program's while nothing is searched";

    QTest::keyClick(terminal, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    TerminalFindBar* bar = TerminalFindBar::shownOver(*terminal);
    ASSERT_NE(bar, nullptr) << "Ctrl+Shift+F opened the terminal's find bar";
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->field()->hasFocus(); }, 10000));
    QTest::keyClicks(bar->field(), "warning");
    EXPECT_EQ(terminal->searchMatchCount(), 2u);
    ASSERT_TRUE(enabled("Find Next"));
    findItem(window, "Find Next")->trigger();
    EXPECT_EQ(terminal->currentSearchMatch(), 1u);
    findItem(window, "Find Previous")->trigger();
    EXPECT_EQ(terminal->currentSearchMatch(), 0u);
    EXPECT_TRUE(typed->sent.empty()) << "no key of the search reached the program";
    EXPECT_FALSE(findItem(window, "Find and Replace…")->isEnabled()) << "nothing of a terminal's is replaced";

    // Use Selection for Find: what is selected in the terminal is searched, the keyboard stays.
    bar->close();
    auto* other = new KestrowTerminalView(&window);
    other->setDelegate(typed);
    window.setCentralWidget(other);
    other->feed("needle");
    other->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other->hasFocus(); }, 10000));
    other->selectAll();
    ASSERT_TRUE(enabled("Use Selection for Find"));
    findItem(window, "Use Selection for Find")->trigger();
    TerminalFindBar* shown = TerminalFindBar::shownOver(*other);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->field()->text(), "needle");
    EXPECT_EQ(other->searchMatchCount(), 1u);
    EXPECT_TRUE(other->hasFocus());
}

}  // namespace
}  // namespace kestrow::testing::appmodel
