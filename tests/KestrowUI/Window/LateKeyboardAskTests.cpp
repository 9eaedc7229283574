#include "KestrowCore/Files/LocalProjectFileSystem.h"
#include "KestrowCore/Git/ProjectFileLister.h"
#include "KestrowModel/UserDefaults.h"
#include "KestrowUI/App/AppModelSessionListHost.h"
#include "KestrowUI/App/SessionSidebar.h"
#include "KestrowUI/Editor/FileServices.h"
#include "KestrowUI/Editor/GoToLineField.h"
#include "KestrowUI/Editor/OpenFileView.h"
#include "KestrowUI/FileTree/FileTreeView.h"
#include "KestrowUI/Files/EditorPane.h"
#include "KestrowUI/Overview/SessionOverviewView.h"
#include "KestrowUI/Window/RootView.h"
#include "KestrowUI/Window/SessionSheets.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/KestrowUI/App/AppModelWithLocalFiles.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>

#include <fstream>
#include <functional>

namespace kestrow::testing::appmodel {
namespace {

namespace fs = std::filesystem;

// A real window over a real folder: its session's folder is the files' root, the editor, the
// panel, the finder, the session list and the overview are the window's own views, and two
// fields stand for the rest of the window: where the keyboard was, and where the person clicks.
struct AskWindow : Fixture {
    TempDir work{"kestrow-late-asks"};
    fs::path project = work.makeFolder("project");
    std::shared_ptr<AppModel> model;
    SessionSummary front = summaryOf("claude:front");
    QMainWindow frame;
    RootView* view = nullptr;
    SessionSidebar* sidebar = nullptr;
    QLineEdit* start = nullptr;
    QLineEdit* elsewhere = nullptr;

    AskWindow() {
        for (const char* name : {"notes.txt", "a/util.py", "b/util.py"}) {
            fs::create_directories((project / name).parent_path());
            std::ofstream(project / name) << "one\ntwo\nthree\n";
        }
        model = modelWithLocalFiles(*this, work.path());
        model->files.beep = [] {};
        front.workingDirectory = project;
        openSessions->append({front});

        view = new RootView(model->rootViewHost(), nullptr, &frame);
        sidebar = new SessionSidebar(model, view);
        view->setSidebarContent(sidebar);
        view->sheets()->setListHost(&sidebar->host());
        frame.setCentralWidget(view);
        frame.resize(1100, 700);
        start = field("start", 0);
        elsewhere = field("elsewhere", 24);
        frame.show();
        frame.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&frame));
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->recordRestore().hasRestored.get(); }, 10000));
        model->windowSessions().open(front, false);
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->files.root() == project && model->files.rootFileSystem(); }, 10000));
    }

    QLineEdit* field(const char* name, int y) {
        auto* made = new QLineEdit(view);
        made->setObjectName(name);
        made->setGeometry(0, y, 80, 20);
        made->show();
        made->raise();
        return made;
    }
    // The window's view of that type (the views are no QObjects of their own type to Qt).
    template <class View>
    View* find() const {
        for (QWidget* each : frame.findChildren<QWidget*>()) {
            if (auto* found = dynamic_cast<View*>(each)) return found;
        }
        return nullptr;
    }
    bool textOpened(const fs::path& file) {
        model->files.open(file, std::nullopt, true);
        return QTest::qWaitFor([&] { return editorReady(); }, 10000);
    }
    bool editorReady() const {
        const auto shown = model->files.editor();
        return shown && shown->content.isText() && !model->files.editorToFocus.get();
    }
    static void settle() {
        for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    }
    static bool holds(QWidget* area) {
        QWidget* focused = QApplication::focusWidget();
        return area && focused && (focused == area || area->isAncestorOf(focused));
    }
    static std::string holder() {
        QWidget* focused = QApplication::focusWidget();
        if (!focused) return "nothing";
        return focused->objectName().isEmpty() ? focused->metaObject()->className() : focused->objectName().toStdString();
    }
};

