#include "KestrowUI/Window/RootView.h"

#include "KestrowUI/App/AppModelSessionListHost.h"
#include "KestrowUI/Sessions/SessionActions.h"

#include "KestrowUI/Window/EndedBanner.h"
#include "KestrowUI/Window/EarlierColoursBanner.h"
#include "KestrowUI/Themes/ThemeModel.h"
#include "KestrowUI/Base/KeyboardTaking.h"
#include "KestrowUI/Terminal/KestrowTerminalView.h"
#include "KestrowUI/Terminal/TerminalFindBar.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "KestrowUI/Window/EmptyWorkspaceView.h"
#include "KestrowUI/Window/RemoteOverlayView.h"
#include "KestrowUI/Window/SessionTab.h"
#include "KestrowUI/Window/SessionPreviewView.h"
#include "KestrowUI/Window/StartingSessionView.h"
#include "KestrowUI/Window/StopNoticeView.h"
#include "KestrowUI/Window/TabStrip.h"
#include "KestrowUI/Window/TurnView.h"
#include "KestrowUI/Window/TabsHost.h"
#include "KestrowUI/Window/TerminalButtonStyle.h"
#include "tests/KestrowUI/Terminal/RecordingExecutionIO.h"
#include "tests/KestrowUI/Window/InkContrast.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"
#include "KestrowUI/Window/WindowStatusBar.h"
#include "KestrowUI/FileTree/FileTreeModel.h"
#include "KestrowUI/Editor/FileServices.h"
#include "KestrowCore/Files/LocalProjectFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowModel/UserDefaults.h"
#include "KestrowUI/Common/ProviderMark.h"
#include "KestrowUI/Common/ProviderMarkView.h"
#include "KestrowUI/Base/PaintStyle.h"
#include "tests/support/AddedShape.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/KestrowUI/Window/RootViewWindow.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QSplitter>

#include <filesystem>
#include <functional>

namespace kestrow::testing::appmodel {
namespace {

// Grabs go next to the test's output in the build folder, for a person to look at.
SessionSummary described(const std::string& text, const std::string& name) {
    SessionSummary summary = summaryOf(text);
    summary.displayName = name;
    summary.workingDirectory = "/work/moorwick/";
    summary.gitBranch = "main";
    return summary;
}

// A window over a terminal view registry whose views read a recording io.
struct LiveWindow {
    // `beforeModel` may give the fixture a runner over this window's terminal registry first.
    explicit LiveWindow(Fixture& f, const std::function<void(TerminalViewRegistry&, ManualAwaitableClock&)>& beforeModel = {})
        : fixture(f) {
        if (beforeModel) beforeModel(*registry, clock);
        model = f.model();
        view = new RootView(model->rootViewHost(), registry.get(), &frame);
        frame.setCentralWidget(view);
        frame.resize(1100, 700);
        frame.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&frame));
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->recordRestore().hasRestored.get(); }, 10000));
    }
    ~LiveWindow() {
        io->release();
        delete view;
        registry.reset();
        // Cancelled terminal pumps leave the manual clock on the loop's next turns.
        EXPECT_TRUE(QTest::qWaitFor([&] { return clock.sleepers() == 0; }, 10000));
    }
    void settle() {
        for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    }
    // Records the session as running and makes its terminal, showing `screen`.
    KestrowTerminalView* run(const SessionSummary& session, const std::string& screen) {
        Execution running = execution(ExecutionHost::Tmux{"s", session.key.rawValue()});
        running.provider = session.provider;
        fixture.runner->record(SessionRunner::Running{session.key, running, session.displayName});
        KestrowTerminalView* terminal = registry->view(running.id, io, std::nullopt, false);
        terminal->feed(std::string_view(screen));
        return terminal;
    }
    Fixture& fixture;
    ManualAwaitableClock clock;
    std::unique_ptr<TerminalViewRegistry> registry = std::make_unique<TerminalViewRegistry>(QGuiApplication::clipboard(), clock);
    std::shared_ptr<testing::RecordingExecutionIO> io = std::make_shared<testing::RecordingExecutionIO>();
    std::shared_ptr<AppModel> model;
    QMainWindow frame;
    RootView* view = nullptr;
};

TEST(RootView, TheSessionAreaShowsWhatTheModelSays) {
    Fixture f;
    f.indexStatus = std::make_shared<IndexStatus>(false);
    LiveWindow w(f);
    EXPECT_EQ(w.view->shown(), RootView::Content::empty);
    EXPECT_EQ(w.frame.windowTitle(), "Moorwick");
    EXPECT_EQ(w.view->emptyView()->shownAdvice(),
              "Your sessions appear in the list as they are read, or start one with Ctrl+Shift+N.");
    saveGrab(w.frame, "empty-window.png");

    SessionPreviewModel& preview = w.model->sessionPreview();
    preview.previewedSession.set(key("claude:a"));
    preview.preview.set({ConversationTurn{1, ConversationTurn::Role::user, "Why does the save test fail on a loaded machine?", {}, 0},
                         ConversationTurn{0, ConversationTurn::Role::assistant, "The tests pass now; the race was in the debounce.", {}, 0}});
    preview.queuedPrompts.set({QueuedPrompt{0, "Then run the whole suite.", {}}});
    w.settle();
    EXPECT_EQ(w.view->shown(), RootView::Content::preview);
    EXPECT_EQ(w.view->findChildren<QWidget*>("previewPrompt").size(), 1);
    EXPECT_EQ(w.view->findChildren<QWidget*>("previewReply").size(), 1);
    saveGrab(w.frame, "preview.png");

    const SessionSummary live = described("claude:b", "Fix the flaky save test");
    KestrowTerminalView* terminal = w.run(live, "$ ctest --preset test -R Save\r\n100% tests passed, 0 tests failed out of 12\r\n$ ");
    f.openSessions->append({live});
    w.model->windowSessions().open(live, false);
    w.model->panes().setSidebarVisible(false);
    w.settle();
    EXPECT_EQ(w.frame.windowTitle(), "Fix the flaky save test");
    EXPECT_EQ(w.view->shown(), RootView::Content::terminal);
    EXPECT_EQ(terminal->parentWidget()->objectName(), "terminalContainer");
    auto* banner = w.view->findChild<EndedBanner*>("endedBanner");
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(banner->isVisible());
    saveGrab(w.frame, "running-session.png");

    // An ended program keeps its terminal and last screen under the banner.
    f.runner->recordEnd(live.key, ExitStatus::exited(1));
    w.settle();
    EXPECT_EQ(w.view->shown(), RootView::Content::terminal);
    EXPECT_TRUE(banner->isVisible());
    saveGrab(w.frame, "ended-banner.png");

    // An agent's title, or a folder's name, with an escape sequence and a bell in it.
    const SessionSummary hostile = described("claude:c", "fix\x1b]0;owned\x07\nnow\x7f\u0085");
    w.run(hostile, "$ ");
    f.openSessions->append({hostile});
    w.model->windowSessions().open(hostile, false);
    w.settle();
    EXPECT_EQ(w.frame.windowTitle(), "fix ]0;owned  now  ");
}

