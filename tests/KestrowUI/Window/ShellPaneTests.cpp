/*
 * Shows the terminal pane, its tabs, its cover and its closing question as real widgets, and
 * checks what they show, where the keyboard goes and what a shell receives. The first tests build
 * a pane or a tab over a fixture's model, with scripted machines and a recorder in place of a
 * shell; the later ones put a whole RootView in a main window over real shells. A change in the
 * model reaches the widgets through the event loop, so the tests change the model or click, then
 * wait for the widget to follow. Widgets go before the model, runner and registry they draw on.
 */
#include "KestrowUI/Window/ShellPane.h"

#include "KestrowUI/Base/PaintStyle.h"
#include "KestrowUI/Base/StreamBridge.h"
#include "KestrowUI/Terminal/TerminalConnection.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "KestrowUI/Window/RootView.h"
#include "KestrowUI/Window/ShellClosingDialog.h"
#include "KestrowUI/Window/TerminalButtonStyle.h"
#include "KestrowUI/Terminal/KestrowTerminalView.h"
#include "KestrowUI/Windows/MenuBar.h"
#include "KestrowUI/Windows/WindowRegistry.h"

#include <QApplication>
#include <QMenuBar>
#include "KestrowUI/Window/ShellTab.h"
#include "KestrowUI/Window/ShellTabBar.h"
#include "tests/KestrowCore/Hosting/ProcessManagerTestSupport.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/KestrowUI/App/RealShellsTest.h"
#include "tests/KestrowUI/Terminal/RecordingExecutionIO.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"
#include "tests/KestrowUI/Files/InFrontHighlightImage.h"
#include "KestrowUI/Window/RemoteOverlayView.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include <QLabel>
#include "tests/support/MachineIDs.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/ScriptedMachineService.h"

#include <gmock/gmock.h>

#include <string_view>

#include <QGuiApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QToolButton>

#include <filesystem>

