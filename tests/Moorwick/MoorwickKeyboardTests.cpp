#include "tests/Moorwick/MoorwickFixtureHome.h"

#include <functional>
#include <set>
#include <thread>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a person types lands where their last act put the keyboard, in the real window: in a
// shell opened beside a session, in the terminal of the session switched to, in the shell again
// when switched back to the session it stands beside, in the go-to-line field while it is open, in
// the editor once it is closed, and in the terminal and the editor as the person switches between them.
TEST_F(MoorwickFixtureHomeTests, TypedKeysLandWhereThePersonsLastActPutTheKeyboard) {
    const std::string appID = "2b1a0f9e-8d7c-4b6a-9e5d-4c3b2a1f0e9d";
    const std::string notesID = "4f3e2d1c-0b9a-4f8e-9d7c-6b5a4f3e2d1c";
    writeTwoFolderHome(appID);
    std::string lines;
    for (int n = 1; n <= 12; ++n) lines += "line " + std::to_string(n) + "\n";
    const fs::path file = home / "work" / "app" / "lines.txt";
    std::ofstream(file) << lines;
    const fs::path log = output / "moorwick-keyboard.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowWithAppInFront(moorwick, log, appID);
    ASSERT_FALSE(window.empty());

    // The tmux session that came since `before`, once there is one.
    const auto newSession = [&](const std::set<std::string>& before) {
        std::string found;
        waitForProgram([&] {
            for (const auto& name : heldSessions()) {
                if (!before.contains(name)) found = name;
            }
            return !found.empty();
        });
        return found;
    };
    // Types `marker` into the window until it shows in `session`; it never shows in `others`.
    const auto typeInto = [&](const std::string& marker, const std::string& session, const std::vector<std::string>& others) {
        const bool landed = waitForProgram([&] {
            giveKeyboardTo(window);
            run(xdotool, {"type", "--delay", "30", marker});
            return waitForProgram([&] { return paneScreen(session).find(marker) != std::string::npos; }, 3s);
        }, 30s);
        EXPECT_TRUE(landed) << marker << " did not reach its terminal:\n" << paneScreen(session);
        for (const auto& other : others) EXPECT_EQ(paneScreen(other).find(marker), std::string::npos) << marker << " reached " << other;
    };

    std::set<std::string> before = heldSessions();
    ASSERT_EQ(before.size(), 1u);
    const std::string app = *before.begin();

    // A shell beside the session takes the keyboard once it has started.
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "63", "36", "click", "1"});
        return waitForProgram([&] { return heldSessions().size() == 2; }, 5s);
    }, 40s)) << "no shell" << textOf(log);
    const std::string shell = newSession(before);
    ASSERT_TRUE(waitForProgram([&] {
        return !text::trimmed(run(tmux, {"-S", socket().string(), "display-message", "-p", "-t", "=" + shell + ":",
                                         "#{pane_current_command}"}).outputText()).empty();
    })) << "the shell did not start";
    // Its pane drawn below the session, its prompt on the first row: the view that takes the
    // keyboard is in place (a loaded window draws it well after the shell runs).
    ASSERT_TRUE(waitForProgram([&] { return !isTerminalAt(window, 900, 750) && coloursIn(window, 325, 575, 400, 20) > 8; }, 30s))
        << "the shell's pane was not drawn";
    typeInto("kbdshell", shell, {app});
    shoot(window, "keyboard-shell.png");

    // Switched to the other folder's session through the switcher, which resumes it: its terminal
    // has the keyboard once it has started.
    before = heldSessions();
    const fs::path notesLaunched = home / ".claude" / "launched" / (notesID + ".args");
    const auto switchTo = [&](const std::string& word, const std::function<bool()>& done) {
        const std::string under = colourAt(window, 900, 300);
        ASSERT_TRUE(press(window, "ctrl+shift+k", [&] { return colourAt(window, 900, 300) != under; })) << "no switcher";
        run(xdotool, {"type", "--delay", "40", word});
        ASSERT_TRUE(waitForProgram([&] {
            giveKeyboardTo(window);
            run(xdotool, {"key", "--clearmodifiers", "Return"});
            return waitForProgram(done, 5s);
        }, 40s)) << textOf(log);
    };
    switchTo("meeting", [&] { return fs::exists(notesLaunched); });
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitForProgram([&] { return titleOf(window).find("Summarise the meeting notes") == 0; })) << titleOf(window);
    const std::string notes = newSession(before);
    ASSERT_FALSE(notes.empty());
    typeInto("kbdnotes", notes, {app, shell});
    shoot(window, "keyboard-switched.png");

    // Back to the first session by its key: the shell beside it had the keyboard when the person
    // left, so the shell has it again, as in a terminal's split views.
    ASSERT_TRUE(press(window, "alt+1", [&] { return titleOf(window) == "Fix the login bug \u2014 app"; })) << titleOf(window);
    typeInto("kbdback", shell, {app, notes});
    shoot(window, "keyboard-switched-back.png");

    // Go to Line takes what is typed while it is open; closed with Escape, the editor has it again.
    ASSERT_TRUE(press(window, "ctrl+shift+p", [&] { return waitForProgram([&] { return !isTerminalAt(window, 1300, 250); }, 2s); }))
        << "no finder" << textOf(log);
    run(xdotool, {"type", "--delay", "40", "lines"});
    run(xdotool, {"key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(waitForProgram([&] { return isTerminalAt(window, 1300, 250); }, 20s)) << "the finder stayed";
    const auto content = [&] { return textOf(file); };
    ASSERT_TRUE(press(window, "ctrl+shift+l", [&] { return true; }));
    run(xdotool, {"type", "--delay", "40", "3:1"});
    shoot(window, "keyboard-go-to-line.png");
    run(xdotool, {"key", "--clearmodifiers", "Return"});
    run(xdotool, {"type", "--delay", "40", "@"});
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"key", "--clearmodifiers", "ctrl+shift+s"});
        return waitForProgram([&] { return content().find("\n@line 3\n") != std::string::npos; }, 3s);
    }, 30s)) << content();
    ASSERT_TRUE(press(window, "ctrl+shift+l", [&] { return true; }));
    run(xdotool, {"type", "--delay", "40", "9"});
    run(xdotool, {"key", "--clearmodifiers", "Escape"});
    run(xdotool, {"type", "--delay", "40", "#"});
    EXPECT_TRUE(waitForProgram([&] {
        run(xdotool, {"key", "--clearmodifiers", "ctrl+shift+s"});
        return waitForProgram([&] { return content().find("\n@#line 3\n") != std::string::npos; }, 3s);
    }, 30s)) << content();
    std::string typed = lines;
    typed.replace(typed.find("line 3\n"), 0, "@#");
    EXPECT_EQ(content(), typed) << "what was typed in the field reached the text, or the editor's keys went astray";
    shoot(window, "keyboard-go-to-line-closed.png");

    // Switch Between Editor and Terminal: the session's terminal has what is typed next, and
    // switched back, the editor has it again where its text was left.
    ASSERT_TRUE(press(window, "ctrl+alt+shift+e", [&] { return true; }));
    typeInto("kbdswitch", app, {shell, notes});
    ASSERT_TRUE(press(window, "ctrl+alt+shift+e", [&] { return true; }));
    run(xdotool, {"type", "--delay", "40", "%"});
    EXPECT_TRUE(waitForProgram([&] {
        run(xdotool, {"key", "--clearmodifiers", "ctrl+shift+s"});
        return waitForProgram([&] { return content().find("\n@#%line 3\n") != std::string::npos; }, 3s);
    }, 30s)) << content();
    shoot(window, "keyboard-editor-again.png");

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// The switcher closed with Escape, and the stop question asked from the Session menu and
// answered Cancel, give the keyboard back to the shell beside the session that had it: a command
// typed next runs in the shell, and the agent never sees it.
TEST_F(MoorwickFixtureHomeTests, TheShellThatHadTheKeyboardHasItAgainOnceTheSwitcherOrTheStopQuestionGoes) {
    const std::string appID = "2b1a0f9e-8d7c-4b6a-9e5d-4c3b2a1f0e9d";
    writeTwoFolderHome(appID);
    const fs::path log = output / "moorwick-keyboard-back.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowWithAppInFront(moorwick, log, appID);
    ASSERT_FALSE(window.empty());

    const AgentAndShell panes = shellBesideTheFront(window, log);
    ASSERT_FALSE(panes.shell.empty());
    const std::string& agent = panes.agent;
    const auto typedLandsInTheShell = [&](const std::string& word) { expectTypedRunsInTheShell(panes, window, word); };
    typedLandsInTheShell("in-the-shell");
    shoot(window, "keyboard-back-shell");

    // The switcher opened and closed with Escape, nothing chosen.
    const std::string under = colourAt(window, 900, 300);
    ASSERT_TRUE(press(window, "ctrl+shift+k", [&] { return colourAt(window, 900, 300) != under; })) << "no switcher";
    shoot(window, "keyboard-back-switcher");
    ASSERT_TRUE(waitForProgram([&] {
        pressToClose(window, "Escape");
        return waitForProgram([&] { return colourAt(window, 900, 300) == under; }, 3s);
    }, 30s)) << "the switcher stayed";
    typedLandsInTheShell("after-the-switcher");
    shoot(window, "keyboard-back-after-switcher");

    // Session › Stop Process… asks; Cancel, its second button, stops nothing.
    const std::string menu = openSessionMenu(moorwick, window);
    ASSERT_FALSE(menu.empty()) << "the Session menu did not open";
    clickSessionMenuItem(menu, stopProcessItem, "keyboard-back-stop-menu");
    const std::string question = dialogNamed(moorwick, "^Stop Process$", window);
    ASSERT_FALSE(question.empty()) << "no stop question" << textOf(log);
    shoot(question, "keyboard-back-stop-question");
    ASSERT_TRUE(waitForProgram([&] {
        const std::string geometry = geometryOf(question);
        const auto dimension = [&](const std::string& name, int otherwise) {
            const auto at = geometry.find(name + "=");
            return at == std::string::npos ? otherwise : std::atoi(geometry.c_str() + at + name.size() + 1);
        };
        if (isShown(moorwick, question)) {
            run(xdotool, {"mousemove", "--window", question, std::to_string(dimension("WIDTH", 256) - 50),
                          std::to_string(dimension("HEIGHT", 80) - 23), "click", "1"});
        }
        return waitForProgram([&] { return !isShown(moorwick, question); }, 3s);
    }, 30s)) << "the question stayed";
    EXPECT_TRUE(heldSessions().contains(agent)) << "Cancel stopped the session";
    typedLandsInTheShell("after-the-question");
    shoot(window, "keyboard-back-after-question");

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}


