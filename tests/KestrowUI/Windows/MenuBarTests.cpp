/*
 * Tests the menu tree that MenuBar builds for a window and the drawn menu bar that follows it.
 * Some tests set a MenuState on the model by hand, build a tree and look items up by title; others
 * change the model and wait for its state to be rebuilt on a later turn of the event loop. A tree
 * is a snapshot: titles, shortcuts and enabled flags are fixed when it is built, so a changed
 * state needs a new tree, whereas an item's action looks at the application as it is when clicked.
 * The settings opener and the updater are shared by the whole process, so the tests that install
 * one take it away again.
 */
#include "KestrowUI/Windows/MenuBar.h"

#include "KestrowUI/Base/SettingsOpener.h"
#include "KestrowUI/Editor/KeyboardWatch.h"
#include "KestrowUI/Themes/ThemeModel.h"
#include "KestrowUI/Updates/AppUpdates.h"
#include "KestrowUI/Windows/MenuShortcuts.h"
#include "KestrowUI/Windows/WindowRegistry.h"
#include "tests/KestrowUI/App/AppModelFixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyCombination>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <filesystem>

#include "KestrowCore/Files/TextFile.h"
#include "tests/support/Eventually.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/ScriptedProjectFileSystem.h"

#include <gtest/gtest.h>

#include <map>

