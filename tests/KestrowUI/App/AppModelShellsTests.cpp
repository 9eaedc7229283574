/*
 * Tests the terminals that belong to a session, from the wording of the close question to
 * starting, hiding, focusing, theming and ending them. The plain tests put launches and sessions
 * into the fixture by hand, while WindowWithShells drives real shells over tmux. Two kinds of time
 * run side by side: processes and the event loop need real waits through qWaitFor, and the model's
 * own waits move only when the manual clock is advanced. Questions and focus requests are left in
 * observable values, which tests clear between steps so that an old one can't pass for a new one.
 */
#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Base/StreamBridge.h"
#include "KestrowUI/Shells/ShellThemes.h"
#include "KestrowUI/Terminal/KestrowTerminalView.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "KestrowUI/Themes/ThemeModel.h"
#include "tests/KestrowCore/Hosting/ProcessManagerTestSupport.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/KestrowUI/App/RealShellsTest.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QGuiApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using testing::appmodel::Fixture;
using testing::appmodel::key;
using testing::appmodel::summaryOf;

struct RunningCase {
    std::vector<std::string> programs;
    std::string phrase;
};

TEST(ShellClosingWording, TheRunningPhraseQuotesAndJoinsNamesInOrder) {
    // An empty list still needs a sentence, so it names no program. Equal names are kept, not
    // merged: two shells both running vim give "vim" twice and the plural verb.
    const std::vector<RunningCase> cases{
        {{}, "Something is running"},
        {{"vim"}, "\u201Cvim\u201D is running"},
        {{"a", "b"}, "\u201Ca\u201D and \u201Cb\u201D are running"},
        {{"a", "b", "c"}, "\u201Ca\u201D, \u201Cb\u201D and \u201Cc\u201D are running"},
        {{"vim", "vim"}, "\u201Cvim\u201D and \u201Cvim\u201D are running"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShellClosing::running(c.programs), c.phrase);

    // The scope picks the title and the button, and the programs fill the message. A Shell scope
    // speaks of one terminal, while a Session scope puts the session's display name into the
    // title, here the renamed one.
    ShellClosing one{.scope = ShellClosing::Shell{ExecutionID::random()}, .programs = {"vim"}};
    EXPECT_EQ(one.title(), "Close this terminal?");
    EXPECT_EQ(one.message(), "\u201Cvim\u201D is running in it, and closing ends it.");
    EXPECT_EQ(one.confirmTitle(), "Close");
    ShellClosing all{.scope = ShellClosing::Session{summaryOf("claude:s").renamed("Fix the parser")}, .programs = {"top"}};
    EXPECT_EQ(all.title(), "Close Fix the parser and its terminals?");
    EXPECT_EQ(all.confirmTitle(), "Close All");
}

// The summary and the disk are set apart: `workingFolder` and `projectFolder` say whether the
// summary names a folder, `workingFolderExists` whether the working folder is on disk. That allows
// a folder that is named but gone.
struct FolderCase {
    const char* name;
    bool workingFolder;
    bool workingFolderExists;
    bool projectFolder;
    const char* sentence;  // empty when a shell starts
};

class ShellFolders : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ShellFolders, ANewShellStartsInTheFirstFolderThereOrSaysWhyNot) {
    const auto& c = GetParam();
    Fixture f;
    testing::TempDir dir;
    const auto working = dir.path() / "working";
    const auto project = dir.path() / "project";
    if (c.workingFolderExists) std::filesystem::create_directories(working);
    // The project folder is made in every case, so `projectFolder` alone decides whether it can be
    // picked. In projectWhenWorkingIsGone the working folder is named but missing, and the shell
    // falls back to the project.
    std::filesystem::create_directories(project);
    SessionSummary summary = summaryOf("claude:s");
    if (c.workingFolder) summary.workingDirectory = working;
    if (c.projectFolder) summary.project = ProjectRef{.path = project};
    auto model = f.model();
    model->shells().newShell(summary);
    if (std::string(c.sentence).empty()) {
        EXPECT_EQ(ShellsModel::firstFolderThere(model->shells().shellFolders(summary)), c.workingFolderExists ? working : project);
    } else {
        // The folders are looked at on a worker; the failure shows once the look has answered.
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.runner->shells.launchFailure.get().has_value(); }, 10000));
        EXPECT_EQ(f.runner->shells.launchFailure.get()->text(), c.sentence);
        // The two sentences part here: "allGone" has a candidate that is missing on disk, "none"
        // has no candidate at all. Both leave no folder to start in.
        EXPECT_EQ(ShellsModel::firstFolderThere(model->shells().shellFolders(summary)), std::nullopt);
    }
    // The registry of a runner without a process manager fails every launch; let it settle.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.runner->shells.isIdle(); }, 5000));
}