TEST(RootView, TheStatusBarShowsTheFrontSessionsGitTokensAndAProgramsCopy) {
    Fixture f;
    LiveWindow w(f);
    SessionSummary live = described("codex:b", "Fix the flaky save test");
    live.provider = ProviderID::codex;
    w.run(live, "$ ");
    f.openSessions->append({live});
    w.model->windowSessions().open(live, false);
    w.model->panes().setSidebarVisible(false);
    w.settle();
    const ExecutionID running = f.runner->runningRecord(live.key)->execution.id;
    SessionReport report;
    report.tokens = SessionReport::Tokens{12'000, 9'000, 1'500, 300};
    f.runner->reports.set({{running, report}});
    GitStatus status;
    status.repositoryName = "moorwick";
    status.head = GitHead::branch("main");
    status.gitDirectory = status.commonGitDirectory = "/work/moorwick/.git";
    status.changes = ChangeState::counted(GitChangeCounts{0, 2, 0, 0, true});
    w.model->gitFollowing().gitObservation.set(GitObservation::of(status));
    w.registry->programCopies().note(running, 42);
    w.settle();

    auto* bar = w.view->findChild<WindowStatusBar*>("windowStatusBar");
    ASSERT_NE(bar, nullptr);
    const auto shown = [&](const char* name) {
        auto* label = bar->findChild<QLabel*>(name);
        return label && label->isVisible() ? label->text().toStdString() : std::string();
    };
    EXPECT_EQ(shown("statusGit"), "") << "the observation takes the summary's branch's place";
    EXPECT_EQ(shown("gitSegment"), "⎇ moorwick · main*");
    EXPECT_EQ(shown("statusCost"), "14k tokens");
    // The notice takes its words once the bar has laid it out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown("programCopyItem") == "“Fix the flaky save test” copied 42 characters"; }, 5000))
        << shown("programCopyItem");
    saveGrab(*bar, "status-bar.png");

    // A folder known to be gone says so once: no "No Git repository" beside it.
    ProjectRef gone;
    gone.isMissing = true;
    live.project = gone;
    w.model->windowSessions().setOpenSession(live);
    w.model->gitFollowing().gitObservation.set(GitObservation::noRepository());
    w.settle();
    EXPECT_EQ(shown("gitSegment"), "");
}

// The front session's folder removed from disk under it: the status bar says "Folder missing" as
// soon as the files panel's tree finds it gone, before the index marks it, and stops once it is back.
TEST(RootView, TheStatusBarSaysAFolderIsMissingAtTheTreesFirstReadOfItsGoing) {
    Fixture f;
    FileSystems disk;
    disk.local = std::make_shared<LocalProjectFileSystem>(
        LocalProjectFileSystem::Lister{}, std::make_shared<SystemFileWatcher>(std::chrono::milliseconds(10)),
        std::vector<std::filesystem::path>{}, "/nonexistent-home");
    AppModel::Services services{f.store, f.runner, f.wallClock, f.timers, WindowID::primary(), f.openSessions, nullptr, f.machines};
    services.fileServices = std::make_shared<FileServices>(disk, std::make_shared<InMemoryUserDefaults>(), f.timers);
    Window w(f, AppModel::make(std::move(services)));
    TempDir temp;
    const std::filesystem::path root = temp.makeFolder("s38");
    temp.write("s38/notes.txt", "x");
    SessionSummary session = summaryOf("claude:a");
    session.workingDirectory = root.string() + "/";
    session.project = ProjectRef{root.string() + "/"};
    f.openSessions->append({session});
    w.model->windowSessions().open(session, false);
    w.model->files.setPanelVisible(true);
    FileTreeModel* tree = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        tree = dynamic_cast<FileTreeModel*>(w.model->files.tree.get().get());
        return tree && tree->rootNode()->children && !tree->rootNode()->children->empty();
    }, 10000));
    auto* missing = w.view->findChild<WindowStatusBar*>("windowStatusBar")->findChild<QLabel*>("statusFolderMissing");
    ASSERT_NE(missing, nullptr);
    w.settle();
    EXPECT_FALSE(missing->isVisible());

    std::filesystem::rename(root, temp / "moved");
    tree->refreshEverything();
    EXPECT_TRUE(QTest::qWaitFor([&] { return missing->isVisible(); }, 10000));
    EXPECT_EQ(missing->text(), "Folder missing");
    EXPECT_FALSE(w.model->windowSessions().openSession()->project->isMissing) << "said before the index marks it";

    std::filesystem::rename(temp / "moved", root);
    tree->refreshEverything();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !missing->isVisible(); }, 10000));
}

// Whether the label shows its whole text: wrapped at its width, the text fits in it.
bool showsWhole(const QLabel& label) {
    const QRect needed = label.fontMetrics().boundingRect(QRect(0, 0, label.width(), 100000),
                                                          Qt::TextWordWrap | Qt::AlignCenter, label.text());
    return needed.width() <= label.width() && needed.height() <= label.height();
}

// A heading longer than the card, with the computer's icon before it, is shown whole on more
// lines, its computer's name at its end included, over a terminal and in its place alike; one
// that fits beside the icon and the spinner stays on its one line.
TEST(RootView, ARemoteCoversHeadingLongerThanItsCardIsShownWhole) {
    const MachineBadge badge{*MachineID::fromRawValue("walk-b"), "Walk B", "laptopcomputer",
                             MachineBadge::Look::plain, "Walk B", std::nullopt};
    using Overlay = RemoteSessionWording::Overlay;
    struct Case {
        const char* name;
        Overlay overlay;
        bool wraps;
    };
    const Case cases[] = {
        {"long", RemoteSessionWording::inputOvertaken("Walk B"), true},
        {"short", Overlay{"Walk B is unreachable \u00b7 Reconnecting\u2026", "The next try is at 14:02:07.",
                          Overlay::Action::tryNow, true},
         false},
    };
    for (const auto& c : cases) {
        for (const bool coversLastScreen : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (coversLastScreen ? " over the terminal" : " in its place"));
            RemoteOverlayView view;
            view.resize(900, 600);
            view.show(c.overlay, coversLastScreen, {Qt::white, Qt::black}, badge);
            view.QWidget::show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
            const auto* title = view.findChild<QLabel*>("remoteOverlayTitle");
            ASSERT_NE(title, nullptr);
            EXPECT_EQ(title->text().toStdString(), c.overlay.title);
            EXPECT_TRUE(showsWhole(*title)) << title->width() << "x" << title->height();
            const bool wrapped = title->height() >= 2 * title->fontMetrics().lineSpacing();
            EXPECT_EQ(wrapped, c.wraps) << title->width() << "x" << title->height();
            if (coversLastScreen) saveGrab(view, std::string("remote-overlay-") + c.name + "-heading.png");
        }
    }
}

TEST(RootView, TheRemoteCoverRefusesInputAndItsGoingNeverLeavesTheAreaBlank) {
    Fixture f;
    LiveWindow w(f);
    const SessionSummary session = described("claude:r", "Deploy the docs");
    std::optional<RemoteSessionWording::Overlay> cover =
        RemoteSessionWording::Overlay{"build-box is not connected", "Moorwick tries again every minute.",
                                      RemoteSessionWording::Overlay::Action::connect, false};
    // The words may change with time alone (no model change): only the 5-second tick sees that.
    Observable<int> wordingChanged;
    int connects = 0;
    std::optional<Date> askedAt;
    w.view->hooks.remoteOverlay = [&](const SessionSummary&, std::optional<Date> at) {
        (void)wordingChanged.get();
        if (at) askedAt = at;
        return cover;
    };
    w.view->hooks.connectMachine = [&](const SessionSummary&) { ++connects; };
    Observable<bool> resuming;
    w.view->hooks.isResuming = [&](const SessionSummary&) { return resuming.get(); };
    f.openSessions->append({session});
    w.model->windowSessions().open(session, false);
    w.settle();
    EXPECT_EQ(w.view->shown(), RootView::Content::overlay);
    EXPECT_FALSE(w.view->overlayInPlace()->coversLastScreen());
    w.view->overlayInPlace()->button()->click();
    EXPECT_EQ(connects, 1);
    saveGrab(w.frame, "remote-overlay.png");

    // At a tick the cover has gone and no terminal came: the content is chosen again.
    resuming.set(true);
    w.settle();
    EXPECT_EQ(w.view->shown(), RootView::Content::overlay);
    cover.reset();
    f.wallClock->advance(4s);
    f.timers->advance(RootView::overlayRefresh - 1s);
    w.settle();
    EXPECT_EQ(w.view->shown(), RootView::Content::overlay);  // nothing told the view yet
    f.timers->advance(1s);
    w.settle();
    EXPECT_EQ(askedAt, f.wallClock->now()) << "the tick asks at the window's time";
    EXPECT_EQ(w.view->shown(), RootView::Content::starting);
    EXPECT_EQ(w.view->startingView()->shownLine(), "Resuming Claude Code…");
    resuming.set(false);
    w.settle();
    EXPECT_EQ(w.view->shown(), RootView::Content::preview);

    // Over a live terminal the cover lets the last screen show and the terminal takes no input.
    cover = RemoteSessionWording::Overlay{"build-box needs you to sign in", std::nullopt, std::nullopt, true};
    KestrowTerminalView* terminal = w.run(session, "$ make docs\r\n");
    w.settle();
    EXPECT_EQ(w.view->shown(), RootView::Content::terminal);
    EXPECT_TRUE(w.view->overlayOverTerminal()->isVisible());
    EXPECT_TRUE(w.view->overlayOverTerminal()->coversLastScreen());
    EXPECT_TRUE(terminal->refusesInput());
    saveGrab(w.frame, "remote-overlay-over-terminal.png");
    cover.reset();
    wordingChanged.set(1);
    w.settle();
    EXPECT_FALSE(w.view->overlayOverTerminal()->isVisible());
    EXPECT_FALSE(terminal->refusesInput());
}

