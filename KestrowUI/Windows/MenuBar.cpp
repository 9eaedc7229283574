/*
 * Builds a window's menus as a tree of MenuItem values and draws them into a QMenuBar. menus()
 * takes one MenuState from the host, and the builders derive titles, keys and enabled flags from
 * it and from the widget with the keyboard. Actions hold the host and the registry weakly and
 * mostly look up the front session or the focus again when chosen, because either may have changed
 * since the drawing. install() creates the top-level menus once and redraws their contents when
 * observed values, undo histories or the focus change. installApplicationKeys() gives a window the
 * application items' keys through a menu that is not shown.
 */
#include "KestrowUI/Windows/MenuBar.h"

#include "KestrowUI/Windows/MenuBarHost.h"
#include "KestrowUI/Themes/ThemeMenu.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Base/SettingsOpener.h"
#include "KestrowUI/Editor/EditorBuffer.h"
#include "KestrowUI/Editor/EditorTextView.h"
#include "KestrowUI/Editor/FileServices.h"
#include "KestrowUI/Updates/AppUpdates.h"
#include "KestrowUI/Terminal/TerminalFindBar.h"
#include "KestrowUI/Terminal/TerminalView.h"
#include "KestrowUI/Windows/EditCommands.h"
#include "KestrowUI/Windows/MenuShortcuts.h"
#include "KestrowUI/Windows/TextFieldKeys.h"
#include "KestrowUI/Windows/WindowRegistry.h"

#include <QApplication>
#include <QMenu>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

namespace kestrow::MenuBar {

namespace {

using Placement = WorkspaceFiles::Placement;

// Ctrl+Shift rather than Ctrl alone, because plain Ctrl with a letter is input for the program in
// a terminal, as Ctrl+C is.
QKeySequence command(Qt::Key key) { return QKeySequence(Qt::CTRL | Qt::SHIFT | key); }
// The added Alt lets one letter serve two items: N is New Session with command() and New File with
// this.
QKeySequence commandWithExtra(Qt::Key key) { return QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | key); }
// Holds for 0 to 9 only, as Qt numbers the digit keys in a row: digit(3) is Alt+3, while 10 would
// already be the colon key.
QKeySequence digit(int n) { return QKeySequence(Qt::ALT | Qt::Key(Qt::Key_0 + n)); }

// The one place where an ordinary item gets its enabled flag. A caller may pass true without
// checking its hook or host, since an empty action disables the item anyway.
MenuItem item(std::string title, std::optional<QKeySequence> shortcut, bool enabled, std::function<void()> action = {}) {
    MenuItem made;
    made.title = std::move(title);
    made.shortcut = std::move(shortcut);
    // Must come before the action is moved away, because the flag depends on whether there is one.
    made.enabled = enabled && static_cast<bool>(action);
    made.action = std::move(action);
    return made;
}

// An item whose operation is not there yet: shown, never enabled.
// "+" is Shift with "=" on many layouts, and Qt then matches Ctrl+Shift+= (or Ctrl++), never Ctrl+Shift++.
MenuItem alsoUnder(MenuItem made, QKeySequence other) {
    made.alsoShortcuts.push_back(std::move(other));
    return made;
}

MenuItem divider() { return MenuItem::makeSeparator(); }

MenuItem withHelp(MenuItem made, std::string help) {
    made.help = std::move(help);
    return made;
}

// Has no action and does not pass through item(), so its enabled flag keeps the default of
// MenuItem unless the caller sets it, as the Find menu does.
MenuItem menu(std::string title, std::vector<MenuItem> entries) {
    MenuItem made;
    made.title = std::move(title);
    made.submenu = std::move(entries);
    return made;
}

// The action on the window's model at the moment it runs.
std::function<void()> onModel(const std::shared_ptr<MenuBarHost>& app, std::function<void(MenuBarHost&)> run) {
    if (!app) return {};
    // Held weakly so that a menu left on screen does not keep a closed window's model alive. If
    // the model is gone by the time the item is chosen, nothing happens. The lock keeps it alive
    // while the action runs.
    return [weak = std::weak_ptr<MenuBarHost>(app), run = std::move(run)] {
        if (auto model = weak.lock()) run(*model);
    };
}

// Enabled once start-up made an updater for a copy that may update itself.
MenuItem checkForUpdates() {
    const std::shared_ptr<AppUpdates>& updates = AppUpdates::shared().get();
    // Stays empty without an updater, which disables the item in item().
    std::function<void()> check;
    if (updates) {
        check = [weak = std::weak_ptr<AppUpdates>(updates)] {
            if (auto updates = weak.lock()) updates->checkNow();
        };
    }
    return item("Check for Updates…", std::nullopt, updates && updates->canCheck(), std::move(check));
}

// Also used by installApplicationKeys() for a window's keys, so a new entry here gets its key
// there too. Settings answers to the "<" key as well, because Shift with the comma gives that
// character on many layouts.
std::vector<MenuItem> applicationMenu(const Hooks& hooks) {
    return {
        alsoUnder(item("Settings…", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Comma), true, SettingsOpener::action()),
                  QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Less)),
        divider(),
        checkForUpdates(),
        divider(),
        item("Quit Moorwick", command(Qt::Key_Q), true, hooks.quit),
    };
}