// The lambda turns the case name into part of the test name, so names must be unique and hold only
// letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShellFolders,
    ::testing::Values(FolderCase{"working", true, true, true, ""}, FolderCase{"projectWhenWorkingIsGone", true, false, true, ""},
                      FolderCase{"allGone", true, false, false, "The session's folder is not there any more."},
                      FolderCase{"none", false, false, false, "This session has no folder yet."}),
    [](const auto& info) { return std::string(info.param.name); });

// Which failure the window shows first is the launch failure alert's (WindowChromeTests).
TEST(ShellsInTheWindow, AMachineOutOfReachIsNamed) {
    Fixture f;
    auto model = f.model();
    // The machine is part of the session key, after the "@". The working directory is set so that
    // a missing folder can't be the reason for the refusal.
    SessionSummary remote{*SessionKey::fromRawValue("claude:s@m1")};
    remote.workingDirectory = "/srv/x/";
    EXPECT_FALSE(model->shells().canOpenShell(remote));
    model->shells().newShell(remote);
    // Checked without a wait, unlike the folder cases: an unreachable machine is refused within
    // the call, before any worker is asked.
    ASSERT_TRUE(f.runner->shells.launchFailure.get());
    EXPECT_EQ(f.runner->shells.launchFailure.get()->text(), "Its computer is not connected, so a terminal can't be opened there.");
}

TEST(ShellsInTheWindow, WithNoSessionOpenNothingHappens) {
    Fixture f;
    auto model = f.model();
    model->shells().toggleShells();
    model->shells().newShell(std::nullopt);
    model->shells().hideShells();
    EXPECT_FALSE(model->shells().canToggleShells());
    EXPECT_FALSE(model->shells().canOpenShell());
    EXPECT_FALSE(f.runner->launchFailure.get() || f.runner->shells.launchFailure.get());
    // The placement belongs to the window and not to a session, so it can be toggled with none
    // open. Two toggles lead back to below.
    model->shells().toggleShellPlacement();
    model->shells().toggleShellPlacement();
    EXPECT_EQ(model->shells().shellPlacement.get(), WorkspaceFiles::Placement::below);
}

// The waits of ending a session's shells, on the manual clock: a launch that never finishes
// holds the close up to 10 s, shells that do not end up to 7 s more.
TEST(ShellsInTheWindow, EndingShellsWaitsTenSecondsForALaunchAndSevenForTheEnds) {
    Fixture f;
    auto model = f.model();
    const SessionKey s = key("claude:s");
    // This entry stands for a launch under way. Nothing in the test completes it, so endShells can
    // leave its first wait only by running out of time.
    f.runner->shells.launches.set({{Uuid::random(), s}});
    std::optional<bool> ended;
    // The captures live in the lambda object and not in the coroutine, so the lambda must be a
    // named local that outlives the task. Called as a temporary, it would be gone when the
    // coroutine resumes.
    auto ending = [&]() -> QCoro::Task<> { ended = co_await model->shells().endShells(s); };
    auto running = ending();
    // The clock may move only once the coroutine sleeps on it; time advanced earlier would not
    // count towards its wait.
    ASSERT_TRUE(f.timers->waitForSleepers(1));
    // 9950 ms leaves the wait one 50 ms step short of its 10 s, and the next advance completes it.
    f.timers->advance(9950ms);
    EXPECT_FALSE(ended);
    f.timers->advance(50ms);
    ASSERT_TRUE(f.timers->waitForSleepers(1)) << "on to the wait for the ends";
    // The second wait counts afresh: 6950 ms is still inside its 7 s, and the 100 ms after it
    // bring the sum to 7050 ms, just past the limit.
    f.timers->advance(6950ms);
    EXPECT_FALSE(ended);
    f.timers->advance(100ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.has_value(); }, 5000));
    EXPECT_FALSE(*ended) << "the launch is still pending";
    f.runner->shells.launches.set({});
}