namespace kestrow::testing::appmodel {
namespace {

using ::testing::ElementsAre;

// The calls are static, so the wording is checked without a pane or a model. The placement button
// speaks of the move it makes, not of where the terminal is now: for below it gives beside, and
// the other way round.
TEST(ShellTabBarWording, TitlesNumberShellsOnlyWhenThereAreSeveralAndPlacementOffersTheOtherSide) {
    EXPECT_THAT(ShellTabBar::titles(1, "zsh"), ElementsAre("zsh"));
    EXPECT_THAT(ShellTabBar::titles(3, "zsh"), ElementsAre("zsh 1", "zsh 2", "zsh 3"));
    EXPECT_EQ(ShellTabBar::placementButton(WorkspaceFiles::Placement::below).moveTo, WorkspaceFiles::Placement::beside);
    EXPECT_EQ(ShellTabBar::placementButton(WorkspaceFiles::Placement::below).toolTip, "Move the terminal beside the session");
    EXPECT_EQ(ShellTabBar::placementButton(WorkspaceFiles::Placement::beside).moveTo, WorkspaceFiles::Placement::below);
    EXPECT_EQ(ShellTabBar::placementButton(WorkspaceFiles::Placement::beside).accessibleName, "Move terminal below session");
    EXPECT_EQ(ShellTab::accessibleTitle("zsh 2"), "Terminal zsh 2");
    EXPECT_TRUE(ShellTab::showsClose(true, false));
    EXPECT_FALSE(ShellTab::showsClose(false, false));
}

TEST(ShellPaneView, WithoutARunnerThePaneShowsNoTabsAndThePlaceholder) {
    Fixture f;
    auto model = f.model(WindowID::primary(), false);
    ShellPane pane(model->shellsHost(), summaryOf("claude:s"));
    pane.resize(500, 200);
    pane.show();
    // isVisible is true once the ancestors are shown too, so the check on the new button needs the
    // pane on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    EXPECT_FALSE(pane.showsTerminal());
    EXPECT_EQ(pane.placeholder()->accessibleName(), "Starting a terminal");
    EXPECT_TRUE(pane.tabBar()->tabs().empty());
    EXPECT_FALSE(pane.tabBar()->hideButton()->isEnabled());
    EXPECT_TRUE(pane.tabBar()->newButton()->isVisible());
    saveGrab(pane, "shell-pane-starting.png");
}

// A shell beside a session on a computer that drops out of reach is covered as the agent's
// terminal is, and takes no typing under the cover (keys sent meanwhile would be lost, or run
// unseen once the link is back); Try Now asks the computer to connect. Once the computer is back
// the cover goes and the shell takes keys again.
TEST(ShellPaneView, AShellOnAComputerOutOfReachOrSilentIsCoveredAndTakesNoTyping) {
    Fixture f;
    // The views get a clock apart from the fixture's timers, so the end of the test can wait for
    // their sleepers alone. Declared before the registry, it is also destroyed after it.
    ManualAwaitableClock viewClock;
    auto registry = std::make_unique<TerminalViewRegistry>(QGuiApplication::clipboard(), viewClock);
    SessionRunner::Collaborators services;
    // The runner gets a bare pointer, so the registry has to outlive it; the resets at the end
    // keep that order.
    services.terminals = registry.get();
    services.clock = f.timers.get();
    f.runner = std::make_shared<SessionRunner>(services);
    auto service = std::make_shared<ScriptedMachineService>();
    f.machines = std::make_shared<MachinesModel>(service);
    // Each status is built whole with the same machine and the same settled flags, so going from
    // connected to unreachable and back changes nothing but the state.
    const auto statusOf = [&](MachineState state) {
        MachineStatus made{Machine{testing::mini, "linux:" + testing::mini.rawValue(), "mini", "dest", "macmini"}, std::move(state)};
        made.hasIndexSettled = true;
        made.mirror.isFirstSyncDone = true;
        return made;
    };
    f.machines->apply({statusOf(MachineState::connected())}, true);
    // Runner and fixture share one MachinesModel, so a later apply on the fixture's is seen by the
    // runner as well.
    f.runner->machines = f.machines;
    auto model = f.model();
    const SessionSummary session = summaryOf("claude:s1@a1b2c3d4e5f60718");
    Execution shell = execution(ExecutionHost::RemoteTmux{testing::mini, "sock", "sh"});
    shell.role = ExecutionRole::shell;
    shell.workingDirectory = "/home/ana/app/";
    auto io = std::make_shared<testing::RecordingExecutionIO>();
    // The shell is entered in the runner's records with the recorder as its IO, so no process
    // starts, and what the view types can be read back as "send:" calls.
    ASSERT_TRUE(f.runner->shells.record(shell, io, session.key));

    {
        // The inner block ends the pane before the model, the runner and the registry are let go
        // below.
        ShellPane pane(model->shellsHost(), session);
        pane.resize(600, 260);
        pane.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
        ASSERT_TRUE(QTest::qWaitFor([&] { return pane.showsTerminal(); }, 5000));
        auto* terminal = registry->existingView(shell.id);
        ASSERT_TRUE(terminal);
        // Typed keys reach the shell one by one off the window's thread, so a test reads what
        // arrived only once it has all come; keys taken under the cover would reach it before any
        // typed after, in order.
        const auto sent = [&] {
            // Joins the text of the calls in order, so it does not matter how the keys were split:
            // "send:l" and "send:s" read as "ls", just as one "send:ls" would.
            std::string all;
            for (const auto& call : io->callsOf("send:")) all += call.substr(std::string_view("send:").size());
            return all;
        };
        const auto type = [&](const char* keys) {
            // QTest hands the keys straight to the terminal widget, even with a cover lying over
            // it. Under the cover it is therefore the terminal itself that has to refuse them.
            terminal->setFocus();
            QTest::keyClicks(terminal, keys);
        };
        EXPECT_FALSE(pane.overlay()->isVisible());
        type("ls");
        EXPECT_TRUE(QTest::qWaitFor([&] { return sent() == "ls"; }, 10000))
            << "the shell takes no typing while its computer answers: " << sent();

        // The link is known dead, or, long before that, the computer stops answering while still
        // connected: either covers the shell.
        // What was typed just before, with nothing come back from the shell since, may be lost
        // with the link: the cover says so, and says nothing of it once the shell has answered.
        struct Loss {
            // Names the case in failure messages and in the file name of its picture, so it has to
            // differ from row to row.
            const char* kind;
            std::function<void()> lose;
            std::function<void()> heal;
            std::string title;
            bool offersTryNow;
            // True makes the shell print something before the loss, which settles the typing; the
            // cover must then leave its warning out.
            bool answeredBefore;
        };
        const auto unreachable = [&] { f.machines->apply({statusOf(MachineState::unreachable(f.wallClock->now(), "timed out"))}, true); };
        const auto reconnected = [&] { f.machines->apply({statusOf(MachineState::connected())}, true); };
        // The machine's state stays connected here; what changes is the runner's set of instances
        // that do not answer. Setting an empty set heals it.
        const auto silent = [&] { f.runner->unansweredInstances.set({ProviderInstance{testing::mini, ProviderID::claude}}); };
        const auto answering = [&] { f.runner->unansweredInstances.set({}); };
        const std::string unreachableTitle = "mini is unreachable \u00b7 Reconnecting\u2026";
        const std::string silentTitle = "Waiting for mini to answer\u2026";
        // Both kinds of loss run with and without an answer. The first two rows need no typing of
        // their own: the "ls" above and the "pwd" that ends a round get no output, so they are
        // still unanswered when the next loss comes.
        const std::vector<Loss> losses{
            {"unreachable-typing-unanswered", unreachable, reconnected, unreachableTitle, true, false},
            {"silent-typing-unanswered", silent, answering, silentTitle, false, false},
            {"unreachable-typing-answered", unreachable, reconnected, unreachableTitle, true, true},
            {"silent-typing-answered", silent, answering, silentTitle, false, true},
        };
        const std::string warning = "What was typed in the last seconds may not have reached mini.";
        const auto connection = registry->connection(shell.id);
        // All the text the shell should have received so far. It runs "ls", "lspwd", "lspwdpwd"
        // and so on, and the "rm" typed under the cover is never added.
        std::string expected = "ls";
        for (const Loss& loss : losses) {
            SCOPED_TRACE(loss.kind);
            if (loss.answeredBefore) {
                io->appendOutput("$ ");
                // The output is taken in later, not within appendOutput. A loss before the
                // connection has noted it would still bring the warning.
                ASSERT_TRUE(QTest::qWaitFor([&] { return !connection->inputUnanswered.get(); }, 10000));
            }
            loss.lose();
            ASSERT_TRUE(QTest::qWaitFor([&] { return pane.overlay()->isVisible(); }, 10000)) << "the shell is not covered";
            EXPECT_EQ(pane.overlay()->overlay().title, loss.title);
            const std::string detail = pane.overlay()->overlay().detail.value_or("");
            // The comparison works both ways: the warning must be there when nothing came back,
            // and must be missing when something did. A cover without detail counts as one without
            // the warning.
            EXPECT_EQ(detail.find(warning) != std::string::npos, !loss.answeredBefore) << detail;
            // A rect starts at 0,0, so the cover has to lie at the origin and fill the whole of
            // the terminal's parent, not just the part behind its words.
            EXPECT_EQ(pane.overlay()->geometry(), terminal->parentWidget()->rect());
            EXPECT_TRUE(terminal->refusesInput());
            // Typed to be refused. Whether it was shows after the link heals, when the next keys
            // arrive behind whatever got through.
            type("rm");
            const auto* title = pane.overlay()->findChild<QLabel*>("remoteOverlayTitle");
            // The cover may become visible before its layout has run, so the label gets time to
            // reach the width its text asks for.
            ASSERT_TRUE(QTest::qWaitFor([&] { return title->width() >= title->sizeHint().width(); }, 10000))
                << "the cover's words are cut";
            // The cover is led by the shell's computer's own icon, not a look-alike.
            const auto badge = model->sessionMachines().machineBadge(testing::mini);
            ASSERT_TRUE(badge);
            const auto* icon = pane.overlay()->findChild<QLabel*>("remoteOverlayMachine");
            ASSERT_TRUE(icon && icon->isVisible());
            const QImage shownIcon = icon->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
            // Drawn in black because colour is left out of the comparison: a pixel counts as part
            // of the shape when its alpha is above 0. The shown icon's device pixel ratio is
            // passed on so that both images have the same number of pixels on a scaled screen.
            QImage expectedIcon = MachineSymbols::pixmap(badge->icon, RemoteOverlayView::machineIconSize, Qt::black, shownIcon.devicePixelRatio())
                                      .toImage().convertToFormat(QImage::Format_ARGB32);
            // Has to hold before the loops, which read both images at the shown icon's
            // coordinates.
            ASSERT_EQ(shownIcon.size(), expectedIcon.size());
            bool sameShape = true;
            for (int y = 0; y < shownIcon.height(); ++y) {
                for (int x = 0; x < shownIcon.width(); ++x) {
                    sameShape = sameShape && (qAlpha(shownIcon.pixel(x, y)) > 0) == (qAlpha(expectedIcon.pixel(x, y)) > 0);
                }
            }
            EXPECT_TRUE(sameShape) << "the cover's icon is not " << badge->icon;
            saveGrab(pane, std::string("shell-pane-") + loss.kind + ".png");
            if (loss.offersTryNow) {
                const std::string connect = "connect " + testing::mini.rawValue();
                const auto asked = [&] { return std::ranges::count(service->recorded(), connect); };
                // The service keeps its record across the rounds, and two rows press Try Now.
                // Without the count from before, the second press would pass on the first one's
                // request.
                const auto before = asked();
                ASSERT_EQ(pane.overlay()->button()->text(), "Try Now");
                pane.overlay()->button()->click();
                EXPECT_TRUE(QTest::qWaitFor([&] { return asked() > before; }, 10000)) << "Try Now asked nothing";
            }

            loss.heal();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !pane.overlay()->isVisible(); }, 10000));
            EXPECT_FALSE(terminal->refusesInput());
            type("pwd");
            expected += "pwd";
            // Leaked keys would stand before the new ones: after the first round "lsrmpwd" in
            // place of "lspwd", which never becomes equal, so the wait runs out.
            EXPECT_TRUE(QTest::qWaitFor([&] { return sent() == expected; }, 10000)) << "the shell takes no typing once back";
            EXPECT_EQ(sent(), expected) << "keys typed under the cover reached the shell";
        }