// Shared by the Session menu and installApplicationKeys(), so that title, key and help stay the
// same in both.
MenuItem closeWindowItem(const Hooks& hooks) {
    return withHelp(item("Close Window", commandWithExtra(Qt::Key_W), true, hooks.closeWindow),
                    "Closes this window. The sessions in it keep running.");
}

// Saves the front file; a second Save while one runs waits for it (the buffer queues them).
// The window is held for as long as the save runs.
std::function<void()> saveFrontFile(const std::shared_ptr<MenuBarHost>& app) {
    if (!app) return {};
    return [weak = std::weak_ptr<MenuBarHost>(app)] {
        auto model = weak.lock();
        if (!model) return;
        // A coroutine lambda reads its captures from the closure object, not from its own frame.
        // The closure is therefore moved into the task instead of being called here as a local,
        // which would be gone at the first suspension.
        auto saving = [model](std::stop_token) -> QCoro::Task<> { co_await model->workspaceFiles().save(false, false); };
        detachUITask(UITask(std::move(saving), "save from the menu"));
    };
}

std::function<void()> revertFrontFile(const std::shared_ptr<MenuBarHost>& app) {
    if (!app) return {};
    return [weak = std::weak_ptr<MenuBarHost>(app)] {
        auto model = weak.lock();
        if (!model) return;
        // Captures the locked model, not the weak pointer, so that the window's files outlive the
        // wait, as in saveFrontFile().
        auto reverting = [model](std::stop_token) -> QCoro::Task<> { co_await model->workspaceFiles().revertToSaved(); };
        detachUITask(UITask(std::move(reverting), "revert from the menu"));
    };
}

std::vector<MenuItem> fileMenu(const std::shared_ptr<MenuBarHost>& app, const MenuState& state) {
    // Decides which of two items carries the close key: Close File here when the editor has the
    // keyboard, otherwise the session's close item in sessionMenu(). Both read the same snapshot,
    // so the key is never on both at once, which Qt would treat as ambiguous.
    const bool editorHasKeyboard = state.files.editorHasKeyboard;
    // New File and New Folder read the selected folder of the file panel when they are chosen, not
    // when the menu is drawn. Revert needs unsaved edits as well as a file that can be saved,
    // while Save stays enabled for a file without edits.
    std::vector<MenuItem> entries{
        item("New Session…", command(Qt::Key_N), state.hasRunner, onModel(app, [](MenuBarHost& model) { model.newSessionFromMenu(); })),
        item("New Project…", std::nullopt, true, onModel(app, [](MenuBarHost& model) { model.showNewProject({}); })),
        item("New File…", commandWithExtra(Qt::Key_N), state.files.hasFolder,
             onModel(app, [](MenuBarHost& model) { model.workspaceFiles().askForNewFile(model.workspaceFiles().panelSelectionFolder); })),
        item("New Folder…", std::nullopt, state.files.hasFolder,
             onModel(app, [](MenuBarHost& model) { model.workspaceFiles().askForNewFolder(model.workspaceFiles().panelSelectionFolder); })),
        item("Open File…", command(Qt::Key_P), state.files.hasFolder, onModel(app, [](MenuBarHost& model) { model.showOpenFile(); })),
        divider(),
        item("Save", command(Qt::Key_S), state.files.canSave, saveFrontFile(app)),
        withHelp(item("Revert to Saved", std::nullopt, state.files.canSave && state.files.isDirty, revertFrontFile(app)),
                 "Goes back to the file on disk. Ctrl+Shift+Z brings your edits back."),
        withHelp(item(MenuShortcuts::closeFileTitle,
                      editorHasKeyboard ? std::optional(MenuShortcuts::closeShortcut()) : std::nullopt, state.files.hasEditor,
                      onModel(app, [](MenuBarHost& model) { model.workspaceFiles().closeEditor(); })),
                 "Closes the file, asking first if it has unsaved changes."),
        divider(),
        withHelp(item("Mention in Session", std::nullopt, state.files.canMention,
                      onModel(app, [](MenuBarHost& model) { model.workspaceFiles().mentionFromMenu(); })),
                 state.files.sessionTakesMentions
                     ? "Types the files selected in the file panel, or else the editor’s file, into the prompt of the "
                       "session in front."
                     : "Types a file into the prompt of the session in front. The session must be running."),
    };
    return entries;
}

using EditCommand = EditCommands::Command;

// Runs on whatever has the keyboard when the item is chosen.
std::function<void()> onFocus(EditCommand command) {
    // Only the command is captured. The focus widget may be deleted between the drawing and the
    // choice, so a pointer taken earlier could dangle. With no focus, perform() does nothing.
    return [command] { EditCommands::perform(command, QApplication::focusWidget()); };
}