namespace kestrow {
namespace {

using namespace testing::appmodel;

// Searches submenus too, because allItems lists nested items along with the top ones, and returns
// the first match or null. The pointer leads into the tree: a tree built inside the call lives
// until the end of that full expression, so an item used later needs its tree kept in a variable.
const MenuItem* find(const std::vector<MenuItem>& tree, const std::string& title) {
    for (const MenuItem* entry : MenuBar::allItems(tree)) {
        if (entry->title == title) return entry;
    }
    return nullptr;
}

// One window to read the menus in. A row with a state function must also ask for a model, since
// the test sets the state on it without checking.
struct WindowCase {
    const char* name;
    bool withModel;
    // Null leaves the model's menu state as it came.
    std::function<void(MenuState&)> state;
};

// The window states the menus are read in.
std::vector<WindowCase> windowStates() {
    return {
        {"no window model", false, nullptr},
        {"a window with nothing in front", true, nullptr},
        {"a front session", true, [](MenuState& s) { s.openSession = summaryOf("claude:front"); }},
        {"the editor has the keyboard", true,
         [](MenuState& s) {
             s.openSession = summaryOf("claude:front");
             // The three flags go together: an editor that holds the keyboard is there and shows a
             // text.
             s.files.hasEditor = s.files.hasText = s.files.editorHasKeyboard = true;
         }},
    };
}

// No two items of the tree share a shortcut, in any window state, and none takes plain Ctrl with
// a letter from the terminal.
TEST(MenuBar, ShortcutsAreUniqueAndLeavePlainCtrlToTheTerminal) {
    Fixture f;
    for (const auto& c : windowStates()) {
        SCOPED_TRACE(c.name);
        auto model = c.withModel ? f.model() : nullptr;
        if (c.state) {
            MenuState state;
            c.state(state);
            model->menus().menuState.set(state);
        }
        // Without a model the host is null, and the menus must still come out whole, with unique
        // shortcuts.
        const auto tree = MenuBar::menus(model ? model->menuBarHost() : nullptr, nullptr, {});
        std::map<QString, std::string> taken;
        for (const MenuItem* entry : MenuBar::allItems(tree)) {
            if (!entry->shortcut) continue;
            const QKeySequence& keys = *entry->shortcut;
            // Only the first key combination is looked at below, so a shortcut of several strokes
            // has to stop the test here.
            ASSERT_EQ(keys.count(), 1) << entry->title;
            const QKeyCombination combination = keys[0];
            // Qt numbers the letter keys without gaps from A to Z, so a range test finds them.
            const bool letter = combination.key() >= Qt::Key_A && combination.key() <= Qt::Key_Z;
            // The whole set of modifiers is compared, so Ctrl+Shift+W passes while Ctrl+W fails.
            // Plain Ctrl with a letter sends a control character in a terminal, such as Ctrl+C to
            // interrupt, and a menu shortcut would swallow it.
            EXPECT_FALSE(letter && combination.keyboardModifiers() == Qt::ControlModifier) << entry->title;
            EXPECT_FALSE(letter && combination.keyboardModifiers() == Qt::NoModifier) << entry->title;
            // When the keys are taken already, emplace inserts nothing and returns the earlier
            // entry, which gives the message both titles.
            const auto [place, fresh] = taken.emplace(keys.toString(), entry->title);
            EXPECT_TRUE(fresh) << entry->title << " and " << place->second << " share " << keys.toString().toStdString();
        }
        // Ctrl+Shift+W belongs to exactly one of the two close items.
        const MenuItem* file = find(tree, MenuShortcuts::closeFileTitle);
        const MenuItem* view = find(tree, MenuShortcuts::closeSessionViewTitle);
        ASSERT_TRUE(file && view);
        // The state function is tested first because the model is null in the case without one.
        const bool editor = c.state && model->menus().menuState.get().files.editorHasKeyboard;
        EXPECT_EQ(file->shortcut.has_value(), editor);
        EXPECT_EQ(view->shortcut.has_value(), !editor);
    }
}

TEST(MenuBar, TitlesAndEnabledStatesFollowTheWindow) {
    Fixture f;
    const auto none = MenuBar::menus(nullptr, nullptr, {});
    // With nothing to read, the title is the one for a visible list, and the item is there but
    // disabled. The calls here use the result of find unchecked, so the items have to exist even
    // without a window.
    EXPECT_FALSE(find(none, "Hide Session List")->enabled) << "no window model";
    EXPECT_FALSE(find(none, WindowRegistry::arrangeTitle)->enabled);
    EXPECT_FALSE(find(none, MenuShortcuts::closeSessionViewTitle)->enabled);
    // The nine recent slots keep their keys when they are empty: slot 9 has Alt+9 and a stand-by
    // title.
    EXPECT_EQ(find(none, "Recent Session 9")->shortcut, QKeySequence(Qt::ALT | Qt::Key_9));

    // The registry builds a window's model through this function when the window is first asked
    // for, so asking for another window further down is what opens it.
    auto registry = WindowRegistry::make(f.store, {}, false, [&](const WindowID& id) { return f.model(id)->registryView(); });
    auto model = AppModel::of(registry->model(WindowID::primary()));
    MenuState state;
    state.sidebarVisible = false;
    state.recentNames = {"one", "two", "three"};
    // Names and keys run side by side: the item titled with name i opens the session with key i,
    // so both lists need the same length.
    state.recentKeys = {key("claude:1"), key("claude:2"), key("claude:3")};
    state.openSession = summaryOf("claude:2");
    state.openSession->isPinned = true;
    state.gridTargetCount = 3;
    model->menus().menuState.set(state);
    const auto tree = MenuBar::menus(model->menuBarHost(), registry, {});
    EXPECT_TRUE(find(tree, "Show Session List"));
    EXPECT_TRUE(find(tree, "three"));
    EXPECT_EQ(find(tree, "three")->shortcut, QKeySequence(Qt::ALT | Qt::Key_3));
    // Three recent sessions fill slots 1 to 3, so slot 4 shows its number and cannot be chosen.
    EXPECT_TRUE(find(tree, "Recent Session 4"));
    EXPECT_FALSE(find(tree, "Recent Session 4")->enabled);
    EXPECT_TRUE(find(tree, "Unpin")->enabled);
    // The count is part of the title, so 3 targets give "Open 3 Sessions in Grid"; with 0 further
    // down the title has no number.
    EXPECT_TRUE(find(tree, "Open 3 Sessions in Grid")->enabled);
    EXPECT_FALSE(find(tree, WindowRegistry::arrangeTitle)->enabled) << "one window: nothing to arrange";
    EXPECT_FALSE(find(tree, WindowRegistry::closeOthersTitle)->enabled);
    EXPECT_FALSE(find(tree, "Show All Sessions")->enabled) << "no open session to show";
    EXPECT_FALSE(find(tree, "Move Terminal Beside Session")->enabled) << "no terminal shown";
    EXPECT_TRUE(find(tree, MenuShortcuts::closeSessionViewTitle)->enabled);
    EXPECT_TRUE(find(tree, "Close Window")->shortcut);

    // The primary window's menu state stays untouched here. That its two window items become
    // enabled shows that the number of windows is read from the registry when the tree is built.
    auto second = AppModel::of(registry->model(secondWindow()));
    EXPECT_TRUE(find(MenuBar::menus(model->menuBarHost(), registry, {}), WindowRegistry::arrangeTitle)->enabled);
    EXPECT_TRUE(find(MenuBar::menus(model->menuBarHost(), registry, {}), WindowRegistry::closeOthersTitle)->enabled);
    EXPECT_FALSE(find(MenuBar::menus(second->menuBarHost(), registry, {}), WindowRegistry::closeOthersTitle)->enabled)
        << "from the second window only the main one is left, and it stays";
    state.shells.showing = true;
    model->menus().menuState.set(state);
    EXPECT_TRUE(find(MenuBar::menus(model->menuBarHost(), registry, {}), "Move Terminal Beside Session")->enabled);

    state.gridTargetCount = 0;
    model->menus().menuState.set(state);
    // Kept in a variable although it is used once, as the title without a number is what is looked
    // up: a count of 0 must not read "Open 0 Sessions".
    const auto noTargets = MenuBar::menus(model->menuBarHost(), registry, {});
    EXPECT_FALSE(find(noTargets, "Open in Grid")->enabled);
    EXPECT_FALSE(find(MenuBar::menus(model->menuBarHost(), nullptr, {}), WindowRegistry::closeOthersTitle)->enabled) << "no registry";
}

// "Settings…" in the application menu opens the settings window once start-up installed it, and
// stays disabled before.
TEST(MenuBar, SettingsOpensTheSettingsWindowOnceThereIsOne) {
    // The opener belongs to the process, so one left by earlier code would make the first check
    // fail.
    SettingsOpener::install(nullptr);
    EXPECT_FALSE(find(MenuBar::menus(nullptr, nullptr, {}), "Settings…")->enabled);
    int opened = 0;
    SettingsOpener::install([&] { ++opened; });
    const auto tree = MenuBar::menus(nullptr, nullptr, {});
    const MenuItem* settings = find(tree, "Settings…");
    ASSERT_TRUE(settings && settings->enabled);
    EXPECT_EQ(settings->shortcut, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Comma));
    // The application menu, which holds this item, has to be the first of the bar.
    EXPECT_EQ(tree.front().title, MenuBar::applicationTitle);
    settings->action();
    EXPECT_EQ(opened, 1);
    SettingsOpener::install(nullptr);
    // The item was built while an opener was there, and its action still runs. It must look for
    // the opener at the click and do nothing when there is none, not call a function it kept.
    settings->action();
    EXPECT_EQ(opened, 1) << "an action taken before the opener went does nothing";
}

// "Check for Updates…" checks through the application's updater, and stays disabled without one or
// for a copy that cannot update itself.
TEST(MenuBar, CheckForUpdatesChecksThroughTheUpdater) {
    // Returns a copy of the item, because the tree it was found in ends with this function and a
    // pointer would be left dangling.
    const auto checkItem = [] {
        const auto tree = MenuBar::menus(nullptr, nullptr, {});
        const MenuItem* found = find(tree, "Check for Updates…");
        return found ? std::optional<MenuItem>(*found) : std::nullopt;
    };
    AppUpdates::share(nullptr);
    ASSERT_TRUE(checkItem());
    EXPECT_FALSE(checkItem()->enabled);

    const AppUpdates::Copy copy{"/nowhere/Moorwick", "https://127.0.0.1:1/feed.json", std::string(44, 'A'), "3", "1.3"};
    // A text in the availability is the reason why this copy cannot update, and it disables the
    // item even though an updater is shared. The empty availability below allows updating.
    AppUpdates::share(std::make_shared<AppUpdates>(copy, AppUpdates::Availability{"This copy can’t."}));
    EXPECT_FALSE(checkItem()->enabled);

    auto updates = std::make_shared<AppUpdates>(copy, AppUpdates::Availability{});
    AppUpdates::share(updates);
    const auto item = checkItem();
    ASSERT_TRUE(item->enabled);
    item->action();
    // The phase changes within the click itself; only the outcome has to be waited for.
    EXPECT_EQ(updates->status().phase, AppUpdates::Phase::checking);
    // The answer arrives through Qt's event loop, which nothing else turns while this test waits,
    // so each try handles the pending events first.
    EXPECT_TRUE(testing::eventually([&] {
        QCoreApplication::processEvents();
        return updates->status().phase == AppUpdates::Phase::failed;
    })) << "nothing answers on port 1";
    AppUpdates::share(nullptr);
}

// The File menu's New items open the window's sheets; the Session menu archives the front
// session through the window's list, never while it runs, and brings an archived one back
// even then.
TEST(MenuBar, NewItemsOpenTheSheetsAndArchiveGoesThroughTheList) {
    Fixture f;
    auto model = f.model();
    std::vector<std::pair<std::string, bool>> archived;
    MenuBar::Hooks hooks;
    // Stands in for the window's session list: it notes which session was to be archived or
    // brought back and changes nothing, so the model's session stays as it was.
    hooks.archive = [&](const SessionSummary& session, bool archive) { archived.emplace_back(session.key.identifier(), archive); };
    MenuState state;
    // Set so that New Session… is enabled, which the test asserts before it uses the item.
    state.hasRunner = true;
    model->menus().menuState.set(state);
    auto tree = MenuBar::menus(model->menuBarHost(), nullptr, hooks);
    ASSERT_TRUE(find(tree, "New Session…")->enabled);
    find(tree, "New Session…")->action();
    EXPECT_TRUE(model->newSession().newSessionVisible.get());
    find(tree, "New Project…")->action();
    ASSERT_TRUE(model->projects().projectSheet.get());
    EXPECT_TRUE(std::holds_alternative<ProjectSheet::New>(model->projects().projectSheet.get()->kind));
    EXPECT_FALSE(find(tree, "Archive")->enabled) << "no session in front";

    const auto front = summaryOf("claude:front");
    // The state set by hand decides how the item is drawn, but the click reads the model, so the
    // session must be open there as well.
    f.openSessions->append({front});
    model->windowSessions().open(front, false);
    // A running process blocks archiving but not the way back: live with "Archive" is disabled,
    // live with "Unarchive" is enabled.
    const struct {
        bool live, isArchived;
        const char* title;
        bool enabled;
    } cases[] = {{false, false, "Archive", true}, {true, false, "Archive", false}, {true, true, "Unarchive", true}};
    for (const auto& c : cases) {
        state.openSession = front;
        // Changes the menu state's copy alone; the session open in the model keeps the flag it was
        // made with.
        state.openSession->isArchived = c.isArchived;
        state.openSessionIsLive = c.live;
        model->menus().menuState.set(state);
        tree = MenuBar::menus(model->menuBarHost(), nullptr, hooks);
        ASSERT_TRUE(find(tree, c.title)) << c.title;
        EXPECT_EQ(find(tree, c.title)->enabled, c.enabled) << c.title << " live " << c.live;
    }
    // The tree is the one from the last case, which reads "Unarchive" although the model's session
    // is still as front was made. The hook therefore gets the opposite of front's own flag, not of
    // the flag the title was drawn from.
    find(tree, "Unarchive")->action();
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_EQ(archived[0].first, front.key.identifier());
    EXPECT_EQ(archived[0].second, !front.isArchived) << "the model's front session decides, at the moment of the click";
    // An empty set of hooks has no archive function, and the item is disabled even though the
    // state alone would allow it.
    EXPECT_FALSE(find(MenuBar::menus(model->menuBarHost(), nullptr, {}), "Unarchive")->enabled) << "no list to archive through";
}

// Items explain themselves where a title alone would leave the person guessing what happens to
// the sessions and files; the mention's help follows whether the front session takes mentions.
TEST(MenuBar, ItemsCarryTheirHelp) {
    Fixture f;
    auto model = f.model();
    // Titles missing from this table must have no help at all, so giving an item a help text means
    // adding it here as well.
    const std::map<std::string, std::string> helps{
        {"Revert to Saved", "Goes back to the file on disk. Ctrl+Shift+Z brings your edits back."},
        {MenuShortcuts::closeFileTitle, "Closes the file, asking first if it has unsaved changes."},
        {"Mention in Session", "Types a file into the prompt of the session in front. The session must be running."},
        {WindowRegistry::arrangeTitle, "Arranges every window on this display in a grid, in Open Sessions' order."},
        {WindowRegistry::closeOthersTitle,
         "Closes every window but this one and the main one. The sessions in them keep running."},
        {MenuShortcuts::closeSessionViewTitle,
         "Closes the view. It never stops the process, and a pinned session stays listed."},
        {"Close Window", "Closes this window. The sessions in it keep running."},
        {"Next Waiting Session",
         "Goes to a session waiting on a permission or a question first, then to one whose turn has finished."},
        {"Restart Process", "Quits the CLI and resumes the same conversation in a new process."},
    };
    const auto tree = MenuBar::menus(model->menuBarHost(), nullptr, {});
    for (const MenuItem* entry : MenuBar::allItems(tree)) {
        auto found = helps.find(entry->title);
        // Checks both directions in one comparison: the listed text for a title in the table, an
        // empty text for the others.
        EXPECT_EQ(entry->help, found == helps.end() ? "" : found->second) << entry->title;
    }
    MenuState state;
    state.files.sessionTakesMentions = true;
    model->menus().menuState.set(state);
    EXPECT_EQ(find(MenuBar::menus(model->menuBarHost(), nullptr, {}), "Mention in Session")->help,
              "Types the files selected in the file panel, or else the editor’s file, into the prompt of the session in "
              "front.");
    // The reason is stored without a full stop and the menu adds one, so a reason that already
    // ended in one would show two.
    state.restartRefusal = "Claude Code never reached its first turn, so there is nothing to resume";
    model->menus().menuState.set(state);
    EXPECT_EQ(find(MenuBar::menus(model->menuBarHost(), nullptr, {}), "Restart Process")->help,
              "Claude Code never reached its first turn, so there is nothing to resume.")
        << "a refused restart says why";
}

// The Session menu's Theme submenu is there exactly while a window model has a session in front
// and the application has themes; choosing a theme sets the front session's.
TEST(MenuBar, TheThemeSubmenuIsThereOnlyForASessionInFront) {
    Fixture f;
    // This clock moves only when a test advances it, so whatever the theme model schedules on it
    // stays asleep until the model is gone.
    ManualAwaitableClock themeClock;
    // Held by a unique_ptr so that the test can end the model before the clock, which is a local
    // of the test.
    auto themes = std::make_unique<ThemeModel>(f.store, ThemeLibrary{}, themeClock);
    MenuBar::Hooks hooks;
    hooks.themes = themes.get();
    auto model = f.model();
    // The submenu is left out altogether in these cases, not drawn disabled, so find returns null.
    EXPECT_FALSE(find(MenuBar::menus(nullptr, nullptr, hooks), "Theme")) << "no window model";
    EXPECT_FALSE(find(MenuBar::menus(model->menuBarHost(), nullptr, hooks), "Theme")) << "nothing in front";
    MenuState state;
    state.openSession = summaryOf("claude:front");
    model->menus().menuState.set(state);
    EXPECT_FALSE(find(MenuBar::menus(model->menuBarHost(), nullptr, {}), "Theme")) << "no themes";
    const auto tree = MenuBar::menus(model->menuBarHost(), nullptr, hooks);
    const MenuItem* theme = find(tree, "Theme");
    ASSERT_TRUE(theme);
    // The theme is taken from the model's own list and found again in the submenu by its name, so
    // no theme's name is fixed here.
    const auto chosen = themes->allThemes().back();
    const auto picked = std::find_if(theme->submenu.begin(), theme->submenu.end(),
                                     [&](const MenuItem& each) { return each.title == chosen.name; });
    ASSERT_NE(picked, theme->submenu.end());
    picked->action();
    // The choice is filed under the key of the session in front, as its explicit theme.
    EXPECT_EQ(themes->library().explicitTheme(key("claude:front")), chosen.id);
    // Ends the model and then turns the event loop until nothing sleeps on the clock any more,
    // because the clock goes when the test returns. The hooks still hold the plain pointer, so no
    // menu may be built or clicked from here on.
    themes.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return themeClock.sleepers() == 0; }, 10000));
}

