/*
 * Checks what surrounds a window's content: the toolbar, the notice bars and the launch failure
 * alert. WindowToolbar::face and LaunchFailureAlert::face are compared as plain values computed
 * from a state or an error, with no widget built. The other tests build real widgets, act through
 * their actions, buttons or sources, and read the outcome from the model, from counters in the
 * callbacks or from the accessibility interface. Where a widget has to follow a changed source or
 * model, settle() stands between the change and the check.
 */
#include "KestrowUI/Base/PaintStyle.h"
#include "KestrowUI/Window/LaunchFailureAlert.h"
#include "KestrowUI/Window/NoticeBar.h"
#include "KestrowUI/Window/RootView.h"
#include "KestrowUI/Window/WindowToolbar.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/KestrowUI/Base/Settles.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

namespace kestrow::testing::appmodel {
namespace {

// Each row pairs a state with one button and gives the tooltip and enabled flag that face() must
// return for it. The rows differ by few flags, so a failing row points at the flag that was read
// wrongly.
TEST(WindowToolbar, ButtonsFollowTheWindowsState) {
    using B = WindowToolbar::Button;
    using S = WindowToolbar::State;
    // `what` is streamed into the expectations, since a failure inside the loop would not
    // otherwise tell which row it came from.
    struct Case {
        std::string what;
        S state;
        B button;
        std::string tooltip;
        bool enabled;
    };
    // Two overviews are told apart here. The asked one has overviewAsked set and reads "Back to
    // the session"; the one that shows on its own leaves that flag alone and still reads "Show all
    // sessions".
    S overviewAsked{};
    overviewAsked.isShowingOverview = overviewAsked.overviewAsked = true;
    S overviewOnItsOwn{};
    overviewOnItsOwn.isShowingOverview = overviewOnItsOwn.hasOpenSessions = true;
    // Differs from overviewAsked by canLeaveOverview alone: the tooltip stays the same in both
    // rows, and the button goes from disabled to enabled.
    S backToSession = overviewAsked;
    backToSession.canLeaveOverview = true;
    S front{};
    front.hasFrontSession = front.hasRunner = front.hasOpenSessions = front.canToggleShells = true;
    const Case cases[] = {
        {"no front session", S{}, B::filePanel, "Show or hide the file panel (Ctrl+Shift+B)", false},
        {"front session", front, B::filePanel, "Show or hide the file panel (Ctrl+Shift+B)", true},
        {"asked, with a session to go back to", backToSession, B::overview, "Back to the session (Ctrl+Shift+\\)", true},
        {"no runner", S{}, B::newSession, "New session (Ctrl+Shift+N)", false},
        {"switcher always", S{}, B::switcher, "Session switcher (Ctrl+Shift+K)", true},
        {"no open sessions", S{}, B::overview, "Show all sessions (Ctrl+Shift+\\)", false},
        {"overview on its own", overviewOnItsOwn, B::overview, "Show all sessions (Ctrl+Shift+\\)", true},
        {"asked, nothing to go back to", overviewAsked, B::overview, "Back to the session (Ctrl+Shift+\\)", false},
        {"no shells to toggle", S{}, B::terminal, "Show or hide a terminal in this session's folder (Ctrl+Alt+Shift+T)", false},
        {"sidebar always", S{}, B::sessionList, "Show or hide the session list (Ctrl+Alt+Shift+B)", true},
    };
    for (const Case& each : cases) {
        const auto face = WindowToolbar::face(each.button, each.state);
        EXPECT_EQ(face.tooltip, each.tooltip) << each.what;
        EXPECT_EQ(face.enabled, each.enabled) << each.what;
    }
    // The filled grid shows whenever the overview shows, asked for or not.
    EXPECT_EQ(WindowToolbar::face(B::overview, overviewOnItsOwn).icon, "grid.fill");
    // The icon and the name follow different flags: the icon is filled because the overview shows,
    // while the name still offers to show it because nobody asked for it.
    EXPECT_EQ(WindowToolbar::face(B::overview, overviewOnItsOwn).accessibleName, "Show all sessions");
    EXPECT_EQ(WindowToolbar::face(B::overview, S{}).icon, "grid");
}

// Locals are destroyed in reverse order, so the frame and the view in it go before the model and
// the fixture they draw from.
TEST(WindowToolbar, StandsAboveThePanesAndTogglesTheSessionList) {
    Fixture f;
    auto model = f.model();
    QMainWindow frame;
    // The frame owns the view, first as its parent and then through setCentralWidget, so nothing
    // here deletes it.
    auto* view = new RootView(model->rootViewHost(), nullptr, &frame);
    frame.setCentralWidget(view);
    frame.resize(1000, 600);
    frame.show();
    // The button states below are those after the window's record has been restored. ASSERT ends
    // the test if that takes over ten seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->recordRestore().hasRestored.get(); }, 10000));
    settle();
    WindowToolbar* toolbar = view->toolbar();
    // The view hands out the toolbar, but the toolbar is a child of the frame and so lies outside
    // the view's own layout.
    EXPECT_EQ(toolbar->parentWidget(), &frame);
    EXPECT_FALSE(toolbar->action(WindowToolbar::Button::filePanel)->isEnabled());
    EXPECT_TRUE(toolbar->action(WindowToolbar::Button::newSession)->isEnabled());
    EXPECT_EQ(toolbar->action(WindowToolbar::Button::switcher)->text(), "Session switcher");
    saveGrab(frame, "toolbar.png");

    // The model is read straight after each trigger, with no settle(), so the actions have to
    // change it before trigger() returns.
    toolbar->action(WindowToolbar::Button::sessionList)->trigger();
    EXPECT_FALSE(model->panes().sidebarVisible.get());
    toolbar->action(WindowToolbar::Button::switcher)->trigger();
    EXPECT_TRUE(model->switcher().switcherVisible.get());
    f.openSessions->append({summaryOf("claude:a")});
    // Taken back out of the list and copied, so the session opened is the one the list holds.
    const SessionSummary front = f.openSessions->sessions.get().front();
    model->windowSessions().open(front, false);
    settle();
    // With a session in front the file panel can be shown.
    EXPECT_TRUE(toolbar->action(WindowToolbar::Button::filePanel)->isEnabled());
    EXPECT_TRUE(toolbar->action(WindowToolbar::Button::overview)->isEnabled());
}

// Children are looked up by object name throughout, so those names are part of what the bar must
// keep.
TEST(NoticeBar, CarriesTheControlsItsCallerAsksFor) {
    int dismissed = 0;
    // The unique_ptr takes over the bar, which is given no parent here.
    std::unique_ptr<NoticeBar> arranged(NoticeBar::arrangement("Arranged 3 windows in a grid.", [&] { ++dismissed; }));
    EXPECT_EQ(arranged->lineLimit(), 2);
    auto* close = arranged->findChild<QToolButton*>("noticeDismiss");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->toolTip(), "Dismiss");
    close->click();
    EXPECT_EQ(dismissed, 1);