// What Undo or Redo steps with the keyboard in `focus`: a text field its own typing, an editor's
// text its file's one history (shared by every window showing it), anything else the window's
// last change, named.
struct HistoryStep {
    // The default value is the answer for "nothing to step": not possible, no name and an empty
    // run, so a caller must test possible before calling run.
    bool possible = false;
    QString name;
    std::function<void()> run;
};

// The order of the checks matters. A read-only rich text is ruled out first, then a widget with
// its own history is served, then a file's history, and the window's stack is what remains. Asking
// the window's stack earlier would undo a window change while the person is typing in a field.
HistoryStep historyStep(QWidget* focus, QUndoStack* window, bool redo) {
    QUndoStack* fileHistory = EditorTextView::undoStackOf(focus);
    // A read-only text (the Markdown preview) has nothing to undo.
    if (const auto* rich = qobject_cast<const QTextEdit*>(focus); rich && rich->isReadOnly()) return {};
    if (!fileHistory && EditCommands::undoesItself(focus)) {
        // Reported as possible without asking the field, and without a name, so the item reads
        // plain "Undo" even when the field has nothing to undo. The closure keeps the bare widget
        // pointer, so a step has to be used at once and not stored.
        return {true, {}, [focus, redo] { EditCommands::perform(redo ? EditCommand::redo : EditCommand::undo, focus); }};
    }
    // A file's text steps through its history while it may be edited, also while its page is
    // still taking in a long run of edits (read-only meanwhile): the step waits behind them.
    const auto* editor = dynamic_cast<const EditorTextView*>(focus);
    // The view holds its file weakly, so this may be null even for an editor.
    const auto file = editor ? editor->buffer.lock() : nullptr;
    // Three cases: the window's own stack is always open to steps, a file that is still there
    // answers for itself, and without the file the view's read-only flag decides. A file history
    // on a widget that is no EditorTextView counts as not editable.
    const bool editable = !fileHistory || (file ? file->isEditable() : editor && !editor->isReadOnly());
    QUndoStack* stack = fileHistory ? fileHistory : window;
    if (!stack) return {};
    // The name is passed on even when the step is not possible, so a disabled item can still say
    // what it would undo.
    return {editable && (redo ? stack->canRedo() : stack->canUndo()), redo ? stack->redoText() : stack->undoText(),
            [stack, redo] { redo ? stack->redo() : stack->undo(); }};
}

// Drawn for what had the keyboard then; chosen, the item steps what has it now: the keyboard may
// have moved on before the menu was drawn again (typing into a field that has just taken it).
MenuItem undoItem(const Hooks& hooks, bool redo) {
    // The title gets the name of the change when there is one: a stack whose undo text is "Rename"
    // gives "Undo Rename", an empty text gives "Undo".
    const std::string word = redo ? "Redo" : "Undo";
    const QKeySequence key = EditCommands::shortcutOf(redo ? EditCommand::redo : EditCommand::undo);
    const HistoryStep drawn = historyStep(QApplication::focusWidget(), hooks.undo.data(), redo);
    std::string title = drawn.name.isEmpty() ? word : word + " " + drawn.name.toStdString();
    // Captures the hook's stack handle and the direction, but not the step in drawn, whose bare
    // pointers could be stale by now.
    return item(std::move(title), key, drawn.possible, [window = hooks.undo, redo] {
        // Worked out again from the current focus, and possible is tested again, since the enabled
        // flag was set for whichever widget had the keyboard at the drawing.
        const HistoryStep now = historyStep(QApplication::focusWidget(), window.data(), redo);
        if (now.possible) now.run();
    });
}

MenuItem pasteboardItem(std::string title, EditCommand edit) {
    // The enabled flag follows the focus at the drawing, the action the focus at the choice. With
    // a terminal in focus, Cut is disabled while Copy, Paste and Select All stay enabled.
    return item(std::move(title), EditCommands::shortcutOf(edit), EditCommands::takes(edit, QApplication::focusWidget()), onFocus(edit));
}

// Each item acts where the keyboard is when it is chosen: the terminal that has it searches its
// screen and scrollback; anywhere else the front editor is asked (its page, or its preview).
std::function<void()> findIn(const std::shared_ptr<MenuBarHost>& app, int action, void (*inTerminal)(TerminalView&)) {
    // A null inTerminal marks an operation that terminals do not have; the editor is then asked
    // even if a terminal has the keyboard. The functions passed in capture nothing, which is what
    // lets them convert to plain function pointers.
    return onModel(app, [action, inTerminal](MenuBarHost& model) {
        if (TerminalView* terminal = TerminalFindBar::terminalOf(QApplication::focusWidget()); terminal && inTerminal) {
            inTerminal(*terminal);
            return;
        }
        model.workspaceFiles().performFind(action);
    });
}

