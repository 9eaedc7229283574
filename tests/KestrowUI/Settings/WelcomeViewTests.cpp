/*
 * Drives the welcome as real widgets on top of an application model, in its two forms: a pane
 * inside the workspace and a sheet over a window. The fixture's store and runner supply sessions
 * and agent availability, the model passes them on, and the tests read back visible labels, row
 * titles and buttons. Changes reach the widgets through the event loop, so the tests wait for a
 * condition instead of checking straight after a change. The second test covers when the workspace
 * shows the pane and how the Help menu opens the sheet.
 */
#include "KestrowUI/Settings/WelcomeView.h"

#include "KestrowUI/Phone/PhoneConsole.h"
#include "KestrowUI/Settings/WelcomeState.h"
#include "KestrowUI/Window/RootView.h"
#include "KestrowUI/Windows/MenuBar.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>

namespace kestrow::testing::appmodel {
namespace {

constexpr int sheetWidth = 620;

// Folder ends up as the project path, which is what the sessions are counted by; lastActivity is
// in seconds, and a larger number is more recent.
SessionSummary listed(const std::string& text, int lastActivity, const std::string& folder) {
    SessionSummary made = summaryOf(text);
    // Skips the seven characters of "claude:", so "claude:tokens" becomes "Fix the tokens parser".
    // A key shorter than that makes substr throw.
    made.displayName = "Fix the " + text.substr(7) + " parser";
    made.lastActivityAt = Date{std::chrono::seconds(lastActivity)};
    made.createdAt = made.lastActivityAt;
    ProjectRef project;
    project.path = folder;
    made.project = project;
    return made;
}

// The view redraws into a new body, and the old one goes at a later turn of the loop.
QString shownText(const QWidget& view, const char* name) {
    for (const auto* label : view.findChildren<QLabel*>(name)) {
        // isVisibleTo answers for the label relative to the view, so a hidden label left over from
        // an earlier body is passed over even though it has the same object name.
        if (label->isVisibleTo(&view)) return label->text();
    }
    return {};
}

// Titles are read from the accessible name of each row, in the order the children are found, with
// the same filter for rows of an old body.
std::vector<std::string> rowTitles(const QWidget& view) {
    std::vector<std::string> titles;
    for (const auto* row : view.findChildren<QWidget*>("welcomeRow")) {
        if (row->isVisibleTo(&view)) titles.push_back(row->accessibleName().toStdString());
    }
    return titles;
}

// The pane offers to resume and to start; the sheet form only explains and closes with Done. Both
// follow the window's state as it changes.
TEST(WelcomeView, ThePaneAndTheSheetShowWhatWasFoundAndFollowTheWindow) {
    Fixture f;
    // Three sessions in two folders, which is the subtitle expected below. The one at 300 is the
    // latest and so the one the resume button must offer.
    f.store->listRows({listed("claude:tokens", 300, "/src/lexer"), listed("claude:dates", 200, "/src/lexer"),
                       listed("claude:units", 100, "/src/units")});
    // Codex is missing too, but as no Codex session is listed the pane shows no row about it.
    f.runner->availability.set({{ProviderInstance{std::nullopt, ProviderID::claude},
                                 ProviderAvailability::usable("/usr/bin/claude", "2.1.3", ProviderCapabilities::resume)},
                                {ProviderInstance{std::nullopt, ProviderID::codex}, ProviderAvailability::missing()}});
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    // A stored false means the welcome was started and not finished, so it is still due.
    defaults->set(WelcomeState::finishedKey, false);
    AppModel::Services open{f.store, f.runner, f.wallClock, f.timers, WindowID::primary(), f.openSessions, nullptr, f.machines};
    // Has to be set before the services are moved into the model on the next line.
    open.welcome = std::make_shared<WelcomeState>(defaults);
    auto m = AppModel::make(std::move(open));
    Fixture::restored(m);
    // The rows arrive while the event loop runs; the pane is built after they are there, so its
    // first drawing already has the counts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->browser.rows().size() == 3; }, 10000));

    // The second argument picks the form: false for the pane, true for the sheet.
    WelcomeView pane(m->welcomeHost(), false);
    pane.resize(900, 760);
    pane.show();
    QApplication::processEvents();
    EXPECT_EQ(shownText(pane, "welcomeTitle"), QStringLiteral("Your sessions are already here"));
    EXPECT_EQ(shownText(pane, "welcomeSubtitle"), QStringLiteral("3 sessions in 2 folders"));
    EXPECT_EQ(rowTitles(pane), (std::vector<std::string>{"Your sessions, by folder", "Pick up where you left off",
                                                         "Running elsewhere", "Sessions outlive the window"}));
    QPushButton* resume = pane.button(QStringLiteral("Resume Last Session"));
    ASSERT_NE(resume, nullptr);
    EXPECT_EQ(resume->toolTip(), QStringLiteral("The session you used last: \u201cFix the tokens parser\u201d"));
    pane.button(QStringLiteral("New Session\u2026"))->click();
    EXPECT_TRUE(m->newSession().newSessionVisible.get());
    saveGrab(pane, "welcome-pane.png");

    auto phone = std::make_shared<PhoneConsole>();
    // A second window on the same store, runner and open sessions, so the changes made to the
    // runner below reach it. It also gets a phone console, which the first one does not have.
    AppModel::Services services{f.store, f.runner, f.wallClock, f.timers, secondWindow(), f.openSessions, nullptr, f.machines};
    services.phone = phone;
    auto second = AppModel::make(std::move(services));
    Fixture::restored(second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->browser.rows().size() == 3; }, 10000));
    QWidget window;
    window.resize(sheetWidth, 680);
    // Declared after its parent window, so it is destroyed first and detaches itself. In the
    // reverse order the window would delete a child that lives on the stack.
    WelcomeView sheet(second->welcomeHost(), true, &window);
    bool dismissed = false;
    sheet.dismiss = [&] { dismissed = true; };
    sheet.resize(sheetWidth, 680);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(sheet.button(QStringLiteral("Resume Last Session")), nullptr) << "the sheet only explains";
    // All three changes are made while the sheet is on screen: the hosting notice takes away the
    // outlives row, the missing agent adds a row at the end, and the phone status adds a note with
    // the console's name.
    f.runner->hostingNotice.set("Sessions end with Moorwick: tmux was not found.");
    f.runner->availability.set({{ProviderInstance{std::nullopt, ProviderID::claude}, ProviderAvailability::missing()}});
    phone->status.set(PhoneConsole::Running{"Moorwick on desk"});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto titles = rowTitles(sheet);
            // Titles can be empty for a moment between two drawings, and back() on an empty vector
            // is undefined, hence the check in front.
            return !titles.empty() && titles.back() == "Claude Code wasn't found";
        },
        5000));
    // Three general rows and the one for Claude Code.
    EXPECT_EQ(rowTitles(sheet).size(), 4u) << "no outlives row once sessions end with the application";
    bool phoneNote = false;
    // Looks through all labels by their text, visible ones alone, since the note is not looked up
    // by an object name.
    for (const auto* label : sheet.findChildren<QLabel*>()) {
        phoneNote |= label->isVisibleTo(&sheet) && label->text().contains("as Moorwick on desk.");
    }
    EXPECT_TRUE(phoneNote);
    saveGrab(window, "welcome-sheet-found.png");
    sheet.button(QStringLiteral("Done"))->click();
    EXPECT_TRUE(dismissed);
}