// The status bar and the tab of a session held on a computer that stops answering: nobody can
// tell whether its agent still runs there, so the bar says so instead of "Running" and the tab's
// mark is the unknown ring, not the live dot; both say it runs again once the computer is back.
TEST(RootView, TheStatusBarAndTabSayTheRunStateIsUnknownWhileTheSessionsComputerIsOutOfReach) {
    Fixture f;
    const SessionSummary session = described("claude:r@a1b2c3d4e5f60718", "Deploy the docs");
    const MachineID machine = *session.machine();
    const auto statusOf = [&](MachineState state) {
        MachineStatus made{Machine{machine, "linux:" + machine.rawValue(), "build-box", "dest", "macmini"}, std::move(state)};
        made.hasIndexSettled = true;
        made.mirror.isFirstSyncDone = true;
        return made;
    };
    f.machines->apply({statusOf(MachineState::connected())}, true);
    LiveWindow w(f);
    const Execution running = execution(ExecutionHost::RemoteTmux{machine, "/run/ks/tmux.sock", "ks-r"});
    f.runner->record(SessionRunner::Running{session.key, running, session.displayName});
    w.registry->view(running.id, w.io, std::nullopt, false)->feed(std::string_view("$ make docs\r\n"));
    f.openSessions->append({session});
    w.model->windowSessions().open(session, false);
    w.settle();
    auto* runState = w.view->findChild<QLabel*>("statusRunState");
    ASSERT_TRUE(runState);
    EXPECT_EQ(runState->text().toStdString(), "Running");
    // The mark the session's tab draws now.
    const auto tabMark = [&] {
        for (auto* tab : w.view->findChildren<SessionTab*>()) {
            if (tab->facts().session.key == session.key) return SessionTab::mark(tab->facts(), false);
        }
        ADD_FAILURE() << "no tab for the session";
        return SessionTab::Mark{};
    };
    EXPECT_EQ(tabMark().kind, SessionTab::Mark::Kind::dot);

    f.machines->apply({statusOf(MachineState::unreachable(f.wallClock->now(), "the connection dropped"))}, true);
    w.settle();
    EXPECT_EQ(runState->text().toStdString(), "Unknown");
    EXPECT_EQ(runState->toolTip().toStdString(), "Whether this session is running is unknown until build-box answers.");
    EXPECT_EQ(tabMark(), (SessionTab::Mark{SessionTab::Mark::Kind::ring, StateColor::secondary,
                                           "Whether this session is running is unknown until build-box answers."}));
    saveGrab(w.frame, "status-bar-run-state-unknown.png");

    f.machines->apply({statusOf(MachineState::connected())}, true);
    w.settle();
    EXPECT_EQ(runState->text().toStdString(), "Running");
    EXPECT_TRUE(runState->toolTip().isEmpty());
    EXPECT_EQ(tabMark().kind, SessionTab::Mark::Kind::dot);
}

// The bar says what the running agent reported, in the colour and with the symbol the row and the
// tab use for it, and leads the agent's name with its mark.
TEST(RootView, TheStatusBarSaysWhatTheAgentReportedInItsColourBesideTheAgentsMark) {
    Fixture f;
    LiveWindow w(f);
    SessionSummary live = described("codex:w", "Tidy the parser");
    live.provider = ProviderID::codex;
    Execution running = execution(ExecutionHost::Tmux{"s", live.key.rawValue()});
    running.provider = ProviderID::codex;
    SessionRunner::Running record{live.key, running, live.displayName};
    record.activity = ReportedActivity{SessionState::waitingForInput};
    f.runner->record(record);
    w.registry->view(running.id, w.io, std::nullopt, false)->feed(std::string_view("$ "));
    f.openSessions->append({live});
    w.model->windowSessions().open(live, false);
    w.model->panes().setSidebarVisible(false);
    w.settle();

    auto* bar = w.view->findChild<WindowStatusBar*>("windowStatusBar");
    ASSERT_NE(bar, nullptr);
    auto* runState = bar->findChild<QLabel*>("statusRunState");
    auto* icon = bar->findChild<QLabel*>("statusRunStateIcon");
    ASSERT_TRUE(runState && icon);
    ASSERT_TRUE(QTest::qWaitFor([&] { return runState->isVisible() && runState->text() == "Waiting for input"; }, 5000))
        << runState->text().toStdString();
    const QColor orange = resolvedColor(StateColor::orange, bar->palette());
    EXPECT_EQ(runState->palette().color(runState->foregroundRole()), orange);
    ASSERT_TRUE(icon->isVisible());
    EXPECT_LT(icon->mapTo(bar, QPoint(0, 0)).x(), runState->mapTo(bar, QPoint(0, 0)).x()) << "the symbol leads the state";
    const QImage symbol = icon->pixmap().toImage();
    const QImage expected = MachineSymbols::pixmap("circle", symbol.width() / symbol.devicePixelRatio(), orange,
                                                   symbol.devicePixelRatio()).toImage();
    EXPECT_EQ(symbol.convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32))
        << "an open orange circle for a session waiting for input";

    auto* mark = bar->findChild<ProviderMarkView*>("statusAgentMark");
    ASSERT_NE(mark, nullptr);
    EXPECT_TRUE(mark->isVisible());
    EXPECT_EQ(mark->provider(), ProviderID::codex);
    EXPECT_EQ(mark->size(), QSize(WindowStatusBar::agentMarkSize, WindowStatusBar::agentMarkSize));
    EXPECT_LT(mark->mapTo(bar, QPoint(0, 0)).x(), bar->findChild<QLabel*>("statusAgent")->mapTo(bar, QPoint(0, 0)).x());
    saveGrab(*bar, "status-bar-codex-waiting-for-input.png");
}

// A conversation that runs elsewhere, and one that ran here and ended: the bar claims neither is
// "Not running" or "Ended"; it shows no run state at all (the row and Resume say the rest).
TEST(RootView, TheStatusBarShowsNoRunStateForASessionThatDoesNotRunHere) {
    Fixture f;
    SessionSummary elsewhere = described("claude:e1", "Elsewhere");
    elsewhere.conversationID = "e1";
    f.runner->runningElsewhere.set(RunningElsewhere{{LiveConversation{{std::nullopt, ProviderID::claude}, "e1", "e1"}}, {}});
    LiveWindow w(f);
    f.openSessions->append({elsewhere});
    w.model->windowSessions().open(elsewhere, false);
    w.settle();
    auto* runState = w.view->findChild<QLabel*>("statusRunState");
    ASSERT_TRUE(runState);
    EXPECT_TRUE(runState->isHidden()) << runState->text().toStdString();
    saveGrab(w.frame, "status-bar-running-elsewhere.png");

    const SessionSummary ended = described("claude:d1", "Ended here");
    Execution stopped = execution(ExecutionHost::Tmux{"sock", "d1"});
    stopped.exitStatus = ExitStatus::exited(0);
    f.runner->record(SessionRunner::Running{ended.key, stopped, ended.displayName});
    f.openSessions->append({ended});
    w.model->windowSessions().open(ended, false);
    w.settle();
    EXPECT_TRUE(runState->isHidden()) << runState->text().toStdString();
}

// One owner moves the keyboard: a switched tab's terminal takes it, a find bar that has it keeps
// it while open, a sheet keeps it while up and the terminal asked for meanwhile takes it after.
// Two running sessions with their terminals, open in tabs of the active window.
struct TwoTabs {
    explicit TwoTabs(Fixture& f) : window(f) {
        terminalA = window.run(a, "$ make\r\n");
        terminalB = window.run(b, "$ ls\r\n");
        f.openSessions->append({a, b});
        window.frame.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window.frame));
    }
    LiveWindow window;
    SessionSummary a = described("claude:a", "Fix the build");
    SessionSummary b = described("claude:b", "Port the parser");
    KestrowTerminalView* terminalA = nullptr;
    KestrowTerminalView* terminalB = nullptr;

    // The welcome sheet over the window, once it has the keyboard; none if it never shows so.
    QDialog* openSheet() {
        window.model->welcome().welcomeSheetVisible.set(true);
        window.settle();
        auto* sheet = window.view->findChild<QDialog*>("welcomeSheet");
        const bool up = sheet && sheet->isVisible() &&
                        QTest::qWaitFor([&] { return sheet->isAncestorOf(QApplication::focusWidget()); }, 5000);
        return up ? sheet : nullptr;
    }
};

bool holds(QWidget* widget) {
    return QTest::qWaitFor([&] { return QApplication::focusWidget() == widget; }, 5000);
}

std::string holder() {
    QWidget* widget = QApplication::focusWidget();
    return widget ? widget->objectName().toStdString() + " " + widget->metaObject()->className() : std::string("nothing");
}