        // The computer froze just after typing, and the link was made again while the old one
        // never answered it: once back, the cover stays and says so until the person has seen it.
        type("cd");
        expected += "cd";
        ASSERT_TRUE(QTest::qWaitFor([&] { return sent() == expected; }, 10000));
        silent();
        ASSERT_TRUE(QTest::qWaitFor([&] { return pane.overlay()->isVisible(); }, 10000));
        // The new viewer number stands for the link made again, so it must change while the
        // computer is silent. The output below then comes over the new link and says nothing about
        // "cd". In the loop above the number stays the same, and there the cover goes as soon as
        // the computer answers.
        ++io->viewer;
        answering();
        io->appendOutput("$ ");
        const std::string overtaken = "What was typed in the last seconds may not have reached mini";
        // The cover is already up for the silence, so being visible proves nothing here; the
        // changed title tells the two apart.
        ASSERT_TRUE(QTest::qWaitFor([&] { return pane.overlay()->isVisible() && pane.overlay()->overlay().title == overtaken; }, 10000))
            << "nothing says the typing may be lost: " << pane.overlay()->overlay().title;
        EXPECT_TRUE(terminal->refusesInput());
        saveGrab(pane, "shell-pane-input-overtaken.png");
        ASSERT_EQ(pane.overlay()->button()->text(), "OK");
        pane.overlay()->button()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !pane.overlay()->isVisible(); }, 10000)) << "seen, it stays";
        EXPECT_FALSE(terminal->refusesInput());
    }
    // Let go from the user to the used: the runner still points at the registry, so the registry
    // goes last.
    io->release();
    model.reset();
    f.runner.reset();
    registry.reset();
    // The clock is a local of this test. Work still asleep on it gets turns of the event loop to
    // finish before the clock is destroyed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewClock.sleepers() == 0; }, 10000));
}