std::vector<MenuItem> editMenu(const std::shared_ptr<MenuBarHost>& app, const MenuState& state, const Hooks& hooks) {
    // F3 and Shift+F3 stay the program's in a terminal unless its search is open.
    const TerminalView* terminal = TerminalFindBar::terminalOf(QApplication::focusWidget());
    // A terminal in focus takes precedence over an open editor. For Find Next, a terminal without
    // an open search disables the item even if an editor has text, so that F3 is not claimed by
    // the menu.
    const bool inTerminal = terminal != nullptr;
    const bool terminalSearching = terminal && TerminalFindBar::shownOver(*terminal);
    const bool onEditor = state.files.hasText;
    using Files = WorkspaceFiles;
    MenuItem find = menu("Find", {
        item("Find…", command(Qt::Key_F), inTerminal || onEditor,
             findIn(app, Files::showFindInterface, [](TerminalView& view) { TerminalFindBar::open(view); })),
        // A terminal's text is not replaced: this always asks the editor.
        item("Find and Replace…", commandWithExtra(Qt::Key_F), onEditor, findIn(app, Files::showReplaceInterface, nullptr)),
        item("Find Next", QKeySequence(Qt::Key_F3), inTerminal ? terminalSearching : onEditor,
             findIn(app, Files::nextMatch,
                    [](TerminalView& view) {
                        // The search bar is looked up again because it may have been closed since
                        // the item was drawn as enabled.
                        if (auto* bar = TerminalFindBar::shownOver(view)) bar->next();
                    })),
        item("Find Previous", QKeySequence(Qt::SHIFT | Qt::Key_F3), inTerminal ? terminalSearching : onEditor,
             findIn(app, Files::previousMatch,
                    [](TerminalView& view) {
                        if (auto* bar = TerminalFindBar::shownOver(view)) bar->previous();
                    })),
        item("Use Selection for Find", command(Qt::Key_E), inTerminal || onEditor,
             findIn(app, Files::setSearchString, [](TerminalView& view) { TerminalFindBar::useSelection(view); })),
    });
    // Set by hand, because menu() does not derive it from the entries. With neither a terminal in
    // focus nor an editor text, the whole submenu is disabled.
    find.enabled = onEditor || inTerminal;
    return {
        undoItem(hooks, false),
        undoItem(hooks, true),
        divider(),
        pasteboardItem("Cut", EditCommand::cut),
        pasteboardItem("Copy", EditCommand::copy),
        pasteboardItem("Paste", EditCommand::paste),
        pasteboardItem("Select All", EditCommand::selectAll),
        divider(),
        find,
        item("Go to Line…", command(Qt::Key_L), state.files.hasText,
             onModel(app, [](MenuBarHost& model) { model.workspaceFiles().showGoToLine(); })),
    };
}

