#include "KestrowUI/Window/WindowFocus.h"

#include "KestrowUI/Base/KeyboardOwner.h"
#include "KestrowUI/Base/KeyboardTaking.h"
#include "KestrowUI/Window/TerminalContainer.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

// A window with a front view, two views that ask for the keyboard, a terminal in its padding box,
// a cover and a sheet.
struct Window {
    QWidget window;
    QLineEdit* front = new QLineEdit(&window);
    QLineEdit* list = new QLineEdit(&window);
    TerminalContainer* container = new TerminalContainer(&window);
    QLineEdit* terminal = new QLineEdit;
    QWidget* cover = new QWidget(&window);
    QLineEdit* coverField = new QLineEdit(cover);
    WindowFocus* focus = new WindowFocus(&window, [this] {
        front->setFocus(Qt::OtherFocusReason);
        return true;
    });

    Window() {
        front->setObjectName("front");
        list->setObjectName("list");
        coverField->setObjectName("coverField");
        list->move(0, 40);
        terminal->setObjectName("terminal");
        container->setGeometry(0, 120, 200, 40);
        container->adopt(terminal);
        window.resize(300, 200);
        cover->hide();
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // The terminal view belongs to no container once let go, as to the registry in the program.
    ~Window() {
        container->adopt(nullptr);
        delete terminal;
    }
    QDialog* openSheet() {
        auto* sheet = new QDialog(&window);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowModality(Qt::WindowModal);
        auto* field = new QLineEdit(sheet);
        new QVBoxLayout(sheet);
        sheet->layout()->addWidget(field);
        sheet->open();
        field->setFocus();
        EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->isAncestorOf(QApplication::focusWidget()); }, 5000));
        return sheet;
    }
    static bool holds(QWidget* widget) {
        return QTest::qWaitFor([&] { return QApplication::focusWidget() == widget; }, 5000);
    }
    static void settle() {
        for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    }
};

std::string holder() {
    QWidget* widget = QApplication::focusWidget();
    return widget ? widget->objectName().toStdString() + " " + widget->metaObject()->className() : std::string("nothing");
}

// Under a sheet every ask waits, and the latest of them takes the keyboard when it closes.
TEST(WindowFocus, UnderASheetTheLatestAskTakesTheKeyboardWhenItCloses) {
    Window w;
    takeKeyboard(w.list);
    ASSERT_TRUE(w.holds(w.list)) << "nothing over the window: at once";
    ASSERT_EQ(KeyboardOwner::of(w.coverField), w.focus) << "found from any widget of the window";

    QDialog* sheet = w.openSheet();
    takeKeyboard(w.list);
    w.focus->terminalAsked(KeyboardOwner::act());
    w.settle();
    EXPECT_TRUE(sheet->isAncestorOf(QApplication::focusWidget())) << holder();
    sheet->reject();
    EXPECT_TRUE(w.holds(w.front)) << "the terminal, asked last: " << holder();

    sheet = w.openSheet();
    w.focus->terminalAsked(KeyboardOwner::act());
    takeKeyboard(w.list);
    w.settle();
    EXPECT_TRUE(sheet->isAncestorOf(QApplication::focusWidget())) << holder();
    sheet->reject();
    EXPECT_TRUE(w.holds(w.list)) << "the list, asked last: " << holder();
    w.settle();
    EXPECT_EQ(QApplication::focusWidget(), w.list) << "and the earlier ask does not take it back: " << holder();
}

// A cover keeps the keyboard in itself while it is up; when it goes the front view has it.
TEST(WindowFocus, ACoverKeepsTheKeyboardInItselfUntilItGoes) {
    Window w;
    w.front->setFocus();
    w.cover->setGeometry(w.window.rect());
    w.cover->show();
    w.focus->coverChanged(w.cover, true);
    takeKeyboard(w.coverField);
    ASSERT_TRUE(w.holds(w.coverField)) << holder();
    takeKeyboard(w.list);
    w.focus->terminalAsked(KeyboardOwner::act());
    w.settle();
    EXPECT_EQ(QApplication::focusWidget(), w.coverField) << holder();
    w.focus->coverChanged(w.cover, false);
    EXPECT_TRUE(w.holds(w.front)) << holder();
}

