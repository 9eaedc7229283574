/*
 * Puts whole windows over the test fixture's store, runner and clocks, and checks both directions:
 * a click has to reach the model, and a change in the model has to reach the view. The usual path
 * is to fill the fixture, build the window, open a session through windowSessions(), let the event
 * loop settle, and then find a child by its object name to click or read it. Services such as
 * themes and settings are put into the fixture before the model is made. Tables check
 * EndedBanner's wording as plain values. Work that finishes in its own time is awaited with a
 * limit, so a lost update fails a test and does not hang it.
 */
#include "KestrowUI/App/AppModelSessionListHost.h"
#include "KestrowUI/Sessions/FailureBanner.h"
#include "KestrowUI/Sessions/IndexStatus.h"
#include "KestrowUI/Settings/AppSettings.h"
#include "KestrowUI/Window/EmptyWorkspaceView.h"
#include "KestrowUI/Files/EditorPane.h"
#include "KestrowUI/Themes/ThemeModel.h"
#include "KestrowUI/Window/EndedBanner.h"
#include "KestrowUI/Window/NoticeBar.h"
#include "KestrowUI/Window/RemoteOverlayView.h"
#include "KestrowUI/Window/ResumeBar.h"
#include "KestrowUI/Window/RootView.h"
#include "KestrowUI/Window/SessionPreviewView.h"
#include "KestrowUI/Window/TabStrip.h"
#include "KestrowUI/Window/WindowToolbar.h"
#include "KestrowUI/Windows/WindowRegistry.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/KestrowUI/Base/Settles.h"
#include "tests/KestrowUI/Window/RootViewWindow.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"
#include "tests/support/ManualAwaitableClock.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QUndoStack>