std::vector<MenuItem> viewMenu(const std::shared_ptr<MenuBarHost>& app, const MenuState& state) {
    // The item leaves the overview only if it is both showing and asked for. An overview that
    // shows without having been asked for still reads "Show All Sessions" and follows canShow.
    const bool backOrHide = state.overview.showing && state.overview.asked;
    // For an overview that was asked for, canGoBack picks the wording: true gives "Back to
    // Session", false "Hide All Sessions". Whether the item is enabled is a separate question,
    // answered by canLeave.
    const std::string overviewTitle =
        backOrHide ? (state.overview.canGoBack ? "Back to Session" : "Hide All Sessions") : "Show All Sessions";
    const Placement shells = state.shells.placement;
    return {
        item(overviewTitle, command(Qt::Key_Backslash), backOrHide ? state.overview.canLeave : state.overview.canShow,
             onModel(app, [](MenuBarHost& model) { model.toggleOverview(); })),
        divider(),
        // Saved with the window state, as the toolbar's button does. Showing or hiding the list
        // leaves the keyboard where it was.
        item(state.sidebarVisible ? "Hide Session List" : "Show Session List", commandWithExtra(Qt::Key_B), true,
             onModel(app, [](MenuBarHost& model) { model.setSidebarVisible(!model.showsSessionList()); })),
        item(state.files.panelVisible ? "Hide File Panel" : "Show File Panel", command(Qt::Key_B), state.openSession.has_value(),
             onModel(app, [](MenuBarHost& model) { model.workspaceFiles().togglePanel(); })),
        // The setting is the application's: the click turns over what it is then, in every window.
        item(state.files.showsHiddenFiles ? "Hide Hidden Files" : "Show Hidden Files", command(Qt::Key_Period), true,
             onModel(app,
                     [](MenuBarHost& model) {
                         WorkspaceFiles& files = model.workspaceFiles();
                         // Read from the services at the click and not from the snapshot, whose
                         // value may be behind a change made in another window. Without services,
                         // hidden files count as shown.
                         const bool shows = files.services() ? files.services()->showsHiddenFiles.get() : true;
                         files.setShowsHiddenFiles(!shows);
                     })),
        item(state.files.placement == Placement::below ? "Move Editor Beside Terminal" : "Move Editor Below Terminal",
             std::nullopt, state.files.hasEditor,
             onModel(app, [](MenuBarHost& model) { model.workspaceFiles().togglePlacement(); })),
        item(state.files.showsPreview ? "Show Markdown Source" : "Show Markdown Preview", commandWithExtra(Qt::Key_V),
             state.files.canPreview, onModel(app, [](MenuBarHost& model) { model.workspaceFiles().togglePreview(); })),
        item("Switch Between Editor and Terminal", commandWithExtra(Qt::Key_E), state.files.hasEditor,
             onModel(app,
                     [](MenuBarHost& model) {
                         // Asks the model who holds the keyboard now. From the editor it goes to
                         // the terminal, from anywhere else to the editor, and if no file is open
                         // any more it does nothing.
                         if (model.workspaceFiles().editorHoldsKeyboard()) {
                             model.focusTerminal();
                         } else if (model.workspaceFiles().buffer()) {
                             model.workspaceFiles().focusEditor();
                         }
                     })),
        item("Reveal in File Panel", commandWithExtra(Qt::Key_J), state.files.hasEditor,
             onModel(app, [](MenuBarHost& model) { model.workspaceFiles().revealInPanel(); })),
        divider(),
        item(state.shells.showing ? "Hide Terminal" : "Show Terminal", commandWithExtra(Qt::Key_T), state.shells.canToggle,
             onModel(app, [](MenuBarHost& model) { model.toggleShells(); })),
        item("New Terminal", command(Qt::Key_T), state.shells.canOpen,
             onModel(app, [](MenuBarHost& model) { model.newShell(std::nullopt); })),
        item(shells == Placement::below ? "Move Terminal Beside Session" : "Move Terminal Below Session", std::nullopt,
             state.shells.showing,
             onModel(app,
                     [](MenuBarHost& model) {
                         // Turns over the placement the model has at the click, while the title
                         // comes from the snapshot.
                         model.setShellPlacement(model.shellsPlacement() == Placement::below ? Placement::beside
                                                                                                 : Placement::below);
                     })),
        divider(),
        alsoUnder(item("Bigger Text", command(Qt::Key_Plus), state.canGrowTerminalFont,
                       onModel(app, [](MenuBarHost& model) { model.stepTerminalFontSize(1); })),
                  command(Qt::Key_Equal)),
        item("Smaller Text", command(Qt::Key_Minus), state.canShrinkTerminalFont,
             onModel(app, [](MenuBarHost& model) { model.stepTerminalFontSize(-1); })),
        item("Default Text Size", digit(0), !state.isDefaultTerminalFontSize,
             onModel(app, [](MenuBarHost& model) { model.resetTerminalFontSize(); })),
    };
}

// Both items need a registry. Without one the count is 0 and onRegistry gives an empty action, so
// each is disabled twice over.
std::vector<MenuItem> windowMenu(const std::shared_ptr<MenuBarHost>& app, const std::shared_ptr<WindowRegistry>& windows) {
    std::weak_ptr<WindowRegistry> registry = windows;
    // Captures by reference, which is fine only because it is called within this function. The
    // closure it returns outlives the call and therefore copies the weak registry and the function
    // pointer.
    auto onRegistry = [&](void (*run)(WindowRegistry&, WindowRegistryHost&)) -> std::function<void()> {
        if (!windows) return {};
        return onModel(app, [registry, run](MenuBarHost& model) {
            if (auto locked = registry.lock()) run(*locked, model.registeredWindow());
        });
    };
    // Each acts on other windows: none with this one alone, and Close Other Windows never closes the main one.
    const int windowCount = windows ? windows->count() : 0;
    // Without a host this is false, which leads to the stricter limit below.
    const bool isPrimary = app && app->identifier().isPrimary();
    MenuItem arrange = item(WindowRegistry::arrangeTitle, commandWithExtra(Qt::Key_G), windowCount > 1,
                            onRegistry([](WindowRegistry& r, WindowRegistryHost& m) { r.arrangeWindows(m); }));
    // The main window is never closed by this item, so from another window both that window and
    // the main one are left out of the count. With two windows open, the main one can close the
    // other (2 > 1), but the other has nothing to close (2 > 2 is false); with three it has.
    MenuItem closeOthers = item(WindowRegistry::closeOthersTitle, std::nullopt, windowCount > (isPrimary ? 1 : 2),
                                onRegistry([](WindowRegistry& r, WindowRegistryHost& m) { r.closeOtherWindows(m); }));
    return {withHelp(std::move(arrange), "Arranges every window on this display in a grid, in Open Sessions' order."),
            withHelp(std::move(closeOthers),
                     "Closes every window but this one and the main one. The sessions in them keep running.")};
}