TEST(RootView, TheKeyboardFollowsTheTabsStaysInAnOpenFindBarAndComesBackFromASheet) {
    Fixture f;
    TwoTabs t(f);
    auto& [w, a, b, terminalA, terminalB] = t;
    w.model->tabsHost()->clickTab(a, TabClick::open);
    EXPECT_TRUE(holds(terminalA)) << holder();
    w.model->tabsHost()->clickTab(b, TabClick::open);
    EXPECT_TRUE(holds(terminalB)) << "the switched tab's terminal: " << holder();

    TerminalFindBar& find = TerminalFindBar::open(*terminalB);
    ASSERT_TRUE(holds(find.field()));
    w.model->windowSessions().focusFrontTerminal();
    w.settle();
    EXPECT_EQ(QApplication::focusWidget(), find.field()) << "the open find bar keeps it: " << holder();
    find.close();
    EXPECT_TRUE(holds(terminalB)) << holder();

    QDialog* sheet = t.openSheet();
    ASSERT_TRUE(sheet) << holder();
    w.model->tabsHost()->clickTab(a, TabClick::open);  // under the sheet
    w.settle();
    EXPECT_TRUE(sheet->isAncestorOf(QApplication::focusWidget())) << "the sheet keeps it while up: " << holder();
    sheet->reject();
    EXPECT_TRUE(holds(terminalA)) << "the terminal asked for under the sheet: " << holder();

    // Closing a sheet nobody asked anything under gives the front terminal the keyboard again.
    terminalA->clearFocus();
    w.model->welcome().welcomeSheetVisible.set(true);
    w.settle();
    sheet = w.view->findChild<QDialog*>("welcomeSheet");
    ASSERT_TRUE(sheet && sheet->isVisible());
    sheet->reject();
    EXPECT_TRUE(holds(terminalA)) << holder();
}

// The switcher is a cover over the window: its field takes the keyboard as it opens and keeps it
// while a tab is switched under it; when it closes, the terminal asked for meanwhile has it. A
// view asking for the keyboard under a sheet waits for the sheet to close.
TEST(RootView, TheSwitchersFieldHasTheKeyboardWhileOpenAndTheTerminalGetsItBack) {
    Fixture f;
    TwoTabs t(f);
    auto& [w, a, b, terminalA, terminalB] = t;
    w.model->tabsHost()->clickTab(a, TabClick::open);
    ASSERT_TRUE(holds(terminalA)) << holder();

    w.model->switcher().showSwitcher();
    auto* field = w.view->findChild<QLineEdit*>("switcherField");
    ASSERT_TRUE(field);
    EXPECT_TRUE(holds(field)) << holder();
    w.model->windowSessions().focusFrontTerminal();  // the menu's ask, under the switcher
    w.settle();
    EXPECT_EQ(QApplication::focusWidget(), field) << "the switcher keeps it while up: " << holder();
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_TRUE(holds(terminalA)) << "the terminal asked for under the switcher: " << holder();

    // Closed with nothing asked under it, the front terminal has it back all the same; a session
    // opened from it closes it and its terminal has the keyboard.
    for (KestrowTerminalView* front : {terminalA, terminalB}) {
        w.model->switcher().showSwitcher();
        ASSERT_TRUE(holds(field)) << holder();
        if (front == terminalA) {
            QTest::keyClick(field, Qt::Key_Escape);
        } else {
            w.model->tabsHost()->clickTab(b, TabClick::open);
        }
        EXPECT_TRUE(holds(front)) << holder();
    }

    QDialog* sheet = t.openSheet();
    ASSERT_TRUE(sheet) << holder();
    auto* asking = new QLineEdit(w.view);  // stands for a view of the window: the list, an editor's field
    asking->setGeometry(0, 0, 80, 20);
    asking->show();
    takeKeyboard(asking);
    w.settle();
    EXPECT_TRUE(sheet->isAncestorOf(QApplication::focusWidget())) << "the sheet keeps it while up: " << holder();
    sheet->reject();
    EXPECT_TRUE(holds(asking)) << "the view that asked under the sheet: " << holder();
}

TEST(RootView, ContentChoiceTable) {
    using C = RootView::Content;
    struct Case { bool front, overview, previewing, terminal, overlay, starting; C shown; };
    const Case cases[] = {
        {false, false, false, false, false, false, C::empty},    {false, false, true, false, false, false, C::preview},
        {false, true, true, false, false, false, C::overview},   {true, true, false, true, true, true, C::terminal},
        {true, false, false, false, true, true, C::overlay},     {true, false, false, false, false, true, C::starting},
        {true, false, false, false, false, false, C::preview},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(RootView::content(each.front, each.overview, each.previewing, each.terminal, each.overlay, each.starting),
                  each.shown);
    }
    EXPECT_EQ(EmptyWorkspaceView::advice(true, false, false), "Pick one from the list, press Ctrl+Shift+K, or start one with Ctrl+Shift+N.");
    EXPECT_EQ(EmptyWorkspaceView::advice(false, true, false), "Pick one from the list, press Ctrl+Shift+K, or start one with Ctrl+Shift+N.");
    EXPECT_EQ(EmptyWorkspaceView::advice(false, false, true), "Start one with Ctrl+Shift+N.");
    EXPECT_EQ(StartingSessionView::line(ProviderID::codex, true), "Restarting Codex…");
    EXPECT_EQ(StartingSessionView::spoken("Port the parser", false), "Resuming Port the parser");
}

// The view that stands for the coming terminal leads with the agent's mark, 28 points, in that
// terminal's text colour over its background.
TEST(StartingSessionView, ShowsTheAgentsMarkInTheTerminalsColours) {
    StartingSessionView view;
    view.resize(360, 240);
    const TerminalAppearance colours{QColor(0x1E, 0x1E, 0x2E), QColor(0xF5, 0xE0, 0xDC), QFont()};
    view.show(ProviderID::codex, "Port the parser", true, colours);
    view.QWidget::show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const ProviderMarkView& mark = view.mark();
    ASSERT_TRUE(mark.isVisible());
    EXPECT_EQ(mark.provider(), ProviderID::codex);
    EXPECT_EQ(mark.size(), QSize(StartingSessionView::markSize, StartingSessionView::markSize));
    const auto* line = view.findChild<QLabel*>("startingLine");
    EXPECT_LT(mark.geometry().bottom(), line->geometry().top()) << "the mark stands above the line";
    QPalette ink = view.palette();
    ink.setColor(QPalette::Text, colours.foreground);
    const QImage grab = view.grab().toImage();
    EXPECT_TRUE(drawsAt(grab, QRectF(mark.geometry()), [&](QPainter& p) {
        ProviderMark::paint(p, QRectF(mark.geometry()), ProviderID::codex, ink);
    })) << "the mark is not the agent's, in the terminal's text colour";
    saveGrab(view, "starting-view-codex.png");
}

// While a session resumes, the view that stands for its terminal is painted as that terminal will
// be: the session's own theme, through the root view, not the desktop's colours nor the
// application's default theme.
TEST(RootView, TheStartingViewOfAResumingSessionIsInItsOwnTerminalsColours) {
    ManualAwaitableClock clock;
    TerminalViewRegistry terminals(QGuiApplication::clipboard(), clock);
    Fixture f;
    f.runner = std::make_shared<SessionRunner>(
        SessionRunner::Collaborators{nullptr, nullptr, &terminals, std::nullopt, nullptr, &clock, nullptr});
    const SessionSummary session = described("claude:resuming", "Port the parser");
    ThemeLibrary library;
    library.appChoice = ThemeChoice::fixed(TerminalTheme::kestrowDark().id);
    library.sessionThemes[session.key] = TerminalTheme::kestrowLight().id;
    f.runner->setThemes(std::make_shared<ThemeModel>(f.store, library, *f.timers, true));
    LiveWindow w(f);
    f.openSessions->append({session});
    w.model->windowSessions().open(session, false);
    const auto hold = w.model->windowSessions().starting->resuming(session.key);
    w.settle();
    ASSERT_EQ(w.view->shown(), RootView::Content::starting);

    const TerminalAppearance own = terminals.terminalAppearance(std::nullopt, TerminalTheme::kestrowLight());
    StartingSessionView& starting = *w.view->startingView();
    const QImage grab = starting.grab().toImage();
    EXPECT_EQ(grab.pixelColor(2, 2), own.background) << "not the session's own terminal background";
    QPalette ink = starting.palette();
    ink.setColor(QPalette::Text, own.foreground);
    EXPECT_TRUE(drawsAt(grab, QRectF(starting.mark().geometry()), [&](QPainter& p) {
        ProviderMark::paint(p, QRectF(starting.mark().geometry()), ProviderID::claude, ink);
    })) << "the mark is not in the session's own terminal text colour";
    saveGrab(w.frame, "starting-view-own-theme.png");
}

// The runner as start-up makes it for the views that stand for a terminal: over a terminal
// registry, the theme model handed over and applied once (so the registry's default follows the
// application's theme), the application's theme `app` and the session's own `own`.
void giveThemes(Fixture& f, TerminalViewRegistry& terminals, ManualAwaitableClock& clock, const SessionKey& session,
                const TerminalTheme& app, const TerminalTheme& own) {
    f.runner = std::make_shared<SessionRunner>(
        SessionRunner::Collaborators{nullptr, nullptr, &terminals, std::nullopt, nullptr, &clock, nullptr});
    ThemeLibrary library;
    library.appChoice = ThemeChoice::fixed(app.id);
    library.sessionThemes[session] = own.id;
    f.runner->setThemes(std::make_shared<ThemeModel>(f.store, library, *f.timers, false));
    f.runner->applyThemes();
    // Its agent is there, so the resume bar offers Resume.
    f.runner->availability.set({{ProviderInstance{std::nullopt, ProviderID::claude},
                                 ProviderAvailability::usable("/usr/bin/claude", "2.1.3", ProviderCapabilities::resume)}});
}