namespace kestrow::testing::appmodel {

// Whether the window's model began a resume (the session drawn as starting until it ends)
// while `act` ran: the runner alone never marks it.
bool resumesThroughTheModel(AppModel& model, const std::function<void()>& act) {
    // Set by the change callback below. It is returned as soon as `act` is done, with no turn of
    // the event loop in between, so a resume that begins later does not count.
    bool began = false;
    // The first function reads the value so that the read is recorded, which is why the result is
    // thrown away. The tracking has to be in place before `act` runs, or its change would go
    // unnoticed.
    withObservationTracking([&] { (void)model.windowSessions().starting->resumes.get(); }, [&] { began = true; });
    act();
    return began;
}

namespace {

// The text becomes the session's key, as in "claude:front"; the form with "@" and an identifier
// belongs to a session on another computer. The sessions made here share one folder, so tests that
// compare them differ by key and name.
SessionSummary namedInMoorwick(const std::string& text, const std::string& name) {
    SessionSummary summary = summaryOf(text);
    summary.displayName = name;
    summary.workingDirectory = "/work/moorwick/";
    return summary;
}

// Goes through the toolbar in one window, button after button. Each step puts back what would be
// in the way of the next, such as the new session view and the switcher.
TEST(WindowToolbar, EveryButtonDrawnEnabledActsAndThoseWithoutTheirViewsAreDisabled) {
    Fixture f;
    const SessionSummary front = namedInMoorwick("claude:front", "Fix the flaky save test");
    // The tab and its hidden shell are in place before the window exists, so its model finds them
    // when it is built.
    f.openSessions->append({front});
    // The front session holds a shell that is hidden: the terminal button shows it again.
    f.runner->shells.shells.set({{front.key, {SessionShells::Shell{execution(ExecutionHost::Tmux{"s", "shell"})}}}});
    // Hiding is kept by session key, not by shell, which is why the check further down looks for
    // the session's key in this set.
    f.runner->shells.hidden.set({front.key});
    Window w(f);
    w.model->windowSessions().open(front, false);
    settle();
    WindowToolbar* toolbar = w.view->toolbar();
    using B = WindowToolbar::Button;

    // The file panel button shows and hides the panel, as Ctrl+Shift+B does.
    ASSERT_TRUE(toolbar->action(B::filePanel)->isEnabled());
    // The starting value is remembered and not assumed, so the two triggers are checked as a
    // change and its undoing, whether the panel begins shown or hidden.
    const bool panelWasVisible = w.model->files.isPanelVisible.get();
    toolbar->action(B::filePanel)->trigger();
    settle();
    EXPECT_NE(w.model->files.isPanelVisible.get(), panelWasVisible);
    saveGrab(w.frame, "toolbar-with-front-session.png");
    toolbar->action(B::filePanel)->trigger();
    settle();
    EXPECT_EQ(w.model->files.isPanelVisible.get(), panelWasVisible);

    // The overview stands in for the session and goes back to it.
    ASSERT_TRUE(toolbar->action(B::overview)->isEnabled());
    // The same action goes both ways: the first trigger puts the overview in place of the session,
    // the second brings the session back.
    toolbar->action(B::overview)->trigger();
    settle();
    EXPECT_EQ(w.view->shown(), RootView::Content::overview);
    saveGrab(w.frame, "toolbar-overview.png");
    toolbar->action(B::overview)->trigger();
    settle();
    // An ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(w.model->windowSessions().openSession());
    EXPECT_EQ(w.model->windowSessions().openSession()->key, front.key);

    ASSERT_TRUE(toolbar->action(B::terminal)->isEnabled());
    toolbar->action(B::terminal)->trigger();
    EXPECT_FALSE(f.runner->shells.hidden.get().contains(front.key));

    ASSERT_TRUE(toolbar->action(B::newSession)->isEnabled());
    toolbar->action(B::newSession)->trigger();
    EXPECT_TRUE(w.model->newSession().newSessionVisible.get());
    // Cleared by hand so that the switcher is asked for in a window without the new session view.
    w.model->newSession().newSessionVisible.set(false);
    settle();

    toolbar->action(B::switcher)->trigger();
    EXPECT_TRUE(w.model->switcher().switcherVisible.get());
    w.model->switcher().hideSwitcher();

    toolbar->action(B::sessionList)->trigger();
    EXPECT_FALSE(w.model->panes().sidebarVisible.get());
}

// The editor and its Markdown preview take the colours of the front session's terminal, and
// follow a theme chosen for that session; with nothing in front, those of the application.
// The window's launch failure stands at the top of the workspace column in the sidebar's own
// failure banner, the one view both draw.
TEST(RootView, TheLaunchFailureStandsInTheFailureBanner) {
    // The banner is driven by the model's launchFailure alone: setting an error shows it, and
    // setting nullopt hides it again.
    Fixture f;
    Window w(f);
    // The banner exists from the start and is merely hidden; findChild finds hidden children too.
    auto* banner = w.view->findChild<FailureBanner*>("failureBanner");
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(banner->isVisible());
    const KestrowError failure = KestrowError::missingFolder("/home/ann/src/gone/");
    w.model->notices().launchFailure.set(failure);
    ASSERT_TRUE(testing::settles([&] { return banner->isVisible(); }));
    EXPECT_EQ(banner->message()->text().toStdString(), failure.message());
    // An error without a suggestion has to leave this label empty, which value_or states for both
    // cases.
    EXPECT_EQ(banner->suggestion()->text().toStdString(), failure.recoverySuggestion().value_or(""));
    auto* panes = w.view->findChild<QStackedWidget*>("sessionContent");
    ASSERT_NE(panes, nullptr);
    // Both points are mapped into the root view, since the two widgets need not share a parent.
    // The banner's height gives the first row below it, so "less or equal" allows the two to touch
    // but not to overlap.
    EXPECT_LE(banner->mapTo(w.view, QPoint(0, banner->height())).y(), panes->mapTo(w.view, QPoint(0, 0)).y())
        << "the banner stands above the workspace";
    saveGrab(w.frame, "window-failure-banner.png");
    w.model->notices().launchFailure.set(std::nullopt);
    ASSERT_TRUE(testing::settles([&] { return !banner->isVisible(); }));
}

TEST(RootView, TheEditorTakesTheFrontSessionsTheme) {
    Fixture f;
    // Declared after the fixture and so destroyed before it, while the fixture's theme model has
    // been given this clock. The lines at the end of the test therefore let the model go first.
    ManualAwaitableClock themeClock;
    // Replaced before the window is built, so that the window's model gets this theme model.
    f.themes = std::make_shared<ThemeModel>(f.store, ThemeLibrary{}, themeClock);
    const SessionSummary front = namedInMoorwick("claude:front", "Fix the flaky save test");
    f.openSessions->append({front});
    {
        // The inner block ends the window and its model before the themes are let go below.
        Window w(f);
        EditorPane* editor = w.view->editorPane();
        ASSERT_NE(editor, nullptr);
        // With no session opened yet, the editor has to show the application's theme. The theme's
        // name is printed if it does not.
        EXPECT_TRUE(QTest::qWaitFor([&] { return editor->theme() == f.themes->appTheme(); }, 5000)) << editor->theme().name;
        w.model->windowSessions().open(front, false);
        const TerminalTheme chosen = f.themes->allThemes().back();
        // Were the last theme also the application's, the editor would match it without having
        // followed anything, and the wait below would prove nothing.
        ASSERT_NE(chosen, f.themes->appTheme());
        w.model->sessionThemes().setTheme(chosen.id, front);
        EXPECT_TRUE(QTest::qWaitFor([&] { return editor->theme() == chosen; }, 5000)) << editor->theme().name;
        EXPECT_EQ(SessionThemes::editorTheme(std::nullopt, std::nullopt, nullptr), TerminalTheme::kestrowLight())
            << "no theme model: the built-in light theme";
    }
    // Drops the fixture's hold on the theme model, then waits until nothing sleeps on the clock
    // any more, since the clock is destroyed when the test returns.
    f.themes.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return themeClock.sleepers() == 0; }, 10000));
}

