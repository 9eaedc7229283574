#include "KestrowUI/WindowSessions/WindowState.h"
#include "tests/Moorwick/MoorwickFixtureHome.h"

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The real program over the fixture home, its agent one that names its conversation itself (as
// Codex does), so a new session is launched under a provisional key and its tab takes the
// conversation's key once the store lists it.
class MoorwickEndedSessionTests : public MoorwickFixtureHomeTests {
protected:
    void SetUp() override {
        MoorwickFixtureHomeTests::SetUp();
        if (IsSkipped()) return;
        writeTwoFolderHome(appID);
        std::ofstream(home / ".fake-own-session-id").flush();
    }
    bool paneDied(const std::string& session) {
        return text::trimmed(
                   run(tmux, {"-S", socket().string(), "display-message", "-p", "-t", "=" + session + ":", "#{pane_dead}"}).outputText()) ==
               "1";
    }
    // The program's window once the home is indexed and the window stands at its full size, or
    // empty with the failure said.
    std::string windowAtFullSize(const Child& moorwick, const fs::path& log) {
        const std::string window = windowOnceIndexed(moorwick, log);
        if (window.empty()) {
            ADD_FAILURE() << "no window" << textOf(log);
            return {};
        }
        if (!waitForProgram([&] { return geometryOf(window).find("WIDTH=1440\nHEIGHT=900\n") != std::string::npos; })) {
            ADD_FAILURE() << "the window did not take its full size: " << geometryOf(window);
            return {};
        }
        return window;
    }
    // A new session started in the "app" folder, once its tab follows the conversation the store
    // lists (it is named by its first prompt): its tmux session, or empty with the failure said.
    std::string startedAndListedSession(const Child& moorwick, const std::string& window, const fs::path& log) {
        if (!startNewSessionIn(moorwick, window, home / "work" / "app", log)) return {};
        std::string session;
        if (!waitForProgram([&] {
                const auto held = heldSessions();
                if (!held.empty()) session = *held.begin();
                return !session.empty();
            }, 30s)) {
            ADD_FAILURE() << "no session in tmux" << textOf(log);
            return {};
        }
        if (!waitForProgram([&] { return titleOf(window).starts_with("hello from the fake agent"); }, 60s)) {
            ADD_FAILURE() << "the tab was not named by its prompt: " << titleOf(window) << textOf(log);
            return {};
        }
        return session;
    }
    // Whether the top rows of the terminal under the ended banner show text: the last screen of
    // the agent, where an empty terminal or the placeholder of a tab without one is plain.
    bool lastScreenShows(const std::string& window) { return coloursIn(window, 330, 90, 400, 60) > 8; }

    // Quits by Ctrl+Shift+Q as a person does. The quit question, when one asks (sessions run),
    // is answered with its default, Quit, which leaves them to the private server.
    void quitByKey(std::optional<Child>& moorwick, const std::string& window, const fs::path& log) {
        const auto ended = [&] {
            siginfo_t info{};
            return ::waitid(P_PID, static_cast<id_t>(moorwick->pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == moorwick->pid();
        };
        std::string prompt;
        const auto asked = [&] {
            std::istringstream lines(
                run(xdotool, {"search", "--all", "--onlyvisible", "--pid", std::to_string(moorwick->pid()), "--name", ""}).outputText());
            for (std::string line; std::getline(lines, line);) {
                if (const std::string id = text::trimmed(line); !id.empty() && id != window) prompt = id;
            }
            return !prompt.empty();
        };
        EXPECT_TRUE(press(window, "ctrl+shift+q", [&] { return ended() || asked(); })) << textOf(log);
        if (!prompt.empty()) {
            EXPECT_TRUE(waitForProgram([&] {
                giveKeyboardTo(prompt);
                run(xdotool, {"key", "--clearmodifiers", "Return"});
                return waitForProgram(ended, 2s);
            }, 30s)) << textOf(log);
        }
        EXPECT_EQ(moorwick->waitForExit(30s), std::optional<int>(0)) << textOf(log);
        moorwick.reset();
    }
    // Waits until the question looks the same twice in a row: its message is rewritten once the
    // store has said what becomes of the conversation.
    void questionSettles(const std::string& question) {
        std::string last;
        waitForProgram([&] {
            const std::string now = digestOf(question, 0, 0, 240, 120);
            const bool same = !now.empty() && now == last;
            last = now;
            return same;
        }, 10s);
    }
    // A stop asked with the ■ of the session's row that the agent ignores, its alert answered, and
    // the agent typed to afterwards.
    void stopFromTheRowThatTheAgentIgnores(bool underWindowManager);

    const std::string appID = "2b1a0f9e-8d7c-4b6a-9e5d-4c3b2a1f0e9d";
};

// The agent of a new session ends by itself (/quit) after the store has listed its conversation:
// its tab shows the ended banner over the agent's last screen, and closing the tab lets the dead
// pane and its viewer go from tmux.
TEST_F(MoorwickEndedSessionTests, AnAgentThatQuitsKeepsItsLastScreenAndClosingItsTabLetsItsPaneGo) {
    std::ofstream(home / ".fake-agent-quits").flush();
    const fs::path log = output / "moorwick-agent-quits.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowAtFullSize(moorwick, log);
    ASSERT_FALSE(window.empty());

    const std::string session = startedAndListedSession(moorwick, window, log);
    ASSERT_FALSE(session.empty());
    shoot(window, "agent-quits-running");

    ASSERT_TRUE(waitForProgram([&] {
        giveKeyboardTo(window);
        run(xdotool, {"type", "--delay", "20", "/quit"});
        run(xdotool, {"key", "--clearmodifiers", "Return"});
        return waitForProgram([&] { return paneDied(session) || !heldSessions().contains(session); }, 3s);
    }, 40s)) << textOf(log);
    EXPECT_TRUE(waitForProgram([&] { return lastScreenShows(window); }, 20s)) << "the agent's last screen is not shown";
    shoot(window, "agent-quits-ended");
    EXPECT_TRUE(heldSessions().contains(session)) << "the pane went while its tab shows it";

    ASSERT_TRUE(press(window, "ctrl+shift+w", [&] { return !titleOf(window).starts_with("hello from the fake agent"); }))
        << titleOf(window);
    EXPECT_TRUE(waitForProgram([&] { return !heldSessions().contains(session); }, 30s)) << "the ended session stayed in tmux";
    shoot(window, "agent-quits-closed");

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// An agent left before its first conversation (only its own command typed, which goes into its
// history) ends in sight: its banner says that nothing was saved, and once the store has the
// session its tab is named as the store names it (its folder and day). After a quit and a new
// start the tab comes back with that one name, its page saying there is nothing to resume, and
// with no mark that its process was lost unwatched: the next quit saves no tab to reattach.
TEST_F(MoorwickEndedSessionTests, AnAgentThatEndedInSightHavingSavedNothingComesBackAsNothingSaved) {
    fs::remove(home / ".fake-own-session-id");
    std::ofstream(home / ".fake-agent-quits").flush();
    std::ofstream(home / ".fake-agent-saves-nothing").flush();
    fs::create_directories(home / "work" / "fresh");
    const fs::path log = output / "moorwick-saved-nothing.log";
    fs::remove(log);
    std::optional<Child> moorwick(std::in_place, KESTROW_MOORWICK_PROGRAM, std::vector<std::string>{}, environment, log);
    const std::string window = windowOnceIndexed(*moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return geometryOf(window).find("WIDTH=1440\nHEIGHT=900\n") != std::string::npos; }));

    ASSERT_TRUE(startNewSessionIn(*moorwick, window, home / "work" / "fresh", log));
    std::string session;
    ASSERT_TRUE(waitForProgram([&] {
        const auto held = heldSessions();
        if (!held.empty()) session = *held.begin();
        return !session.empty() && paneScreen(session).find("type /quit") != std::string::npos;
    }, 60s)) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] {
        giveKeyboardTo(window);
        run(xdotool, {"type", "--delay", "20", "/quit"});
        run(xdotool, {"key", "--clearmodifiers", "Return"});
        return waitForProgram([&] { return paneDied(session) || !heldSessions().contains(session); }, 3s);
    }, 40s)) << textOf(log);
    const auto nothingSaved = [&] { return query("SELECT count(*) FROM sessions WHERE availability = 'nothing_saved'") == "1"; };
    ASSERT_TRUE(waitForProgram(nothingSaved, 30s)) << textOf(log);
    EXPECT_TRUE(waitForProgram([&] { return lastScreenShows(window); }, 20s)) << "the agent's last screen is not shown";
    EXPECT_TRUE(waitForProgram([&] { return titleOf(window).starts_with("fresh \u2014 "); }, 30s)) << titleOf(window);
    questionSettles(window);
    shoot(window, "saved-nothing-ended");
    const std::string named = titleOf(window);
    quitByKey(moorwick, window, log);

    const fs::path again = output / "moorwick-saved-nothing-again.log";
    fs::remove(again);
    moorwick.emplace(KESTROW_MOORWICK_PROGRAM, std::vector<std::string>{}, environment, again);
    const std::string restored = windowOnceIndexed(*moorwick, again);
    ASSERT_FALSE(restored.empty()) << textOf(again);
    EXPECT_TRUE(waitForProgram([&] { return titleOf(restored) == named; }, 30s)) << titleOf(restored) << " after " << named;
    shoot(restored, "saved-nothing-restored");
    quitByKey(moorwick, restored, again);
    const std::string record = query("SELECT json FROM ui_state WHERE key = 'window'");
    EXPECT_NE(record.find("\"unended\":[]"), std::string::npos) << "the tab was saved as one to reattach: " << record;
}