// A session in a user project with a theme of its own takes that theme: the Theme submenu's
// first item names the project and its theme, not the folder's.
TEST(MenuBar, TheThemeMenuNamesTheUserProjectWhoseThemeTheSessionTakes) {
    Fixture f;
    ManualAwaitableClock themeClock;
    auto themes = std::make_unique<ThemeModel>(f.store, ThemeLibrary{}, themeClock);
    MenuBar::Hooks hooks;
    hooks.themes = themes.get();
    auto model = f.model();
    const UserProjectID website{"website"};
    UserProject project;
    project.id = website;
    project.name = "Website";
    model->userProjects->projects.set({project});
    const TerminalTheme chosen = themes->allThemes().back();
    // The project's theme is stored under the project's id, and the session finds it through the
    // same id in its userProjects; the name "Website" is used for the title alone.
    themes->setTheme(chosen.id, website);
    MenuState state;
    state.openSession = summaryOf("claude:front");
    state.openSession->userProjects = {website};
    model->menus().menuState.set(state);
    const auto tree = MenuBar::menus(model->menuBarHost(), nullptr, hooks);
    const MenuItem* theme = find(tree, "Theme");
    ASSERT_TRUE(theme);
    EXPECT_EQ(theme->submenu.front().title, "Use Website's Theme (" + chosen.name + ")");
    // The checked first item means that the session inherits; nothing was set for the session
    // itself.
    EXPECT_TRUE(theme->submenu.front().checked) << "the session has no theme of its own";
    themes.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return themeClock.sleepers() == 0; }, 10000));
}