// What a person types after a menu item that opens a field, after Open File closed with Escape,
// after a right click on a shell's tab and after the keys the editor and Settings hold lands where
// that act sent the keyboard: the file tree's Rename… and New Folder… take the name typed, and
// neither the shell that had the keyboard nor the agent sees it; Open File closed with Escape
// leaves the keyboard in the editor, and a New File sheet closed after it too; a right click on
// a shell's tab leaves it in the shell; Quit Moorwick's key quits from Settings.
TEST_F(MoorwickFixtureHomeTests, TypingAfterAFieldOpensOrATakerGoesLandsWhereThatActSentTheKeyboard) {
    constexpr int panelX = 330, rowY = 94;
    const std::string appID = "2b1a0f9e-8d7c-4b6a-9e5d-4c3b2a1f0e9d";
    writeTwoFolderHome(appID);
    const fs::path app = home / "work" / "app";
    fs::create_directories(app / "docs");
    std::ofstream(app / "docs" / "plan.txt") << "plan\n";
    const fs::path log = output / "moorwick-keyboard-fields.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowWithAppInFront(moorwick, log, appID);
    ASSERT_FALSE(window.empty());

    const AgentAndShell panes = shellBesideTheFront(window, log);
    ASSERT_FALSE(panes.shell.empty());
    const std::string &agent = panes.agent, &shell = panes.shell;
    const auto typedLandsInTheShell = [&](const std::string& word) { expectTypedRunsInTheShell(panes, window, word); };
    typedLandsInTheShell("in-the-shell");

    ASSERT_TRUE(press(window, "ctrl+shift+b", [&] { return !isTerminalAt(window, panelX + 100, rowY); })) << textOf(log);
    run(xdotool, {"mousemove", "--window", window, "700", "650", "click", "1"});
    typedLandsInTheShell("with-the-panel");
    shoot(window, "keyboard-fields-panel");

    // The folder row's menu, its items taken by the keyboard: New File…, New Folder…, Rename.
    const auto underTheRow = [&] { return digestOf(window, panelX + 20, rowY + 20, 150, 100); };
    const std::string noMenu = underTheRow();
    const auto chooseFromTheFoldersMenu = [&](int downs, const std::string& shot) {
        ASSERT_TRUE(waitForProgram([&] {
            run(xdotool, {"mousemove", "--window", window, std::to_string(panelX + 50), std::to_string(rowY), "click", "3"});
            return waitForProgram([&] { return underTheRow() != noMenu; }, 3s);
        }, 30s)) << "no menu on the folder's row";
        shoot("root", shot);
        for (int down = 0; down < downs; ++down) run(xdotool, {"key", "--clearmodifiers", "Down"});
        run(xdotool, {"key", "--clearmodifiers", "Return"});
    };
    // Rename: the field over the row has what is typed, not the shell.
    chooseFromTheFoldersMenu(3, "keyboard-fields-tree-menu");
    run(xdotool, {"type", "--delay", "40", "papers"});
    shoot(window, "keyboard-fields-renaming");
    run(xdotool, {"key", "--clearmodifiers", "Return"});
    EXPECT_TRUE(waitForProgram([&] { return fs::exists(app / "papers" / "plan.txt"); }, 20s))
        << "the folder was not renamed; the shell's screen:\n" << paneScreen(shell);
    EXPECT_EQ(paneScreen(shell).find("papers"), std::string::npos) << "the new name reached the shell:\n" << paneScreen(shell);
    EXPECT_EQ(paneScreen(agent).find("papers"), std::string::npos) << "the new name reached the agent";
    shoot(window, "keyboard-fields-renamed");
    // New Folder…: its sheet has the name typed.
    run(xdotool, {"mousemove", "--window", window, "700", "650", "click", "1"});
    chooseFromTheFoldersMenu(2, "keyboard-fields-tree-menu-again");
    std::string sheet;
    ASSERT_TRUE(waitForProgram([&] { return !(sheet = dialogNamed(moorwick, "^New Folder$", window)).empty(); }, 20s))
        << "no New Folder sheet; the windows are " << namesOfWindows(moorwick);
    run(xdotool, {"type", "--delay", "40", "minutes"});
    shoot("root", "keyboard-fields-new-folder");
    pressToClose(sheet, "Return");
    EXPECT_TRUE(waitForProgram([&] { return fs::is_directory(app / "papers" / "minutes"); }, 20s))
        << "no new folder; the shell's screen:\n" << paneScreen(shell);
    EXPECT_EQ(paneScreen(shell).find("minutes"), std::string::npos) << "the name reached the shell:\n" << paneScreen(shell);

    // Open File from the shell closed with Escape, and a New File sheet after it: the shell has
    // the keyboard again each time.
    run(xdotool, {"mousemove", "--window", window, "700", "650", "click", "1"});
    typedLandsInTheShell("before-open-file");
    const auto finderShown = [&] { return !isTerminalAt(window, 1300, 250); };
    ASSERT_TRUE(press(window, "ctrl+shift+p", [&] { return waitForProgram(finderShown, 2s); })) << "no finder" << textOf(log);
    shoot(window, "keyboard-fields-open-file");
    pressToClose(window, "Escape");
    ASSERT_TRUE(waitForProgram([&] { return !finderShown(); }, 20s)) << "the finder stayed";
    typedLandsInTheShell("after-open-file");
    ASSERT_TRUE(press(window, "ctrl+alt+shift+n", [&] { return !(sheet = dialogNamed(moorwick, "^New File$", window)).empty(); }))
        << "no New File sheet" << textOf(log);
    ASSERT_TRUE(waitForProgram([&] {
        pressToClose(sheet, "Escape");
        return waitForProgram([&] { return !isShown(moorwick, sheet); }, 3s);
    }, 30s)) << "the New File sheet stayed";
    typedLandsInTheShell("after-new-file");

    // A right click on the shell's tab opens nothing and leaves the keyboard in the shell.
    run(xdotool, {"mousemove", "--window", window, "596", "558", "click", "3"});
    shoot(window, "keyboard-fields-shell-tab-right-click");
    typedLandsInTheShell("after-the-tab");

    // The editor: Open File closed with Escape leaves the keyboard in it.
    ASSERT_TRUE(press(window, "ctrl+shift+p", [&] { return waitForProgram(finderShown, 2s); })) << "no finder" << textOf(log);
    run(xdotool, {"type", "--delay", "40", "plan"});
    run(xdotool, {"key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(waitForProgram([&] { return !finderShown(); }, 20s)) << "the finder stayed";
    const fs::path plan = app / "papers" / "plan.txt";
    const auto typedLandsInTheEditor = [&](const std::string& mark) {
        giveKeyboardTo(window);
        run(xdotool, {"type", "--delay", "40", mark});
        EXPECT_TRUE(waitForProgram([&] {
            run(xdotool, {"key", "--clearmodifiers", "ctrl+shift+s"});
            return waitForProgram([&] { return textOf(plan).find(mark) != std::string::npos; }, 3s);
        }, 30s)) << mark << " did not reach the editor: " << textOf(plan);
        EXPECT_EQ(paneScreen(shell).find(mark), std::string::npos) << mark << " reached the shell:\n" << paneScreen(shell);
    };
    typedLandsInTheEditor("qq");
    ASSERT_TRUE(press(window, "ctrl+shift+p", [&] { return waitForProgram(finderShown, 2s); })) << "no finder" << textOf(log);
    pressToClose(window, "Escape");
    ASSERT_TRUE(waitForProgram([&] { return !finderShown(); }, 20s)) << "the finder stayed";
    typedLandsInTheEditor("ww");
    shoot(window, "keyboard-fields-editor-after-open-file");

    // Edit › Select All in the editor makes the X selection: a middle click pastes the file into
    // the shell. A click back in the editor gives it the keyboard again.
    ASSERT_TRUE(press(window, "ctrl+shift+a", [&] { return true; }));
    run(xdotool, {"mousemove", "--window", window, "900", "450", "click", "2"});
    EXPECT_TRUE(waitForProgram([&] { return paneScreen(shell).find("qqwwplan") != std::string::npos; }, 20s))
        << "the middle click pasted something else:\n" << paneScreen(shell);
    run(xdotool, {"key", "--clearmodifiers", "ctrl+c"});
    run(xdotool, {"mousemove", "--window", window, "1000", "750", "click", "1"});
    typedLandsInTheEditor("ee");

    // Hide / Show Terminal from the editor takes the keyboard to the shell shown; from the shell,
    // it hides the shells.
    giveKeyboardTo(window);
    run(xdotool, {"key", "--clearmodifiers", "ctrl+alt+shift+t"});
    typedLandsInTheShell("after-the-terminal-key");
    shoot(window, "keyboard-fields-terminal-key-from-the-editor");
    const auto shellShown = [&] { return !isTerminalAt(window, 900, 400); };
    ASSERT_TRUE(shellShown());
    ASSERT_TRUE(press(window, "ctrl+alt+shift+t", [&] { return !shellShown(); })) << "the shells stayed";

    // Settings, then its Quit key.
    std::string settings;
    ASSERT_TRUE(press(window, "ctrl+shift+comma", [&] { return !(settings = dialogNamed(moorwick, "^Moorwick Settings$", window)).empty(); }))
        << "no Settings" << textOf(log);
    shoot(settings, "keyboard-fields-settings");
    giveKeyboardTo(settings);
    run(xdotool, {"key", "--clearmodifiers", "ctrl+shift+q"});
    // The running session's question comes, under the program's name; its default Quit leaves it running.
    std::string quitting;
    ASSERT_TRUE(waitForProgram([&] { return !(quitting = dialogNamed(moorwick, "^Quit Moorwick$", window)).empty(); }, 20s))
        << "Ctrl+Shift+Q in Settings asked nothing; the windows are " << namesOfWindows(moorwick) << textOf(log);
    shoot(quitting, "keyboard-fields-quit-from-settings");
    EXPECT_EQ(answerAndEnd(moorwick, quitting), std::optional<int>(0)) << textOf(log);
}

// A row's ■ shows only while the pointer is over the row: opened from the row, its context menu
// closed with the pointer gone from the row leaves the row without its ■.
TEST_F(MoorwickFixtureHomeTests, ARowsStopGoesWithThePointerThatLeftItUnderItsMenu) {
    const std::string appID = "2b1a0f9e-8d7c-4b6a-9e5d-4c3b2a1f0e9d";
    writeTwoFolderHome(appID);
    const fs::path log = output / "moorwick-row-stop-after-menu.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowWithAppInFront(moorwick, log, appID);
    ASSERT_FALSE(window.empty());
    // The right end of the first open row, where its ■ is drawn while the pointer is over it.
    const auto rowsEnd = [&] { return digestOf(window, 270, 80, 40, 24); };
    run(xdotool, {"mousemove", "--window", window, "900", "600"});
    std::string bare;
    ASSERT_TRUE(waitForProgram([&] {
        const std::string once = rowsEnd();
        std::this_thread::sleep_for(300ms);
        bare = rowsEnd();
        return once == bare;
    }, 20s));
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "120", "92"});
        return waitForProgram([&] { return rowsEnd() != bare; }, 3s);
    }, 30s)) << "no \u25A0 with the pointer over the row";
    shoot(window, "row-stop-hovered");
    const auto underTheRow = [&] { return digestOf(window, 130, 110, 150, 100); };
    const std::string noMenu = underTheRow();
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "120", "92", "click", "3"});
        return waitForProgram([&] { return underTheRow() != noMenu; }, 3s);
    }, 30s)) << "no context menu";
    run(xdotool, {"mousemove", "--window", window, "900", "600"});
    run(xdotool, {"key", "--clearmodifiers", "Escape"});
    ASSERT_TRUE(waitForProgram([&] { return underTheRow() == noMenu; }, 20s)) << "the menu stayed";
    EXPECT_TRUE(waitForProgram([&] { return rowsEnd() == bare; }, 10s)) << "the row kept its \u25A0 with the pointer gone";
    shoot(window, "row-stop-after-menu-closed");

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// Keys typed into the front tab at once after a start, while the window takes its sessions back
// and before the front terminal has attached, reach that session's agent in order: one word at
// 0.05 s, one at 0.3 s and one at 1 s after the window maps, with `held` sessions taken back.
class MoorwickTypeAheadTests : public MoorwickFixtureHomeTests {
protected:
    void typedAheadReachesTheFront(std::size_t held);
};