TEST(ShellsInTheWindow, ACancelledWaitEndsInsteadOfSpinning) {
    Fixture f;
    auto model = f.model();
    const SessionKey s = key("claude:s");
    f.runner->shells.launches.set({{Uuid::random(), s}});
    std::stop_source stop;
    std::optional<bool> ended;
    auto ending = [&]() -> QCoro::Task<> { ended = co_await model->shells().endShells(s, stop.get_token()); };
    auto running = ending();
    ASSERT_TRUE(f.timers->waitForSleepers(1));
    // The stop comes while the coroutine is asleep, so it has to wake a wait under way. A loop
    // that ignored the token would go on polling, as each further sleep would end at once.
    stop.request_stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.has_value(); }, 5000)) << "no time passed, yet the wait is over";
    EXPECT_FALSE(*ended);
    // A sleeper left here would mean the stopped call had begun yet another wait.
    EXPECT_EQ(f.timers->sleepers(), 0u);
    f.runner->shells.launches.set({});
}

// Real shells of a runner over the private tmux server.
class WindowWithShells : public testing::appmodel::RealShellsTest {
protected:
    // The runner has to exist before the model is made from the fixture. The session gets a real
    // folder, since a shell needs one to start in, and is opened in front because toggleShells
    // acts on the session shown.
    void SetUp() override {
        startRunner();
        model = f.model();
        session.workingDirectory = asFolderPath(managerFixture.folder().path());
        model->windowSessions().open(session, true);
    }
    void TearDown() override {
        killShells();
        releaseAll();
    }
    // Opens the first shell through the toggle and returns its id once it can take input. The
    // shell being listed is not enough; its screen must also show something besides spaces and
    // newlines.
    ExecutionID openShell() {
        model->shells().toggleShells();
        EXPECT_TRUE(QTest::qWaitFor([&] { return f.runner->shells.hasShells(session.key); }, 20000));
        const ExecutionID id = f.runner->shells.frontShell(session.key)->execution.id;
        // Typing goes to the shell once it shows its prompt.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            auto screen = manager->screen(id).value_or("");
            return screen.find_first_not_of(" \n") != std::string::npos;
        }, 20000));
        return id;
    }
    // Whether the shell comes to run the `sleep` typed into it. Between the shell's fork and its
    // exec the busy program is still named after the shell, so the wait is for the name.
    bool runsSleep() {
        return QTest::qWaitFor([&] { return model->shells().busyShellPrograms(session) == std::vector<std::string>{"sleep"}; }, 20000);
    }
    // Moves the manual clock in poll steps until the condition holds.
    bool pumpUntil(const std::function<bool()>& condition) {
        // Each poll of the real wait also moves the manual clock by 50 ms. Ending shells needs
        // both: the processes take real time to exit, and the model notices only when its own
        // sleep is over. The 20 s limit is real time.
        return QTest::qWaitFor([&] {
            f.timers->advance(50ms);
            return condition();
        }, 20000);
    }
};

TEST_F(WindowWithShells, ABusyShellAsksBeforeClosingAndAnIdleSessionClosesAtOnce) {
    const ExecutionID shell = openShell();
    EXPECT_TRUE(model->shells().showsShells());
    EXPECT_TRUE(model->shells().holdsShells(session));
    ASSERT_TRUE(manager->typeLiterally("sleep 300\r", shell));
    ASSERT_TRUE(runsSleep());

    // With a busy shell this only raises the question; nothing is closed until it is answered.
    model->shells().closeWithShells(session);
    ASSERT_TRUE(model->shells().closingShells.get());
    EXPECT_EQ(model->shells().closingShells.get()->title(), "Close claude:s and its terminals?");
    EXPECT_EQ(model->shells().closingShells.get()->message(), "\u201Csleep\u201D is running in it, and closing ends it.");
    // Dropping the question makes sure the next one can only come from closeShell.
    model->shells().closingShells.set(std::nullopt);
    model->shells().closeShell(shell);
    ASSERT_TRUE(model->shells().closingShells.get()) << "one busy terminal asks too";
    EXPECT_EQ(model->shells().closingShells.get()->title(), "Close this terminal?");

    // Ctrl-C ends the sleep but not the shell, so the same terminal goes from busy to idle.
    ASSERT_TRUE(manager->typeLiterally("\x03", shell));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->shells().busyShellPrograms(session).empty(); }, 20000));
    model->shells().closingShells.set(std::nullopt);
    model->shells().closeWithShells(session);
    EXPECT_FALSE(model->shells().closingShells.get()) << "idle shells close without a question";
    // Ending the shells goes through the model's timed polling, so the manual clock has to be
    // pumped for the tab to go.
    ASSERT_TRUE(pumpUntil([&] { return !f.openSessions->contains(session.key); })) << "the view closes once they ended";
    EXPECT_FALSE(f.runner->shells.hasShells(session.key));
}