    struct Case { bool opensSettings; bool dismisses; bool link; bool gotIt; };
    // The first two columns are the request and the last two the expected controls: the link
    // follows opensSettings, and the button follows the presence of a dismiss callback. {true,
    // false} gives a link and no button, {false, true} the reverse.
    for (const Case& each : {Case{false, false, false, false}, Case{true, false, true, false}, Case{true, true, true, true},
                             Case{false, true, false, true}}) {
        // An empty std::function is how a caller asks for a bar without "Got it". The lambda is
        // wrapped in std::function because the conditional needs one type that nullptr converts to
        // as well.
        std::unique_ptr<NoticeBar> bar(NoticeBar::phoneConsole(
            "Moorwick’s console in the Claude app is waiting for an answer in Settings › Claude App.", each.opensSettings,
            each.dismisses ? std::function<void()>([] {}) : nullptr, [] {}));
        EXPECT_EQ(bar->lineLimit(), 3);
        auto* link = bar->findChild<QPushButton*>("noticeOpenSettings");
        auto* gotIt = bar->findChild<QPushButton*>("noticeGotIt");
        EXPECT_EQ(link != nullptr, each.link);
        EXPECT_EQ(gotIt != nullptr, each.gotIt);
        // Both pointers are set in the {true, true} row alone, so the order is compared once;
        // indexOf on a missing control would mean nothing.
        if (link && gotIt) {
            // The link comes before the button.
            EXPECT_LT(bar->layout()->indexOf(link), bar->layout()->indexOf(gotIt));
        }
    }
}

// The message is in the callout size, under the bar's own text; accessibility hears the bar as
// one element named by its message, whose actions are the bar's buttons in order.
TEST(NoticeBar, ReadsAsOneElementWithItsMessageInTheCallout) {
    int dismissed = 0;
    int opened = 0;
    const std::string message = "Moorwick’s console in the Claude app is waiting for an answer in Settings › Claude App.";
    std::unique_ptr<NoticeBar> bar(NoticeBar::phoneConsole(message, true, [&] { ++dismissed; }, [&] { ++opened; }));
    // The width is fixed and the height is the bar's own hint, so the grab below shows it as wide
    // as a bar in a window might be.
    bar->resize(700, bar->sizeHint().height());
    bar->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
    // Measured against the bar's own font, not a fixed size, so the check holds whatever font the
    // desktop sets.
    EXPECT_DOUBLE_EQ(bar->messageLabel()->font().pointSizeF(), bar->font().pointSizeF() * calloutScale);
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(bar.get());
    ASSERT_NE(spoken, nullptr);
    EXPECT_EQ(spoken->text(QAccessible::Name).toStdString(), message);
    EXPECT_EQ(spoken->childCount(), 0) << "the message and the controls are read apart";
    ASSERT_NE(spoken->actionInterface(), nullptr);
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(spoken->actionInterface()->actionNames(), (QStringList{"Open Settings…", "Got it"}));
    // Actions are run by the names listed above. The separate counters show that each name reaches
    // its own callback.
    spoken->actionInterface()->doAction("Got it");
    EXPECT_EQ(dismissed, 1);
    spoken->actionInterface()->doAction("Open Settings…");
    EXPECT_EQ(opened, 1);
    saveGrab(*bar, "phone-console-notice-bar.png");
}

// A face holds the main text, an optional second text and the window title. Comparing it whole
// also catches a suggestion that has slipped into the main text.
TEST(LaunchFailureAlert, WordsTheFailureItShows) {
    const auto withSuggestion = KestrowError::notInstalled(ProviderID::claude);
    // An ASSERT, because the expected value below dereferences the optional.
    ASSERT_TRUE(withSuggestion.recoverySuggestion());
    EXPECT_EQ(LaunchFailureAlert::face(withSuggestion),
              (LaunchFailureAlert::Face{withSuggestion.message(), *withSuggestion.recoverySuggestion(), "Couldn\u2019t Start"}));
    // An error made from a bare sentence has no suggestion, so the second text is absent and not
    // an empty string.
    const auto sentence = KestrowError::message("This session has no folder yet.");
    EXPECT_EQ(LaunchFailureAlert::face(sentence),
              (LaunchFailureAlert::Face{"This session has no folder yet.", std::nullopt, "Couldn\u2019t Start"}));
    // The sentence with the folder's whole path stays in the alert; the title bar has a few words.
    const auto gone = KestrowError::missingFolder("/home/ann/src/clients/northwind/reporting-service-rewrite/");
    // The message quotes the path as it was given, closing slash included.
    EXPECT_EQ(LaunchFailureAlert::face(gone),
              (LaunchFailureAlert::Face{"The folder \u201C/home/ann/src/clients/northwind/reporting-service-rewrite/\u201D "
                                        "can\u2019t be found.",
                                        "It may have been moved, renamed or deleted.", "Folder Not Found"}));
    // A stop that failed comes through the same alert, and its title bar says so.
    const auto outlived = KestrowError::processDidNotStop(ProviderID::claude);
    EXPECT_EQ(LaunchFailureAlert::face(outlived).windowTitle, "Couldn\u2019t Stop");
    EXPECT_EQ(LaunchFailureAlert::face(KestrowError::couldNotStop(4242, "build box")).windowTitle, "Couldn\u2019t Stop");
    const auto bare = KestrowError::launchFailed(ProviderID::codex, "");
    // Checked only when the error brings no suggestion: an empty detail must then leave the second
    // text absent.
    if (!bare.recoverySuggestion()) {
        EXPECT_EQ(LaunchFailureAlert::face(bare).message, std::nullopt);
    }
}

// Each source holds at most one failure. The alert shows one at a time and, when closed, empties
// the source that failure came from.
TEST(LaunchFailureAlert, ClosingClearsExactlyTheFailureShownThenShowsTheNext) {
    QWidget window;
    window.resize(600, 400);
    window.show();
    // The alert is given pointers to both sources, so they are declared first and outlive it.
    LaunchFailureAlert::Source runner;
    LaunchFailureAlert::Source shells;
    LaunchFailureAlert alert(&window, {&runner, &shells});
    settle();
    EXPECT_EQ(alert.box(), nullptr);

    const auto launch = KestrowError::launchFailed(ProviderID::claude, "the folder is gone");
    const auto noFolder = KestrowError::message("This session has no folder yet.");
    // The shells' failure is set first and the runner's second, yet the runner's is shown: the
    // order of the list given to the alert decides, not the order of arrival.
    shells.set(noFolder);
    runner.set(launch);
    settle();
    ASSERT_NE(alert.box(), nullptr);
    EXPECT_EQ(alert.shown(), launch);  // the runner's failure comes first
    // Window modality blocks this window and leaves the program's other windows usable.
    EXPECT_EQ(alert.box()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert.box()->windowTitle().toStdString(), "Couldn\u2019t Start");
    saveGrab(*alert.box(), "launch-failure-alert.png");

    alert.box()->button(QMessageBox::Ok)->click();
    settle();
    EXPECT_EQ(runner.get(), std::nullopt);
    EXPECT_EQ(shells.get(), noFolder);  // still waiting, and now shown
    ASSERT_NE(alert.box(), nullptr);
    EXPECT_EQ(alert.shown(), noFolder);
    EXPECT_EQ(alert.box()->text(), "This session has no folder yet.");
    EXPECT_EQ(alert.box()->informativeText(), "");

    // A newer failure that replaced the shown one while the alert was up is not cleared unseen.
    const auto later = KestrowError::message("Another terminal could not be opened.");
    QMessageBox* box = alert.box();
    // With the old box cut off from the alert, its closing cannot count as a dismissal. The alert
    // is then asked for its box again, since `box` is no longer connected to it.
    QObject::disconnect(box, nullptr, &alert, nullptr);
    shells.set(later);
    settle();
    ASSERT_NE(alert.box(), nullptr);
    EXPECT_EQ(alert.shown(), later);
    // Leaving by reject(), as Escape does, has to clear the failure just as OK does.
    alert.box()->reject();  // closed without its button
    settle();
    EXPECT_EQ(shells.get(), std::nullopt);
    EXPECT_EQ(alert.box(), nullptr);
}

// The accessor returns null for a model made this way, so its callers have to check it.
TEST(LaunchFailureAlert, AWindowWithoutRunnerHasNone) {
    Fixture f;
    auto model = f.model(WindowID::primary(), false);
    RootView view(model->rootViewHost(), nullptr);
    EXPECT_EQ(view.launchFailureAlert(), nullptr);
}

}  // namespace
}  // namespace kestrow::testing::appmodel