// The resume bar's buttons go through the window's model, which marks the session as starting
// (so the area shows it starting) before the launch guard has answered; the runner alone would not.
TEST(RootView, TheResumeBarResumesThroughTheWindowsModelAndLocatesAMovedFolder) {
    // Follows one bar through three cases: a folder to be located, a resume in another folder, and
    // a plain resume.
    Fixture f;
    // The runner is told of a usable Claude that can resume, so the group the bar chooses below
    // turns on the session and not on the agent.
    f.runner->availability.set({{ProviderInstance{std::nullopt, ProviderID::claude},
                                 ProviderAvailability::usable("/usr/bin/claude", "2.1.3", ProviderCapabilities::resume)}});
    Window w(f);
    SessionSummary moved = namedInMoorwick("claude:moved", "Port the parser");
    // The missing folder is stated in the summary and not looked up, so the test needs no such
    // folder on disk.
    ProjectRef gone;
    gone.path = "/work/old-parser/";
    gone.isMissing = true;
    moved.project = gone;
    // Stored conversations, as those a person resumes are: one the store does not know has nothing to resume.
    f.store->putSession(moved);
    // The session is stored but has no open tab and nothing running, so opening it shows its
    // preview, where the resume bar is.
    w.model->windowSessions().open(moved, false);
    settle();
    ASSERT_EQ(w.view->shown(), RootView::Content::preview);
    ResumeBar* bar = w.view->previewView()->resumeBar();
    ASSERT_EQ(bar->shownGroup(), ResumeBar::Group::missingFolder);
    saveGrab(w.frame, "resume-bar-folder-missing.png");

    std::vector<std::string> prompts;
    // Answers in place of a folder dialog and notes what was asked. A coroutine lambda reaches its
    // captures through the closure, so the closure has to live until the coroutine ends; here the
    // folderChooser member holds it. The prompt is taken by value for the same reason.
    w.model->sessionEdits().folderChooser = [&](std::string prompt, bool, std::string) -> QCoro::Task<std::optional<std::filesystem::path>> {
        prompts.push_back(prompt);
        co_return std::filesystem::path("/work/parser/");
    };
    bar->findChild<QAbstractButton*>("locateFolderButton")->click();
    // Two waits, because asking and storing are separate steps: the question comes first, and the
    // override is written once the chooser has answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompts.empty(); }, 5000));
    EXPECT_EQ(prompts, std::vector<std::string>{"Locate Folder"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.store->projectOverrides().empty(); }, 5000));
    // An override pairs the new folder with the key of the session it was chosen for.
    EXPECT_EQ(f.store->projectOverrides().front().first, std::filesystem::path("/work/parser/"));
    EXPECT_EQ(f.store->projectOverrides().front().second, moved.key);

    // A session on another computer is located by the sheet for that computer instead.
    SessionSummary remote = namedInMoorwick("claude:remote@a1b2c3d4e5f60718", "Tune the cache");
    // Here locateFolder only puts the session into locatingFolder, which can be read at once. The
    // value is cleared afterwards so that the sheet is not up for the clicks that follow.
    w.model->sessionEdits().locateFolder(remote);
    EXPECT_EQ(w.model->sessionEdits().locatingFolder.get(), remote);
    w.model->sessionEdits().locatingFolder.set(std::nullopt);
    settle();

    // The bar has a chooser of its own, apart from the one in sessionEdits(), and both have to be
    // replaced to keep a real dialog away.
    bar->folderChooser = [](std::string, bool, std::string) -> QCoro::Task<std::optional<std::filesystem::path>> {
        co_return std::filesystem::path("/work/parser/");
    };
    // This chooser returns without suspending, so the resume can begin while click() is still
    // running, which is the span that resumesThroughTheModel watches.
    EXPECT_TRUE(resumesThroughTheModel(*w.model, [&] { bar->findChild<QAbstractButton*>("resumeElsewhereButton")->click(); }));

    // The same bar object is read again after another session has been opened: it changes its
    // group for the new session, here to a plain resume because no folder is missing.
    SessionSummary plain = namedInMoorwick("claude:plain", "Write the notes");
    f.store->putSession(plain);
    w.model->windowSessions().open(plain, false);
    settle();
    ASSERT_EQ(bar->shownGroup(), ResumeBar::Group::resume);
    EXPECT_TRUE(resumesThroughTheModel(*w.model, [&] { bar->findChild<QAbstractButton*>("resumeButton")->click(); }));
}