TEST_F(WindowWithShells, TheToggleOpensOneShellHidesItAndShowsItAgain) {
    // Both presses come before the event loop runs again, so the second one meets a folder check
    // still under way. The third press below meets the launch itself.
    model->shells().toggleShells();
    model->shells().toggleShells();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.runner->shells.starting().empty(); }, 20000));
    model->shells().toggleShells();
    EXPECT_EQ(f.runner->shells.starting().size(), 1u) << "a second press while looking or starting starts nothing";
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.runner->shells.hasShells(session.key); }, 20000));
    EXPECT_EQ(f.runner->shells.shellsOf(session.key).size(), 1u);
    EXPECT_TRUE(f.openSessions->contains(session.key));

    model->shells().toggleShells();  // the keyboard is elsewhere: the shell is asked to take it
    ASSERT_TRUE(model->shells().shellToFocus.get());
    EXPECT_EQ(model->shells().shellToFocus.get()->key, f.runner->shells.frontShell(session.key)->execution.id);
    // Hidden through the runner and not by the toggle, so the next press must read the shared
    // state to know that it has to show the shell.
    f.runner->shells.setHidden(true, session.key);
    EXPECT_FALSE(model->shells().showsShells());
    model->shells().toggleShells();
    EXPECT_TRUE(model->shells().showsShells());
    // The view reports that it has the keyboard by the key of the request, and that clears it.
    model->shells().shellTookFocus(model->shells().shellToFocus.get()->key);
    EXPECT_FALSE(model->shells().shellToFocus.get());
    // Asking for focus leaves timed checks asleep on the manual clock; they must come to an end
    // and not go on for good.
    ASSERT_TRUE(pumpUntil([&] { return f.timers->sleepers() == 0; })) << "the hand-over checks run out";
}

// Coming back to a tab gives the keyboard to the pane that had it when the tab was left, as in a
// terminal's split views: a command typed into the shell must not reach the agent as a prompt.
TEST_F(WindowWithShells, ComingBackToASessionGivesTheKeyboardToThePaneThatHadIt) {
    const ExecutionID shell = openShell();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    KestrowTerminalView* shellView = f.runner->shells.terminalView(shell);
    ASSERT_NE(shellView, nullptr);
    auto* agentView = new KestrowTerminalView;  // the session's own terminal
    auto* field = new QLineEdit;                // the switcher's field, say
    layout->addWidget(shellView);
    layout->addWidget(agentView);
    layout->addWidget(field);
    // The shells own their views: this one goes back to them before the window goes.
    struct GiveBack {
        // Locals are destroyed in reverse order, so this runs before the window's destructor,
        // which deletes every child still parented to it. Without it the shell's view would be
        // deleted twice over.
        QWidget* view;
        ~GiveBack() { view->setParent(nullptr); }
    } giveBack{shellView};
    window.show();
    window.activateWindow();
    // Qt reports a focus widget only for the active window, so the focus checks below depend on
    // this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const SessionSummary other = summaryOf("claude:other");
    const auto focus = [&](QWidget* keyboard) {
        keyboard->setFocus(Qt::OtherFocusReason);
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == keyboard; }, 5000));
    };
    // Puts the keyboard in the given widget, switches to another session and returns. The shell
    // request is cleared while away, so one found afterwards was made by coming back.
    auto leaveAndComeBack = [&](QWidget* keyboard) {
        focus(keyboard);
        model->windowSessions().open(other, true);
        model->shells().shellToFocus.set(std::nullopt);
        model->windowSessions().open(session, true);
    };

    leaveAndComeBack(shellView);
    ASSERT_TRUE(model->shells().shellToFocus.get());
    EXPECT_EQ(model->shells().shellToFocus.get()->key, shell);
    EXPECT_FALSE(model->windowSessions().terminalToFocus.get()) << "the agent's terminal would take it back";

    // Left through a field of the window (the switcher's): the pane that had it last.
    focus(shellView);
    // The field is not a pane, so passing through it must not replace the shell as the pane to
    // return to.
    leaveAndComeBack(field);
    ASSERT_TRUE(model->shells().shellToFocus.get());
    EXPECT_EQ(model->shells().shellToFocus.get()->key, shell);

    // The counterpart: leaving from the session's own terminal asks for that terminal, and no
    // shell request may compete with it.
    leaveAndComeBack(agentView);
    EXPECT_FALSE(model->shells().shellToFocus.get());
    ASSERT_TRUE(model->windowSessions().terminalToFocus.get());
    EXPECT_EQ(model->windowSessions().terminalToFocus.get()->key, session.key);

    // A pane hidden meanwhile cannot take it: the terminal does.
    leaveAndComeBack(shellView);
    // The return just before has already asked for the shell. The tab is therefore left once more,
    // and that request is cleared after the shell is hidden.
    model->windowSessions().open(other, true);
    f.runner->shells.setHidden(true, session.key);
    model->shells().shellToFocus.set(std::nullopt);
    model->windowSessions().open(session, true);
    EXPECT_FALSE(model->shells().shellToFocus.get());
    EXPECT_TRUE(model->windowSessions().terminalToFocus.get());
}