// The front shell tab carries the shared in-front highlight of its session's theme, its stripe
// raised against the window's own scheme: a dark terminal theme in a light window is marked as
// the light window marks its rows.
TEST(ShellTab, TheFrontTabCarriesTheSharedHighlightOfItsSessionsTheme) {
    Fixture f;
    auto model = f.model();
    TerminalTheme theme = TerminalTheme::kestrowDark();
    theme.ansi[4] = ThemeColor{0xF0, 0xE0, 0x90};  // pale: raised only against a light grey
    QWidget ground;
    ground.resize(200, 40);
    // The ground owns the tab as its Qt parent and deletes it on leaving the test. There is no
    // layout, so the tab has to be sized by hand.
    auto* front = new ShellTab(model->rootViewHost()->shellsHost(), ExecutionID::random(), "sh", true, theme, &ground);
    front->adjustSize();
    ground.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ground));
    // The expected highlight is the one for a light window, so a desktop with a dark palette stops
    // the test here instead of failing the colour check.
    ASSERT_FALSE(isDarkPalette(front->palette()));
    const QImage grab = front->grab().toImage();
    EXPECT_TRUE(showsInFrontHighlight(grab, theme, false, ShellTab::cornerRadius));
    // The comma operator makes the folder first and then yields the path, since QImage::save does
    // not create folders. The picture is enlarged four times for the eye alone; the check above
    // used the grab at its own size.
    grab.scaled(grab.size() * 4).save(QString::fromStdString(
        (std::filesystem::create_directories("screenshots"), std::string("screenshots/shell-tab-in-front-pale-accent.png"))));
}