// The drawn bar follows the model's menu state; the Session menu is grabbed for a person to
// look at.
TEST(MenuBar, TheDrawnBarFollowsTheMenuState) {
    Fixture f;
    auto model = f.model();
    QMainWindow window;
    MenuBar::install(*window.menuBar(), model->menuBarHost(), nullptr, {});
    // Submenus are children of the menus that hold them, so a search of direct children finds the
    // seven top menus in their order on the bar. The fixed positions used below rest on that
    // order.
    const auto menus = window.menuBar()->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(menus.size(), 7);
    QMenu* session = menus[5];
    EXPECT_EQ(session->title(), "Session");
    // Reads the action list anew at each call, since a redraw may replace the actions. Position 2
    // is where the recent sessions start, and it moves if an item is put in front of them.
    auto titleOfFirstRecent = [&] { return session->actions().at(2)->text().toStdString(); };
    EXPECT_EQ(titleOfFirstRecent(), "Recent Session 1");

    // The first session added is expected in the first recent slot, although another one is
    // opened.
    for (const char* name : {"claude:fixing-the-parser", "claude:release-notes", "claude:flaky-test"}) {
        f.openSessions->add(summaryOf(name));
    }
    model->windowSessions().setOpenSession(summaryOf("claude:release-notes"));
    // The bar is redrawn on a later turn of the event loop, so the new title has to be waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return titleOfFirstRecent() == "claude:fixing-the-parser"; }, 5000));
    QAction* close = nullptr;
    for (QAction* action : session->actions()) {
        if (action->text().toStdString() == MenuShortcuts::closeSessionViewTitle) close = action;
    }
    ASSERT_TRUE(close);
    EXPECT_TRUE(close->isEnabled());
    EXPECT_EQ(close->shortcut(), MenuShortcuts::closeShortcut());

    window.resize(900, 600);
    window.show();
    // Opens the menu without blocking; exec would hold the test until somebody closed the menu.
    session->popup(window.mapToGlobal(QPoint(200, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(session));
    // The pictures go to a folder below the working directory, made when it is missing, and a
    // later run overwrites them.
    const auto directory = std::filesystem::current_path() / "screenshots";
    std::filesystem::create_directories(directory);
    session->grab().save(QString::fromStdString((directory / "session-menu.png").string()));
    // Position 3 on the bar is the View menu.
    menus[3]->popup(window.mapToGlobal(QPoint(100, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menus[3]));
    menus[3]->grab().save(QString::fromStdString((directory / "view-menu.png").string()));
}

// Ctrl+Shift+W follows the keyboard of the window in front: a window behind whose editor takes
// the keyboard does not move it, and coming to the front it takes it along.
TEST(MenuBar, TheWindowInFrontDecidesWhichItemClosesWithCtrlShiftW) {
    Fixture f;
    auto windows = f.twoRestoredWindows();
    QMainWindow front, behind;
    MenuBar::install(*front.menuBar(), windows.primary->menuBarHost(), nullptr, {});
    MenuBar::install(*behind.menuBar(), windows.second->menuBarHost(), nullptr, {});
    // Each window's keyboard watch observes its own main window, so the two models can disagree
    // about who holds the keyboard.
    windows.primary->files.keyboard().watch(&front);
    windows.second->files.keyboard().watch(&behind);
    // Searches submenus as well. The return type is written out because a lambda cannot deduce one
    // from both an action pointer and nullptr.
    const auto closeItem = [](QMainWindow& window, const std::string& title) -> QAction* {
        for (QMenu* menu : window.menuBar()->findChildren<QMenu*>()) {
            for (QAction* action : menu->actions()) {
                if (action->text().toStdString() == title) return action;
            }
        }
        return nullptr;
    };
    // A missing item counts as not holding the shortcut, which would satisfy an EXPECT_FALSE; the
    // tests pair it with a check that the other item does hold it.
    const auto holdsClose = [&](QMainWindow& window, const std::string& title) {
        QAction* action = closeItem(window, title);
        return action && action->shortcut() == MenuShortcuts::closeShortcut();
    };
    // The front window comes last so that it is the active one when the loop ends.
    for (QMainWindow* window : {&behind, &front}) {
        window->resize(500, 300);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    // These are bare main windows without the root view that would do this on activation, so the
    // test makes the call itself.
    windows.primary->menus().placeCloseShortcut();
    ASSERT_TRUE(QTest::qWaitFor([&] { return holdsClose(front, MenuShortcuts::closeSessionViewTitle); }, 5000));

    // The window behind has an editor that takes the keyboard.
    const FileLocation place{std::nullopt, "/project/a.txt"};
    const std::string text = "text";
    auto buffer = EditorBuffer::make(place, place, FileKey{std::nullopt, place.path}, std::nullopt, std::nullopt,
                                     Bytes(text.begin(), text.end()), TextFile::decode(Bytes(text.begin(), text.end())), true,
                                     12, FileSystems{std::make_shared<testing::ScriptedProjectFileSystem>(), {}},
                                     std::make_shared<ManualAwaitableClock>());
    WorkspaceFiles& files = windows.second->files;
    // The tabs are filed by folder, and the front tab is looked up under the folder being
    // followed, so this path has to match the key used for the tabs below.
    files.follow(std::filesystem::path("/project"), std::nullopt);
    WorkspaceFiles::Editor tab{Uuid::random(), place, place.path, WorkspaceFiles::EditorContent::ofText(buffer), false,
                               FileKey{std::nullopt, place.path}};
    files.editors.set({{FileKey{std::nullopt, "/project"}, WorkspaceFiles::Tabs{{tab}, tab.id, {tab.id}}}});
    // Set directly, because no editor view exists here that could take the focus.
    files.editorHasKeyboard.set(true);
    // Waits until the window behind has rebuilt its own menu state. Checked earlier, the front
    // window would look unmoved simply because nothing had happened yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows.second->menus().menuState.get().files.editorHasKeyboard; }, 5000));
    // There is no event to wait for when nothing should change, so the loop gets a little time in
    // which a wrong move would show.
    QTest::qWait(20);
    EXPECT_TRUE(holdsClose(front, MenuShortcuts::closeSessionViewTitle)) << "the window behind moved it";
    EXPECT_FALSE(holdsClose(front, MenuShortcuts::closeFileTitle));

    // Come to the front with its editor holding the keyboard (set again: the watch may report the
    // window's focus as it comes forward, and no editor view holds it here), it places the
    // shortcut as its root view does on activation.
    behind.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&behind));
    QTest::qWait(20);
    files.editorHasKeyboard.set(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows.second->menus().menuState.get().files.editorHasKeyboard; }, 5000));
    windows.second->menus().placeCloseShortcut();
    EXPECT_TRUE(QTest::qWaitFor([&] { return holdsClose(behind, MenuShortcuts::closeFileTitle); }, 5000));
    // The way back: the second window still has its editor, yet the shortcut returns to the
    // session view item because the window in front has none.
    front.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&front));
    windows.primary->menus().placeCloseShortcut();
    EXPECT_TRUE(holdsClose(front, MenuShortcuts::closeSessionViewTitle));
}