QColor colourOf(const ThemeColor& colour) { return QColor(colour.red, colour.green, colour.blue); }

// The least contrast a text drawn in the terminal's ink has with its ground, its faint captions
// (the divider's, the hints) included; an ink of the wrong darkness gives about 1.
constexpr double faintest = 2.5;

// Where `text` is drawn in `grab` of `within`, the ground it stands on and the ink it is drawn in.
struct Drawn {
    QColor ground;
    QColor ink;
};
Drawn drawnText(const QImage& grab, QWidget& within, const QWidget& text) {
    const QRect place(text.mapTo(&within, QPoint(0, 0)), text.size());
    const QColor ground = commonestColour(grab, place);
    return {ground, strongestInk(grab, place, ground)};
}

// The open session's preview: three turns over two transcript files and a queued prompt.
void previewTwoSegments(LiveWindow& w) {
    SessionPreviewModel& preview = w.model->sessionPreview();
    preview.preview.set({ConversationTurn{0, ConversationTurn::Role::assistant, "The debounce raced the flush.", {}, 0},
                         ConversationTurn{1, ConversationTurn::Role::user, "Run the save tests again, fifty times.", {}, 1},
                         ConversationTurn{2, ConversationTurn::Role::assistant, "Both pass now; the save waits on the write.", {}, 1}});
    preview.queuedPrompts.set({QueuedPrompt{0, "Then run the whole suite and tell me what else fails.", {}}});
    w.settle();
}

// A dark session theme on a light desktop: its preview, the turns with their dividers, the queued
// prompt and the resume bar stand on the session's own terminal ground, in its light ink (not the
// default theme's, not the desktop's), and the turns' scroll bars and tint are of the dark scheme.
TEST(RootView, APreviewOfADarkSessionOnALightDesktopIsInItsTerminalsColours) {
    Fixture f;
    const SessionSummary session = described("claude:dark-preview", "Port the parser");
    const TerminalTheme& own = TerminalTheme::kestrowDark();
    f.store->putSession(session);
    ASSERT_FALSE(isDarkPalette(QApplication::palette())) << "the desktop is meant to be light";
    LiveWindow w(f, [&](TerminalViewRegistry& terminals, ManualAwaitableClock& clock) {
        giveThemes(f, terminals, clock, session.key, TerminalTheme::kestrowLight(), own);
    });
    f.openSessions->append({session});
    w.model->windowSessions().open(session, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.model->sessionPreview().isLoadingPreview.get(); }, 10000));
    previewTwoSegments(w);
    ASSERT_EQ(w.view->shown(), RootView::Content::preview);

    SessionPreviewView& view = *w.view->previewView();
    const QColor ground = colourOf(own.background);
    const QImage grab = view.grab().toImage();
    EXPECT_EQ(grab.pixelColor(2, 2), ground) << "the stack is not on the session's terminal ground";
    std::vector<const QWidget*> texts;
    for (const char* name : {"previewTurnText", "queuedPrompt", "queuedHeader", "resumeHint", "resumeButton"}) {
        const auto found = view.findChildren<QWidget*>(name);
        EXPECT_FALSE(found.isEmpty()) << name;
        for (const QWidget* each : found) {
            EXPECT_TRUE(each->isVisible()) << name;
            texts.push_back(each);
        }
    }
    texts.push_back(view.findChild<SegmentDivider*>()->findChild<QLabel*>());
    for (const QWidget* text : texts) {
        SCOPED_TRACE(text->objectName().toStdString());
        const Drawn drawn = drawnText(grab, view, *text);
        EXPECT_LT(contrastRatio(drawn.ground, ground), 1.5) << "on " << drawn.ground.name().toStdString();
        EXPECT_GT(contrastRatio(drawn.ink, drawn.ground), faintest) << drawn.ink.name().toStdString() << " on " << drawn.ground.name().toStdString();
        EXPECT_GT(drawn.ink.lightness(), drawn.ground.lightness()) << "not the dark theme's light ink";
    }
    const auto* button = view.resumeBar()->findChild<TerminalButton*>("resumeButton");
    EXPECT_EQ(button->buttonStyle().foreground, colourOf(own.foreground));
    // The rows' system inks, their tint and the scroll bars follow the terminal's darkness.
    EXPECT_TRUE(isDarkPalette(view.scrollArea()->palette()));
    EXPECT_TRUE(isDarkPalette(view.scrollArea()->verticalScrollBar()->palette()));
    EXPECT_TRUE(isDarkPalette(view.findChild<TurnView*>()->palette()));
    saveGrab(w.frame, "preview-dark-session-light-desktop.png");
}

// The cover that stands in place of the terminal of a session the runner holds no record of yet
// (this computer's sessions not read back yet): the session's own dark theme on a light desktop,
// its words in the theme's light ink, as the terminal that comes a moment later.
TEST(RootView, ACoverInPlaceOfADarkSessionsTerminalIsInItsThemeWithoutARecord) {
    Fixture f;
    const SessionSummary session = described("claude:dark-cover", "Port the parser");
    const TerminalTheme& own = TerminalTheme::kestrowDark();
    LiveWindow w(f, [&](TerminalViewRegistry& terminals, ManualAwaitableClock& clock) {
        giveThemes(f, terminals, clock, session.key, TerminalTheme::kestrowLight(), own);
    });
    w.view->hooks.remoteOverlay = [](const SessionSummary&, std::optional<Date>) {
        return std::optional(RemoteSessionWording::Overlay{"Moorwick is taking back its sessions on this computer",
                                                           "This takes a moment.", std::nullopt, true});
    };
    f.openSessions->append({session});
    w.model->windowSessions().open(session, false);
    w.settle();
    ASSERT_EQ(w.view->shown(), RootView::Content::overlay);
    ASSERT_FALSE(f.runner->heldKey(session)) << "the runner is meant to hold no record of it";

    RemoteOverlayView& cover = *w.view->overlayInPlace();
    const QColor ground = colourOf(own.background);
    const QImage grab = cover.grab().toImage();
    EXPECT_EQ(grab.pixelColor(2, 2), ground) << "the cover is not on the session's terminal ground";
    for (const char* name : {"remoteOverlayTitle", "remoteOverlayDetail"}) {
        SCOPED_TRACE(name);
        const Drawn drawn = drawnText(grab, cover, *cover.findChild<QLabel*>(name));
        EXPECT_EQ(drawn.ground, ground);
        EXPECT_GT(contrastRatio(drawn.ink, drawn.ground), 3.0) << drawn.ink.name().toStdString();
        EXPECT_GT(drawn.ink.lightness(), drawn.ground.lightness());
    }
    saveGrab(w.frame, "cover-dark-session-no-record.png");
}