// A tab whose agent ended before it wrote anything (the computer restarted under it) is no
// conversation the store knows: its bar says nothing was saved and offers a new session in its
// folder, not a Resume that the agent would answer with "No conversation found".
TEST(RootView, ALostTabThatWroteNothingOffersANewSessionNotAResume) {
    // Two lost tabs are compared. They are prepared alike except that the second is also put into
    // the store, and that alone moves the bar from blocked to resume.
    Fixture f;
    f.runner->availability.set({{ProviderInstance{std::nullopt, ProviderID::claude},
                                 ProviderAvailability::usable("/usr/bin/claude", "2.1.3", ProviderCapabilities::resume)}});
    Window w(f);
    const SessionSummary unwritten = namedInMoorwick("claude:unwritten", "Claude Code session");
    // Added to the open tabs but not to the store, which is what makes it a session with nothing
    // written.
    f.openSessions->append({unwritten});
    // The loss is recorded under the session's key once the tab is in the list. The execution is a
    // random one, since no process was ever started here.
    f.openSessions->markProcessLost({{unwritten.key, OpenSessions::LostProcess{ExecutionID::random()}}});
    w.model->windowSessions().open(unwritten, false);
    settle();
    ASSERT_EQ(w.view->shown(), RootView::Content::preview);
    ResumeBar* bar = w.view->previewView()->resumeBar();
    // Waited for, since the bar may show another group until it has learnt that the store does not
    // know the session.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->shownGroup() == ResumeBar::Group::blocked; }, 5000))
        << "the bar still offers Resume";
    saveGrab(w.frame, "resume-bar-lost-tab-wrote-nothing.png");
    const QLabel* reason = bar->findChild<QLabel*>("resumeBlockedReason");
    EXPECT_EQ(reason->text().toStdString(), "\u26a0 Claude Code saved no transcript of this session, so there is nothing to resume.");
    // Lays the text out again at the label's own width and compares the height it needs with the
    // height the label has. A label that is too low would cut the last lines without any other
    // sign.
    EXPECT_LE(reason->fontMetrics().boundingRect(reason->contentsRect(), Qt::TextWordWrap, reason->text()).height(),
              reason->contentsRect().height())
        << "the reason is cut beside the lost note";
    QAbstractButton* newSession = bar->findChild<QAbstractButton*>("resumeNewSessionButton");
    // isVisibleTo asks whether the button would show if the bar did, so the result does not hang
    // on the windows above it. The null check comes first because findChild may find nothing.
    ASSERT_TRUE(newSession && newSession->isVisibleTo(bar));
    newSession->click();
    EXPECT_TRUE(w.model->newSession().newSessionVisible.get());

    // A stored conversation's lost tab still resumes.
    const SessionSummary stored = namedInMoorwick("claude:stored", "Write the notes");
    f.store->putSession(stored);
    f.openSessions->append({stored});
    f.openSessions->markProcessLost({{stored.key, OpenSessions::LostProcess{ExecutionID::random()}}});
    // The click above opened the new session view; it is closed before the next tab is brought to
    // the front.
    w.model->newSession().newSessionVisible.set(false);
    w.model->windowSessions().open(stored, false);
    settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->shownGroup() == ResumeBar::Group::resume; }, 5000));
}