// A main window whose runner holds real shells of the private tmux server.
class ShellWindow : public RealShellsTest {
protected:
    // Owns the window and, through Qt's parent links, the RootView and the pane in it.
    std::unique_ptr<QMainWindow> frame;

    void SetUp() override {
        startRunner();
        model = f.model();
        frame = std::make_unique<QMainWindow>();
        frame->setCentralWidget(new RootView(model->rootViewHost(), registry.get(), frame.get()));
        frame->resize(1000, 640);
        frame->show();
        // A failed assertion here leaves SetUp early, and GoogleTest then skips the test body but
        // still runs TearDown, so TearDown has to cope with a window that was set up in part.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        // The session opens after the restore has finished, so no test begins with it still under
        // way.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->recordRestore().hasRestored.get(); }, 10000));
        session.displayName = "Tidy the parser";
        session.workingDirectory = asFolderPath(managerFixture.folder().path());
        model->windowSessions().open(session, true);
    }
    void TearDown() override {
        killShells();
        // The window goes first: its tab strip waits on the model's clock for the next minute.
        frame.reset();
        // The fixture's time moves when it is told to, so each poll pushes it on by 50 ms to wake
        // whatever still sleeps, until nothing waits on it and the rest can be released.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            f.timers->advance(50ms);
            return f.timers->sleepers() == 0;
        }, 10000));
        releaseAll();
    }
    // Looks the pane up afresh and gives null while there is none. Hiding destroys the pane, so
    // tests call this each time rather than keep the pointer.
    ShellPane* pane() const { return dynamic_cast<ShellPane*>(frame->findChild<QWidget*>("shellPane")); }
    // For checks that something did not happen, where there is no change to wait for: a few turns
    // give a wrong reaction the chance to show.
    static void settle() {
        for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    }
    // The runner's list, the pane, its terminal and its tabs do not change at the same moment, so
    // all four must agree before a test reads the tabs. The long limit leaves time for real shells
    // to start.
    bool settled(std::size_t shells) {
        return QTest::qWaitFor([&] {
            return f.runner->shells.shellsOf(session.key).size() == shells && pane() && pane()->showsTerminal() &&
                   pane()->tabBar()->tabs().size() == shells;
        }, 20000);
    }
};