// The go-to-line field belongs to the editor: while it is open (and has the keyboard, which no
// editor text then holds), Ctrl+Shift+W closes the file, not the session's view; closed, the
// shortcut goes back to where the keyboard is.
TEST(MenuBar, WhileGoToLineIsOpenCtrlShiftWClosesTheFile) {
    Fixture f;
    auto model = f.model();
    Fixture::restored(model);
    QMainWindow window;
    MenuBar::install(*window.menuBar(), model->menuBarHost(), nullptr, {});
    model->files.keyboard().watch(&window);
    window.resize(500, 300);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The first item with this title decides, and a title that is not found gives false.
    const auto holdsClose = [&](const std::string& title) {
        for (QMenu* menu : window.menuBar()->findChildren<QMenu*>()) {
            for (QAction* action : menu->actions()) {
                if (action->text().toStdString() == title) return action->shortcut() == MenuShortcuts::closeShortcut();
            }
        }
        return false;
    };
    const FileLocation place{std::nullopt, "/project/a.txt"};
    const std::string text = "one\ntwo\n";
    auto buffer = EditorBuffer::make(place, place, FileKey{std::nullopt, place.path}, std::nullopt, std::nullopt,
                                     Bytes(text.begin(), text.end()), TextFile::decode(Bytes(text.begin(), text.end())), true,
                                     12, FileSystems{std::make_shared<testing::ScriptedProjectFileSystem>(), {}},
                                     std::make_shared<ManualAwaitableClock>());
    WorkspaceFiles& files = model->files;
    files.follow(std::filesystem::path("/project"), std::nullopt);
    WorkspaceFiles::Editor tab{Uuid::random(), place, place.path, WorkspaceFiles::EditorContent::ofText(buffer), false,
                               FileKey{std::nullopt, place.path}};
    files.editors.set({{FileKey{std::nullopt, "/project"}, WorkspaceFiles::Tabs{{tab}, tab.id, {tab.id}}}});
    // States plainly that no editor text has the keyboard, so what changes below comes from the
    // go-to-line field and not from this flag.
    files.editorHasKeyboard.set(false);
    model->menus().placeCloseShortcut();
    // The starting point has to be reached first; otherwise the move checked below might be no
    // move at all.
    ASSERT_TRUE(QTest::qWaitFor([&] { return holdsClose(MenuShortcuts::closeSessionViewTitle); }, 5000));

    files.showGoToLine();
    ASSERT_TRUE(files.isGoToLineVisible.get());
    // The menu state reports the editor as having the keyboard while the field is open, although
    // the test cleared the files' own flag.
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->menus().menuState.get().files.editorHasKeyboard; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return holdsClose(MenuShortcuts::closeFileTitle); }, 5000));
    // Qt calls neither action when two enabled ones share a shortcut, so the session view's item
    // has to give it up.
    EXPECT_FALSE(holdsClose(MenuShortcuts::closeSessionViewTitle));

    files.dismissGoToLine();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model->menus().menuState.get().files.editorHasKeyboard; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return holdsClose(MenuShortcuts::closeSessionViewTitle); }, 5000));
}