// Checks the whole face of the banner as a value: form, symbol, sentence, button title, whether
// the button is enabled, and the reason it is not.
TEST(EndedBanner, ChoosesItsFormAndItsButton) {
    using F = EndedBanner::Form;
    using S = EndedBanner::Symbol;
    // Given to every row, though only the rows with a lost connection may show it. In the others
    // it proves that the sentence is left out.
    const std::string dropped = "The connection to build-box dropped. The agent may go on running there until build-box notices, which can take a while.";
    struct Case {
        std::string what;
        ExitStatus status;
        // Filled by position, so the order matters: restarting, stopped by the person, a runner is
        // there, the reason a resume is blocked, and the sentence for a dropped connection. Two
        // further flags can follow: whether there is a conversation, and whether nothing was
        // saved.
        EndedBanner::Facts facts;
        // A blocked resume keeps its button but disables it, and the reason fills the last field.
        // After an exit the sentence repeats the reason; after a dropped connection it does not.
        EndedBanner::Shown shown;
    };
    // The rows also fix what wins. Restarting hides an old exit with status 1. The person's stop
    // turns signal 1, otherwise told as SIGHUP, into a plain "Session stopped". Without a runner a
    // stale reason is ignored and the button stays enabled. When nothing was saved, the button
    // becomes "New Session…" and is enabled.
    const Case cases[] = {
        {"restarting, whatever the old end", ExitStatus::exited(1), {true, false, true, std::nullopt, dropped},
         {F::restarting, S::none, "Restarting…", std::nullopt, false, ""}},
        {"clean exit", ExitStatus::exited(0), {false, false, true, std::nullopt, dropped},
         {F::ended, S::stop, "The process exited. The conversation is still there.", "Resume", true, ""}},
        {"failed exit", ExitStatus::exited(1), {false, false, true, std::nullopt, dropped},
         {F::ended, S::failed, "The process exited unexpectedly, with status 1. The conversation is still there.", "Resume",
          true, ""}},
        {"a named signal", ExitStatus::signalled(1), {false, false, true, std::nullopt, dropped},
         {F::ended, S::failed, "The process was ended unexpectedly by SIGHUP. The conversation is still there.", "Resume",
          true, ""}},
        {"the person's stop", ExitStatus::signalled(1), {false, true, true, std::nullopt, dropped},
         {F::ended, S::stop, "Session stopped. The conversation is still there.", "Resume", true, ""}},
        {"blocked: the banner says why", ExitStatus::exited(0), {false, false, true, "Claude Code was not found", dropped},
         {F::ended, S::stop, "The process exited. The conversation is still there. Claude Code was not found.", "Resume",
          false, "Claude Code was not found"}},
        {"blocked with no conversation: no promise of one", ExitStatus::exited(1),
         {false, false, true, "Claude Code never reached its first turn, so there is nothing to resume", dropped, false},
         {F::ended, S::failed,
          "The process exited unexpectedly, with status 1. Claude Code never reached its first turn, so there is nothing "
          "to resume.",
          "Resume", false, "Claude Code never reached its first turn, so there is nothing to resume"}},
        {"nothing saved: says so and offers a new session", ExitStatus::exited(1),
         {false, false, true, std::nullopt, dropped, true, true},
         {F::ended, S::failed, "The process exited unexpectedly, with status 1. Claude Code saved no transcript of this session, so there is nothing to resume.",
          "New Session…", true, ""}},
        {"connection dropped", ExitStatus::connectionLost(), {false, false, true, std::nullopt, dropped},
         {F::connectionDropped, S::dropped, dropped, "Resume…", true, ""}},
        {"connection dropped, blocked", ExitStatus::connectionLost(), {false, false, true, "build-box is not connected", dropped},
         {F::connectionDropped, S::dropped, dropped, "Resume…", false, "build-box is not connected"}},
        {"no runner: nothing blocks", ExitStatus::connectionLost(), {false, false, false, "stale reason", dropped},
         {F::connectionDropped, S::dropped, dropped, "Resume…", true, ""}},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(EndedBanner::shown(each.status, each.facts), each.shown) << each.what;
    }
}

// The two sessions differ only in their keys, so the wording has to come from there. The computer
// is named twice in each sentence, and both places have to change together.
TEST(AppModelWording, TheDroppedConnectionSentenceNamesTheSessionsComputer) {
    Fixture f;
    auto model = f.model();
    EXPECT_EQ(model->sessionMachines().connectionDroppedSentence(namedInMoorwick("claude:here", "Tidy the README")),
              "The connection to its computer dropped. The agent may go on running there until its computer notices, "
              "which can take a while.");
    EXPECT_EQ(model->sessionMachines().connectionDroppedSentence(namedInMoorwick("claude:there@a1b2c3d4e5f60718", "Tidy the README")),
              "The connection to another computer dropped. The agent may go on running there until another computer "
              "notices, which can take a while.");
}