// Every view that takes the keyboard for an ask of the person's does so under the act that asked
// (the shortcut pressed, the file opened, the link clicked), however late the view gets to it: a
// read, a link's lookup or the next render comes after the ask. A click elsewhere in between is
// the person's later act and keeps the keyboard; with no act in between, the view takes it. A
// view the act itself shows (Open File, Go to Line) still shows, without the keyboard; one that
// only a link's lookup would open (the finder for several matches) does not open at all once the
// person acted since.
TEST(LateKeyboardAsk, AClickElsewhereAfterTheAskWinsOverTheViewThatAnswersItLater) {
    struct Case {
        const char* ask;
        std::function<bool(AskWindow&)> prepare;
        std::function<void(AskWindow&)> asks;
        // The ask has been handed on and its view shows.
        std::function<bool(AskWindow&)> handled;
        std::function<QWidget*(AskWindow&)> area;
        // For an ask answered after a link's lookup: whether its view is up at all.
        std::function<bool(AskWindow&)> lateViewUp = nullptr;
    };
    const auto editorArea = [](AskWindow& w) -> QWidget* { return w.view->editorPane(); };
    const auto finderHandled = [](AskWindow& w) {
        return w.model->files.isFinderVisible.get() && !w.model->files.finderToFocus.get() && w.find<OpenFileView>()->isVisible();
    };
    const auto finderArea = [](AskWindow& w) -> QWidget* { return w.find<OpenFileView>(); };
    const auto nothing = [](AskWindow&) { return true; };
    const auto aText = [](AskWindow& w) { return w.textOpened(w.project / "notes.txt"); };
    const std::vector<Case> cases{
        {"a file opened, read after the click", nothing,
         [](AskWindow& w) { w.model->files.open(w.project / "notes.txt", std::nullopt, true); },
         [](AskWindow& w) { return w.editorReady(); }, editorArea},
        {"Switch Between Editor and Terminal", aText, [](AskWindow& w) { w.model->files.focusEditor(); },
         [](AskWindow& w) { return w.editorReady(); }, editorArea},
        {"Open File", nothing, [](AskWindow& w) { w.model->files.showFinder(); }, finderHandled, finderArea},
        {"a link with several matches, shown in the finder after its search", nothing,
         [](AskWindow& w) { EXPECT_TRUE(w.model->terminalLinks().linkOpener(w.front.key)("util.py")); }, finderHandled, finderArea,
         [](AskWindow& w) { return w.model->files.isFinderVisible.get() || w.find<OpenFileView>()->isVisible(); }},
        {"Go to Line", aText, [](AskWindow& w) { w.model->files.showGoToLine(); },
         [](AskWindow& w) { return !w.model->files.goToLineToFocus.get() && w.find<GoToLineField>()->isVisible(); },
         [](AskWindow& w) -> QWidget* { return w.find<GoToLineField>(); }},
        {"Reveal in File Panel", aText, [](AskWindow& w) { w.model->files.revealInPanel(); },
         [](AskWindow& w) {
             return !w.model->files.panelToFocus.get() && w.find<FileTreeView>() && w.find<FileTreeView>()->isVisible();
         },
         [](AskWindow& w) -> QWidget* { return w.find<FileTreeView>(); }},
        {"Show All Sessions", nothing, [](AskWindow& w) { w.model->overview().showOverview(); },
         [](AskWindow& w) {
             return !w.model->overview().gridToFocus.get() && w.find<SessionOverviewView>() && w.find<SessionOverviewView>()->isVisible();
         },
         [](AskWindow& w) -> QWidget* { return w.find<SessionOverviewView>(); }},
    };
    for (const Case& c : cases) {
        for (const bool clickedSince : {true, false}) {
            SCOPED_TRACE(std::string(c.ask) + (clickedSince ? ", then a click elsewhere" : ", nothing since"));
            AskWindow w;
            ASSERT_TRUE(c.prepare(w));
            w.start->setFocus();
            ASSERT_TRUE(QTest::qWaitFor([&] { return w.start->hasFocus(); }, 5000));
            c.asks(w);
            if (clickedSince) {
                QTest::mouseClick(w.elsewhere, Qt::LeftButton);
                ASSERT_TRUE(w.elsewhere->hasFocus());
            }
            if (clickedSince && c.lateViewUp) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return w.model->files.projectLookup.isFinished(); }, 10000))
                    << "the lookup never ended";
                AskWindow::settle();
                EXPECT_FALSE(c.lateViewUp(w)) << "an overtaken lookup opened its view";
                EXPECT_TRUE(w.elsewhere->hasFocus()) << "the keyboard is in " << AskWindow::holder();
                if (std::string(c.ask) == "a link with several matches, shown in the finder after its search") {
                    saveGrab(w.frame, "late-ask-finder-after-a-click.png");
                }
                continue;
            }
            ASSERT_TRUE(QTest::qWaitFor([&] { return c.handled(w); }, 10000)) << "the ask was never handed on";
            if (clickedSince) {
                AskWindow::settle();
                EXPECT_TRUE(w.elsewhere->hasFocus()) << "the late view took the keyboard from the field clicked since: it is in "
                                                     << AskWindow::holder();
            } else {
                EXPECT_TRUE(QTest::qWaitFor([&] { return AskWindow::holds(c.area(w)); }, 5000))
                    << "the view never took the keyboard: it is in " << AskWindow::holder();
            }
        }
    }
}

// A key typed right after Escape closes Go to Line reaches the editor even when it comes in the
// same turn as the Escape, as a loaded machine hands queued keys over.
TEST(LateKeyboardAsk, AKeyTypedInTheTurnEscapeClosesGoToLineReachesTheEditor) {
    AskWindow w;
    ASSERT_TRUE(w.textOpened(w.project / "notes.txt"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return AskWindow::holds(w.view->editorPane()); }, 5000)) << AskWindow::holder();
    w.model->files.showGoToLine();
    auto* bar = w.find<GoToLineField>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible() && bar->field()->hasFocus(); }, 5000)) << AskWindow::holder();
    QTest::keyClick(bar->field(), Qt::Key_Escape);
    // No turn of the event loop in between: the next key goes where the keyboard is now.
    QWidget* next = QApplication::focusWidget();
    ASSERT_NE(next, nullptr);
    QTest::keyClick(next, '#');
    EXPECT_FALSE(bar->isVisible());
    auto* text = qobject_cast<QPlainTextEdit*>(next);
    ASSERT_NE(text, nullptr) << "the key went to " << AskWindow::holder();
    EXPECT_TRUE(w.view->editorPane()->isAncestorOf(text));
    EXPECT_TRUE(text->toPlainText().startsWith(QLatin1Char('#'))) << text->toPlainText().toStdString();
}

}  // namespace
}  // namespace kestrow::testing::appmodel