TEST_F(MoorwickTypeAheadTests, KeysTypedInTheFirstSecondReachTheFrontSessionInOrderWithThreeSessions) { typedAheadReachesTheFront(3); }

TEST_F(MoorwickTypeAheadTests, KeysTypedInTheFirstSecondReachTheFrontSessionInOrderWithFortyFiveSessions) { typedAheadReachesTheFront(45); }

void MoorwickTypeAheadTests::typedAheadReachesTheFront(std::size_t held) {
    const std::string appID = "2b1a0f9e-8d7c-4b6a-9e5d-4c3b2a1f0e9d";
    writeTwoFolderHome(appID);
    const fs::path firstLog = output / ("moorwick-type-ahead-first-" + std::to_string(held) + ".log");
    fs::remove(firstLog);
    std::string agent;
    {
        Child first(KESTROW_MOORWICK_PROGRAM, {}, environment, firstLog);
        const std::string window = windowWithAppInFront(first, firstLog, appID);
        ASSERT_FALSE(window.empty());
        ASSERT_TRUE(waitForProgram([&] { return heldSessions().size() == 1; })) << textOf(firstLog);
        agent = *heldSessions().begin();
        ASSERT_TRUE(waitForProgram([&] { return isTerminalAt(window, 900, 300); }, 30s)) << "no terminal in front";
        first.signal(SIGTERM);
        ASSERT_EQ(first.waitForExit(60s), std::optional<int>(0)) << textOf(firstLog);
    }
    ASSERT_EQ(heldSessions(), std::set<std::string>{agent}) << "the agent went with the program";
    for (std::vector<std::string> words :
         hostedSessionCommands(randomExecutions(held - 1), home / "work" / "app", "echo a fake agent waits; exec sleep 100000")) {
        words.insert(words.begin(), {"-S", socket().string(), "-f", (support() / "tmux.conf").string()});
        ASSERT_EQ(run(tmux, words).exitStatus, 0);
    }
    ASSERT_EQ(heldSessions().size(), held);

    const fs::path log = output / ("moorwick-type-ahead-" + std::to_string(held) + ".log");
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const TypedAhead ahead = typeAheadInto(moorwick);
    ASSERT_FALSE(ahead.window.empty()) << textOf(log);
    const std::string& window = ahead.window;
    const auto& typed = ahead.words;
    const auto& typedAt = ahead.typedAt;
    shoot(window, "type-ahead-first-second-" + std::to_string(held));
    const auto screen = [&] { return paneScreen(agent); };
    const bool all = waitForProgram([&] { return screen().find("tyatybtyc") != std::string::npos; }, 60s);
    shoot(window, "type-ahead-arrived-" + std::to_string(held));
    for (std::size_t index = 0; index < typed.size(); ++index) {
        EXPECT_NE(screen().find(typed[index].second), std::string::npos)
            << typed[index].second << ", typed " << typedAt[index].count() << " ms after the window mapped, never reached the agent";
    }
    EXPECT_TRUE(all) << "not all, or not in order:\n" << screen();

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(60s), std::optional<int>(0)) << textOf(log);
}