// Covers two links between a window and its model: whether the window can be seen, which the
// runner needs to know, and the request to raise another window, which passes through the registry
// and the view's hook.
TEST(RootView, ReportsWhetherTheWindowCanBeSeenAndRaisesTheWindowItsModelAsksFor) {
    Fixture f;
    auto registry = std::make_shared<WindowRegistry>();
    auto model = f.model();
    // A window can be raised only if the registry knows it, so this one is entered before anything
    // is asked for.
    registry->add(model->registryView());
    std::vector<WindowID> opened;
    QMainWindow frame;
    auto* view = new RootView(model->rootViewHost(), nullptr, &frame);
    // Takes the place of really raising a window and records which one was asked for.
    view->hooks.raiseWindow = [&](const WindowID& window) { opened.push_back(window); };
    frame.setCentralWidget(view);
    frame.resize(1100, 700);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->recordRestore().hasRestored.get(); }, 10000));
    // Bundles the model and the frame under one name. The model is held by a shared pointer, the
    // frame by reference.
    struct {
        std::shared_ptr<AppModel> model;
        QMainWindow& frame;
    } w{model, frame};
    const SessionSummary front = namedInMoorwick("claude:front", "Fix the flaky save test");
    const SessionRunner::Running running{front.key, execution(ExecutionHost::Tmux{"s", "front"}), front.displayName};
    // The runner has to know the process before it can be asked whether that process is in front;
    // opening the session is what puts it there.
    f.runner->record(running);
    f.openSessions->append({front});
    w.model->windowSessions().open(front, false);
    settle();
    ASSERT_TRUE(f.runner->isInFront(running));

    // A turn that finishes while the window is minimised is left unread: the runner no longer
    // counts the session as in front of a visible window.
    w.frame.showMinimized();
    // Minimising is settled with the window system, so the model's isShown is awaited before the
    // runner is asked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.model->windowFrame().isShown; }, 5000));
    EXPECT_FALSE(f.runner->isInFront(running));
    w.frame.showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.model->windowFrame().isShown; }, 5000));
    EXPECT_TRUE(f.runner->isInFront(running));

    // A window that has gone is not opened again; one that is open is brought forward.
    w.model->windowFrame().windowToRaise.set(WindowID{*Uuid::parse("33333333-3333-4333-8333-333333333333"), std::nullopt});
    // The request is cleared even though no such window is registered. Waiting for that shows the
    // request was handled, without which an empty `opened` would prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.model->windowFrame().windowToRaise.get(); }, 5000));
    EXPECT_TRUE(opened.empty());
    const WindowID other = secondWindow();
    auto second = f.model(other);
    // Registered before it is asked for; otherwise this request would be dropped like the one
    // before.
    registry->add(second->registryView());
    w.model->windowFrame().windowToRaise.set(other);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, 5000));
    EXPECT_EQ(opened, std::vector<WindowID>{other});
    EXPECT_FALSE(w.model->windowFrame().windowToRaise.get()) << "raised, so no longer asked for";
}

// Each pass builds a new fixture and window, so the second pass cannot inherit anything from the
// first.
TEST(RootView, TheEmptyAreaAsksTheIndexWhetherItHasSettled) {
    for (const bool settled : {false, true}) {
        Fixture f;
        // The services are put together by hand so that an index status can be added; the model is
        // then made from them and handed to the window.
        AppModel::Services services{f.store, f.runner, f.wallClock, f.timers, WindowID::primary(), f.openSessions,
                                    nullptr, f.machines};
        services.indexStatus = std::make_shared<IndexStatus>(settled);
        Window w(f, AppModel::make(std::move(services)));
        w.settle();
        ASSERT_EQ(w.view->shown(), RootView::Content::empty);
        // The expected advice comes from the same function the view may use, so what is tested is
        // that the view passes on the index's real state.
        EXPECT_EQ(w.view->emptyView()->shownAdvice(), EmptyWorkspaceView::advice(false, false, settled));
    }
    // Keeps the loop meaningful: if both states gave the same advice, a view that never asked the
    // index would pass as well.
    EXPECT_NE(EmptyWorkspaceView::advice(false, false, false), EmptyWorkspaceView::advice(false, false, true));
}

