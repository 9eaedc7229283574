/*
 * Drives the real window with key presses and checks that editing shortcuts change the text of
 * whichever one-line field has the keyboard. FieldsWindow builds a model, a terminal and a window
 * over a temporary folder, then waits until the session is open. Each table row opens one field
 * and returns it once it holds the focus, or null. The test then runs typing, undo, redo, select
 * all, cut and paste on that field. Keys go to the application's focus widget, so focus is the
 * state that links every step.
 */
#include "KestrowUI/App/AppModelSessionListHost.h"
#include "KestrowUI/App/SessionSidebar.h"
#include "KestrowUI/Editor/EditorFindBar.h"
#include "KestrowUI/Editor/EditorTextView.h"
#include "KestrowUI/Editor/GoToLineField.h"
#include "KestrowUI/Sessions/RenameSessionSheet.h"
#include "KestrowUI/Switcher/SessionSwitcherView.h"
#include "KestrowUI/Terminal/KestrowTerminalView.h"
#include "KestrowUI/Terminal/TerminalFindBar.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "KestrowUI/Window/RootView.h"
#include "KestrowUI/Window/SessionSheets.h"
#include "KestrowUI/Windows/MenuBar.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/KestrowUI/App/AppModelWithLocalFiles.h"
#include "tests/KestrowUI/Terminal/RecordingExecutionIO.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QUndoStack>

#include <fstream>
#include <functional>

namespace kestrow::testing::appmodel {
namespace {

namespace fs = std::filesystem;

// A step of the window's own history, there to show that a field's Undo leaves it alone.
struct WindowStep final : QUndoCommand {
    WindowStep() : QUndoCommand("Arrange in Grid") {}
    // Both bodies are empty because only the stack's index is looked at. Pushing the command calls
    // redo once, and that must change nothing.
    void undo() override {}
    void redo() override {}
};

// The real window with its menu bar over a real folder, its session running in a terminal.
struct FieldsWindow : Fixture {
    // Members are built in this order, so the folder exists before project is made from it, and it
    // is destroyed after the members below.
    TempDir work{"kestrow-field-keys"};
    fs::path project = work.makeFolder("project");
    // Declared ahead of the registry, which is built with it, so the clock is still there when the
    // registry goes.
    ManualAwaitableClock clock;
    std::unique_ptr<TerminalViewRegistry> registry = std::make_unique<TerminalViewRegistry>(QGuiApplication::clipboard(), clock);
    std::shared_ptr<RecordingExecutionIO> io = std::make_shared<RecordingExecutionIO>();
    std::shared_ptr<AppModel> model;
    SessionSummary front = summaryOf("claude:front");
    QMainWindow frame;
    // The frame is the Qt parent of the view and the history, while the terminal comes from the
    // registry. The destructor deletes only the view by hand.
    RootView* view = nullptr;
    QUndoStack* history = nullptr;
    KestrowTerminalView* terminal = nullptr;