// The same with a computer's session in front: its tab comes back before the computer answers,
// and the keys typed while it connects and takes its sessions back there reach the agent there
// in order once its terminal attaches.
TEST_F(MoorwickStoredComputerTests, KeysTypedInTheFirstSecondReachTheComputersSessionInFrontInOrder) {
    if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
    TestMachine machine;
    SessionThere there;
    startWithASessionThere(machine, "moorwick-type-ahead-there-first.log", there);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitForProgram([&] { return isTerminalAt(there.window, 880, 460); }, 30s)) << textOf(there.log);
    there.moorwick->signal(SIGTERM);
    ASSERT_EQ(there.moorwick->waitForExit(60s), std::optional<int>(0)) << textOf(there.log);
    there.moorwick.reset();

    // What the panes of the program's tmux there show now.
    const std::optional<fs::path> configuration = tmuxConfigurationThere(machine);
    ASSERT_TRUE(configuration) << "no tmux prepared on the computer";
    const passwd* account = ::getpwnam(TestMachine::user);
    ASSERT_TRUE(account);
    const auto tmuxThere = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"--reuid", std::to_string(account->pw_uid), "--regid", std::to_string(account->pw_gid),
                                     "--clear-groups", "/usr/bin/tmux", "-S", (configuration->parent_path() / "tmux.sock").string()});
        return run(program("setpriv"), words).outputText();
    };
    const auto screensThere = [&] {
        std::string screens;
        std::istringstream names(tmuxThere({"list-sessions", "-F", "#{session_name}"}));
        for (std::string name; std::getline(names, name);) {
            if (name.starts_with("ks-")) screens += tmuxThere({"capture-pane", "-p", "-t", "=" + name + ":"});
        }
        return screens;
    };
    ASSERT_FALSE(screensThere().empty()) << "no session left running there";

    const fs::path log = output / "moorwick-type-ahead-there.log";
    fs::remove(log);
    std::optional<Child> moorwick;
    startSeeingTheHomesSSH(moorwick, log);
    ASSERT_TRUE(moorwick);
    // The program runs under unshare's shell, which becomes it: its windows carry its pid.
    const TypedAhead ahead = typeAheadInto(*moorwick);
    ASSERT_FALSE(ahead.window.empty()) << textOf(log);
    const std::string& window = ahead.window;
    const auto& typed = ahead.words;
    const auto& typedAt = ahead.typedAt;
    shoot(window, "type-ahead-there-first-second");
    const bool all = waitForProgram([&] { return screensThere().find("tyatybtyc") != std::string::npos; }, 90s);
    shoot(window, "type-ahead-there-arrived");
    const std::string screen = screensThere();
    for (std::size_t index = 0; index < typed.size(); ++index) {
        EXPECT_NE(screen.find(typed[index].second), std::string::npos)
            << typed[index].second << ", typed " << typedAt[index].count() << " ms after the window mapped, never reached the agent there";
    }
    EXPECT_TRUE(all) << "not all, or not in order:\n" << screen << textOf(log);

    moorwick->signal(SIGTERM);
    EXPECT_EQ(moorwick->waitForExit(60s), std::optional<int>(0)) << textOf(log);
}