// Every view that stands over, beside or in place of a session's terminal wears that terminal's
// look on either desktop: a dark session theme on a light desktop and a light one on a dark
// desktop. Each state's text is checked against the ground it stands on, and grabbed.
TEST(RootView, TheViewsThatStandForASessionsTerminalWearItsLookOnEitherDesktop) {
    struct Desktop {
        const char* name;
        bool dark;
    };
    const QPalette desktopPalette = QApplication::palette();
    // The desktop's palette comes back however the test ends.
    const std::unique_ptr<const QPalette, void (*)(const QPalette*)> restore(&desktopPalette, [](const QPalette* palette) {
        QApplication::setPalette(*palette);
    });
    for (const Desktop desktop : {Desktop{"light-desktop", false}, Desktop{"dark-desktop", true}}) {
        SCOPED_TRACE(desktop.name);
        QApplication::setPalette(schemePalette(desktopPalette, desktop.dark));
        const TerminalTheme& app = desktop.dark ? TerminalTheme::kestrowDark() : TerminalTheme::kestrowLight();
        const TerminalTheme& own = desktop.dark ? TerminalTheme::kestrowLight() : TerminalTheme::kestrowDark();
        const std::string tag = std::string(own.isDark() ? "dark-session-" : "light-session-") + desktop.name;
        Fixture f;
        const SessionSummary session = described("claude:own-look", "Port the parser");
        f.store->putSession(session);
        LiveWindow w(f, [&](TerminalViewRegistry& terminals, ManualAwaitableClock& clock) {
            giveThemes(f, terminals, clock, session.key, app, own);
        });
        const QColor ground = colourOf(own.background);
        const auto checkText = [&](QWidget& within, const QWidget* text, const std::string& what) {
            ASSERT_NE(text, nullptr) << what;
            const Drawn drawn = drawnText(within.grab().toImage(), within, *text);
            EXPECT_LT(contrastRatio(drawn.ground, ground), 1.5) << what << " on " << drawn.ground.name().toStdString();
            EXPECT_TRUE(text->isVisible()) << what;
            EXPECT_GT(contrastRatio(drawn.ink, drawn.ground), faintest)
                << what << ": " << drawn.ink.name().toStdString() << " on " << drawn.ground.name().toStdString();
            EXPECT_EQ(drawn.ink.lightness() > drawn.ground.lightness(), own.isDark()) << what;
        };
        Observable<std::optional<RemoteSessionWording::Overlay>> cover;
        w.view->hooks.remoteOverlay = [&](const SessionSummary&, std::optional<Date>) { return cover.get(); };
        f.openSessions->append({session});
        w.model->windowSessions().open(session, false);
        SessionPreviewModel& preview = w.model->sessionPreview();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !preview.isLoadingPreview.get(); }, 10000));
        preview.preview.set({});
        w.settle();
        ASSERT_EQ(w.view->shown(), RootView::Content::preview);
        checkText(*w.view->previewView(), w.view->previewView()->statusLabel(), "status words");
        saveGrab(w.frame, "look-preview-empty-" + tag + ".png");
        previewTwoSegments(w);
        ASSERT_EQ(w.view->shown(), RootView::Content::preview);
        SessionPreviewView& shownPreview = *w.view->previewView();
        checkText(shownPreview, shownPreview.findChild<QWidget*>("previewPrompt")->findChild<QLabel*>("previewTurnText"), "prompt");
        checkText(shownPreview, shownPreview.findChild<QWidget*>("previewReply")->findChild<QLabel*>("previewTurnText"), "reply");
        checkText(shownPreview, shownPreview.findChild<SegmentDivider*>()->findChild<QLabel*>(), "divider");
        checkText(shownPreview, shownPreview.findChild<QWidget*>("queuedPrompt"), "queued prompt");
        checkText(shownPreview, shownPreview.findChild<QWidget*>("resumeButton"), "resume button");
        checkText(shownPreview, shownPreview.findChild<QWidget*>("resumeHint"), "resume hint");
        EXPECT_EQ(isDarkPalette(shownPreview.scrollArea()->verticalScrollBar()->palette()), own.isDark());
        saveGrab(w.frame, "look-preview-" + tag + ".png");

        {
            const auto hold = w.model->windowSessions().starting->resuming(session.key);
            w.settle();
            ASSERT_EQ(w.view->shown(), RootView::Content::starting);
            checkText(*w.view->startingView(), w.view->startingView()->findChild<QLabel*>("startingLine"), "starting line");
            saveGrab(w.frame, "look-starting-" + tag + ".png");
        }

        cover.set(RemoteSessionWording::Overlay{"Moorwick is taking back its sessions on this computer", "This takes a moment.",
                                                std::nullopt, true});
        w.settle();
        ASSERT_EQ(w.view->shown(), RootView::Content::overlay);
        RemoteOverlayView& inPlace = *w.view->overlayInPlace();
        checkText(inPlace, inPlace.findChild<QLabel*>("remoteOverlayTitle"), "cover in place");
        saveGrab(w.frame, "look-cover-in-place-" + tag + ".png");

        // Over the live terminal, which the runner painted in the session's theme.
        cover.set(RemoteSessionWording::Overlay{"build-box needs you to sign in", "Sign in, then Moorwick connects again.",
                                                RemoteSessionWording::Overlay::Action::connect, false});
        w.run(session, "$ make docs\r\n");
        f.runner->applyThemes();
        w.settle();
        ASSERT_EQ(w.view->shown(), RootView::Content::terminal);
        RemoteOverlayView& over = *w.view->overlayOverTerminal();
        ASSERT_TRUE(over.isVisible());
        EXPECT_EQ(f.runner->terminalAppearance(session.key).background, ground) << "the terminal is not in the session's theme";
        checkText(over, over.findChild<QLabel*>("remoteOverlayTitle"), "cover over the terminal");
        saveGrab(w.frame, "look-cover-over-terminal-" + tag + ".png");
        cover.set(std::nullopt);
        w.settle();
        ASSERT_FALSE(over.isVisible());
        saveGrab(w.frame, "look-terminal-" + tag + ".png");

        // The overview's card of the session, painted from the same appearance.
        w.model->overview().toggleOverview();
        w.settle();
        const auto cards = w.model->overview().overviewCards();
        ASSERT_EQ(cards.size(), 1U);
        EXPECT_EQ(cards.front().appearance.background, ground);
        EXPECT_EQ(cards.front().appearance.foreground, colourOf(own.foreground));
        saveGrab(w.frame, "look-overview-" + tag + ".png");
        w.model->overview().toggleOverview();
        w.settle();
    }
}

// The starting line stands over the session area's Base ground, where a label draws with Text:
// in the terminal's ink at secondary strength and the callout font, readable on a dark session
// theme over a light desktop.
TEST(StartingSessionView, TheLineIsInTheTerminalsSecondaryInkOverTheSessionArea) {
    QWidget area;
    area.setBackgroundRole(QPalette::Base);
    area.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&area);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new StartingSessionView(&area);
    layout->addWidget(view);
    area.resize(420, 260);
    const TerminalTheme& dark = TerminalTheme::kestrowDark();
    const TerminalAppearance appearance{colourOf(dark.background), colourOf(dark.foreground), QFont()};
    view->show(ProviderID::claude, "Port the parser", false, appearance);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    const auto* line = view->findChild<QLabel*>("startingLine");
    EXPECT_EQ(line->text().toStdString(), "Resuming Claude Code…");
    EXPECT_NEAR(line->font().pointSizeF(), QApplication::font().pointSizeF() * 0.95, 0.01) << "not the callout font";
    const QImage grab = area.grab().toImage();
    const Drawn drawn = drawnText(grab, area, *line);
    EXPECT_EQ(drawn.ground, appearance.background);
    EXPECT_GT(contrastRatio(drawn.ink, drawn.ground), 3.0) << drawn.ink.name().toStdString();
    EXPECT_GT(drawn.ink.lightness(), drawn.ground.lightness());
    // Secondary: fainter than the terminal's own ink at full strength.
    EXPECT_LT(contrastRatio(drawn.ink, drawn.ground), contrastRatio(appearance.foreground, appearance.background) - 1.0);
    saveGrab(area, "starting-line-dark-session-light-desktop.png");
}