    FieldsWindow() {
        // The stream is a temporary, so it is closed and its text written out at the end of this
        // statement, before the model is made over the folder.
        std::ofstream(project / "notes.txt") << "one\ntwo\nthree\n";
        model = modelWithLocalFiles(*this, work.path());
        model->files.beep = [] {};
        front.workingDirectory = project;
        front.displayName = "Port the parser";
        Execution running = execution(ExecutionHost::Tmux{"s", front.key.rawValue()});
        // The execution recorded here and the terminal requested below share running.id, which
        // ties the session to the terminal that w.terminal names.
        runner->record(SessionRunner::Running{front.key, running, front.displayName});
        terminal = registry->view(running.id, io, std::nullopt, false);
        terminal->feed(std::string_view("$ make\r\n"));
        openSessions->append({front});

        view = new RootView(model->rootViewHost(), registry.get(), &frame);
        auto* sidebar = new SessionSidebar(model, view);
        view->setSidebarContent(sidebar);
        view->sheets()->setListHost(&sidebar->host());
        frame.setCentralWidget(view);
        MenuBar::Hooks hooks;
        history = new QUndoStack(&frame);
        // Pushing moves the history's index from 0 to 1, the value the test expects to find again
        // at the end.
        history->push(new WindowStep);
        hooks.undo = history;
        MenuBar::install(*frame.menuBar(), model->menuBarHost(), nullptr, hooks);
        frame.resize(1100, 700);
        frame.show();
        frame.activateWindow();
        // Without an active window there is no focus widget for press to aim at. A failed wait
        // here is recorded, but construction goes on.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&frame));
        // The session is opened only after the restore has finished, so the two do not overlap.
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->recordRestore().hasRestored.get(); }, 10000));
        model->windowSessions().open(front, false);
        // openedText asks for a file under this root, so both the root and its file system must be
        // in place first.
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->files.root() == project && model->files.rootFileSystem(); }, 10000));
    }
    ~FieldsWindow() {
        // The view goes before the registry it was given a pointer to. Deleting it also takes it
        // out of the frame, so the frame does not delete it again. The last wait runs while the
        // clock is still alive, as members are destroyed only after this body.
        io->release();
        delete view;
        registry.reset();
        EXPECT_TRUE(QTest::qWaitFor([&] { return clock.sleepers() == 0; }, 10000));
    }

    // Returns the first match among all descendants of the frame, or null. A match says nothing
    // about focus, so callers also use holds.
    template <class View>
    View* find() const {
        for (QWidget* each : frame.findChildren<QWidget*>()) {
            if (auto* found = dynamic_cast<View*>(each)) return found;
        }
        return nullptr;
    }
    // The key pressed where the keyboard is, as a person presses it.
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        // The target is looked up at each press, so a shortcut that moves the focus also changes
        // where the next key goes.
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }
    static bool holds(QWidget* widget) {
        // A null widget gives false at once. Otherwise events are processed for up to ten seconds,
        // since focus may arrive later than the key that asked for it.
        return widget && QTest::qWaitFor([&] { return QApplication::focusWidget() == widget; }, 10000);
    }
    EditorTextView* openedText() {
        model->files.open(project / "notes.txt", std::nullopt, true);
        const bool ready = QTest::qWaitFor([&] {
            // A text view alone is not enough: editorToFocus must be empty too, so that no focus
            // request is still pending when the next field is opened.
            const auto shown = model->files.editor();
            return shown && shown->content.isText() && !model->files.editorToFocus.get() && find<EditorTextView>();
        }, 10000);
        EditorTextView* text = ready ? find<EditorTextView>() : nullptr;
        return holds(text) ? text : nullptr;
    }
    // Ctrl+Shift+F opens the bar for finding, and adding Alt opens it for replacing. Either way
    // the find field must take the keyboard first; the replace field is then focused directly.
    QLineEdit* editorFind(bool replacing) {
        EditorTextView* text = openedText();
        if (!text) return nullptr;
        press(Qt::Key_F, replacing ? Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier
                                   : Qt::ControlModifier | Qt::ShiftModifier);
        EditorFindBar* bar = EditorFindBar::of(text);
        if (!bar || !holds(bar->field())) return nullptr;
        if (!replacing) return bar->field();
        bar->replaceField()->setFocus();
        return bar->replaceField();
    }
};

const Qt::KeyboardModifiers command = Qt::ControlModifier | Qt::ShiftModifier;
const Qt::KeyboardModifiers commandWithAlt = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;