// The menu's toggle of the session list saves the window state, as the toolbar's button does.
TEST(MenuBar, HideSessionListSavesTheWindowState) {
    Fixture f;
    auto model = f.model();
    Fixture::restored(model);
    const auto tree = MenuBar::menus(model->menuBarHost(), nullptr, {});
    find(tree, "Hide Session List")->action();
    EXPECT_FALSE(model->panes().sidebarVisible.get());
    // Saving is delayed: the click leaves a pending state behind and nothing is in the store yet.
    EXPECT_TRUE(model->recordSaving().pendingState.get()) << "a save is under way";
    // The fixture's timers are moved by hand, so the delay passes without a real wait. The write
    // itself still finishes on the event loop, which is why the row is waited for.
    f.timers->advance(WindowRecordSaving::saveDelay);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.store->row(WindowRecordSaving::windowStateKey).has_value(); }, 5000));
    // Read back from the stored text, which shows that the changed value was saved and not merely
    // that a save took place.
    EXPECT_FALSE(WindowState::fromJsonText(*f.store->row(WindowRecordSaving::windowStateKey))->sidebarVisible);
}

// The published state follows the model on the next turn, and only real changes publish.
TEST(MenuState, IsRebuiltWhenWhatItReadsChangesAndPublishedOnlyWhenItDiffers) {
    Fixture f;
    auto model = f.model();
    int published = 0;
    // The follower stops with the test: a change or a queued call after it touches nothing.
    auto following = std::make_shared<bool>(true);
    // Reads the menu state under tracking, so that a change to it calls the second function. Each
    // call of follow sets up one round of tracking; the callback counts the change and queues the
    // next round on the event loop. A second change before that round runs is not counted on its
    // own.
    std::function<void()> follow = [&, following] {
        withObservationTracking([&] { (void)model->menus().menuState.get(); }, [&, following] {
            if (!*following) return;
            ++published;
            QMetaObject::invokeMethod(qApp, [&, following] {
                if (*following) follow();
            }, Qt::QueuedConnection);
        });
    };
    // Its destructor switches the follower off on each way out of the test, including the early
    // return of a failed ASSERT. The flag is shared, so a callback that outlives the test's locals
    // can still read it before touching them.
    struct StopFollowing {
        std::shared_ptr<bool> following;
        ~StopFollowing() { *following = false; }
    } stopFollowing{following};
    follow();
    EXPECT_TRUE(model->menus().menuState.get().sidebarVisible);

    auto front = summaryOf("claude:front");
    // The list, the open session and the sidebar change without a turn of the event loop in
    // between, which is why a single publication is expected for them.
    f.openSessions->add(front);
    model->windowSessions().setOpenSession(front);
    model->panes().sidebarVisible.set(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->menus().menuState.get().openSession.has_value(); }, 5000));
    EXPECT_FALSE(model->menus().menuState.get().sidebarVisible);
    EXPECT_EQ(model->menus().menuState.get().recentNames, std::vector<std::string>{"claude:front"});
    EXPECT_EQ(model->menus().menuState.get().gridTargetCount, 1);
    EXPECT_TRUE(model->menus().menuState.get().overview.canShow);
    // Leaves time for a second publication to appear before the count is taken.
    QTest::qWait(20);
    const int afterChanges = published;
    EXPECT_EQ(afterChanges, 1) << "changes in one turn publish once";

    // Activity alone is not something the menus show.
    auto busier = front;
    // The session differs from the one in front in its activity time and nothing else.
    busier.lastActivityAt = Date{std::chrono::seconds(99)};
    model->windowSessions().setOpenSession(busier);
    QTest::qWait(20);
    EXPECT_EQ(published, afterChanges);
    auto pinned = busier;
    // Shows that the follower is still at work: the unchanged count above came from equal states,
    // not from a tracking round that was never set up again. Pinning counts because it changes an
    // item's title.
    pinned.isPinned = true;
    model->windowSessions().setOpenSession(pinned);
    ASSERT_TRUE(QTest::qWaitFor([&] { return published == afterChanges + 1; }, 5000));
}

// What the File menu knows of the front editor comes from what the tab shows: only a text buffer
// can be saved, and only while it is not read-only. Save writes the front buffer; Revert and Close
// File follow the front tab.
TEST(MenuState, TheFilesPartFollowsTheFrontEditorAndSaveWritesIt) {
    Fixture f;
    auto model = f.model();
    auto disk = std::make_shared<testing::ScriptedProjectFileSystem>();
    disk->put("/project/a.txt", "");
    // The buffers start from empty texts and share one scripted disk, so a save can be seen there
    // by its count and contents.
    auto open = [&](const std::string& path, const std::string& text) {
        const FileLocation place{std::nullopt, path};
        return EditorBuffer::make(place, place, FileKey{std::nullopt, path}, std::nullopt, std::nullopt,
                                  Bytes(text.begin(), text.end()), TextFile::decode(Bytes(text.begin(), text.end())),
                                  true, 12, FileSystems{disk, {}}, std::make_shared<ManualAwaitableClock>());
    };
    auto edited = open("/project/a.txt", "");
    // Inserts at the start of the empty text, which makes this buffer differ from its saved form.
    edited->edit(0, 0, QStringLiteral("edited"));
    auto readOnly = open("/project/b.txt", "");
    // A buffer with a reason set here is read-only: it still counts as a text but cannot be saved.
    readOnly->protectedReason.set("it belongs to the agent");
    using Content = WorkspaceFiles::EditorContent;
    struct Case {
        const char* name;
        // Without a value the case has no tab at all, which differs from a tab whose content is
        // still loading.
        std::optional<Content> content;
        bool hasEditor, hasText, canSave, isDirty;
    };
    // The edited text must stay last: the tab it leaves in front is the one that the Save and
    // Close File steps after the loop work on.
    const Case cases[] = {
        {"no editor", std::nullopt, false, false, false, false},
        {"still loading", Content::loading(), true, false, false, false},
        {"a file card", Content{Content::Kind::card, nullptr, {}, {}}, true, false, false, false},
        {"a failed read", Content::ofFailure(KestrowError::message("unreadable")), true, false, false, false},
        {"a read-only text", Content::ofText(readOnly), true, true, false, false},
        {"an edited text", Content::ofText(edited), true, true, true, true},
    };
    model->files.follow(std::filesystem::path("/project"), std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays empty when a case has no content, so that setting it also clears the tab of the
        // case before.
        std::map<FileKey, WorkspaceFiles::Tabs> lists;
        if (c.content) {
            WorkspaceFiles::Editor tab{Uuid::random(), {std::nullopt, "/project/a.txt"}, "/project/a.txt", *c.content,
                                       false, FileKey{std::nullopt, "/project/a.txt"}};
            lists.emplace(FileKey{std::nullopt, "/project"}, WorkspaceFiles::Tabs{{tab}, tab.id, {tab.id}});
        }
        model->files.editors.set(std::move(lists));
        // Computes the state on the spot from the model, so the loop needs no turn of the event
        // loop between cases.
        const MenuState::Files files = model->menus().makeMenuState().files;
        EXPECT_EQ(files.hasEditor, c.hasEditor);
        EXPECT_EQ(files.hasText, c.hasText);
        EXPECT_EQ(files.canSave, c.canSave);
        EXPECT_EQ(files.isDirty, c.isDirty);
    }

    // From here the published state is used, which lags behind the model by a turn.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->menus().menuState.get().files.isDirty; }, 5000));
    const auto tree = MenuBar::menus(model->menuBarHost(), nullptr, {});
    ASSERT_TRUE(find(tree, "Save")->enabled);
    find(tree, "Save")->action();
    // One save must have reached the disk and the buffer must have taken notice; either alone
    // could hold while the save is still under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return disk->saves() == 1 && !edited->isDirty.get(); }, 5000));
    EXPECT_EQ(disk->contents("/project/a.txt"), "edited");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model->menus().menuState.get().files.isDirty; }, 5000)) << "the menus follow the save";

    // A file just saved has nothing to go back from; Close File acts on the front tab, and with
    // none left it is drawn disabled.
    const auto saved = MenuBar::menus(model->menuBarHost(), nullptr, {});
    EXPECT_FALSE(find(saved, "Revert to Saved")->enabled);
    ASSERT_TRUE(find(saved, MenuShortcuts::closeFileTitle)->enabled);
    find(saved, MenuShortcuts::closeFileTitle)->action();
    // The buffer was just saved and has no unsaved changes to ask about, so the tab is gone as
    // soon as the action returns; the published state follows later.
    EXPECT_TRUE(model->files.tabs().empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->menus().menuState.get().files.hasEditor; }, 5000));
    const auto closed = MenuBar::menus(model->menuBarHost(), nullptr, {});
    EXPECT_FALSE(find(closed, "Revert to Saved")->enabled);
    EXPECT_FALSE(find(closed, MenuShortcuts::closeFileTitle)->enabled);
}