TEST_F(ShellWindow, ShellsShowAsTabsOverTheFrontTerminalBelowOrBesideTheSession) {
    model->shells().newShell(std::nullopt);
    ASSERT_TRUE(settled(1));
    EXPECT_EQ(pane()->tabBar()->tabs()[0]->accessibleName(), "Terminal sh");
    model->shells().newShell(std::nullopt);
    ASSERT_TRUE(settled(2));
    // Fetched again, since the second shell also changes the first one's title, from "Terminal sh"
    // to "Terminal sh 1".
    auto tabs = pane()->tabBar()->tabs();
    EXPECT_EQ(tabs[0]->accessibleName(), "Terminal sh 1");
    EXPECT_TRUE(tabs[1]->isFront()) << "the newest shell is in front";
    EXPECT_FALSE(tabs[1]->closeButton()->isHidden());
    EXPECT_TRUE(tabs[0]->closeButton()->isHidden()) << "another tab shows its close button only under the pointer";

    // The id is kept because the click can change the strip, and an old tab pointer should not be
    // read after that.
    const ExecutionID first = tabs[0]->shell();
    QTest::mouseClick(tabs[0], Qt::LeftButton);
    // The click changes the runner's front shell at once, so this needs no wait; the tab strip
    // follows later and gets one below.
    EXPECT_EQ(f.runner->shells.frontShell(session.key)->execution.id, first);
    ASSERT_TRUE(model->shells().shellToFocus.get());
    EXPECT_EQ(model->shells().shellToFocus.get()->key, first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane()->tabBar()->tabs().empty() && pane()->tabBar()->tabs()[0]->isFront(); }, 5000));
    ASSERT_TRUE(manager->typeLiterally("echo hello from the shell\r", first));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return manager->screen(first).value_or("").find("hello from the shell\n") != std::string::npos;
    }, 20000));
    QTest::qWait(300);  // lets the view paint what arrived
    saveGrab(*frame, "shell-pane-below.png");

    pane()->tabBar()->placement()->click();
    EXPECT_EQ(model->shells().shellPlacement.get(), WorkspaceFiles::Placement::beside);
    // Tells a column from a strip by its shape. A strip of 800 by 200 gives 800 < 600, false; a
    // column of 400 by 600 gives 400 < 1800, true. The pane is looked up again in case the move
    // replaced it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane() && pane()->width() < pane()->height() * 3; }, 5000));
    QTest::qWait(200);
    saveGrab(*frame, "shell-pane-beside.png");

    pane()->tabBar()->hideButton()->click();
    // Hiding is kept in the runner under the session's key, apart from the list of shells, which
    // is why the count below is still two.
    EXPECT_TRUE(f.runner->shells.hidden.get().contains(session.key));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane() == nullptr; }, 5000)) << "a hidden pane goes, its shells keep running";
    EXPECT_EQ(f.runner->shells.shellsOf(session.key).size(), 2u);
}