std::vector<MenuItem> sessionMenu(const std::shared_ptr<MenuBarHost>& app, const std::shared_ptr<WindowRegistry>& windows,
                                  const MenuState& state, const Hooks& hooks) {
    // Guards each later use of *state.openSession in this function; a new use has to stay behind
    // it.
    const bool hasFront = state.openSession.has_value();
    std::vector<MenuItem> entries{
        item("Session Switcher", command(Qt::Key_K), true, onModel(app, [](MenuBarHost& model) { model.showSwitcher(); })),
        divider()};
    // Runs over a fixed number of places, not over the recent sessions, so the menu keeps its
    // length and each place its key. With two recent sessions, n = 3 gives index 2, which is not
    // listed: a disabled "Recent Session 3" that still shows Alt+3.
    for (int n = 1; n <= MenuBarHost::numberedTabs; ++n) {
        const auto index = std::size_t(n - 1);
        const bool listed = index < state.recentNames.size();
        // The key of the snapshot: the item opens the session its title named.
        const auto named = index < state.recentKeys.size() ? std::optional(state.recentKeys[index]) : std::nullopt;
        // Passes the position counted from 0 together with the key of the drawn session. The list
        // may have been reordered since the drawing, and a position alone would then open a
        // different session than the title says. The key is absent when the snapshot has none for
        // that place.
        entries.push_back(item(listed ? state.recentNames[index] : "Recent Session " + std::to_string(n), digit(n), listed,
                               onModel(app, [n, named](MenuBarHost& model) { model.openRecent(n - 1, named); })));
    }
    // Weak for the same reason as the host in onModel(): these closures live as long as the drawn
    // menu and must not keep the registry alive.
    std::weak_ptr<WindowRegistry> registry = windows;
    entries.push_back(divider());
    entries.push_back(withHelp(item(MenuShortcuts::closeSessionViewTitle,
                                    state.files.editorHasKeyboard ? std::nullopt : std::optional(MenuShortcuts::closeShortcut()),
                                    hasFront,
                                    onModel(app,
                                            [](MenuBarHost& model) {
                                                // Closes the session in front at the moment of the
                                                // choice; with none left in front, nothing is
                                                // closed.
                                                if (auto front = model.openSession()) model.close(*front);
                                            })),
                               "Closes the view. It never stops the process, and a pinned session stays listed."));
    entries.push_back(closeWindowItem(hooks));
    // Enabled by either of two things that have a scrollback: a live session in front, or the
    // shells while they show.
    entries.push_back(item("Clear Scrollback", commandWithExtra(Qt::Key_K), state.openSessionIsLive || state.shells.showing,
                           onModel(app, [](MenuBarHost& model) { model.clearScrollback(); })));
    entries.push_back(divider());
    // With fewer than two sessions there is none to step to. The two items below differ only in
    // the sign given to stepTab().
    const bool steps = state.recentNames.size() >= 2;
    entries.push_back(item("Next Session", command(Qt::Key_BracketRight), steps,
                           onModel(app, [](MenuBarHost& model) { model.stepTab(1); })));
    entries.push_back(item("Previous Session", command(Qt::Key_BracketLeft), steps,
                           onModel(app, [](MenuBarHost& model) { model.stepTab(-1); })));
    entries.push_back(withHelp(item("Next Waiting Session", command(Qt::Key_J), state.hasSessionWaitingForPerson,
                                    onModel(app, [](MenuBarHost& model) { model.openNextWaiting(); })),
                               "Goes to a session waiting on a permission or a question first, then to one whose turn "
                               "has finished."));
    entries.push_back(divider());
    entries.push_back(item("Open in New Window", command(Qt::Key_O), hasFront, onModel(app, [registry](MenuBarHost& model) {
                               if (auto front = model.openSession()) WindowRegistry::openInNewWindow(*front, model.registeredWindow(), registry.lock());
                           })));
    // The title and the enabled flag use the count in the snapshot, while the action asks the
    // model for its targets again, so the windows opened may differ from the number in the title.
    // The registry is needed at the drawing and again at the choice.
    entries.push_back(item(WindowRegistry::gridTitle(state.gridTargetCount), std::nullopt,
                           state.gridTargetCount > 0 && windows != nullptr, onModel(app, [registry](MenuBarHost& model) {
                               if (auto locked = registry.lock()) locked->openInGrid(model.gridTargets(), model.registeredWindow());
                           })));
    entries.push_back(divider());
    // Only notes the session in the model's sessionToRename value; no name is changed here.
    entries.push_back(item("Rename…", std::nullopt, hasFront,
                           onModel(app, [](MenuBarHost& model) { model.sessionToRename().set(model.openSession()); })));
    // Left out, not disabled, without a window model or a session in front.
    if (app && hasFront && hooks.themes) {
        // Gets the session from the snapshot, which the condition above has shown to be present,
        // and not from the model.
        ThemeMenu theme(hooks.themes, ThemeMenu::Session{*state.openSession}, app->sessionThemeHooks(hooks.themes));
        // The theme menu may give no item, and then no entry is added, so what follows must not
        // count on fixed positions in this list.
        if (auto submenu = theme.item()) entries.push_back(std::move(*submenu));
    }
    // Tests hasFront first, so the empty optional is not read; without a front session the
    // disabled item reads "Pin".
    const bool pinned = hasFront && state.openSession->isPinned;
    entries.push_back(item(pinned ? "Unpin" : "Pin", commandWithExtra(Qt::Key_P), hasFront, onModel(app, [](MenuBarHost& model) {
                               if (auto front = model.openSession()) model.setPinned(!front->isPinned, *front);
                           })));
    const bool archived = hasFront && state.openSession->isArchived;
    // A running session is never archived; an archived one comes back even while it runs.
    const bool canArchive = hasFront && static_cast<bool>(hooks.archive) && (archived || !state.openSessionIsLive);
    // Of the four cases only one is refused while there is a front session and a hook: not
    // archived and live. Not archived and stopped can be archived, and an archived session can be
    // brought back whether it runs or not.
    entries.push_back(item(archived ? "Unarchive" : "Archive", std::nullopt, canArchive,
                           onModel(app, [archive = hooks.archive](MenuBarHost& model) {
                               // The hook is called without a test, because canArchive is false
                               // when it is empty and the item is then disabled. The new value is
                               // the opposite of the session's present flag.
                               if (auto front = model.openSession()) archive(*front, !front->isArchived);
                           })));
    entries.push_back(divider());
    MenuItem restart = item("Restart Process", std::nullopt, state.canRestartOpenSession, onModel(app, [](MenuBarHost& model) {
                                if (auto front = model.openSession()) model.restart(*front);
                            }));
    // The refusal text must come without its full stop, which is added here. It replaces the usual
    // help, so a disabled item can tell the reason.
    entries.push_back(withHelp(std::move(restart), state.restartRefusal
                                                       ? *state.restartRefusal + "."
                                                       : "Quits the CLI and resumes the same conversation in a new process."));
    // Hands the front session to the model through setStoppingSession(); this action does not stop
    // the process itself.
    entries.push_back(item("Stop Process…", std::nullopt, state.canStopOpenSession,
                           onModel(app, [](MenuBarHost& model) { model.setStoppingSession(model.openSession()); })));
    entries.push_back(item("Copy Attach Command", std::nullopt, state.canCopyAttachCommand, onModel(app, [](MenuBarHost& model) {
                               if (auto front = model.openSession()) model.copyAttachCommand(*front);
                           })));
    return entries;
}

