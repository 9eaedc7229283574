#include "KestrowUI/Base/KeyboardLoan.h"
#include "KestrowUI/Base/KeyboardTaking.h"
#include "KestrowUI/Base/MenuItems.h"
#include "KestrowUI/Base/ModalAlert.h"
#include "KestrowUI/Editor/OpenFileModel.h"
#include "KestrowUI/Editor/OpenFileView.h"
#include "KestrowUI/Window/WindowFocus.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

// A main window laid out as the program's: the front session's terminal, a shell beside it, an
// editor below with a banner button (Compare…), a strip of rows with a ■ that takes no keyboard
// itself (as the list's open sessions and the tab strip are), and the switcher's cover.
struct Window {
    QMainWindow main;
    QWidget* root = new QWidget;
    QLineEdit* agent = new QLineEdit(root);
    QLineEdit* shell = new QLineEdit(root);
    QPlainTextEdit* editor = new QPlainTextEdit(root);
    QPushButton* compare = new QPushButton("Compare…", root);
    QScrollArea* rows = new QScrollArea(root);
    QPushButton* stop = new QPushButton("■");
    // The file panel: its tree, and the menu it keeps for its rows.
    QWidget* panel = new QWidget(root);
    QTreeView* tree = new QTreeView(panel);
    QStandardItemModel files;
    QMenu* treeMenu = new QMenu(panel);
    QWidget* cover = new QWidget(root);
    QLineEdit* coverField = new QLineEdit(cover);
    WindowFocus* focus = new WindowFocus(root, [this] {
        agent->setFocus(Qt::OtherFocusReason);
        return true;
    });
    QPointer<QMenu> menu;
    // Open File over the window, hidden by its Escape as the editor's area hides it.
    OpenFileView* finder = new OpenFileView(OpenFileModel::make(), OpenFileView::Hooks{{}, [this] { finder->hide(); }, {}}, root);
    // The field the tree's Rename… opens over its row, and the field of the sheet the row's Rename… opens.
    QPointer<QLineEdit> renameField;
    QPointer<QLineEdit> sheetField;

    Window() {
        agent->setObjectName("agent");
        shell->setObjectName("shell");
        editor->setObjectName("editor");
        compare->setObjectName("compare");
        rows->setObjectName("rows");
        tree->setObjectName("tree");
        for (const char* name : {"README.md", "main.cpp", "notes.txt"}) files.appendRow(new QStandardItem(name));
        tree->setModel(&files);
        tree->setHeaderHidden(true);
        tree->setCurrentIndex(files.index(0, 0));
        (new QVBoxLayout(panel))->addWidget(tree);
        treeMenu->addAction("Reveal in Files");
        // As the panel's tree renames: a field over the row takes the keyboard at once.
        QObject::connect(treeMenu->addAction("Rename…"), &QAction::triggered, tree, [this] {
            renameField = new QLineEdit(tree->viewport());
            renameField->setObjectName("renameField");
            renameField->setGeometry(tree->visualRect(tree->currentIndex()));
            renameField->show();
            renameField->setFocus(Qt::OtherFocusReason);
        });
        lendKeyboardWhileShown(*treeMenu, panel);
        tree->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(tree, &QWidget::customContextMenuRequested, panel,
                         [this](const QPoint& at) { treeMenu->popup(tree->viewport()->mapToGlobal(at)); });
        coverField->setObjectName("switcherField");
        stop->setFocusPolicy(Qt::NoFocus);
        rows->setWidget(stop);
        auto* layout = new QVBoxLayout(root);
        for (QWidget* each : std::vector<QWidget*>{agent, shell, editor, compare, rows, panel}) layout->addWidget(each);
        // The row's context menu, as the list's rows open theirs.
        stop->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(stop, &QWidget::customContextMenuRequested, rows, [this](const QPoint& at) {
            // Rename… opens its sheet as the window's sheets show: drawn from the model a turn later.
            const auto rename = [this] { QTimer::singleShot(0, root, [this] { sheetField = openDialog(root)->findChild<QLineEdit*>(); }); };
            popUpMenu(*rows, {MenuItem::button("Pin", [] {}), MenuItem::button("Rename…", rename)}, stop->mapToGlobal(at));
        });
        main.setCentralWidget(root);
        main.resize(500, 800);
        cover->hide();
        main.show();
        main.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&main));
    }

    // A click through the window, as the person's: the widget's focus policy decides where the
    // keyboard goes, and a right click asks for the context menu.
    void click(QWidget* widget, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(main.windowHandle(), button, {}, widget->mapTo(&main, QPoint(3, 3)));
    }
    // The person clicks into a widget, as into a pane: the keyboard goes there.
    void typeIn(QWidget* widget) {
        click(widget);
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == widget; }, 5000));
    }
    QMenu* rightClickTheTree() {
        QTest::mouseClick(main.windowHandle(), Qt::RightButton, {},
                          tree->viewport()->mapTo(&main, tree->visualRect(files.index(1, 0)).center()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == treeMenu; }, 5000));
        return treeMenu;
    }
    QMenu* rightClickTheRow() {
        click(stop, Qt::RightButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() != nullptr; }, 5000));
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    // A window-modal dialog of the window, as its sheets, questions and the Compare window are.
    QDialog* openDialog(QWidget* over) {
        auto* dialog = new QDialog(over);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        auto* field = new QLineEdit(dialog);
        new QVBoxLayout(dialog);
        dialog->layout()->addWidget(field);
        dialog->open();
        field->setFocus();
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->isAncestorOf(QApplication::focusWidget()); }, 5000));
        return dialog;
    }
};

