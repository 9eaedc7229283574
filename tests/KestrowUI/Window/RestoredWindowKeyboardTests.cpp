#include "KestrowUI/Terminal/KestrowTerminalView.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "KestrowUI/Window/RootView.h"
#include "KestrowUI/Windows/MenuBar.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/KestrowUI/Terminal/RecordingExecutionIO.h"
#include "tests/support/ManualAwaitableClock.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>

#include <string_view>

namespace kestrow::testing::appmodel {
namespace {

std::string keyboardHolder() {
    const QWidget* widget = QApplication::focusWidget();
    return widget ? widget->metaObject()->className() : std::string("nothing");
}

// A start with restored tabs, composed as the program's window is: the saved record names two
// tabs, the second in front, both running; the window has its menu bar over the root view. The
// front's terminal is there when the window opens, or comes only later, as a computer's
// session's does once its connection is made.
struct RestoredWindow {
    Fixture& f;
    ManualAwaitableClock clock;
    std::unique_ptr<TerminalViewRegistry> registry = std::make_unique<TerminalViewRegistry>(QGuiApplication::clipboard(), clock);
    std::shared_ptr<testing::RecordingExecutionIO> io = std::make_shared<testing::RecordingExecutionIO>();
    SessionSummary first = summaryOf("claude:first");
    SessionSummary front = summaryOf("claude:front");
    Execution firstRun = execution(ExecutionHost::Tmux{"s", "first"});
    Execution frontRun = execution(ExecutionHost::Tmux{"s", "front"});
    std::shared_ptr<AppModel> model;
    QMainWindow frame;
    RootView* view = nullptr;

    RestoredWindow(Fixture& fixture, bool frontAttachesLater) : f(fixture) {
        for (const auto& s : {first, front}) f.store->putSession(s);
        f.runner->noteHostedSurvey(true);
        WindowState record;
        record.recent = {"claude:first", "claude:front"};
        record.unended = std::vector<WindowState::Unended>{{"claude:first", firstRun.id}, {"claude:front", frontRun.id}};
        record.openSession = "claude:front";
        f.store->putRow("window", record.jsonText());
        run(first, firstRun);
        if (!frontAttachesLater) run(front, frontRun);

        model = f.model();
        MenuBar::Hooks hooks;
        hooks.closeWindow = [] {};
        hooks.quit = [] {};
        MenuBar::install(*frame.menuBar(), model->menuBarHost(), nullptr, hooks);
        view = new RootView(model->rootViewHost(), registry.get(), &frame);
        frame.setCentralWidget(view);
        frame.resize(1100, 700);
        frame.show();
        frame.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&frame));
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->recordRestore().hasRestored.get(); }, 10000));
        if (frontAttachesLater) {
            settle();
            run(front, frontRun);
        }
    }
    ~RestoredWindow() {
        io->release();
        delete view;
        registry.reset();
        EXPECT_TRUE(QTest::qWaitFor([&] { return clock.sleepers() == 0; }, 10000));
    }
    void run(const SessionSummary& session, const Execution& running) {
        f.runner->record(SessionRunner::Running{session.key, running, session.displayName});
        registry->view(running.id, io, std::nullopt, false);
    }
    KestrowTerminalView* terminalOf(const Execution& running) const { return registry->existingView(running.id); }
    void settle() {
        for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    }
    // Keys pressed through the window, as the person's reach whatever has its keyboard.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(frame.windowHandle(), key, modifiers);
        settle();
    }
    // What reached the program: typed keys arrive one by one off the window's thread.
    std::string sent() const {
        std::string all;
        for (const auto& call : io->callsOf("send:")) all += call.substr(std::string_view("send:").size());
        return all;
    }
    std::string frontKey() const {
        const auto& shown = model->windowSessions().openSession();
        return shown ? shown->key.rawValue() : std::string("none");
    }
};

// After a start with restored tabs the front session's terminal has the keyboard without a
// click, whether it was there as the window opened or attached only after: what is typed first
// reaches its program. A menu of the bar opened by a click and closed with Escape leaves the
// keyboard there: the window's keys act after it, and typing reaches the program again.
TEST(RestoredWindowKeyboard, TheRestoredFrontsTerminalHasTheKeyboardAtOnceAndAfterAMenu) {
    for (const bool later : {false, true}) {
        SCOPED_TRACE(later ? "the terminal attaches after the window opened" : "the terminal is there as the window opens");
        Fixture f;
        RestoredWindow w(f, later);
        ASSERT_EQ(w.frontKey(), "claude:front");
        KestrowTerminalView* terminal = w.terminalOf(w.frontRun);
        ASSERT_TRUE(terminal);
        ASSERT_TRUE(QTest::qWaitFor([&] { return terminal->hasFocus(); }, 5000)) << "the keyboard is in " << keyboardHolder();
        w.press(Qt::Key_K);
        w.press(Qt::Key_Q);
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.sent() == "kq"; }, 10000)) << w.sent() << ", the keyboard in " << keyboardHolder();

        QMenuBar* bar = w.frame.menuBar();
        QAction* session = nullptr;
        for (QAction* top : bar->actions()) {
            if (top->text() == "Session") session = top;
        }
        ASSERT_TRUE(session);
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(session).center());
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 5000));
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        // The offscreen platform made the menu the active window; a desktop keeps the window active.
        w.frame.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w.frame));
        ASSERT_TRUE(QTest::qWaitFor([&] { return terminal->hasFocus(); }, 5000)) << "the keyboard is in " << keyboardHolder();
        w.press(Qt::Key_1, Qt::AltModifier);
        EXPECT_EQ(w.frontKey(), "claude:first") << "Alt+1";
        w.press(Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(w.frontKey(), "claude:front") << "Ctrl+Shift+W";
    }
}

}  // namespace
}  // namespace kestrow::testing::appmodel