// The keyboard follows the person's last act, not the moment a shell happens to start: a new
// shell takes it once started; one that starts after the person clicked elsewhere leaves it
// there; a click on a tab gives it to that shell, and one asked for under a sheet takes it when
// the sheet closes.
TEST_F(ShellWindow, TheKeyboardGoesWhereThePersonsLastActSays) {
    // Qt reports a focus widget for the active window alone, so without this the focus checks
    // could not pass.
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    const auto viewOf = [&](std::size_t index) { return f.runner->shells.terminalView(f.runner->shells.shellsOf(session.key)[index].execution.id); };
    const auto holds = [](QWidget* widget) {
        return QTest::qWaitFor([&] { return QApplication::focusWidget() == widget; }, 10000);
    };
    model->shells().newShell(std::nullopt);
    ASSERT_TRUE(settled(1));
    EXPECT_TRUE(holds(viewOf(0))) << "the new shell did not take the keyboard";

    auto* elsewhere = new QLineEdit(frame->centralWidget());  // stands for another view: the list, an editor
    elsewhere->setGeometry(0, 0, 80, 20);
    elsewhere->show();
    model->shells().newShell(std::nullopt);
    // The click has to come between the request and the wait for the shell: waiting runs the event
    // loop in which the shell starts, and the shell must find the keyboard already moved.
    QTest::mouseClick(elsewhere, Qt::LeftButton);
    ASSERT_TRUE(elsewhere->hasFocus());
    ASSERT_TRUE(settled(2));
    settle();
    EXPECT_EQ(QApplication::focusWidget(), elsewhere) << "a shell started after the click took the keyboard";

    QTest::mouseClick(pane()->tabBar()->tabs()[0], Qt::LeftButton);
    EXPECT_TRUE(holds(viewOf(0))) << "the clicked tab's shell";
    const ExecutionID first = f.runner->shells.shellsOf(session.key)[0].execution.id;
    // The keys go to whichever widget has the focus, not to a view picked by the test, so the text
    // reaches the first shell only if the focus is really there.
    QTest::keyClicks(QApplication::focusWidget(), "echo typed into the first");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The leading line break picks out the shell's answer. In the command as typed, "echo " stands
    // before these words, so the echoed input does not match.
    EXPECT_TRUE(QTest::qWaitFor([&] { return manager->screen(first).value_or("").find("\ntyped into the first") != std::string::npos; }, 20000))
        << manager->screen(first).value_or("");

    // A right click on a tab, which has no menu, leaves the keyboard where the person typed.
    QWidget* other = pane()->tabBar()->tabs()[1];
    // Sent to the window and not to the tab, so Qt finds the widget under the pointer and raises a
    // context menu event as it does for a real click. The position is therefore given in the
    // frame's coordinates.
    QTest::mouseClick(frame->windowHandle(), Qt::RightButton, {}, other->mapTo(frame.get(), other->rect().center()));
    settle();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), viewOf(0)) << "the right click took the keyboard to " << QApplication::focusWidget();

    model->welcome().welcomeSheetVisible.set(true);
    QDialog* sheet = nullptr;
    // Waits until the focus is inside the sheet; before that, the later check that the sheet keeps
    // it would prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        sheet = frame->findChild<QDialog*>("welcomeSheet");
        return sheet && sheet->isVisible() && sheet->isAncestorOf(QApplication::focusWidget());
    }, 5000));
    // The second shell is chosen because the first one had the keyboard before the sheet. Focus
    // merely going back to where it was would land on the wrong view and fail the last check.
    model->shells().selectShell(f.runner->shells.shellsOf(session.key)[1].execution.id);  // a menu's ask, under the sheet
    settle();
    EXPECT_TRUE(sheet->isAncestorOf(QApplication::focusWidget())) << "the sheet keeps it while up";
    sheet->reject();
    EXPECT_TRUE(holds(viewOf(1))) << "the shell asked for under the sheet";
}