// Two agents end in sight before their first conversation: one left with /quit (its command goes
// into its history, so the store lists a session that saved nothing), one with Ctrl+D (it writes
// nothing anywhere). After a quit and a new start both tabs come back as sessions that saved
// nothing, and neither is marked as lost unwatched.
TEST_F(MoorwickEndedSessionTests, EveryTabOfAnAgentThatSavedNothingComesBackAfterARestart) {
    fs::remove(home / ".fake-own-session-id");
    std::ofstream(home / ".fake-agent-quits").flush();
    std::ofstream(home / ".fake-agent-saves-nothing").flush();
    fs::create_directories(home / "work" / "fresh");
    fs::create_directories(home / "work" / "docs");
    const fs::path log = output / "moorwick-saved-nothing-twice.log";
    fs::remove(log);
    std::optional<Child> moorwick(std::in_place, KESTROW_MOORWICK_PROGRAM, std::vector<std::string>{}, environment, log);
    const std::string window = windowAtFullSize(*moorwick, log);
    ASSERT_FALSE(window.empty());

    const auto endInSight = [&](const fs::path& folder, const std::function<void()>& ending) {
        const std::set<std::string> before = heldSessions();
        ASSERT_TRUE(startNewSessionIn(*moorwick, window, folder, log));
        std::string session;
        ASSERT_TRUE(waitForProgram([&] {
            for (const auto& name : heldSessions()) {
                if (!before.contains(name)) session = name;
            }
            return !session.empty() && paneScreen(session).find("type /quit") != std::string::npos;
        }, 60s)) << textOf(log);
        ASSERT_TRUE(waitForProgram([&] {
            giveKeyboardTo(window);
            ending();
            return waitForProgram([&] { return paneDied(session) || !heldSessions().contains(session); }, 3s);
        }, 40s)) << textOf(log);
    };
    endInSight(home / "work" / "fresh", [&] {
        run(xdotool, {"type", "--delay", "20", "/quit"});
        run(xdotool, {"key", "--clearmodifiers", "Return"});
    });
    ASSERT_TRUE(waitForProgram([&] { return query("SELECT count(*) FROM sessions WHERE availability = 'nothing_saved'") == "1"; }, 30s))
        << textOf(log);
    endInSight(home / "work" / "docs", [&] { run(xdotool, {"key", "--clearmodifiers", "ctrl+d"}); });
    EXPECT_TRUE(waitForProgram([&] { return lastScreenShows(window); }, 20s)) << "the agent's last screen is not shown";
    shoot(window, "saved-nothing-twice-ended");
    quitByKey(moorwick, window, log);
    const auto tabsOf = [](const std::string& text) {
        const auto record = WindowState::fromJsonText(text);
        return record ? record->recent : std::vector<std::string>{"no record: " + text};
    };
    const std::vector<std::string> tabs = tabsOf(query("SELECT json FROM ui_state WHERE key = 'window'"));
    ASSERT_EQ(tabs.size(), 2u);

    const fs::path again = output / "moorwick-saved-nothing-twice-again.log";
    fs::remove(again);
    moorwick.emplace(KESTROW_MOORWICK_PROGRAM, std::vector<std::string>{}, environment, again);
    const std::string restored = windowOnceIndexed(*moorwick, again);
    ASSERT_FALSE(restored.empty()) << textOf(again);
    EXPECT_TRUE(waitForProgram([&] { return titleOf(restored) == "New Claude Code session \u2014 docs"; }, 30s)) << titleOf(restored);
    shoot(restored, "saved-nothing-twice-restored");
    quitByKey(moorwick, restored, again);
    const std::string record = query("SELECT json FROM ui_state WHERE key = 'window'");
    EXPECT_EQ(tabsOf(record), tabs) << "a tab of an agent that saved nothing vanished";
    EXPECT_NE(record.find("\"unended\":[]"), std::string::npos) << "a tab was saved as one to reattach: " << record;
}