// Adds an entry before its children, so the result has the order in which the menus are read:
// "Find" comes directly before "Find…", and "Go to Line…" after the last find item. Separators are
// included.
void collectItems(const std::vector<MenuItem>& items, std::vector<const MenuItem*>& into) {
    for (const MenuItem& entry : items) {
        into.push_back(&entry);
        collectItems(entry.submenu, into);
    }
}

}  // namespace

// The position of each menu here is a contract with install(), which matches the tree to the drawn
// menus by index. A top-level menu may be disabled but not left out, or the ones after it would be
// drawn under the wrong titles.
std::vector<MenuItem> menus(const std::shared_ptr<MenuBarHost>& app, const std::shared_ptr<WindowRegistry>& windows,
                            const Hooks& hooks) {
    // Taken once for all menus, so that they agree with each other, as the two items sharing the
    // close key must. Without a host, a default state is used and the items that need the model
    // are disabled.
    const MenuState state = app ? app->currentMenuState() : MenuState();
    return {
        menu(applicationTitle, applicationMenu(hooks)),
        menu("File", fileMenu(app, state)),
        menu("Edit", editMenu(app, state, hooks)),
        menu("View", viewMenu(app, state)),
        menu("Window", windowMenu(app, windows)),
        menu("Session", sessionMenu(app, windows, state, hooks)),
        menu("Help", {item("Welcome to Moorwick", std::nullopt, app != nullptr,
                           onModel(app, [](MenuBarHost& model) { model.showWelcome(); }))}),
    };
}

// The pointers lead into the caller's tree. They are valid only as long as that tree lives and
// none of its vectors changes, so the tree must not be a temporary.
std::vector<const MenuItem*> allItems(const std::vector<MenuItem>& tree) {
    std::vector<const MenuItem*> items;
    collectItems(tree, items);
    return items;
}