// In every one-line field of the window, each opened as a person opens it, the Edit menu's keys
// act on the field's own text as its items say: Ctrl+Shift+Z undoes the typing (and pressed
// again leaves it undone, where Qt's field would take it for its redo), Ctrl+Alt+Shift+Z redoes
// it, Select All, Cut and Paste go through the field and the pasteboard, and the window's own
// history is left alone. The Rename sheet is a window of its own, out of reach of the menus.
TEST(TextFieldKeys, TheEditMenusKeysActOnEveryFieldsOwnTyping) {
    struct Case {
        const char* field;
        // Gives null when the field did not appear or did not get the focus, which ends the test
        // at the check below.
        std::function<QLineEdit*(FieldsWindow&)> open;
    };
    const std::vector<Case> cases{
        {"find", [](FieldsWindow& w) { return w.editorFind(false); }},
        {"replace", [](FieldsWindow& w) { return w.editorFind(true); }},
        {"go to line",
         [](FieldsWindow& w) -> QLineEdit* {
             if (!w.openedText()) return nullptr;
             FieldsWindow::press(Qt::Key_L, command);
             auto* field = w.find<GoToLineField>();
             return field && FieldsWindow::holds(field->field()) ? field->field() : nullptr;
         }},
        {"switcher",
         [](FieldsWindow& w) -> QLineEdit* {
             // Needs no open document, so the key goes to whatever has the focus once the window
             // is set up.
             FieldsWindow::press(Qt::Key_K, command);
             auto* switcher = w.find<SessionSwitcherView>();
             return switcher && FieldsWindow::holds(switcher->field()) ? switcher->field() : nullptr;
         }},
        {"rename",
         [](FieldsWindow& w) -> QLineEdit* {
             // The sheet is requested through the model instead of a key, and may appear only
             // after events have run, hence the wait.
             w.model->sessionEdits().renamingSession.set(w.front);
             if (!QTest::qWaitFor([&] { return w.view->sheets()->renameSheet() != nullptr; }, 10000)) return nullptr;
             auto* sheet = dynamic_cast<RenameSessionSheet*>(w.view->sheets()->renameSheet());
             return sheet && FieldsWindow::holds(&sheet->field()) ? &sheet->field() : nullptr;
         }},
        {"terminal find",
         [](FieldsWindow& w) -> QLineEdit* {
             // The terminal must have the keyboard first, because the same Ctrl+Shift+F opens the
             // editor's find bar when pressed in a document.
             if (!FieldsWindow::holds(w.terminal)) return nullptr;
             FieldsWindow::press(Qt::Key_F, command);
             TerminalFindBar* bar = TerminalFindBar::shownOver(*w.terminal);
             return bar && FieldsWindow::holds(bar->field()) ? bar->field() : nullptr;
         }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.field);
        // A fresh window for each field keeps typing, undo steps and focus from carrying over to
        // the next.
        FieldsWindow w;
        QLineEdit* field = each.open(w);
        ASSERT_NE(field, nullptr) << "the field did not take the keyboard";
        const auto text = [&] { return field->text().toStdString(); };
        // The field may open with text in it, so undo is compared with this value and not with an
        // empty string.
        const std::string before = text();
        QTest::keyClicks(field, "12");
        const std::string typed = text();
        ASSERT_NE(typed, before);

        // One press must take back both characters: from an empty field, "12" goes back to "" and
        // not to "1".
        FieldsWindow::press(Qt::Key_Z, command);
        EXPECT_EQ(text(), before) << "Ctrl+Shift+Z did not undo the typing";
        FieldsWindow::press(Qt::Key_Z, command);
        EXPECT_EQ(text(), before) << "Ctrl+Shift+Z brought the typing back";
        FieldsWindow::press(Qt::Key_Z, commandWithAlt);
        EXPECT_EQ(text(), typed) << "Ctrl+Alt+Shift+Z did not redo it";
        // Index 1 means the window's step still stands; undoing it would give 0.
        EXPECT_EQ(w.history->index(), 1) << "the window's own step was undone";

        FieldsWindow::press(Qt::Key_A, command);
        FieldsWindow::press(Qt::Key_X, command);
        EXPECT_EQ(text(), "") << "Select All and Cut";
        // The clipboard is shared by the whole process, so this also shows that this field's cut
        // replaced what the previous case left there.
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), typed);
        FieldsWindow::press(Qt::Key_V, command);
        EXPECT_EQ(text(), typed) << "Paste";
        // Each key went to the focus widget of its moment, so the focus must still be here after
        // the last one.
        EXPECT_EQ(QApplication::focusWidget(), field) << "the keys left the field";
    }
}

}  // namespace
}  // namespace kestrow::testing::appmodel