// After a restart the restored front is the tab the person came from: three sessions, the first
// pinned, the second in front at the quit; after the new start the person goes to the third
// (Alt+3) and stops it from the Session menu. Its question names the folder where the
// conversation stays, and once it has stopped the second is in front again, not the pinned first.
TEST_F(MoorwickEndedSessionTests, AStopAfterARestartFrontsTheRestoredTabThePersonCameFrom) {
    fs::remove(home / ".fake-own-session-id");
    for (const char* folder : {"notes", "docs"}) fs::create_directories(home / "work" / folder);
    const fs::path log = output / "moorwick-stop-after-restart.log";
    fs::remove(log);
    std::optional<Child> moorwick(std::in_place, KESTROW_MOORWICK_PROGRAM, std::vector<std::string>{}, environment, log);
    const std::string window = windowAtFullSize(*moorwick, log);
    ASSERT_FALSE(window.empty());
    const auto titled = [&](const std::string& folder) { return "hello from the fake agent \u2014 " + folder; };
    for (const char* folder : {"app", "notes", "docs"}) {
        ASSERT_TRUE(startNewSessionIn(*moorwick, window, home / "work" / folder, log));
        ASSERT_TRUE(waitForProgram([&] { return titleOf(window) == titled(folder); }, 60s)) << titleOf(window) << textOf(log);
        if (std::string(folder) == "app") {
            ASSERT_TRUE(press(window, "ctrl+alt+shift+p", [&] { return query("SELECT count(*) FROM sessions WHERE listed_pinned = 1") == "1"; }))
                << textOf(log);
        }
    }
    ASSERT_TRUE(press(window, "alt+2", [&] { return titleOf(window) == titled("notes"); })) << titleOf(window);
    quitByKey(moorwick, window, log);
    ASSERT_EQ(heldSessions().size(), 3u) << "the quit ended sessions";

    const fs::path again = output / "moorwick-stop-after-restart-again.log";
    fs::remove(again);
    moorwick.emplace(KESTROW_MOORWICK_PROGRAM, std::vector<std::string>{}, environment, again);
    const std::string restored = windowAtFullSize(*moorwick, again);
    ASSERT_FALSE(restored.empty());
    ASSERT_TRUE(waitForProgram([&] { return titleOf(restored) == titled("notes"); }, 30s)) << titleOf(restored) << textOf(again);
    shoot(restored, "stop-after-restart-restored");
    ASSERT_TRUE(press(restored, "alt+3", [&] { return titleOf(restored) == titled("docs"); })) << titleOf(restored);

    const std::string menu = openSessionMenu(*moorwick, restored);
    ASSERT_FALSE(menu.empty()) << "the Session menu did not open";
    clickSessionMenuItem(menu, stopProcessItem, "stop-after-restart-menu");
    std::string question;
    ASSERT_TRUE(waitForProgram([&] { return !(question = dialogNamed(*moorwick, "^Stop Process$", restored)).empty(); }, 30s))
        << "no stop question" << textOf(again);
    // The question grows once the store has said where the conversation stays.
    questionSettles(question);
    shoot(question, "stop-after-restart-question");
    ASSERT_TRUE(pressStopProcess(question, [&] { return heldSessions().size() == 2; })) << textOf(again);
    EXPECT_TRUE(waitForProgram([&] { return titleOf(restored) == titled("notes"); }, 30s))
        << "in front after the stop: " << titleOf(restored);
    shoot(restored, "stop-after-restart-stopped");
    moorwick->signal(SIGTERM);
    EXPECT_EQ(moorwick->waitForExit(30s), std::optional<int>(0)) << textOf(again);
}