// Where the banner's Compare… and the Compare window's Keep Mine are drawn.
constexpr int compareButtonX = 1213, compareButtonY = 550, keepMineX = 140;
// Where the close button of the tab of a shell beside the session is drawn.
constexpr int shellCloseX = 380, shellTabY = 558;

// The places that take the keyboard for a while, each left as a person leaves it, with what is
// typed next read where it landed. Under a window manager the keys go where the display's focus
// is after the place went, as a person's do: the test never hands the window the keyboard itself.
class MoorwickKeyboardLoanTests : public MoorwickFixtureHomeTests {
protected:
    void everyPlaceGivesTheKeyboardBack(bool underWindowManager);
};

// Whatever takes the keyboard for a while hands it back, when it goes, to the pane or editor that
// had it: a row's context menu closed with Escape gives it back to the shell beside the session;
// the editor that had it has it again once the Compare window closes, after Keep Mine and after
// Close; Close Session View gives it to the tab that comes to the front. Hiding and showing the
// session list from its key leaves it in the shell, the editor and the agent's pane that had it.
TEST_F(MoorwickKeyboardLoanTests, TheKeyboardGoesBackToWhatHadItOnceAMenuAWindowOrATabGoes) { everyPlaceGivesTheKeyboardBack(false); }

// The same places under a window manager, which gives the keyboard to a window only as the
// person's clicks and the program's windows ask it to.
TEST_F(MoorwickKeyboardLoanTests, UnderAWindowManagerTheKeyboardGoesBackToWhatHadItOnceAMenuAWindowOrATabGoes) {
    manageWindows();
    everyPlaceGivesTheKeyboardBack(true);
}