// Every item of Edit › Find asks the front editor, whatever holds the keyboard outside a
// terminal (here nothing does, as when the file tree has it); the same item twice gives two
// requests, one serial apart.
TEST(MenuBar, FindItemsAskTheFrontEditor) {
    Fixture f;
    auto model = f.model();
    auto disk = std::make_shared<testing::ScriptedProjectFileSystem>();
    const FileLocation place{std::nullopt, "/project/a.txt"};
    const std::string text = "alpha beta alpha";
    auto buffer = EditorBuffer::make(place, place, FileKey{std::nullopt, place.path}, std::nullopt, std::nullopt,
                                     Bytes(text.begin(), text.end()), TextFile::decode(Bytes(text.begin(), text.end())), true,
                                     12, FileSystems{disk, {}}, std::make_shared<ManualAwaitableClock>());
    model->files.follow(std::filesystem::path("/project"), std::nullopt);
    WorkspaceFiles::Editor tab{Uuid::random(), place, place.path, WorkspaceFiles::EditorContent::ofText(buffer), false,
                               FileKey{std::nullopt, place.path}};
    model->files.editors.set({{FileKey{std::nullopt, "/project"}, WorkspaceFiles::Tabs{{tab}, tab.id, {tab.id}}}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->menus().menuState.get().files.hasText; }, 5000));
    // A condition of the test, not its result: with no focused widget, the requests below cannot
    // come from the widget that has the keyboard.
    ASSERT_EQ(QApplication::focusWidget(), nullptr);

    const auto tree = MenuBar::menus(model->menuBarHost(), nullptr, {});
    ASSERT_TRUE(find(tree, "Find")->enabled);
    const std::pair<const char*, int> items[] = {
        {"Find…", WorkspaceFiles::showFindInterface},     {"Find and Replace…", WorkspaceFiles::showReplaceInterface},
        {"Find Next", WorkspaceFiles::nextMatch},          {"Find Previous", WorkspaceFiles::previousMatch},
        {"Use Selection for Find", WorkspaceFiles::setSearchString},
    };
    // These items sit one level down in the Find submenu and are reached through the same search
    // by title.
    for (const auto& [title, action] : items) {
        SCOPED_TRACE(title);
        ASSERT_TRUE(find(tree, title)->enabled);
        find(tree, title)->action();
        ASSERT_TRUE(model->files.findRequest.get());
        EXPECT_EQ(model->files.findRequest.get()->action, action);
    }
    // The serial is what sets two equal requests apart. Starting from n, Find Next twice must give
    // n+1 and n+2 with the same action.
    const std::int64_t serial = model->files.findRequest.get()->serial;
    find(tree, "Find Next")->action();
    EXPECT_EQ(model->files.findRequest.get()->serial, serial + 1);
    find(tree, "Find Next")->action();
    EXPECT_EQ(model->files.findRequest.get()->serial, serial + 2) << "the same action again is a new request";
    EXPECT_EQ(model->files.findRequest.get()->action, WorkspaceFiles::nextMatch);

    // Without a text in front nothing is asked, and the submenu is drawn disabled.
    model->files.editors.set({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->menus().menuState.get().files.hasText; }, 5000));
    // Calls the model directly, past the disabled menu. The last request stays where it is, and
    // its serial must still be n+2.
    model->files.performFind(WorkspaceFiles::nextMatch);
    EXPECT_EQ(model->files.findRequest.get()->serial, serial + 2);
    EXPECT_FALSE(find(MenuBar::menus(model->menuBarHost(), nullptr, {}), "Find")->enabled);
}

// Revert to Saved goes back to the disk only from changes of a file that could be saved.
TEST(MenuBar, RevertToSavedNeedsAFileThatCanBeSavedWithChanges) {
    Fixture f;
    auto model = f.model();
    struct Case {
        bool canSave, isDirty, enabled;
    };
    // Covers the four combinations of the two flags, of which one enables the item: a file that
    // can be saved and has changes.
    for (const Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}, Case{false, false, false}}) {
        // A fresh state for each case, so no flag is carried over from the one before.
        MenuState state;
        state.files.hasEditor = state.files.hasText = true;
        state.files.canSave = c.canSave;
        state.files.isDirty = c.isDirty;
        model->menus().menuState.set(state);
        EXPECT_EQ(find(MenuBar::menus(model->menuBarHost(), nullptr, {}), "Revert to Saved")->enabled, c.enabled)
            << "can save " << c.canSave << ", dirty " << c.isDirty;
    }
}