// The banner reads the runner's record of the person's stop: a hang-up the person asked for is
// worded as stopped, never as a crash.
TEST(RootView, TheEndedBannerSaysStoppedForAStopThePersonAskedFor) {
    Fixture f;
    f.runner->availability.set({{ProviderInstance{std::nullopt, ProviderID::claude},
                                 ProviderAvailability::usable("/usr/bin/claude", "2.1.3", ProviderCapabilities::resume)}});
    LiveWindow w(f);
    const SessionSummary ended = described("claude:c", "Tidy the README");
    f.store->putSession(ended);
    w.run(ended, "$ ");
    f.openSessions->append({ended});
    w.model->windowSessions().open(ended, false);
    f.runner->recordEnd(ended.key, ExitStatus::signalled(1));
    w.settle();
    auto* text = w.view->findChild<QLabel*>("endedBannerText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text().toStdString(), "The process was ended unexpectedly by SIGHUP. The conversation is still there.");

    f.runner->stopsAsked.set({f.runner->runningRecord(ended.key)->execution.id});
    w.settle();
    EXPECT_EQ(text->text().toStdString(), "Session stopped. The conversation is still there.");
}

// The banner's button resumes through the window's model; while the session restarts the banner
// only says so.
TEST(RootView, TheEndedBannerResumesThroughTheModelAndShowsTheRestart) {
    Fixture f;
    f.runner->availability.set({{ProviderInstance{std::nullopt, ProviderID::claude},
                                 ProviderAvailability::usable("/usr/bin/claude", "2.1.3", ProviderCapabilities::resume)}});
    LiveWindow w(f);
    const SessionSummary ended = described("claude:e", "Tidy the README");
    f.store->putSession(ended);
    w.run(ended, "$ ");
    f.openSessions->append({ended});
    w.model->windowSessions().open(ended, false);
    f.runner->recordEnd(ended.key, ExitStatus::exited(0));
    w.settle();
    auto* banner = w.view->findChild<EndedBanner*>("endedBanner");
    ASSERT_TRUE(banner->isVisible());
    ASSERT_TRUE(banner->resumeButton()->isVisible());
    EXPECT_EQ(banner->resumeButton()->text().toStdString(), "Resume");
    EXPECT_EQ(banner->current().text, "The process exited. The conversation is still there.");
    saveGrab(w.frame, "ended-banner-resume.png");
    bool began = false;
    withObservationTracking([&] { (void)w.model->windowSessions().starting->resumes.get(); }, [&] { began = true; });
    banner->resumeButton()->click();
    EXPECT_TRUE(began) << "resumed through the window's model, which marks the session as starting";

    w.model->windowSessions().starting->restarts.set({ended.key});
    w.settle();
    EXPECT_EQ(banner->current().form, EndedBanner::Form::restarting);
    EXPECT_FALSE(banner->resumeButton()->isVisible());
    EXPECT_EQ(w.view->findChild<QLabel*>("endedBannerText")->text().toStdString(), "Restarting…");
    saveGrab(w.frame, "ended-banner-restarting.png");
    w.model->windowSessions().starting->restarts.set({});
}

// A theme change reaches a running agent's terminal but not the palette the agent chose from it
// as it started: its tab says so, with Restart Process, until the agent runs under the new colours.
TEST(RootView, ARunningAgentWhoseThemeChangedSaysSoOnItsTabAndRestarts) {
    Fixture f;
    f.runner->availability.set({{ProviderInstance{std::nullopt, ProviderID::codex},
                                 ProviderAvailability::usable("/usr/bin/codex", "0.177.3", ProviderCapabilities::resume)}});
    ThemeLibrary library;
    library.appChoice = ThemeChoice::fixed(TerminalTheme::kestrowDark().id);
    auto themes = std::make_shared<ThemeModel>(f.store, library, *f.timers, true);
    f.runner->setThemes(themes);
    LiveWindow w(f);
    SessionSummary live = described("codex:theme", "Port the parser");
    live.provider = ProviderID::codex;
    f.store->putSession(live);
    w.run(live, "\x1b[48;5;236m\x1b[38;5;252m\u203a Port the parser to the new reader\x1b[K\x1b[0m\r\n"
                "\u2022 Read 3 files\r\n\x1b[38;5;252mDone: the parser reads the new form.\x1b[0m\r\n");
    SessionSummary other = described("codex:other", "Other tab");
    other.provider = ProviderID::codex;
    f.openSessions->append({live, other});
    w.model->windowSessions().open(live, false);
    w.settle();
    auto* banner = w.view->earlierColoursBanner();
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(banner->isVisible()) << "started under the theme it shows";

    themes->setAppChoice(ThemeChoice::fixed(TerminalTheme::kestrowLight().id));
    w.registry->apply(TerminalTheme::kestrowLight(), f.runner->runningRecord(live.key)->execution.id);
    w.settle();
    ASSERT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->textLabel()->text().toStdString(),
              "The theme changed after Codex started. Codex keeps the colors it chose then until Restart Process, so "
              "some of its text may be hard to read.");
    EXPECT_TRUE(banner->restartButton()->isEnabled());
    saveGrab(w.frame, "theme-changed-under-running-agent.png");

    // A tab without a running agent says nothing.
    w.model->windowSessions().open(other, false);
    w.settle();
    EXPECT_FALSE(banner->isVisible());
    w.model->windowSessions().open(live, false);
    w.settle();
    ASSERT_TRUE(banner->isVisible());

    banner->restartButton()->click();
    EXPECT_TRUE(w.model->windowSessions().starting->isRestarting(live.key)) << "the button restarted nothing";
}