void MoorwickKeyboardLoanTests::everyPlaceGivesTheKeyboardBack(bool underWindowManager) {
    // Without a manager nothing gives the window the keyboard back: the test does, before it types.
    const auto toTheWindow = [&](const std::string& window) {
        if (!underWindowManager) giveKeyboardTo(window);
    };
    const std::string appID = "2b1a0f9e-8d7c-4b6a-9e5d-4c3b2a1f0e9d";
    writeTwoFolderHome(appID);
    const fs::path file = home / "work" / "app" / "notes.txt";
    std::ofstream(file) << "first\nsecond\n";
    const fs::path log = output / "moorwick-keyboard-loan.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowWithAppInFront(moorwick, log, appID);
    ASSERT_FALSE(window.empty());

    const AgentAndShell panes = shellBesideTheFront(window, log);
    ASSERT_FALSE(panes.shell.empty());
    const std::string &agent = panes.agent, &shell = panes.shell;
    const auto typedLandsInTheShell = [&](const std::string& word) {
        expectTypedRunsInTheShell(panes, window, word, !underWindowManager);
    };
    typedLandsInTheShell("in-the-shell");
    shoot(window, "keyboard-loan-shell");

    // The row's context menu, opened with the right button and closed with Escape: the menu
    // stands over the list below the row while it shows.
    const auto underTheRow = [&] { return digestOf(window, 130, 110, 150, 100); };
    const std::string bare = underTheRow();
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "120", "92", "click", "3"});
        return waitForProgram([&] { return underTheRow() != bare; }, 3s);
    }, 30s)) << "no context menu";
    shoot(window, "keyboard-loan-row-menu");
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"key", "--clearmodifiers", "Escape"});
        return waitForProgram([&] { return underTheRow() == bare; }, 3s);
    }, 30s)) << "the menu stayed";
    typedLandsInTheShell("after-the-row-menu");
    shoot(window, "keyboard-loan-after-row-menu");

    // Hide Session List and Show Session List from their key, one after the other: neither takes
    // the keyboard from where the person types.
    const auto listHiddenAndShown = [&] {
        ASSERT_TRUE(press(window, "ctrl+alt+shift+b", [&] { return isTerminalAt(window, 150, 300); })) << "the list stayed";
        ASSERT_TRUE(press(window, "ctrl+alt+shift+b", [&] { return !isTerminalAt(window, 150, 300); })) << "the list did not show";
    };
    listHiddenAndShown();
    if (HasFatalFailure()) return;
    typedLandsInTheShell("after-the-list-key");
    shoot(window, "keyboard-loan-after-list-key-shell");


    // The New File sheet, closed with Escape.
    std::string sheet;
    ASSERT_TRUE(press(window, "ctrl+alt+shift+n", [&] { return !(sheet = dialogNamed(moorwick, "^New File$", window)).empty(); }))
        << "no New File sheet" << textOf(log);
    shoot("root", "keyboard-loan-new-file");
    // Sized by what it holds: its least and greatest sizes are one, so that no window manager
    // gives it a handle to resize it by, an empty strip along its foot.
    const std::string hints = run(program("xprop"), {"-id", sheet, "WM_NORMAL_HINTS"}).outputText();
    const auto sizeHinted = [&](const std::string& which) {
        const auto at = hints.find("program specified " + which + " size: ");
        return at == std::string::npos ? std::string() : hints.substr(at + which.size() + 25, hints.find('\n', at) - at - which.size() - 25);
    };
    EXPECT_FALSE(sizeHinted("minimum").empty()) << hints;
    EXPECT_EQ(sizeHinted("minimum"), sizeHinted("maximum")) << hints;
    ASSERT_TRUE(waitForProgram([&] {
        pressToClose(sheet, "Escape");
        return waitForProgram([&] { return !isShown(moorwick, sheet); }, 3s);
    }, 30s)) << "the New File sheet stayed";
    typedLandsInTheShell("after-the-new-file-sheet");

    // The shell's close button with a program running in it asks first; Cancel leaves both, and
    // what is typed next reaches the program's terminal.
    const auto runningInTheShell = [&] {
        return text::trimmed(
            run(tmux, {"-S", socket().string(), "display-message", "-p", "-t", "=" + shell + ":", "#{pane_current_command}"}).outputText());
    };
    toTheWindow(window);
    run(xdotool, {"type", "--delay", "30", "sleep 600"});
    run(xdotool, {"key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(waitForProgram([&] { return runningInTheShell() == "sleep"; }, 20s)) << paneScreen(shell);
    std::string closing;
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, std::to_string(shellCloseX), std::to_string(shellTabY), "click", "1"});
        return !(closing = dialogNamed(moorwick, "^Close Terminal$", window)).empty();
    }, 60s)) << "no close-terminal question" << textOf(log);
    shoot("root", "keyboard-loan-close-terminal");
    ASSERT_TRUE(waitForProgram([&] {
        pressToClose(closing, "Escape");
        return waitForProgram([&] { return !isShown(moorwick, closing); }, 3s);
    }, 30s)) << "the close-terminal question stayed";
    toTheWindow(window);
    run(xdotool, {"type", "--delay", "30", "afterthequestion"});
    EXPECT_TRUE(waitForProgram([&] { return paneScreen(shell).find("afterthequestion") != std::string::npos; }, 20s))
        << "what was typed after Cancel did not reach the shell:\n" << paneScreen(shell);
    EXPECT_EQ(paneScreen(agent).find("afterthequestion"), std::string::npos) << paneScreen(agent);
    run(xdotool, {"key", "--clearmodifiers", "ctrl+c"});
    ASSERT_TRUE(waitForProgram([&] { return runningInTheShell() != "sleep"; }, 20s)) << paneScreen(shell);

    // A file opened by name has the keyboard; changed on disk under an edit, its banner offers
    // Compare…, whose window closes on Close and on Keep Mine.
    ASSERT_TRUE(press(window, "ctrl+shift+p", [&] { return waitForProgram([&] { return !isTerminalAt(window, 1300, 250); }, 2s); }))
        << "no finder" << textOf(log);
    run(xdotool, {"type", "--delay", "40", "notes.txt"});
    run(xdotool, {"key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(waitForProgram([&] { return isTerminalAt(window, 1300, 250); }, 20s)) << "the finder stayed";
    // Typed into the editor: its first lines are drawn again with the mark, which neither the
    // shell nor the agent gets.
    const auto typedLandsInTheEditor = [&](const std::string& mark) {
        const auto firstLine = [&] { return digestOf(window, 345, 535, 400, 65); };
        const std::string before = firstLine();
        toTheWindow(window);
        run(xdotool, {"type", "--delay", "40", mark});
        EXPECT_TRUE(waitForProgram([&] { return firstLine() != before; }, 20s)) << mark << " did not reach the editor";
        EXPECT_EQ(paneScreen(shell).find(mark), std::string::npos) << mark << " reached the shell:\n" << paneScreen(shell);
        EXPECT_EQ(paneScreen(agent).find(mark), std::string::npos) << mark << " reached the agent:\n" << paneScreen(agent);
    };
    typedLandsInTheEditor("qqv");
    shoot(window, "keyboard-loan-editor");
    for (const std::string closing : {"close", "keep-mine"}) {
        // The file changed on disk under the edit: the banner offers Compare….
        std::ofstream(file) << "changed " << closing << "\n";
        // Clicked only once the banner stands there: before it comes, that place is the far end of
        // the editor's first line, and a click there moves the caret the next keys go to.
        ASSERT_TRUE(waitForProgram([&] { return colourAt(window, compareButtonX, compareButtonY) != colourAt(window, compareButtonX, 800); }, 30s))
            << "no banner" << textOf(log);
        std::string compare;
        waitForProgram([&] {
            run(xdotool, {"mousemove", "--window", window, std::to_string(compareButtonX), std::to_string(compareButtonY), "click", "1"});
            compare = dialogNamed(moorwick, "notes.txt", window);
            return !compare.empty();
        }, 30s);
        shoot(window, "keyboard-loan-banner-" + closing);
        ASSERT_FALSE(compare.empty()) << "no Compare window" << textOf(log);
        shoot(compare, "keyboard-loan-compare-" + closing);
        ASSERT_TRUE(waitForProgram([&] {
            if (closing == "close") {
                pressToClose(compare, "Escape");
            } else if (isShown(moorwick, compare)) {
                const std::string geometry = geometryOf(compare);
                const auto at = geometry.find("HEIGHT=");
                const int height = at == std::string::npos ? 520 : std::atoi(geometry.c_str() + at + 7);
                run(xdotool, {"mousemove", "--window", compare, std::to_string(keepMineX), std::to_string(height - 27), "click", "1"});
            }
            return waitForProgram([&] { return !isShown(moorwick, compare); }, 3s);
        }, 30s)) << "the Compare window stayed";
        typedLandsInTheEditor(closing == "close" ? "wwx" : "zzk");
        shoot(window, "keyboard-loan-after-compare-" + closing);
    }
    listHiddenAndShown();
    if (HasFatalFailure()) return;
    typedLandsInTheEditor("lsk");
    shoot(window, "keyboard-loan-after-list-key-editor");

    // From the agent's own pane, clicked into above the shell.
    run(xdotool, {"mousemove", "--window", window, "900", "150", "click", "1"});
    const auto typedLandsInTheAgent = [&](const std::string& word) {
        toTheWindow(window);
        run(xdotool, {"type", "--delay", "30", word});
        EXPECT_TRUE(waitForProgram([&] { return paneScreen(agent).find(word) != std::string::npos; }, 20s))
            << word << " did not reach the agent:\n" << paneScreen(agent);
        EXPECT_EQ(paneScreen(shell).find(word), std::string::npos) << word << " reached the shell:\n" << paneScreen(shell);
    };
    typedLandsInTheAgent("inagent");
    listHiddenAndShown();
    if (HasFatalFailure()) return;
    typedLandsInTheAgent("agentafterlistkey");
    shoot(window, "keyboard-loan-after-list-key-agent");

    // Close Session View: the shell beside the session had the keyboard when the person switched
    // to the other folder's session; closing that one's view brings the first back with it.
    run(xdotool, {"mousemove", "--window", window, "700", "420", "click", "1"});
    typedLandsInTheShell("before-the-switch");
    const fs::path notesLaunched = home / ".claude" / "launched" / ("4f3e2d1c-0b9a-4f8e-9d7c-6b5a4f3e2d1c.args");
    const std::string under = colourAt(window, 900, 300);
    ASSERT_TRUE(press(window, "ctrl+shift+k", [&] { return colourAt(window, 900, 300) != under; })) << "no switcher";
    run(xdotool, {"type", "--delay", "40", "meeting"});
    ASSERT_TRUE(waitForProgram([&] {
        giveKeyboardTo(window);
        run(xdotool, {"key", "--clearmodifiers", "Return"});
        return waitForProgram([&] { return fs::exists(notesLaunched); }, 5s);
    }, 40s)) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return titleOf(window).find("Summarise the meeting notes") == 0; })) << titleOf(window);
    shoot(window, "keyboard-loan-other-session");
    giveKeyboardTo(window);
    run(xdotool, {"key", "--clearmodifiers", "ctrl+shift+w"});
    ASSERT_TRUE(waitForProgram([&] { return titleOf(window) == "Fix the login bug \u2014 app"; }, 20s)) << titleOf(window);
    typedLandsInTheShell("after-closing-the-view");
    shoot(window, "keyboard-loan-after-close-view");

    // The session tab's context menu, with the list hidden so that the tabs show, opened with the
    // right button and closed with Escape: it stands over the session below the tab.
    ASSERT_TRUE(press(window, "ctrl+alt+shift+b", [&] { return isTerminalAt(window, 150, 300); })) << "the list stayed";
    const auto underTheTab = [&] { return digestOf(window, 100, 80, 150, 100); };
    const std::string noTabMenu = underTheTab();
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "100", "64", "click", "3"});
        return waitForProgram([&] { return underTheTab() != noTabMenu; }, 3s);
    }, 30s)) << "no context menu on the session's tab";
    shoot("root", "keyboard-loan-tab-menu");
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"key", "--clearmodifiers", "Escape"});
        return waitForProgram([&] { return underTheTab() == noTabMenu; }, 3s);
    }, 30s)) << "the tab's menu stayed";
    typedLandsInTheShell("after-the-tab-menu");

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

}  // namespace
}  // namespace kestrow::testing