// The stop question of an agent that saved nothing promises no resume: asked a second time (the
// short question), it says that no conversation was saved.
TEST_F(MoorwickEndedSessionTests, TheStopQuestionOfAnAgentThatSavedNothingPromisesNoResume) {
    fs::remove(home / ".fake-own-session-id");
    std::ofstream(home / ".fake-agent-saves-nothing").flush();
    fs::create_directories(home / "work" / "fresh");
    const fs::path log = output / "moorwick-stop-saved-nothing.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowAtFullSize(moorwick, log);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(startNewSessionIn(moorwick, window, home / "work" / "fresh", log));
    ASSERT_TRUE(waitForProgram([&] { return heldSessions().size() == 1; }, 30s)) << textOf(log);
    const auto askToStop = [&](const std::string& shot) {
        const std::string menu = openSessionMenu(moorwick, window);
        EXPECT_FALSE(menu.empty()) << "the Session menu did not open";
        clickSessionMenuItem(menu, stopProcessItem, shot + "-menu");
        std::string question;
        EXPECT_TRUE(waitForProgram([&] { return !(question = dialogNamed(moorwick, "^Stop Process$", window)).empty(); }, 30s))
            << "no stop question" << textOf(log);
        questionSettles(question);
        shoot(question, shot);
        return question;
    };
    // The first question explains, and is cancelled with Escape.
    const std::string first = askToStop("stop-saved-nothing-first");
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(waitForProgram([&] {
        giveKeyboardTo(first);
        run(xdotool, {"key", "--clearmodifiers", "Escape"});
        return waitForProgram([&] { return dialogNamed(moorwick, "^Stop Process$", window).empty(); }, 2s);
    }, 30s));
    const std::string second = askToStop("stop-saved-nothing-short");
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(pressStopProcess(second, [&] { return heldSessions().empty(); })) << textOf(log);
    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// A stop the agent does not heed is said, and leaves the session running and its terminal typed
// into: what the alert asks, quitting the agent in its terminal, can be done.
TEST_F(MoorwickEndedSessionTests, AStopTheAgentIgnoresLeavesItsTerminalTypedInto) {
    std::ofstream(home / ".fake-agent-quits").flush();
    std::ofstream(home / ".fake-agent-ignores-stop").flush();
    const fs::path log = output / "moorwick-stop-ignored.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowAtFullSize(moorwick, log);
    ASSERT_FALSE(window.empty());

    const std::string session = startedAndListedSession(moorwick, window, log);
    ASSERT_FALSE(session.empty());

    const std::string menu = openSessionMenu(moorwick, window);
    ASSERT_FALSE(menu.empty()) << "the Session menu did not open";
    clickSessionMenuItem(menu, stopProcessItem, "stop-ignored-menu");
    std::string question;
    ASSERT_TRUE(waitForProgram([&] { return !(question = dialogNamed(moorwick, "^Stop Process$", window)).empty(); }, 30s))
        << "no stop question" << textOf(log);
    ASSERT_TRUE(pressStopProcess(question, [&] { return dialogNamed(moorwick, "^Stop Process$", window).empty(); }))
        << textOf(log);
    std::string alert;
    const bool said = waitForProgram([&] { return !(alert = dialogNamed(moorwick, "^Couldn.*t Stop$", window)).empty(); }, 60s);
    if (!said) shoot(window, "stop-ignored-unsaid");
    ASSERT_TRUE(said) << "no word that the stop failed" << textOf(log);
    shoot(alert, "stop-ignored-alert");
    EXPECT_FALSE(paneDied(session)) << "the agent ended after all";
    ASSERT_TRUE(waitForProgram([&] {
        giveKeyboardTo(alert);
        run(xdotool, {"key", "--clearmodifiers", "Return"});
        return waitForProgram([&] { return dialogNamed(moorwick, "^Couldn.*t Stop$", window).empty(); }, 2s);
    }, 20s)) << "the alert stayed";

    EXPECT_TRUE(waitForProgram([&] {
        giveKeyboardTo(window);
        run(xdotool, {"type", "--delay", "20", "/quit"});
        run(xdotool, {"key", "--clearmodifiers", "Return"});
        return waitForProgram([&] { return paneDied(session) || !heldSessions().contains(session); }, 3s);
    }, 40s)) << "what was typed after the failed stop never reached the agent" << textOf(log);
    EXPECT_TRUE(waitForProgram([&] { return lastScreenShows(window); }, 20s)) << "the agent's last screen is not shown";
    shoot(window, "stop-ignored-quit-in-its-terminal");
    EXPECT_TRUE(heldSessions().contains(session)) << "the pane went while its tab shows it";

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// The same stop asked with the ■ of the session's row in Open Sessions: while it waits for the
// agent, the row and then the tab say "Stopping…"; once it has failed and the alert is closed,
// what is typed reaches the agent, as after the Session menu's stop.
TEST_F(MoorwickEndedSessionTests, AStopFromTheRowThatTheAgentIgnoresSaysStoppingAndLeavesItsTerminalTypedInto) {
    stopFromTheRowThatTheAgentIgnores(false);
}

// Under a window manager the first stop question of a run comes up over the window's middle, its
// title bar on the screen, as every later one does.
TEST_F(MoorwickEndedSessionTests, UnderAWindowManagerTheFirstStopQuestionStandsOverItsWindow) {
    manageWindows();
    const fs::path log = output / "moorwick-first-stop-question.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowAtFullSize(moorwick, log);
    ASSERT_FALSE(window.empty());
    ASSERT_FALSE(startedAndListedSession(moorwick, window, log).empty());

    std::string question;
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "150", "91"});
        run(xdotool, {"mousemove", "--window", window, "297", "91", "click", "1"});
        return waitForProgram([&] { return !(question = dialogNamed(moorwick, "^Stop Process$", window)).empty(); }, 3s);
    }, 30s)) << "no stop question" << textOf(log);
    const auto dimensions = [&](const std::string& of) {
        const std::string geometry = geometryOf(of);
        std::map<std::string, int> found;
        for (const char* name : {"X", "Y", "WIDTH", "HEIGHT"}) {
            const auto at = geometry.find(std::string("\n") + name + "=");
            found[name] = at == std::string::npos ? -1 : std::atoi(geometry.c_str() + at + std::strlen(name) + 2);
        }
        return found;
    };
    // Placed once the window manager has framed it: a box left unplaced stands at the corner.
    std::map<std::string, int> box;
    auto main = dimensions(window);
    const bool centred = waitForProgram([&] {
        box = dimensions(question);
        return std::abs(box["X"] + box["WIDTH"] / 2 - (main["X"] + main["WIDTH"] / 2)) <= 40;
    }, 10s);
    shoot("root", "first-stop-question-under-a-manager");
    EXPECT_TRUE(centred) << "the question stands at x " << box["X"] << " (width " << box["WIDTH"] << ") over a window at x "
                         << main["X"] << " (width " << main["WIDTH"] << ")";
    EXPECT_GE(box["Y"], 15) << "the question's title bar is off the screen";

    run(xdotool, {"key", "--clearmodifiers", "Escape"});
    EXPECT_TRUE(waitForProgram([&] { return dialogNamed(moorwick, "^Stop Process$", window).empty(); }, 20s)) << "the question stayed";
    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// The same under a window manager, the alert answered and the agent typed to through the