// An agent that ended before it saved anything (offline, say), or before it even named its
// conversation (one that failed at once), left nothing to come back to: the banner says so,
// promises nothing, and offers a new session in the same folder.
TEST(RootView, TheEndedBannerOfASessionThatSavedNothingOffersANewSession) {
    struct Case {
        std::string key;
        ProviderID provider;
        std::string text;
        const char* shot;
    };
    const std::vector<Case> cases{
        {"claude:unsaved", ProviderID::claude, "The process exited unexpectedly, with status 1. Claude Code saved no transcript of this session, so there is nothing to resume.",
         "ended-banner-nothing-saved.png"},
        {"launch:" + ExecutionID::random().text(), ProviderID::codex,
         "The process exited unexpectedly, with status 1. Codex never reached its first turn, so there is nothing to resume.",
         "ended-banner-never-named.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Fixture f;
        f.runner->availability.set({{ProviderInstance{std::nullopt, c.provider},
                                     ProviderAvailability::usable("/usr/bin/agent", "2.1.3", ProviderCapabilities::resume)}});
        LiveWindow w(f);
        SessionSummary ended = described(c.key, "New session");
        ended.provider = c.provider;
        w.run(ended, "Error: the model is not available\r\n");
        f.openSessions->append({ended});
        w.model->windowSessions().open(ended, false);
        f.runner->recordEnd(ended.key, ExitStatus::exited(1));
        auto* banner = w.view->findChild<EndedBanner*>("endedBanner");
        ASSERT_TRUE(QTest::qWaitFor([&] {
            w.settle();
            return banner->isVisible() && banner->current().button == std::optional<std::string>("New Session…");
        }, 5000)) << banner->current().text;
        EXPECT_EQ(banner->current().text, c.text);
        EXPECT_EQ(banner->resumeButton()->text().toStdString(), "New Session…");
        EXPECT_TRUE(banner->resumeButton()->isEnabled());
        // The row's menu follows the same rule: it offers no Resume that would fail at once.
        AppModelSessionListHost host(w.model, nullptr);
        const auto items = SessionActions::menu(host, ended, false);
        const auto resume = std::find_if(items.begin(), items.end(), [](const MenuItem& item) { return item.title == "Resume"; });
        ASSERT_NE(resume, items.end());
        EXPECT_FALSE(resume->enabled) << "the row offers Resume where the banner offers a new session";
        saveGrab(w.frame, c.shot);
        banner->resumeButton()->click();
        EXPECT_TRUE(w.model->newSession().newSessionVisible.get()) << "the button opened nothing";
        EXPECT_EQ(w.model->newSession().newSessionDirectory.get(), ended.workingDirectory.value_or(std::filesystem::path()));
    }
}

// A new Codex session stopped right after its first turn ended under its launch key, before the
// store listed the conversation it was seen writing, and its tab was not bound to it (here the
// store cannot move the launch's marks). Once the list shows that conversation the tab no longer
// says it never reached a first turn, and its Resume resumes that conversation.
TEST(RootView, AnEndedLaunchsBannerResumesTheListedConversationItWrote) {
    Fixture f;
    f.runner->availability.set({{ProviderInstance{std::nullopt, ProviderID::codex},
                                 ProviderAvailability::usable("/usr/bin/codex", "0.177.3", ProviderCapabilities::resume)}});
    f.store->listsRows = true;
    f.store->failRebinds = true;
    LiveWindow w(f);
    std::vector<SessionSummary> resumed;
    w.view->hooks.resume = [&](const SessionSummary& session, std::optional<std::filesystem::path>) { resumed.push_back(session); };
    SessionSummary launch = described("launch:" + ExecutionID::random().text(), "Codex \u00B7 starting");
    launch.provider = ProviderID::codex;
    w.run(launch, "\u203a Fix the login bug\r\n\u2022 The cookie expired too early.\r\n");
    f.openSessions->append({launch});
    w.model->windowSessions().open(launch, false);
    f.runner->noteWriting(launch.key, {LiveConversation{ProviderInstance{std::nullopt, ProviderID::codex}, "019b-rollout", std::nullopt}});
    f.runner->recordEnd(launch.key, ExitStatus::exited(0));
    auto* banner = w.view->findChild<EndedBanner*>("endedBanner");
    const auto shows = [&](const std::string& button) {
        return QTest::qWaitFor([&] {
            w.settle();
            return banner->isVisible() && banner->current().button == std::optional<std::string>(button);
        }, 5000);
    };
    // Not listed yet: nothing of it can be resumed.
    ASSERT_TRUE(shows("New Session\u2026")) << banner->current().text;
    EXPECT_NE(banner->current().text.find("never reached its first turn"), std::string::npos) << banner->current().text;

    SessionSummary conversation = described("codex:019b-rollout", "Fix the login bug");
    conversation.provider = ProviderID::codex;
    f.store->putSession(conversation);
    f.store->publishRows();
    ASSERT_TRUE(shows("Resume")) << banner->current().text;
    EXPECT_EQ(banner->current().text, "The process exited. The conversation is still there.");
    EXPECT_TRUE(banner->resumeButton()->isEnabled());
    EXPECT_EQ(w.model->windowSessions().openSession()->key, launch.key) << "the ended launch was bound";
    saveGrab(w.frame, "ended-banner-listed-conversation.png");
    banner->resumeButton()->click();
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_EQ(resumed.front().key, conversation.key);
    EXPECT_EQ(w.model->windowSessions().openSession()->key, conversation.key) << "the tab stayed the launch's";
    EXPECT_FALSE(f.openSessions->contains(launch.key));
    EXPECT_FALSE(w.model->newSession().newSessionVisible.get()) << "a new session was offered instead";
}

// While a machine's copy of the transcript is awaited, the preview says so in the preview
// model's words, and they follow the machine's connection.
TEST(RootView, ThePreviewSaysWhileAMachinesCopyIsAwaited) {
    Fixture f;
    const MachineID build = *MachineID::fromRawValue("build");
    f.machines->badged.set({build});
    f.machines->names.set({{build, "build"}});
    f.machines->connected.set({build});
    Window w(f);
    SessionPreviewModel& preview = w.model->sessionPreview();
    preview.previewedSession.set(key("claude:a").qualified(build));
    preview.previewAwaitingCopy.set(build);
    w.settle();
    ASSERT_EQ(w.view->shown(), RootView::Content::preview);
    QLabel* status = w.view->previewView()->statusLabel();
    EXPECT_EQ(status->text().toStdString(), "⟳ Copying from build…");

    f.machines->connected.set({});
    w.settle();
    EXPECT_EQ(status->text().toStdString(), "build is not connected, so this transcript has not been copied yet.");
    saveGrab(w.frame, "preview-awaiting-copy.png");
}

TEST(RootView, TheStopNoticeLiesOverTheTopOfTheAreaAndItsResumeDismissesItFirst) {
    Fixture f;
    Window w(f);
    const SessionSummary stopped = described("claude:d", "Tidy the README");
    w.model->stopNotices->post(std::string(300, 'x'), stopped);
    w.settle();
    StopNoticeView* notice = w.view->stopNotice();
    ASSERT_TRUE(notice->isVisible());
    const QRect area = notice->parentWidget()->rect();
    EXPECT_EQ(notice->geometry().top(), 10);
    EXPECT_LE(notice->width(), StopNoticeView::widest);
    EXPECT_NEAR(notice->geometry().center().x(), area.center().x(), 1);
    EXPECT_LE(notice->textLabel()->height(), notice->textLabel()->fontMetrics().lineSpacing() * 2 + 2) << "two lines at most";
    saveGrab(w.frame, "stop-notice.png");

    // The session area's content changes under it; the notice stays on top.
    w.model->sessionPreview().previewedSession.set(stopped.key);
    w.settle();
    EXPECT_EQ(notice->parentWidget()->children().back(), notice);

    notice->resumeButton()->click();
    EXPECT_FALSE(w.model->stopNotices->latest()) << "dismissed before the resume starts";
    w.settle();
    EXPECT_FALSE(notice->isVisible());
}

// Counts the window's requests to read a folder's git again; the readings are the test's.
class CountingGit final : public GitObserving {
public:
    Stream<GitObservation> observe(const std::filesystem::path&) override {
        auto [stream, continuation] = Stream<GitObservation>::make();
        feeds.push_back(continuation);
        return std::move(stream);
    }
    void nudge(const std::filesystem::path&) override { ++nudges; }
    std::vector<Stream<GitObservation>::Continuation> feeds;
    std::atomic<int> nudges{0};
};

TEST(RootView, BecomingTheActiveWindowAgainReadsTheFrontSessionsGitAgain) {
    Fixture f;
    auto git = std::make_shared<CountingGit>();
    auto model = AppModel::make(AppModel::Services{f.store, f.runner, f.wallClock, f.timers, WindowID::primary(),
                                                   f.openSessions, nullptr, f.machines, nullptr, git});
    QMainWindow frame;
    auto* view = new RootView(model->rootViewHost(), nullptr, &frame);
    frame.setCentralWidget(view);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    // The restore's own save must not start after the test's teardown has waited for the clock.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->recordRestore().hasRestored.get(); }, 10000));
    const auto activate = [&](QEvent::Type type) {
        QEvent event(type);
        QCoreApplication::sendEvent(&frame, &event);
    };
    // The platform's own first activation must have come and gone before counting, or it lands
    // between the events sent below on a loaded machine.
    frame.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    QCoreApplication::processEvents();
    activate(QEvent::WindowActivate);

    SessionSummary session = described("claude:a", "Parser");
    session.workingDirectory = "/work/parser/";
    model->windowSessions().open(session, false);
    const int before = git->nudges;
    activate(QEvent::WindowDeactivate);
    EXPECT_EQ(git->nudges, before) << "leaving the window reads nothing";
    activate(QEvent::WindowActivate);
    EXPECT_EQ(git->nudges, before + 1);
    model->windowSessions().setOpenSession(std::nullopt);
    activate(QEvent::WindowActivate);
    EXPECT_EQ(git->nudges, before + 1) << "no session in front, no status bar to refresh";
    for (auto& feed : git->feeds) feed.finish();
}

TEST(RootView, TheSidebarFollowsTheModelAndADoubleClickResetsToAWidthTheWindowCanShow) {
    Fixture f;
    Window w(f);
    w.model->panes().sidebarWidth.set(500);
    w.settle();
    EXPECT_EQ(w.view->panes()->sizes().at(0), 500);

    w.frame.resize(760, 700);  // leaves the list 760 - 480 = 280
    w.settle();
    EXPECT_EQ(w.view->panes()->sizes().at(0), 280);
    QTest::mouseDClick(w.view->panes()->handle(1), Qt::LeftButton);
    EXPECT_EQ(w.model->panes().sidebarWidth.get(), 280);  // not 320, which this window could not show

    w.model->panes().setSidebarVisible(false);
    w.settle();
    EXPECT_FALSE(w.view->sidebar()->isVisible());
}

TEST(EndedBanner, WordsHowTheSessionEnded) {
    struct Case {
        ExitStatus status;
        bool stopAsked;
        std::string text;
    };
    const Case cases[] = {
        {ExitStatus::exited(0), false, "The process exited. The conversation is still there."},
        {ExitStatus::exited(2), false, "The process exited unexpectedly, with status 2. The conversation is still there."},
        {ExitStatus::signalled(15), false, "The process was ended unexpectedly by SIGTERM. The conversation is still there."},
        {ExitStatus::signalled(15), true, "Session stopped. The conversation is still there."},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(EndedBanner::text(each.status, each.stopAsked), each.text);
    }
}

TEST(WindowStatusBar, ShowsFolderGitRunStateAndAgentOfTheFrontSession) {
    EXPECT_EQ(WindowStatusBar::items(std::nullopt, WindowStatusBar::RunState::running), WindowStatusBar::Items{});
    const auto items = WindowStatusBar::items(described("codex:x", "x"), WindowStatusBar::RunState::running);
    EXPECT_EQ(items.folder, "/work/moorwick") << "the folder, not its path with the final separator";
    EXPECT_EQ(items.git, "⎇ main");
    EXPECT_EQ(items.runState, "Running");
    EXPECT_FALSE(items.agent.empty());
    EXPECT_EQ(WindowStatusBar::items(described("codex:x", "x"), WindowStatusBar::RunState::stopping).runState, "Stopping\u2026");
}

// Each report the agent can make, as the bar words it: an open circle while it waits for input, a
// filled one otherwise, and the mark of what it asks of the person.
TEST(WindowStatusBar, TheRunStateFollowsTheReportedActivity) {
    using Request = ReportedActivity::Request;
    struct Case {
        WindowStatusBar::RunState state;
        std::optional<ReportedActivity> activity;
        std::string text;
        std::string symbol;
        StateColor color;
    };
    SessionSummary codex = described("codex:x", "x");
    codex.provider = ProviderID::codex;
    const std::vector<Case> cases = {
        {WindowStatusBar::RunState::running, std::nullopt, "Running", "circle.fill", StateColor::green},
        {WindowStatusBar::RunState::running, ReportedActivity{SessionState::working}, "Working", "circle.fill", StateColor::green},
        {WindowStatusBar::RunState::running, ReportedActivity{SessionState::waitingForInput}, "Waiting for input", "circle",
         StateColor::orange},
        {WindowStatusBar::RunState::running, ReportedActivity{SessionState::working, Request::question}, "Needs an answer",
         "questionmark.circle.fill", StateColor::orange},
        {WindowStatusBar::RunState::running, ReportedActivity{SessionState::working, Request::permission}, "Needs permission",
         "exclamationmark.circle.fill", StateColor::orange},
        {WindowStatusBar::RunState::running, ReportedActivity{SessionState::working, Request::failure}, "Exited unexpectedly",
         "xmark.circle.fill", StateColor::red},
        {WindowStatusBar::RunState::unknown, ReportedActivity{SessionState::waitingForInput}, "Unknown", "circle",
         StateColor::secondary},
        {WindowStatusBar::RunState::none, ReportedActivity{SessionState::waitingForInput}, "", "", StateColor::secondary},
    };
    for (const Case& each : cases) {
        const auto items = WindowStatusBar::items(codex, each.state, "its computer", std::nullopt, each.activity);
        EXPECT_EQ(items.runState, each.text) << each.text;
        EXPECT_EQ(items.runStateSymbol, each.symbol) << each.text;
        EXPECT_EQ(items.runStateColor, each.color) << each.text;
    }
    EXPECT_EQ(WindowStatusBar::items(codex, WindowStatusBar::RunState::running).provider, ProviderID::codex);
}

}  // namespace
}  // namespace kestrow::testing::appmodel