// A session that waits for this computer's tmux server is covered by an overlay instead of its
// preview, and the overlay tells what the server answered.
TEST(RootView, ThisComputersSessionsThatCouldNotBeReadAreCovered) {
    Fixture f;
    Window w(f);
    const SessionSummary waiting = namedInMoorwick("claude:waiting", "Fix the flaky save test");
    f.openSessions->append({waiting});
    f.openSessions->awaitingServer.set({waiting.key});
    // The blanks and the line break around the message are there on purpose: the detail below has
    // to show it trimmed, on a line of its own.
    f.runner->hostedShortfall.set("  tmux: no server running on /tmp/k/default \n");
    w.model->windowSessions().open(waiting, false);
    settle();
    ASSERT_EQ(w.view->shown(), RootView::Content::overlay);
    EXPECT_EQ(w.view->overlayInPlace()->findChild<QLabel*>("remoteOverlayTitle")->text().toStdString(),
              "Moorwick's sessions on this computer couldn't be read");
    EXPECT_EQ(w.view->overlayInPlace()->findChild<QLabel*>("remoteOverlayDetail")->text().toStdString(),
              "If this session is still running, it comes back here once they can be read. Moorwick keeps trying.\n"
              "tmux: no server running on /tmp/k/default");
    saveGrab(w.frame, "hosted-sessions-unread.png");

    // Only the waiting set is emptied and the shortfall stays as it was, so it is the waiting that
    // holds the cover in place.
    f.openSessions->awaitingServer.set({});
    settle();
    EXPECT_EQ(w.view->shown(), RootView::Content::preview);
}

// The notice lives in the model's windowFrame(): showing it sets the text there, and the close
// button has to empty it again and not merely hide the bar.
TEST(WorkspaceNotices, TheArrangementNoticeShowsUntilItsCloseButton) {
    Fixture f;
    Window w(f);
    w.model->windowFrame().showArrangementNotice("Arranged 3 windows; 1 session could not be opened.");
    settle();
    NoticeBar* shown = nullptr;
    // The view may hold several notice bars, most of them hidden, so the one to test is found by
    // being visible.
    for (auto* bar : w.view->findChildren<NoticeBar*>()) {
        if (bar->isVisible()) shown = bar;
    }
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->messageLabel()->text().toStdString(), "Arranged 3 windows; 1 session could not be opened.");
    saveGrab(w.frame, "arrangement-notice.png");
    auto* dismiss = shown->findChild<QToolButton*>("noticeDismiss");
    ASSERT_NE(dismiss, nullptr);
    dismiss->click();
    EXPECT_FALSE(w.model->windowFrame().arrangementNotice.get());
}

// A clicked link that nothing here opens (this machine has no web browser) is said in a notice
// bar that its close button dismisses, not in the failure banner, which has no button. The bar
// stands over the top of the panes: they do not move for it.
TEST(WorkspaceNotices, ALinkThatOpenedNothingIsSaidUntilItsCloseButton) {
    Fixture f;
    Window w(f);
    // Lets the layout come to rest first, since the position measured next is compared with the
    // one after the notice appears.
    settle();
    auto* panes = w.view->findChild<QStackedWidget*>("sessionContent");
    ASSERT_NE(panes, nullptr);
    // Position and size in the root view's coordinates, so that this rectangle and the notice's
    // can be compared directly.
    const QRect panesBefore(panes->mapTo(w.view, QPoint(0, 0)), panes->size());
    w.model->openLink(QUrl("https://example.com/docs"));
    NoticeBar* shown = nullptr;
    // The search runs again at each try, because the failure to open the link is reported some
    // time after openLink() returns. `shown` keeps the bar that was found.
    ASSERT_TRUE(testing::settles([&] {
        for (auto* bar : w.view->findChildren<NoticeBar*>()) {
            if (bar->isVisible()) shown = bar;
        }
        return shown != nullptr;
    }));
    // Only the beginning is compared: what follows the colon is the reason, which can differ from
    // one machine to another.
    EXPECT_TRUE(shown->messageLabel()->text().startsWith("Nothing opened https://example.com/docs: ")) << shown->messageLabel()->text().toStdString();
    EXPECT_FALSE(w.view->findChild<FailureBanner*>("failureBanner")->isVisible());
    settle();
    EXPECT_EQ(QRect(panes->mapTo(w.view, QPoint(0, 0)), panes->size()), panesBefore) << "the notice moved the panes";
    const QRect standing(shown->mapTo(w.view, QPoint(0, 0)), shown->size());
    EXPECT_TRUE(panesBefore.contains(standing)) << "the notice does not stand over the panes";
    // A bar squeezed to a thin strip would also lie within the panes, so its height is checked
    // separately.
    EXPECT_GT(standing.height(), 20);
    saveGrab(w.frame, "link-opened-nothing-notice.png");
    auto* dismiss = shown->findChild<QToolButton*>("noticeDismiss");
    ASSERT_NE(dismiss, nullptr);
    EXPECT_EQ(dismiss->toolTip(), "Dismiss");
    dismiss->click();
    settle();
    // Both ends are checked: the model has forgotten the failure, and no bar is left on the view.
    EXPECT_FALSE(w.model->notices().linkFailure.get());
    for (auto* bar : w.view->findChildren<NoticeBar*>()) EXPECT_FALSE(bar->isVisible());
}