TEST_F(WindowWithShells, TheStopQuestionListsTheProgramsRunningInTheSessionsShells) {
    const ExecutionID shell = openShell();
    // The list is filled when the stop question is raised, so the question has to be withdrawn and
    // raised again to see a program started since.
    model->sessionStops().setStoppingSession(session);
    EXPECT_TRUE(model->shells().stoppingShellPrograms.get().empty()) << "the shell sits at its prompt";
    model->sessionStops().setStoppingSession(std::nullopt);

    ASSERT_TRUE(manager->typeLiterally("sleep 300\r", shell));
    ASSERT_TRUE(runsSleep());
    model->sessionStops().setStoppingSession(session);
    EXPECT_EQ(model->shells().stoppingShellPrograms.get(), std::vector<std::string>{"sleep"});
    EXPECT_EQ(ShellClosing::running(model->shells().stoppingShellPrograms.get()), "\u201Csleep\u201D is running");

    // Another session's question lists its own shells: none.
    model->sessionStops().setStoppingSession(summaryOf("claude:other"));
    EXPECT_TRUE(model->shells().stoppingShellPrograms.get().empty());
    // An answer already asked is taken as given, for the same session asked again too.
    model->shells().askToStop(summaryOf("claude:other"), {"make", "vim"});
    // The other session has no shells, so these names can only be the ones handed over; a fresh
    // look would have given an empty list.
    EXPECT_EQ(model->shells().stoppingShellPrograms.get(), (std::vector<std::string>{"make", "vim"}));
    model->shells().askToStop(session, {"top"});
    EXPECT_EQ(model->shells().stoppingShellPrograms.get(), std::vector<std::string>{"top"});
    // The answer handed over is used up by its own question and does not linger for the next one.
    EXPECT_FALSE(model->shells().stoppingShellsAnswer);
    model->sessionStops().setStoppingSession(std::nullopt);
    EXPECT_TRUE(model->shells().stoppingShellPrograms.get().empty());
}

TEST_F(WindowWithShells, ShellsTakeTheirSessionsThemeShadedAndFollowItsChanges) {
    // Declared before the themes, so that it outlives them.
    ManualAwaitableClock themeClock;
    auto themes = std::make_shared<ThemeModel>(f.store, ThemeLibrary{}, themeClock);
    QObject owner;
    ShellThemes::follow(f.runner->shells, f.openSessions, themes, &owner);
    const ExecutionID shell = openShell();
    const auto shownTheme = [&] { return registry->theme(shell); };
    ASSERT_TRUE(shownTheme());
    // Shells wear the session theme's shaded variant and not the theme itself, which sets them
    // apart from the session's own terminal.
    EXPECT_TRUE(shownTheme()->paintsTheSameAs(themes->theme(session).shellShade()));

    const auto all = themes->allThemes();
    // The chosen theme has to paint differently from the current one, or the wait below would
    // succeed without any change having arrived.
    const auto other = std::find_if(all.begin(), all.end(), [&](const TerminalTheme& each) {
        return !each.paintsTheSameAs(themes->theme(session));
    });
    ASSERT_NE(other, all.end());
    const TerminalTheme chosen = *other;
    themes->setTheme(chosen.id, session.key);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownTheme()->paintsTheSameAs(chosen.shellShade()); }, 10000));
    EXPECT_TRUE(themes->theme(session).paintsTheSameAs(chosen));
    // The clock is a local of this test, so sleeps begun on it must be over before it goes.
    // Letting go of the themes is what ends them.
    themes.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return themeClock.sleepers() == 0; }, 10000));
}

}  // namespace
}  // namespace kestrow
