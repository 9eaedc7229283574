/*
 * Ctrl-clicks a file name in a terminal inside a shown window and checks where that name ends up.
 * Desktop hooks set on the model record paths in local lists, a recording IO takes the place of
 * the program, and a marker file would show that the script had run. The terminal is made in the
 * registry and fed its text before its session opens, so the root view can show it. The answer
 * comes through the event loop, so the lists are read only after a wait.
 */
#include "KestrowUI/Terminal/KestrowTerminalView.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "KestrowUI/Window/RootView.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/KestrowUI/Terminal/RecordingExecutionIO.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/TempDir.h"

#include <QGuiApplication>
#include <QMainWindow>

#include <filesystem>
#include <fstream>

namespace kestrow::testing::appmodel {
namespace {

namespace fs = std::filesystem;

// A Ctrl-click on a file name a program printed in the front session's terminal, in the real
// window: the name resolves in the program's folder and reaches the desktop only through the link
// opener, which shows a script in Files; the script itself never runs.
TEST(RootViewLinks, ACtrlClickedScriptInTheTerminalIsShownInFilesAndNeverRun) {
    TempDir work{"root-links"};
    const fs::path folder = work.makeFolder("running");
    const fs::path marker = work / "ran";
    std::ofstream(folder / "deploy.sh") << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
    // Adding the bit keeps the read and write permissions; the default option would replace them
    // all.
    fs::permissions(folder / "deploy.sh", fs::perms::owner_exec, fs::perm_options::add);

    Fixture f;
    ManualAwaitableClock clock;
    auto registry = std::make_unique<TerminalViewRegistry>(QGuiApplication::clipboard(), clock);
    auto io = std::make_shared<testing::RecordingExecutionIO>();
    auto model = f.model();
    std::vector<std::string> shown, opened;
    model->files.desktop.openExternally = [&](const QUrl& url) {
        opened.push_back(url.toLocalFile().toStdString());
        return true;
    };
    model->files.desktop.showInFileManager = [&](const QUrl& url) {
        shown.push_back(url.toLocalFile().toStdString());
        return true;
    };
    // Answers no at once, so a question asked through this hook cannot hold the test up.
    model->files.desktop.confirm = [](QUrl) -> QCoro::Task<bool> { co_return false; };
    QMainWindow frame;
    auto* view = new RootView(model->rootViewHost(), registry.get(), &frame);
    frame.setCentralWidget(view);
    frame.resize(1000, 600);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->recordRestore().hasRestored.get(); }, 10000));

    SessionSummary session = summaryOf("claude:links");
    session.displayName = "Deploy";
    Execution running = execution(ExecutionHost::Tmux{"s", "p"});
    running.workingDirectory = folder;
    f.runner->record(SessionRunner::Running{session.key, running, session.displayName});
    KestrowTerminalView* terminal = registry->view(running.id, io, std::nullopt, false);
    terminal->feed(std::string_view("$ ls\r\ndeploy.sh\r\n$ "));
    f.openSessions->append({session});
    model->windowSessions().open(session, false);
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    ASSERT_EQ(view->shown(), RootView::Content::terminal);
    ASSERT_TRUE(terminal->isVisible());

    // Half cells aim at the middle of a character: 3.5 widths is column 3, the "l" of deploy.sh,
    // and 1.5 heights is row 1, below "$ ls".
    const QPoint name(static_cast<int>(3.5 * terminal->cellSize().width()), static_cast<int>(1.5 * terminal->cellSize().height()));
    ASSERT_EQ(terminal->wordAt(name), "deploy.sh");
    QTest::mouseClick(terminal, Qt::LeftButton, Qt::ControlModifier, name);

    // The disk is read off the window's thread: the answer comes a few turns later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.empty(); }, 10000));
    EXPECT_EQ(shown, std::vector<std::string>{(folder / "deploy.sh").string()});
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(io->callsOf("send:").empty()) << "nothing was typed into the program";
    EXPECT_FALSE(fs::exists(marker));

    io->release();
    // The view holds a raw pointer to the registry, so it goes first. Deleting it here also takes
    // it out of the frame's children, so the frame does not delete it again.
    delete view;
    registry.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return clock.sleepers() == 0; }, 10000));
}

}  // namespace
}  // namespace kestrow::testing::appmodel