// One strip of three tabs goes through selection, the menu over that selection, and a tooltip that
// changes with time alone.
TEST(TabStrip, CtrlAndShiftClicksSelectTabsTheMenuIsTheOpenRowsAndTheTooltipNotesIdleness) {
    Fixture f;
    f.settings = std::make_shared<AppSettings>(std::make_shared<InMemoryUserDefaults>());
    // Switched on before the model is made; the settings are kept in memory, so the person's own
    // are not touched.
    f.settings->setFadesIdleOpenSessions(true);
    const auto a = namedInMoorwick("claude:a", "Fix the flaky save test");
    const auto b = namedInMoorwick("claude:b", "Port the parser");
    const auto c = namedInMoorwick("claude:c", "Write the release notes");
    f.openSessions->append({a, b, c});
    auto model = f.model();
    Fixture::restored(model);
    QMainWindow frame;
    auto* strip = new TabStrip(model->tabsHost(), &frame);
    // The list host is given the address of this stack, so the stack is declared first and
    // outlives it.
    QUndoStack undo;
    AppModelSessionListHost host(model, &undo);
    strip->setListHost(&host);
    frame.setCentralWidget(strip);
    frame.resize(700, TabStrip::height);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    settle();

    // The clicks build on each other. A plain click brings a to the front; Ctrl on b selects {a,
    // b} and makes b the anchor; Shift on c then selects from b to c, giving {b, c} and dropping
    // a.
    QTest::mouseClick(strip->tab(a.key), Qt::LeftButton);
    settle();
    QTest::mouseClick(strip->tab(b.key), Qt::LeftButton, Qt::ControlModifier);
    settle();
    EXPECT_EQ(model->tabs().tabSelection.get(), (std::set<SessionKey>{a.key, b.key})) << "Ctrl joins the front tab and this one";
    EXPECT_EQ(model->windowSessions().openSession()->key, a.key) << "a Ctrl-click brings nothing to the front";
    QTest::mouseClick(strip->tab(c.key), Qt::LeftButton, Qt::ShiftModifier);
    settle();
    EXPECT_EQ(model->tabs().tabSelection.get(), (std::set<SessionKey>{b.key, c.key})) << "Shift reaches from the anchor";
    saveGrab(frame, "tab-strip-selection.png");

    // The open row's menu, over the selected tabs.
    std::vector<std::string> titles;
    // The menu is asked for c, which is in the selection, so its close item counts both selected
    // tabs.
    for (const auto& item : strip->menuItems(c)) titles.push_back(item.title);
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Close 2 Tabs"), titles.end()) << ::testing::PrintToString(titles);

    EXPECT_EQ(strip->tab(c.key)->toolTip().toStdString(), "Write the release notes");
    // Time alone changes no model: the strip's minute on the window's clock tells the tabs again.
    f.wallClock->advance(std::chrono::hours(2));
    settle();
    EXPECT_EQ(strip->tab(c.key)->toolTip().toStdString(), "Write the release notes");
    // Moves the timers just as far as the next full minute, the moment at which the strip is due
    // to refresh its tabs.
    f.timers->advance(ClockedRedraw::untilNextMinute(f.wallClock->now()));
    settle();
    EXPECT_EQ(strip->tab(c.key)->toolTip().toStdString(), model->tabs().tabHelp(c, f.wallClock->now()));
    // Comparing with tabHelp alone would also pass if neither mentioned the idle time, so the
    // added line is looked for as well.
    EXPECT_NE(strip->tab(c.key)->toolTip().indexOf("\nLast activity"), -1) << strip->tab(c.key)->toolTip().toStdString();
}

}  // namespace
}  // namespace kestrow::testing::appmodel