// Hidden files are one setting of the application: the item names what a click will do and
// turns it over both ways. A folder counts for the File menu only once its file system is there.
TEST(MenuState, HiddenFilesToggleBothWaysAndAFolderWaitsForItsFileSystem) {
    Fixture f;
    auto model = f.model();
    // Builds new menus at each call and returns whichever of the two titles is there. The empty
    // text for neither matches no expectation, so the waits below would run out.
    const auto titleNow = [&] {
        for (const char* title : {"Hide Hidden Files", "Show Hidden Files"}) {
            if (find(MenuBar::menus(model->menuBarHost(), nullptr, {}), title)) return std::string(title);
        }
        return std::string();
    };
    ASSERT_TRUE(model->files.services());
    // Sets the starting point openly, so the test does not depend on the setting's default.
    model->files.services()->setShowsHiddenFiles(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return titleNow() == "Hide Hidden Files"; }, 5000));
    // The title names what the click does, so "Hide Hidden Files" must turn the setting to false.
    find(MenuBar::menus(model->menuBarHost(), nullptr, {}), "Hide Hidden Files")->action();
    EXPECT_FALSE(model->files.services()->showsHiddenFiles.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return titleNow() == "Show Hidden Files"; }, 5000)) << "the title follows the setting";
    find(MenuBar::menus(model->menuBarHost(), nullptr, {}), "Show Hidden Files")->action();
    EXPECT_TRUE(model->files.services()->showsHiddenFiles.get()) << "a second click shows them again";
    ASSERT_TRUE(QTest::qWaitFor([&] { return titleNow() == "Hide Hidden Files"; }, 5000));

    const MachineID machine = *MachineID::fromRawValue("a1b2c3d4e5f60718");
    // The location is known at once, but the machine's file system comes separately. Until then
    // New File… has nothing to write through and stays disabled.
    model->files.followMachineRoot(FileLocation{machine, "/srv/app"});
    EXPECT_TRUE(model->files.rootLocation.get().has_value());
    EXPECT_FALSE(model->menus().makeMenuState().files.hasFolder) << "the machine has not given its file system yet";
    EXPECT_FALSE(find(MenuBar::menus(model->menuBarHost(), nullptr, {}), "New File…")->enabled);
    model->files.machineAnswered(machine, std::make_shared<testing::ScriptedProjectFileSystem>());
    // Asks for the state directly, so it holds as soon as the answer is in, before the published
    // state catches up.
    EXPECT_TRUE(model->menus().makeMenuState().files.hasFolder);
}

// Whether some session waits for the person comes from every live session of the runner, and
// whether the shells show from the front session's shells; the Session and View menus follow.
TEST(MenuState, WaitingSessionsAndShownShellsReachTheMenus) {
    using Request = ReportedActivity::Request;
    struct Case {
        const char* name;
        bool withRunner;
        std::optional<ReportedActivity> activity;  // of a live session that is not in front
        bool ended;
        bool frontShells;  // the front session has a shell
        bool hidden;       // and its pane is hidden
        bool waiting;
        bool showing;
    };
    const ReportedActivity working{SessionState::working};
    const ReportedActivity finished{SessionState::waitingForInput};
    // The session counts as working and yet waits for a person, because the open request decides.
    // A finished turn waits without a request.
    const ReportedActivity permission{SessionState::working, Request::permission};
    // In the first row the activity and the shells are recorded, but the model was made without a
    // runner, so neither may show. The row with the ended process has the same finished turn as
    // the one that waits; its exit status alone rules it out.
    const Case cases[] = {
        {"no runner", false, finished, false, true, false, false, false},
        {"nothing live", true, std::nullopt, false, false, false, false, false},
        {"a session at work", true, working, false, false, false, false, false},
        {"a finished turn", true, finished, false, false, false, true, false},
        {"a permission asked", true, permission, false, false, false, true, false},
        {"a finished turn of an ended process", true, finished, true, false, false, false, false},
        {"the front session's shells shown", true, std::nullopt, false, true, false, false, true},
        {"the front session's shells hidden", true, std::nullopt, false, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own fixture, so sessions, shells and hidden panes recorded for one
        // case do not reach the next.
        Fixture f;
        auto model = f.model(WindowID::primary(), c.withRunner);
        const auto front = summaryOf("claude:front");
        f.openSessions->add(front);
        model->windowSessions().setOpenSession(front);
        if (c.activity) {
            // A session other than the front one, since a waiting session must be noticed wherever
            // it is.
            SessionRunner::Running live{key("claude:elsewhere"), execution(ExecutionHost::Tmux{"s", "elsewhere"})};
            live.activity = c.activity;
            if (c.ended) live.execution.exitStatus = ExitStatus::exited(0);
            f.runner->record(live);
        }
        if (c.frontShells) {
            // Shells are filed by the session they belong to, so the front session's key makes
            // them count for this window.
            f.runner->shells.shells.set({{front.key, {SessionShells::Shell{execution(ExecutionHost::Tmux{"s", "shell"})}}}});
        }
        if (c.hidden) f.runner->shells.hidden.set({front.key});

        const MenuState state = model->menus().makeMenuState();
        EXPECT_EQ(state.hasSessionWaitingForPerson, c.waiting);
        EXPECT_EQ(state.shells.showing, c.showing);
        // Puts the computed state in place at once, so the menus can be built without waiting for
        // it to be published.
        model->menus().menuState.set(state);
        const auto tree = MenuBar::menus(model->menuBarHost(), nullptr, {});
        EXPECT_EQ(find(tree, "Next Waiting Session")->enabled, c.waiting);
        // The title names the next step, so it reads "Hide Terminal" exactly while the shells
        // show.
        EXPECT_TRUE(find(tree, c.showing ? "Hide Terminal" : "Show Terminal"));
        EXPECT_EQ(find(tree, "Clear Scrollback")->enabled, c.showing);
    }
}

TEST(MenuState, EqualityComparesWhatTheMenusShowOfTheFrontSession) {
    MenuState a;
    a.openSession = summaryOf("claude:x");
    MenuState b = a;
    b.openSession->displayName = "renamed";
    // Neither the display name nor the activity time takes part in the comparison. This matters
    // because a state is published when it differs from the last one, and activity changes all the
    // time while a session works.
    b.openSession->lastActivityAt = Date{std::chrono::seconds(5)};
    EXPECT_EQ(a, b);
    // The conversation is compared, so b differs from a from here on, although its other two
    // changes still do not count.
    b.openSession->conversationID = "c1";
    EXPECT_NE(a, b);
    // The remaining copies start again from a, so each differs from it in exactly one respect.
    MenuState c = a;
    c.openSession->isArchived = true;
    EXPECT_NE(a, c);
    MenuState d = a;
    d.openSession.reset();
    EXPECT_NE(a, d);
    MenuState e = a;
    e.files.isDirty = true;
    EXPECT_NE(a, e);
}

}  // namespace
}  // namespace kestrow