namespace {

// A menu left with Escape hands the keys back to the widget that had them. Qt leaves them in the
// bar instead (its keyboard mode, the menu's title lit), where the next Return opens that menu
// again and what is typed goes nowhere; the bar's own Escape gives them back.
void giveKeysBackAfterMenus(QMenuBar& bar, const std::vector<QMenu*>& menus) {
    for (QMenu* menu : menus) {
        // The bar is the context object, so the connection ends with it and the bare pointer in
        // the closure is not used after the bar is gone.
        QObject::connect(menu, &QMenu::aboutToHide, &bar, [bar = &bar] {
            // Once the menu is gone and the bar has taken the keys; another menu of the bar
            // opened by an arrow key keeps them.
            QTimer::singleShot(0, bar, [bar] {
                // Two cases need nothing: the bar has no keyboard focus, as after a choice that
                // moved it elsewhere, or another popup is open and owns the keys. An Escape sent
                // in the second case would disturb that menu.
                if (!bar->hasFocus() || QApplication::activePopupWidget()) return;
                QKeyEvent leave(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                // sendEvent() delivers before it returns and does not take the event over, so an
                // event on the stack is right here; postEvent() would need one from the heap.
                QApplication::sendEvent(bar, &leave);
            });
        });
    }
}

}  // namespace

// Meant for one call per bar: each call adds another set of top-level menus and another set of
// connections.
void install(QMenuBar& bar, const std::shared_ptr<MenuBarHost>& app, const std::shared_ptr<WindowRegistry>& windows,
             Hooks hooks) {
    // The menus of the bar stay; what is in them is drawn again for each new menu state.
    std::vector<QMenu*> drawn;
    // Used for its titles only. The entries are built again in render, so the top-level titles
    // stay as they are at this moment.
    const std::vector<MenuItem> first = menus(app, windows, hooks);
    for (const MenuItem& top : first) {
        drawn.push_back(bar.addMenu(QString::fromStdString(top.title)));
    }
    auto render = [bar = &bar, drawn, weak = std::weak_ptr<MenuBarHost>(app), registry = std::weak_ptr<WindowRegistry>(windows),
                   hooks] {
        // With the host gone, menus() gets null and still returns the same number of menus, so the
        // bar keeps its shape and its items lose their actions.
        auto model = weak.lock();
        const std::vector<MenuItem> tree = menus(model, registry.lock(), hooks);
        // Stops at the shorter of the two lists, so that a mismatch cannot index past either end.
        for (std::size_t index = 0; index < tree.size() && index < drawn.size(); ++index) {
            renderMenu(*drawn[index], tree[index].submenu);
        }
        // Runs after the loop, once the items carrying the close key have been drawn for the new
        // state.
        MenuShortcuts::claim(bar, MenuShortcuts::closesFile(), true);
    };
    auto* observed = new ObservedRender(&bar, render);
    // Undo's name and the pasteboard items follow the history and the widget with the keyboard,
    // which are not observed values; drawn on the next turn like the model's changes.
    auto redraw = [observed] { observed->renderSoon(); };
    // Returns its connections so that the caller can end them when another history takes over. A
    // null stack gives an empty list, so callers need not check. Several signals may fire for one
    // step, and each of them asks for a redraw through renderSoon().
    const auto followHistory = [observed, redraw](QUndoStack* stack) {
        std::vector<QMetaObject::Connection> made;
        if (!stack) return made;
        made.push_back(QObject::connect(stack, &QUndoStack::indexChanged, observed, redraw));
        made.push_back(QObject::connect(stack, &QUndoStack::canUndoChanged, observed, redraw));
        made.push_back(QObject::connect(stack, &QUndoStack::canRedoChanged, observed, redraw));
        made.push_back(QObject::connect(stack, &QUndoStack::undoTextChanged, observed, redraw));
        made.push_back(QObject::connect(stack, &QUndoStack::redoTextChanged, observed, redraw));
        return made;
    };
    // The returned connections are dropped on purpose of lifetime: the window's history is
    // followed until the stack or observed is destroyed.
    followHistory(hooks.undo.data());
    // The history of the file whose text has the keyboard, followed while it has it.
    auto fileHistory = std::make_shared<std::vector<QMetaObject::Connection>>(
        followHistory(EditorTextView::undoStackOf(QApplication::focusWidget())));
    // The list is shared through a pointer because the closure must replace its contents at each
    // focus change, and a lambda's captures are const when it runs.
    QObject::connect(qApp, &QApplication::focusChanged, observed, [redraw, followHistory, fileHistory](QWidget*, QWidget* now) {
        // The old connections go first. Otherwise a file visited several times would be connected
        // several times, and files left behind would go on causing redraws.
        for (const auto& connection : *fileHistory) QObject::disconnect(connection);
        *fileHistory = followHistory(EditorTextView::undoStackOf(now));
        // Needed even if neither widget has a file history, because Cut, Copy, Paste and the find
        // items depend on the focus too.
        redraw();
    });
    MenuShortcuts::claimCloseShortcut(&bar);
    MenuShortcuts::keepCloseShortcut(&bar);
    giveKeysBackAfterMenus(bar, drawn);
    TextFieldKeys::install();
}

// Draws the items once and does not follow later changes, unlike install(), so the enabled flags
// stay as they are at this call.
void installApplicationKeys(QWidget& window, Hooks hooks) {
    std::vector<MenuItem> items = applicationMenu(hooks);
    items.push_back(closeWindowItem(hooks));
    // Drawn into a menu that never shows: its items, added to the window, hold their keys there.
    auto* keys = new QMenu(&window);
    // The menu is a child of the window and is deleted with it. It must not be deleted earlier, as
    // its actions are what the window's keys rest on.
    renderMenu(*keys, items);
    // addActions() does not take ownership. It adds the top level only, which is enough because
    // applicationMenu() and closeWindowItem() have no submenus.
    window.addActions(keys->actions());
}

}  // namespace kestrow::MenuBar