// keyboard as a person does, nothing handed to a window by the test.
TEST_F(MoorwickEndedSessionTests, UnderAWindowManagerAStopFromTheRowThatTheAgentIgnoresLeavesItsTerminalTypedInto) {
    manageWindows();
    stopFromTheRowThatTheAgentIgnores(true);
}

void MoorwickEndedSessionTests::stopFromTheRowThatTheAgentIgnores(bool underWindowManager) {
    std::ofstream(home / ".fake-agent-quits").flush();
    std::ofstream(home / ".fake-agent-ignores-stop").flush();
    const fs::path log = output / "moorwick-row-stop-ignored.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowAtFullSize(moorwick, log);
    ASSERT_FALSE(window.empty());
    const std::string session = startedAndListedSession(moorwick, window, log);
    ASSERT_FALSE(session.empty());

    // The ■ shows at the first open row's right end while the pointer is over the row.
    const auto hungUp = [&] { return textOf(log).find("hung up ") != std::string::npos; };
    std::string question;
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "150", "91"});
        run(xdotool, {"mousemove", "--window", window, "297", "91", "click", "1"});
        return waitForProgram([&] { return !(question = dialogNamed(moorwick, "^Stop Process$", window)).empty() || hungUp(); }, 3s);
    }, 30s)) << "the ■ did nothing" << textOf(log);
    if (!question.empty()) {
        ASSERT_TRUE(pressStopProcess(question, hungUp)) << textOf(log);
    }
    // The pointer leaves the row, whose ■ gives way to what it says: words reaching left of
    // where its short "Alt+1" stands. The tab grows by as much beyond the end it has with "Alt+1".
    run(xdotool, {"mousemove", "--window", window, "800", "500"});
    EXPECT_TRUE(waitForProgram([&] { return coloursIn(window, 250, 81, 22, 20) > 4; }, 5s)) << "the row says nothing of the stop";
    shoot(window, "row-stop-stopping-row");
    // Under a window manager the list stays, as a person who pressed the row's ■ leaves it.
    if (!underWindowManager) {
        ASSERT_TRUE(press(window, "ctrl+alt+shift+b", [&] { return isTerminalAt(window, 150, 600); })) << "the list stayed";
        EXPECT_TRUE(waitForProgram([&] { return coloursIn(window, 245, 56, 20, 16) > 2; }, 5s)) << "the tab says nothing of the stop";
        shoot(window, "row-stop-stopping-tab");
    }

    std::string alert;
    ASSERT_TRUE(waitForProgram([&] { return !(alert = dialogNamed(moorwick, "^Couldn.*t Stop$", window)).empty(); }, 60s))
        << "no word that the stop failed" << textOf(log);
    EXPECT_FALSE(paneDied(session)) << "the agent ended after all";
    if (underWindowManager) {
        shoot("root", "row-stop-alert-under-a-manager");
        EXPECT_TRUE(waitForProgram([&] { return focusedWindow() == alert; }, 20s)) << "the alert has not the keyboard: " << focusedWindow();
    }
    // Its OK is pressed with the keyboard, or under a window manager with the pointer, as most
    // people close an alert.
    ASSERT_TRUE(waitForProgram([&] {
        if (underWindowManager) {
            const std::string geometry = geometryOf(alert);
            const auto dimension = [&](const std::string& name, int otherwise) {
                const auto at = geometry.find(name + "=");
                return at == std::string::npos ? otherwise : std::atoi(geometry.c_str() + at + name.size() + 1);
            };
            run(xdotool, {"mousemove", "--window", alert, std::to_string(dimension("WIDTH", 256) - 50),
                          std::to_string(dimension("HEIGHT", 80) - 23), "click", "1"});
        } else {
            giveKeyboardTo(alert);
            run(xdotool, {"key", "--clearmodifiers", "Return"});
        }
        return waitForProgram([&] { return dialogNamed(moorwick, "^Couldn.*t Stop$", window).empty(); }, 2s);
    }, 20s)) << "the alert stayed";
    shoot(window, "row-stop-failed");

    EXPECT_TRUE(waitForProgram([&] {
        if (!underWindowManager) giveKeyboardTo(window);
        run(xdotool, {"type", "--delay", "20", "/quit"});
        run(xdotool, {"key", "--clearmodifiers", "Return"});
        return waitForProgram([&] { return paneDied(session) || !heldSessions().contains(session); }, 3s);
    }, 20s)) << "what was typed after the failed stop never reached the agent" << textOf(log);
    shoot(window, "row-stop-quit-in-its-terminal");

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// An agent that prints why it failed and exits at once, before its view could attach, shows what
// it printed under the ended banner; with no conversation to resume the banner offers New Session.
TEST_F(MoorwickEndedSessionTests, AnAgentThatFailsAtOnceShowsWhyAndOffersANewSession) {
    const fs::path fake = fs::path(KESTROW_FIXTURES_DIR) / "launching" / "fake-claude.sh";
    fs::remove(home / "bin" / "claude");
    std::ofstream(home / "bin" / "claude") << "#!/bin/sh\ncase \"$1\" in --version|--help|-p|--print) exec /bin/sh '" << fake.string()
                                           << "' \"$@\" ;; esac\nprintf '\\033[31mError:\\033[0m the model is not available\\n'\nexit 1\n";
    fs::permissions(home / "bin" / "claude", fs::perms::owner_all);
    const fs::path log = output / "moorwick-agent-fails.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowAtFullSize(moorwick, log);
    ASSERT_FALSE(window.empty());

    ASSERT_TRUE(startNewSessionIn(moorwick, window, home / "work" / "app", log));
    EXPECT_TRUE(waitForProgram([&] { return lastScreenShows(window); }, 30s)) << "what the agent printed is not shown";
    shoot(window, "agent-fails-at-once");
    EXPECT_TRUE(waitForProgram([&] { return heldSessions().empty(); }, 30s)) << "the dead pane stayed in tmux";

    // The banner's button, at its right end, opens New Session.
    std::string sheet;
    EXPECT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "1380", "67", "click", "1"});
        return !(sheet = dialogNamed(moorwick, "^New Session$", window)).empty();
    }, 30s)) << "the banner offered no new session";
    if (!sheet.empty()) {
        shoot("root", "agent-fails-new-session");
        pressToClose(sheet, "Escape");
    }

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

}  // namespace
}  // namespace kestrow::testing