std::string nameOf(const QWidget* widget) {
    return widget ? widget->objectName().toStdString() + " " + widget->metaObject()->className() : std::string("nothing");
}

std::string holder() {
    return nameOf(QApplication::focusWidget()) + " (active window: " + nameOf(QApplication::activeWindow()) + ")";
}

// What a widget shows typed in it; for a tree, the row it stands on (a key steps it).
QString typed(QWidget* widget) {
    if (auto* tree = qobject_cast<QTreeView*>(widget)) return tree->currentIndex().data().toString();
    if (auto* line = qobject_cast<QLineEdit*>(widget)) return line->text();
    if (auto* text = qobject_cast<QPlainTextEdit*>(widget)) return text->toPlainText();
    return {};
}

// Every menu, sheet, question, alert, the switcher and a secondary window hand the keyboard,
// when they go, to the pane or editor that had it: also where the click that opened them left
// it on the way in a button, a strip of rows or a right click; and where that one has gone
// meanwhile, to the front tab's terminal. A key pressed after reaches that widget.
TEST(KeyboardLoan, WhateverTookTheKeyboardForAWhileHandsItBackToThePaneOrEditorThatHadIt) {
    struct Case {
        const char* place;
        QWidget* (*had)(Window&);
        std::function<void(Window&)> takeAndGiveBack;
        QWidget* (*expected)(Window&);
    };
    const auto shellPane = [](Window& w) -> QWidget* { return w.shell; };
    const auto editorPane = [](Window& w) -> QWidget* { return w.editor; };
    const auto agentPane = [](Window& w) -> QWidget* { return w.agent; };
    const auto fileTree = [](Window& w) -> QWidget* { return w.tree; };
    const std::vector<Case> cases{
        {"a row's context menu closed with Escape", shellPane,
         [](Window& w) {
             QMenu* menu = w.rightClickTheRow();
             ASSERT_TRUE(menu);
             QTest::keyClick(menu, Qt::Key_Escape);
         },
         shellPane},
        {"a row's context menu whose item acted", editorPane,
         [](Window& w) {
             QMenu* menu = w.rightClickTheRow();
             ASSERT_TRUE(menu);
             QTest::keyClick(menu, Qt::Key_Down);
             QTest::keyClick(menu, Qt::Key_Return);
         },
         editorPane},
        {"the file tree's context menu closed with Escape", fileTree,
         [](Window& w) { QTest::keyClick(w.rightClickTheTree(), Qt::Key_Escape); }, fileTree},
        {"the file tree's Rename…, whose field over the row takes the keyboard", editorPane,
         [](Window& w) {
             QMenu* menu = w.rightClickTheTree();
             QTest::keyClick(menu, Qt::Key_Down);
             QTest::keyClick(menu, Qt::Key_Down);
             QTest::keyClick(menu, Qt::Key_Return);
         },
         [](Window& w) -> QWidget* { return w.renameField; }},
        {"a row's Rename…, whose sheet comes a turn later", shellPane,
         [](Window& w) {
             QMenu* menu = w.rightClickTheRow();
             ASSERT_TRUE(menu);
             QTest::keyClick(menu, Qt::Key_Down);
             QTest::keyClick(menu, Qt::Key_Down);
             QTest::keyClick(menu, Qt::Key_Return);
             ASSERT_TRUE(QTest::qWaitFor([&] { return w.sheetField != nullptr; }, 5000));
         },
         [](Window& w) -> QWidget* { return w.sheetField; }},
        {"the close-terminal question cancelled after the ✕ in the strip", shellPane,
         [](Window& w) {
             w.click(w.stop);
             ASSERT_EQ(QApplication::focusWidget(), w.rows) << "the strip takes the click's keyboard, as in the program: " << holder();
             w.openDialog(w.root)->reject();
         },
         shellPane},
        {"a failed stop's alert, asked over the main window after the row's ■", agentPane,
         [](Window& w) {
             w.click(w.stop);
             auto asking = ModalAlert::ask("“Fix the login bug” didn’t stop.", "It still runs.", {"OK"});
             ASSERT_TRUE(QTest::qWaitFor([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }, 5000));
             auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
             ASSERT_EQ(box->parentWidget(), &w.main) << "made over the main window, beside the view that owns its keyboard";
             box->buttons().front()->click();
             EXPECT_EQ(QCoro::waitFor(std::move(asking)), 0);
         },
         agentPane},
        {"the Compare window after Keep Mine, its banner gone", editorPane,
         [](Window& w) {
             w.click(w.compare);
             ASSERT_EQ(QApplication::focusWidget(), w.compare);
             QDialog* compare = w.openDialog(w.root);
             w.compare->hide();
             compare->accept();
         },
         editorPane},
        {"the Compare window after Close, its banner still there", editorPane,
         [](Window& w) {
             w.click(w.compare);
             w.openDialog(w.root)->reject();
         },
         editorPane},
        {"a sheet cancelled with Escape (Rename, New Session, the Stop question)", shellPane,
         [](Window& w) {
             QDialog* sheet = w.openDialog(w.root);
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
             EXPECT_FALSE(sheet->isVisible());
         },
         shellPane},
        {"Open File closed with Escape, from the editor", editorPane,
         [](Window& w) {
             w.finder->present();
             w.finder->takeKeyboard(KeyboardOwner::act());
             ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == w.finder->field(); }, 5000)) << holder();
             QTest::keyClick(w.finder->field(), Qt::Key_Escape);
             EXPECT_FALSE(w.finder->isVisible());
         },
         editorPane},
        {"Open File closed with Escape, from a shell", shellPane,
         [](Window& w) {
             w.finder->present();
             w.finder->takeKeyboard(KeyboardOwner::act());
             ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == w.finder->field(); }, 5000)) << holder();
             QTest::keyClick(w.finder->field(), Qt::Key_Escape);
         },
         shellPane},
        {"the switcher closed with Escape", shellPane,
         [](Window& w) {
             w.cover->setGeometry(w.root->rect());
             w.cover->show();
             lendKeyboard(*w.cover, true);
             w.coverField->setFocus();
             ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == w.coverField; }, 5000));
             lendKeyboard(*w.cover, false);
             w.cover->hide();
         },
         shellPane},
        {"a menu over a pane that went meanwhile (its tab closed)", shellPane,
         [](Window& w) {
             QMenu* menu = w.rightClickTheRow();
             ASSERT_TRUE(menu);
             w.shell->hide();
             QTest::keyClick(menu, Qt::Key_Escape);
         },
         agentPane},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.place);
        Window w;
        QWidget* had = each.had(w);
        w.typeIn(had);
        each.takeAndGiveBack(w);
        if (::testing::Test::HasFatalFailure()) return;
        QWidget* expected = each.expected(w);
        ASSERT_TRUE(expected) << "nothing took the keyboard";
        // The holder of the window it lies in (the main one, or the sheet that came): it has the
        // keys whenever that window is the active one (a closing alert may leave no window active
        // until the person or the desktop brings it back).
        QWidget* window = expected->window();
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->focusWidget() == expected; }, 5000)) << nameOf(window->focusWidget());
        // Given once, not taken away again a turn later.
        for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
        EXPECT_EQ(window->focusWidget(), expected) << nameOf(window->focusWidget());
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        EXPECT_EQ(QApplication::focusWidget(), expected) << holder();
        const QString before = typed(expected);
        const bool isTree = qobject_cast<QTreeView*>(expected) != nullptr;
        QTest::keyClick(window->windowHandle(), isTree ? Qt::Key_Down : Qt::Key_K);
        if (isTree) {
            EXPECT_NE(typed(expected), before) << "the key reached " << holder();
        } else {
            EXPECT_EQ(typed(expected), before + "k") << "the key reached " << holder();
        }
    }
}

}  // namespace
}  // namespace kestrow