// While the welcome is due the workspace of a window without a session shows the pane; the Help
// menu shows the welcome as a sheet in any window.
TEST(WelcomeView, TheWorkspaceShowsThePaneWhileTheWelcomeIsDue) {
    Fixture f;
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    defaults->set(WelcomeState::finishedKey, false);
    // Kept in a local as well as handed to the model, so that the test can finish the very state
    // the window is following.
    auto welcome = std::make_shared<WelcomeState>(defaults);
    AppModel::Services services{f.store, f.runner, f.wallClock, f.timers, WindowID::primary(), f.openSessions, nullptr, f.machines};
    services.welcome = welcome;
    auto m = AppModel::make(std::move(services));
    // Declared after the model, so the frame and the view it owns as parent are gone before the
    // model is released.
    QMainWindow frame;
    auto* view = new RootView(m->rootViewHost(), nullptr, &frame);
    frame.setCentralWidget(view);
    frame.resize(1100, 700);
    frame.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->recordRestore().hasRestored.get(); }, 10000));
    auto* pane = view->findChild<WelcomeView*>();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->isVisible(); }, 5000));
    // The pane takes the place of the empty content and is not a content kind of its own.
    EXPECT_EQ(view->shown(), RootView::Content::empty);

    welcome->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->isVisible(); }, 5000)) << "a finished welcome gives the place back";

    // The loop below works with pointers to menu items, so the menus are held in a local for as
    // long as it runs.
    const std::vector<MenuItem> menus = MenuBar::menus(m->menuBarHost(), nullptr, {});
    for (const MenuItem* entry : MenuBar::allItems(menus)) {
        // By now the welcome is finished, so this also shows that the menu entry does not depend
        // on it being due. If no entry matched, the flag checked below would stay unset and the
        // test would fail.
        if (entry->title == "Welcome to Moorwick" && entry->action) entry->action();
    }
    EXPECT_TRUE(m->welcome().welcomeSheetVisible.get());
}

}  // namespace
}  // namespace kestrow::testing::appmodel