// A sheet, a question or a cover that goes with nothing asked meanwhile gives the keyboard back
// to the widget that had it (a shell beside the session), not to the front terminal; one that
// goes after an ask leaves it to the ask, and a widget gone meanwhile leaves it to the front.
TEST(WindowFocus, WhatGoesWithNothingAskedGivesTheKeyboardBackToWhatHadIt) {
    Window w;
    w.list->setFocus();
    ASSERT_TRUE(w.holds(w.list));
    w.openSheet()->reject();
    EXPECT_TRUE(w.holds(w.list)) << "a sheet: " << holder();
    w.settle();
    EXPECT_EQ(QApplication::focusWidget(), w.list) << holder();

    w.cover->setGeometry(w.window.rect());
    w.cover->show();
    w.focus->coverChanged(w.cover, true);
    takeKeyboard(w.coverField);
    ASSERT_TRUE(w.holds(w.coverField)) << holder();
    w.cover->hide();
    w.focus->coverChanged(w.cover, false);
    EXPECT_TRUE(w.holds(w.list)) << "a cover: " << holder();
    w.settle();
    EXPECT_EQ(QApplication::focusWidget(), w.list) << holder();

    QDialog* sheet = w.openSheet();
    w.focus->terminalAsked(KeyboardOwner::act());
    sheet->reject();
    EXPECT_TRUE(w.holds(w.front)) << "asked meanwhile: " << holder();

    w.list->setFocus();
    ASSERT_TRUE(w.holds(w.list));
    sheet = w.openSheet();
    w.list->hide();
    sheet->reject();
    EXPECT_TRUE(w.holds(w.front)) << "gone meanwhile: " << holder();
}

// An ask answered late (a view that only now shows, for an act made before) gives way to every
// act since: a later ask, or the person's click into another widget; with none it is given.
TEST(WindowFocus, AnAskAnsweredLateGivesWayToEveryActSince) {
    Window w;
    struct Case {
        const char* act;
        std::function<void(Window&)> since;
        const char* holds;  // the widget that has the keyboard afterwards
    };
    const std::vector<Case> cases{
        {"nothing since", [](Window&) {}, "late"},
        {"a later ask", [](Window& w) { takeKeyboard(w.list); }, "list"},
        {"a click", [](Window& w) { QTest::mouseClick(w.list, Qt::LeftButton); }, "list"},
        {"a click in a terminal's margin", [](Window& w) { QTest::mouseClick(w.container, Qt::LeftButton, {}, QPoint(2, 2)); },
         "terminal"},
        {"the terminal asked later", [](Window& w) { w.focus->terminalAsked(KeyboardOwner::act()); }, "front"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.act);
        auto* late = new QLineEdit(&w.window);
        late->setObjectName("late");
        late->move(0, 80);
        w.front->setFocus();
        ASSERT_TRUE(w.holds(w.front));
        const KeyboardOwner::Act asked = KeyboardOwner::act();
        c.since(w);
        w.settle();
        late->show();
        takeKeyboard(late, Qt::OtherFocusReason, asked);
        w.settle();
        EXPECT_EQ(holder(), std::string(c.holds) + " QLineEdit");
        // And a terminal asked for on the old act does not take it back either.
        if (std::string(c.holds) != "late") {
            w.focus->terminalAsked(asked);
            w.settle();
            EXPECT_EQ(holder(), std::string(c.holds) + " QLineEdit");
        }
        delete late;
    }
}

// A widget asked for while its change still brings it into view takes the keyboard once it
// shows, however many turns that takes; a sheet that closes after a later ask leaves that ask be.
TEST(WindowFocus, AWidgetAskedForBeforeItShowsTakesItWhenItShowsAndAClosedSheetLeavesALaterAsk) {
    Window w;
    w.front->setFocus();
    auto* late = new QLineEdit(&w.window);
    late->setObjectName("late");
    late->move(0, 80);
    late->hide();
    takeKeyboard(late);
    w.settle();
    EXPECT_EQ(QApplication::focusWidget(), w.front) << holder();
    late->show();
    EXPECT_TRUE(w.holds(late)) << holder();

    w.cover->setGeometry(w.window.rect());
    w.cover->show();
    w.focus->coverChanged(w.cover, true);
    takeKeyboard(w.coverField);
    ASSERT_TRUE(w.holds(w.coverField));
    w.cover->hide();
    w.focus->coverChanged(w.cover, false);
    takeKeyboard(w.list);
    w.settle();
    EXPECT_EQ(QApplication::focusWidget(), w.list) << "the cover's going does not send it to the front: " << holder();
}

}  // namespace
}  // namespace kestrow