TEST_F(ShellWindow, TheClosingDialogAsksAndItsButtonsAnswer) {
    // Setting the question in the model is what brings up the dialog. The programs are just names
    // given here; no shell runs in this test.
    model->shells().closingShells.set(ShellClosing{.scope = ShellClosing::Session{session}, .programs = {"vim", "make"}});
    QMessageBox* box = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        box = frame->findChild<QMessageBox*>("shellClosingDialog");
        return box != nullptr && box->isVisible();
    }, 5000));
    EXPECT_EQ(box->text().toStdString(), "Close Tidy the parser and its terminals?");
    EXPECT_EQ(box->windowTitle().toStdString(), "Close Session") << "a few words of its own: the question names the session";
    // The title for a single shell is read from the value itself, without opening a second dialog.
    const ShellClosing oneShell{.scope = ShellClosing::Shell{ExecutionID::random()}, .programs = {"vim"}};
    EXPECT_EQ(oneShell.windowTitle(), "Close Terminal");
    EXPECT_EQ(box->informativeText().toStdString(),
              "\u201Cvim\u201D and \u201Cmake\u201D are running in it, and closing ends it.");
    QTest::qWait(200);
    saveGrab(*box, "shell-closing-dialog.png");
    box->button(QMessageBox::Cancel)->click();
    EXPECT_FALSE(model->shells().closingShells.get()) << "Cancel drops the question";

    model->shells().closingShells.set(ShellClosing{.scope = ShellClosing::Session{session}, .programs = {"vim"}});
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // Looked up anew, since the pointer from the first question may be stale. The visible
        // check passes over a closed box that is still waiting to be deleted.
        box = frame->findChild<QMessageBox*>("shellClosingDialog");
        return box != nullptr && box->isVisible();
    }, 5000));
    QAbstractButton* closeAll = nullptr;
    for (auto* button : box->buttons()) {
        // Found by its words, as it is not fetched through a standard button the way Cancel is.
        if (button->text() == "Close All") closeAll = button;
    }
    ASSERT_NE(closeAll, nullptr);
    closeAll->click();
    EXPECT_FALSE(model->shells().closingShells.get());
    // The question is dropped within the click, but the session leaves the open ones later, so
    // this part has to wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.openSessions->contains(session.key); }, 5000))
        << "a session without shells closes at once";
}

}  // namespace
}  // namespace kestrow::testing::appmodel

namespace kestrow::testing::appmodel {
namespace {

// The menu bar's keys, pressed in the real window: New Terminal opens a shell that takes the
// keyboard; Hide Terminal hides the pane and hands the keyboard back to the session area; Show
// Terminal gives it to the front shell again.
TEST_F(ShellWindow, TheTerminalKeysMoveTheKeyboardBetweenTheSessionAndItsShells) {
    auto windows = std::make_shared<WindowRegistry>();
    windows->add(model->registryView());
    MenuBar::install(*frame->menuBar(), model->menuBarHost(), windows, {});
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    const auto press = [&](Qt::KeyboardModifiers modifiers) {
        // The key starts at the widget with the focus. Once a shell has it, the terminal sees the
        // key first and must let the menu have it; with no focus at all the frame takes it.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : frame.get();
        QTest::keyClick(target, Qt::Key_T, modifiers);
    };
    const Qt::KeyboardModifiers newTerminal = Qt::ControlModifier | Qt::ShiftModifier;
    const Qt::KeyboardModifiers showOrHide = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;

    // Showing and hiding share one key, and the title says which of them is on offer. A title that
    // no action carries gives false, so waiting on this covers both the change of words and the
    // action becoming enabled.
    const auto enabled = [&](const QString& title) {
        for (QAction* action : frame->findChildren<QAction*>()) {
            if (action->text() == title) return action->isEnabled();
        }
        return false;
    };
    // A disabled action does not answer its shortcut, so a key pressed too early would be lost;
    // the same wait stands before each later press.
    ASSERT_TRUE(QTest::qWaitFor([&] { return enabled("New Terminal"); }, 5000));
    press(newTerminal);
    ASSERT_TRUE(settled(1));
    const ExecutionID shell = f.runner->shells.shellsOf(session.key).front().execution.id;
    // The pointer is kept through hiding and showing: the view must outlive the pane that showed
    // it, and the same view must get the keyboard back at the end.
    QWidget* shellView = f.runner->shells.terminalView(shell);
    ASSERT_NE(shellView, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shellView->hasFocus(); }, 10000)) << "the new shell did not take the keyboard";

    ASSERT_TRUE(QTest::qWaitFor([&] { return enabled("Hide Terminal"); }, 5000));
    press(showOrHide);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane() == nullptr; }, 5000)) << "the key did not reach the menu from the shell";
    EXPECT_FALSE(shellView->hasFocus());

    ASSERT_TRUE(QTest::qWaitFor([&] { return enabled("Show Terminal"); }, 5000));
    press(showOrHide);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane() != nullptr && shellView->hasFocus(); }, 10000))
        << "the front shell did not get the keyboard back";
}

}  // namespace
}  // namespace kestrow::testing::appmodel
