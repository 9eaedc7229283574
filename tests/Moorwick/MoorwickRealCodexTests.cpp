#include "tests/Moorwick/MoorwickFixtureHome.h"
#include "KestrowUI/Settings/AppSettings.h"
#include "KestrowUI/Settings/FirstStop.h"
#include "tests/support/FakeResponsesServer.h"
#include "tests/support/RealAgents.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The real program over a home whose only agent is the real Codex, offline with a fake key,
// talking to a model server of the test's own on 127.0.0.1 that answers each turn with one line.
// Its folders "work/app" and "work/notes" are trusted already, as a person's would be after the
// first launch there.
class MoorwickRealCodexTests : public MoorwickFixtureHomeTests {
protected:
    void SetUp() override {
        MoorwickFixtureHomeTests::SetUp();
        if (IsSkipped()) return;
        const auto codex = RealAgents::program("codex");
        if (!codex) GTEST_SKIP() << RealAgents::missingReason("codex");
        const fs::path bin = home / "bin";
        fs::create_directories(bin);
        std::ofstream(bin / "codex") << "#!/bin/sh\nOPENAI_API_KEY=sk-fake-0000 exec '" << codex->string() << "' \"$@\"\n";
        fs::permissions(bin / "codex", fs::perms::owner_all);
        writeProfile(bin);
        fs::create_directories(home / ".codex");
        std::ofstream configuration(home / ".codex" / "config.toml");
        configuration << "check_for_update_on_startup = false\n" << server.codexConfiguration();
        for (const char* folder : {"work/app", "work/notes"}) {
            fs::create_directories(home / folder);
            configuration << "[projects.\"" << (home / folder).string() << "\"]\ntrust_level = \"trusted\"\n";
        }
        FileUserDefaults(home / ".config" / "Kestrow" / "defaults.json").set(WelcomeState::listNoteDismissedKey, true);
    }

    void sendKeys(const std::string& session, const std::vector<std::string>& keys) {
        std::vector<std::string> arguments{"-S", socket().string(), "send-keys", "-t", "=" + session + ":"};
        arguments.insert(arguments.end(), keys.begin(), keys.end());
        run(tmux, arguments);
    }

    // New Session opened with `folder` chosen through its folder dialog: the sheet's window, or
    // empty with the failure said.
    std::string newSessionSheetIn(const Child& moorwick, const std::string& window, const fs::path& folder, const fs::path& log) {
        std::string sheet;
        std::string dialog;
        // The folder picker is the sheet's first field and Choose… follows it. On a loaded machine
        // the keys may reach the sheet before it has the keyboard: it is closed and opened again.
        for (int attempt = 0; attempt < 3 && dialog.empty(); ++attempt) {
            if (!press(window, "ctrl+shift+n", [&] { return !(sheet = dialogNamed(moorwick, "^New Session$", window)).empty(); })) {
                ADD_FAILURE() << "New Session did not open" << textOf(log);
                return {};
            }
            giveKeyboardTo(sheet);
            run(xdotool, {"key", "--clearmodifiers", "Tab", "space"});
            if (waitForProgram([&] { return !(dialog = dialogNamed(moorwick, "^Choose Folder$", window)).empty(); }, 15s)) break;
            waitForProgram([&] {
                giveKeyboardTo(sheet);
                run(xdotool, {"key", "--clearmodifiers", "Escape"});
                return waitForProgram([&] { return dialogNamed(moorwick, "^New Session$", window).empty(); }, 2s);
            }, 20s);
        }
        if (dialog.empty()) {
            ADD_FAILURE() << "no folder dialog" << textOf(log);
            return {};
        }
        if (!waitForProgram([&] {
                giveKeyboardTo(dialog);
                run(xdotool, {"key", "--clearmodifiers", "ctrl+a"});
                run(xdotool, {"type", "--delay", "10", folder.string()});
                run(xdotool, {"key", "--clearmodifiers", "Return"});
                return waitForProgram([&] { return !isShown(moorwick, dialog); }, 2s);
            }, 30s)) {
            ADD_FAILURE() << "the folder dialog stayed" << textOf(log);
            return {};
        }
        return sheet;
    }
    // A new Codex session in `folder`, started from New Session as a person starts it, once its
    // composer waits: its tmux session, or empty with the failure said. The hooks the launch gives
    // Codex are trusted on its own question, as a person answers it.
    std::string startCodexIn(const Child& moorwick, const std::string& window, const fs::path& folder, const fs::path& log) {
        const std::set<std::string> before = heldSessions();
        std::string started;
        // A sheet opened before the program had found Codex chose Claude Code, which is not here,
        // and cannot start: it is closed and opened again, and the new one chooses Codex.
        for (int attempt = 0; attempt < 3 && started.empty(); ++attempt) {
            const std::string sheet = newSessionSheetIn(moorwick, window, folder, log);
            if (sheet.empty()) return {};
            const bool launched = waitForProgram([&] {
                if (isShown(moorwick, sheet)) {
                    giveKeyboardTo(sheet);
                    run(xdotool, {"key", "--clearmodifiers", "Return"});
                }
                return waitForProgram([&] {
                    for (const auto& name : heldSessions()) {
                        if (!before.contains(name)) started = name;
                    }
                    return !started.empty();
                }, 2s);
            }, 20s);
            if (launched) break;
            // A sheet that took the start has gone: its launch is on the way.
            if (!isShown(moorwick, sheet)) {
                waitForProgram([&] {
                    for (const auto& name : heldSessions()) {
                        if (!before.contains(name)) started = name;
                    }
                    return !started.empty();
                }, 60s);
                break;
            }
            shoot("root", "codex-not-started-" + std::to_string(attempt));
            waitForProgram([&] {
                if (isShown(moorwick, sheet)) pressToClose(sheet, "Escape");
                return waitForProgram([&] { return !isShown(moorwick, sheet); }, 2s);
            }, 20s);
        }
        if (started.empty()) {
            ADD_FAILURE() << "no session started" << textOf(log);
            return {};
        }
        bool ready = false;
        waitForProgram([&] {
            const std::string shown = paneScreen(started);
            if (shown.find("Hooks need review") != std::string::npos) {
                if (shown.find("\u203A 2. Trust all and continue") == std::string::npos) {
                    sendKeys(started, {"Down"});
                } else {
                    sendKeys(started, {"Enter"});
                }
                return false;
            }
            ready = shown.find("Ask Codex to do anything") != std::string::npos;
            return ready;
        }, 120s);
        if (!ready) {
            ADD_FAILURE() << "Codex's composer did not come:\n" << paneScreen(started) << textOf(log);
            return {};
        }
        return started;
    }

    // A prompt typed into the session's composer and sent once the composer shows it: keys that
    // come in one burst with the text are taken for a paste.
    void submit(const std::string& session, const std::string& prompt) {
        const std::size_t asked = server.requests();
        sendKeys(session, {"-l", prompt});
        ASSERT_TRUE(waitForProgram([&] { return paneScreen(session).find("\u203A " + prompt) != std::string::npos; }, 30s)) << paneScreen(session);
        ASSERT_TRUE(waitForProgram([&] {
            sendKeys(session, {"Enter"});
            return waitForProgram([&] { return server.requests() > asked; }, 3s);
        }, 30s)) << paneScreen(session);
    }

    // What a session's dot shows, read from its pixels: filled green while the agent works, an
    // orange ring while it waits with its turn read, filled orange while it waits with its turn
    // unread. The dot's middle is between x and x + 1 on the line y.
    enum class Dot { working, read, unread, other };
    Dot dotAt(const std::string& window, int x, int y) {
        const fs::path shot = probes / "dot.png";
        fs::remove(shot);
        if (run(import, {"-window", window, shot.string()}).exitStatus != 0) return Dot::other;
        // The dot's middle line, five points to each side, three bytes a pixel.
        const std::string crop = "12x1+" + std::to_string(x - 5) + "+" + std::to_string(y);
        const auto pixels = run(program("convert"), {shot.string(), "-crop", crop, "+repage", "-depth", "8", "rgb:-"}).output;
        if (pixels.size() != 36) return Dot::other;
        const auto at = [&](int point, int channel) { return static_cast<int>(pixels[static_cast<std::size_t>(point * 3 + channel)]); };
        const auto orange = [&](int point) { return at(point, 0) > 220 && at(point, 1) > 120 && at(point, 1) < 180 && at(point, 2) < 80; };
        const auto green = [&](int point) { return at(point, 1) > 180 && at(point, 0) < 100 && at(point, 2) < 120; };
        if (green(5) && green(6)) return Dot::working;
        if (orange(5) && orange(6)) return Dot::unread;
        for (int point = 0; point < 12; ++point) {
            if (orange(point)) return Dot::read;
        }
        return Dot::other;
    }
    // The dot of a row of "Open Sessions", the rows 40 points apart from the first at 91.
    Dot dotOfRow(const std::string& window, int row) { return dotAt(window, 16, 91 + 40 * row); }
    // The dot of the second tab, behind the first tab's "app / New Codex session".
    Dot dotOfSecondTab(const std::string& window) { return dotAt(window, 238, 64); }
    // Whether the row's dot comes to show `dot`; when it does not, the window is shot as it is.
    bool dotComes(const std::string& window, int row, Dot dot, std::chrono::milliseconds patience = 60s) {
        if (waitForProgram([&] { return dotOfRow(window, row) == dot; }, patience)) return true;
        shoot(window, "dot-never-came-row-" + std::to_string(row));
        return false;
    }
    // Whether the list of sessions shows, read from its grey (239, 239, 239) below its rows: a
    // hidden list leaves the session area there, whatever it draws at that moment.
    bool listShows(const std::string& window) {
        int red = 0, green = 0, blue = 0;
        if (std::sscanf(colourAt(window, 150, 600).c_str(), "srgb(%d,%d,%d)", &red, &green, &blue) != 3) return false;
        return std::abs(red - 239) <= 2 && std::abs(green - 239) <= 2 && std::abs(blue - 239) <= 2;
    }
    // The list shown or hidden by its shortcut.
    bool showList(const std::string& window, bool shown) {
        const auto done = [&] { return listShows(window) == shown; };
        return done() || press(window, "ctrl+alt+shift+b", done);
    }
    // The tab strip's middle line as the window shows it now, three bytes a point.
    Bytes tabStripLine(const std::string& window) {
        const fs::path shot = probes / "tabs.png";
        fs::remove(shot);
        if (run(import, {"-window", window, shot.string()}).exitStatus != 0) return {};
        return run(program("convert"), {shot.string(), "-crop", "1440x1+0+64", "+repage", "-depth", "8", "rgb:-"}).output;
    }
    // A click on the stop (■) of the last tab, which shows at the tab's right end while the
    // pointer is over the tab. The last tab ends at the rightmost point of the strip's middle line
    // that differs from the strip's own colour at its right end; with the pointer over the tab,
    // the rightmost dark point up to there is the stop's right side. The pointer comes from
    // outside the window: after a menu has closed, Qt saw a tab hovered again only once the
    // pointer had left the window.
    void clickLastTabsStop(const std::string& window) {
        run(xdotool, {"mousemove", "1520", "960"});
        const Bytes strip = tabStripLine(window);
        const std::size_t width = strip.size() / 3;
        if (width < 100) return;
        const auto channel = [&](const Bytes& line, std::size_t x, std::size_t c) { return static_cast<int>(line[x * 3 + c]); };
        int end = -1;
        for (std::size_t x = 8; x < width; ++x) {
            for (std::size_t c = 0; c < 3; ++c) {
                if (std::abs(channel(strip, x, c) - channel(strip, width - 1, c)) > 10) end = static_cast<int>(x);
            }
        }
        if (end < 40) return;
        run(xdotool, {"mousemove", "--window", window, std::to_string(end - 30), "64"});
        const Bytes hovered = tabStripLine(window);
        int rightmost = -1;
        for (std::size_t x = 8; x * 3 + 2 < hovered.size() && x <= static_cast<std::size_t>(end); ++x) {
            if (std::max({hovered[x * 3], hovered[x * 3 + 1], hovered[x * 3 + 2]}) < 135) rightmost = static_cast<int>(x);
        }
        if (rightmost < 0) return;
        run(xdotool, {"mousemove", "--window", window, std::to_string(rightmost - 4), "64", "click", "1"});
    }

    // The stop question (titled "Stop Process") when it shows now, asked once; the window's
    // tooltips are windows too, so only the name tells the question.
    std::string stopQuestion(const Child& moorwick, const std::string& window) {
        std::istringstream lines(
            run(xdotool, {"search", "--all", "--onlyvisible", "--pid", std::to_string(moorwick.pid()), "--name", "^Stop Process$"}).outputText());
        for (std::string line; std::getline(lines, line);) {
            if (const std::string id = text::trimmed(line); !id.empty() && id != window) return id;
        }
        return {};
    }


    // The private tmux server's process: while it is the same one, no session went down with it.
    // What runs beside the sessions a walk stops: a Codex session in "notes", a shell beside it
    // and the tmux server's process; the server empty when any could not be had (the failure said).
    struct Bystanders {
        std::string notes;
        std::string shell;
        std::string server;
    };
    Bystanders bystanders(const Child& moorwick, const std::string& window, const fs::path& log) {
        Bystanders made;
        made.notes = startCodexIn(moorwick, window, home / "work" / "notes", log);
        if (made.notes.empty()) return made;
        made.shell = openShell(window, log);
        if (made.shell.empty()) {
            ADD_FAILURE() << "no shell beside notes";
            return made;
        }
        made.server = serverProcess();
        if (made.server.empty()) ADD_FAILURE() << "no tmux server";
        return made;
    }
    std::string serverProcess() {
        return text::trimmed(run(tmux, {"-S", socket().string(), "display-message", "-p", "#{pid}"}).outputText());
    }
    // Whether the session is in tmux with its program still running.
    bool runs(const std::string& session) {
        const CommandResult result =
            run(tmux, {"-S", socket().string(), "display-message", "-p", "-t", "=" + session + ":", "#{pane_dead}"});
        return result.exitStatus == 0 && text::trimmed(result.outputText()) == "0";
    }
    // Whether the session's program has ended while tmux keeps its pane.
    bool paneDied(const std::string& session) {
        return text::trimmed(
                   run(tmux, {"-S", socket().string(), "display-message", "-p", "-t", "=" + session + ":", "#{pane_dead}"}).outputText()) ==
               "1";
    }
    // The shell of the front session's folder, opened with New Terminal: its tmux session.
    std::string openShell(const std::string& window, const fs::path& log) {
        const std::set<std::string> before = heldSessions();
        std::string shell;
        press(window, "ctrl+shift+t", [&] {
            for (const auto& name : heldSessions()) {
                if (!before.contains(name)) shell = name;
            }
            return !shell.empty();
        });
        if (shell.empty()) ADD_FAILURE() << "no shell" << textOf(log);
        return shell;
    }
    // Whether the shell runs a command typed into it: the line it prints is not the typed one.
    bool shellAnswers(const std::string& shell, int turn) {
        const std::string said = "alive-" + std::to_string(turn);
        sendKeys(shell, {"-l", "printf 'alive-%s\\n' " + std::to_string(turn)});
        sendKeys(shell, {"Enter"});
        return waitForProgram([&] { return paneScreen(shell).find(said + "\n") != std::string::npos; }, 30s);
    }
    // The server is the one started first, the other Codex session and the shell run in it, and
    // both answer: the shell a command, Codex a prompt it sends to the model server.
    void expectOthersRun(const std::string& process, const std::string& codex, const std::string& shell, int turn) {
        EXPECT_EQ(serverProcess(), process) << "the tmux server ended";
        EXPECT_TRUE(runs(codex)) << "the other Codex session does not run";
        EXPECT_TRUE(runs(shell)) << "the shell does not run";
        EXPECT_TRUE(shellAnswers(shell, turn)) << paneScreen(shell);
        submit(codex, "Summarise the meeting notes " + std::to_string(turn));
    }
    // Whether the program's log says that the session's program ended.
    static bool loggedEnded(const fs::path& log, const std::string& session) {
        return textOf(log).find(session.substr(std::string_view("ks-").size()) + " ended") != std::string::npos;
    }


    // The ■ of Open Sessions' first row, at its right end; the first row of the folders' list
    // when no session is open.
    static constexpr int openRowStopX = 297, firstFolderRowY = 95;

    FakeResponsesServer server{"The cookie expired too early."};
};

// Two Codex sessions: the turn of the one behind ends while the other is in front, and its row,
// its dot and its tab say it is unread; brought to the front by its tab, the mark is gone from all
// three. A turn that ends in front is read at once. The points are those of the window's fixed
// layout at 1440 by 900.
TEST_F(MoorwickRealCodexTests, ATurnThatEndsBehindIsUnreadUntilItsSessionComesToTheFront) {
    const fs::path log = output / "moorwick-read-mark.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowOnceIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return geometryOf(window).find("WIDTH=1440\nHEIGHT=900\n") != std::string::npos; }));
    const std::string app = startCodexIn(moorwick, window, home / "work" / "app", log);
    ASSERT_FALSE(app.empty());
    const std::string notes = startCodexIn(moorwick, window, home / "work" / "notes", log);
    ASSERT_FALSE(notes.empty());
    ASSERT_TRUE(waitForProgram([&] { return titleOf(window).ends_with("\u2014 notes"); })) << titleOf(window);

    // In front, its turn is read as it ends.
    submit(notes, "Fix the login bug");
    ASSERT_TRUE(dotComes(window, 1, Dot::read, 60s)) << paneScreen(notes) << textOf(log);
    shoot(window, "read-mark-read-in-front");

    // "app" to the front by its row; the next turn of "notes" is under way behind it, held by the
    // server until the window has seen it work, and ends there.
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "150", "91", "click", "1"});
        return waitForProgram([&] { return titleOf(window).ends_with("\u2014 app"); }, 3s);
    }, 30s)) << titleOf(window);
    server.hold();
    submit(notes, "Summarise the meeting notes");
    ASSERT_TRUE(dotComes(window, 1, Dot::working, 30s)) << "the turn was not seen under way";
    server.release();
    ASSERT_TRUE(dotComes(window, 1, Dot::unread, 60s)) << paneScreen(notes) << textOf(log);
    EXPECT_TRUE(titleOf(window).ends_with("\u2014 app")) << "the window left the session in front";
    shoot(window, "read-mark-unread-row");
    ASSERT_TRUE(showList(window, false));
    EXPECT_EQ(dotOfSecondTab(window), Dot::unread);
    shoot(window, "read-mark-unread-tab");

    // Its tab brings it to the front, and the mark goes from the tab, the row and the dot.
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "290", "64", "click", "1"});
        return waitForProgram([&] { return titleOf(window).ends_with("\u2014 notes"); }, 3s);
    }, 30s)) << titleOf(window);
    EXPECT_TRUE(waitForProgram([&] { return dotOfSecondTab(window) == Dot::read; }, 30s)) << "the tab's mark stayed";
    shoot(window, "read-mark-read-tab");
    ASSERT_TRUE(showList(window, true));
    EXPECT_TRUE(dotComes(window, 1, Dot::read, 30s)) << "the mark stayed";
    shoot(window, "read-mark-read-row");

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// A new Codex session that waits at its composer, having written nothing yet, is no longer said
// to be starting: its window, tab and row name it a new Codex session.
TEST_F(MoorwickRealCodexTests, ACodexThatWaitsAtItsComposerIsNoLongerStarting) {
    const fs::path log = output / "moorwick-codex-ready.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowOnceIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    const std::string app = startCodexIn(moorwick, window, home / "work" / "app", log);
    ASSERT_FALSE(app.empty());
    // The open row's name, drawn "Codex · starting" while Codex starts; it is named again once
    // the program has seen Codex up.
    const auto rowsName = [&] { return digestOf(window, 45, 86, 200, 16); };
    const std::string shownAtTheComposer = rowsName();
    shoot(window, "codex-ready-at-the-composer");
    EXPECT_TRUE(waitForProgram([&] { return rowsName() != shownAtTheComposer; }, 60s)) << "the row still says Codex is starting";
    shoot(window, "codex-ready-named");

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// Stopping an idle session explains itself once: the first stop asks, with the long explanation;
// after a quit and a new start, stopping another idle session stops it at once, without asking.
TEST_F(MoorwickRealCodexTests, TheFirstStopExplainsItselfOnceAcrossRuns) {
    const fs::path defaults = home / ".config" / "Kestrow" / "defaults.json";
    // A session of its own in `folder`, idle after one turn (its dot says so in the list), with
    // the list then hidden so that its tab carries the stop: its tmux session.
    const auto idleSession = [&](const Child& moorwick, const std::string& window, const std::string& folder, const fs::path& log) {
        const std::string session = startCodexIn(moorwick, window, home / "work" / folder, log);
        if (session.empty()) return session;
        // The window keeps the list as it was left in the last run.
        EXPECT_TRUE(showList(window, true));
        submit(session, "Fix the login bug");
        EXPECT_TRUE(dotComes(window, 0, Dot::read)) << paneScreen(session) << textOf(log);
        EXPECT_TRUE(showList(window, false));
        return session;
    };

    const fs::path first = output / "moorwick-first-stop.log";
    fs::remove(first);
    std::optional<Child> moorwick(std::in_place, KESTROW_MOORWICK_PROGRAM, std::vector<std::string>{}, environment, first);
    std::string window = windowOnceIndexed(*moorwick, first);
    ASSERT_FALSE(window.empty()) << textOf(first);
    const std::string app = idleSession(*moorwick, window, "app", first);
    ASSERT_FALSE(app.empty());
    if (HasFatalFailure()) return;
    std::string question;
    ASSERT_TRUE(waitForProgram([&] {
        clickLastTabsStop(window);
        return waitForProgram([&] { return !(question = stopQuestion(*moorwick, window)).empty(); }, 3s);
    }, 40s)) << "the first stop did not ask" << textOf(first);
    EXPECT_EQ(titleOf(question), "Stop Process");
    EXPECT_EQ(run(tmux, {"-S", socket().string(), "has-session", "-t", "=" + app}).exitStatus, 0) << "asking stopped nothing";
    shoot(question, "first-stop-explained");
    // "Stop Process" is the first of its two buttons, along its bottom edge.
    const auto stopButtonY = [&] {
        const std::string geometry = geometryOf(question);
        const auto at = geometry.find("HEIGHT=");
        return std::to_string((at == std::string::npos ? 80 : std::atoi(geometry.c_str() + at + 7)) - 23);
    };
    ASSERT_TRUE(waitForProgram([&] {
        if (isShown(*moorwick, question)) run(xdotool, {"mousemove", "--window", question, "62", stopButtonY(), "click", "1"});
        return waitForProgram([&] { return !heldSessions().contains(app); }, 3s);
    }, 30s)) << textOf(first);
    // Quit once the stop has finished, which its notice says.
    EXPECT_TRUE(waitForProgram([&] { return stopNoticeShows(window); }, 30s)) << "no stop notice" << textOf(first);
    moorwick->signal(SIGTERM);
    ASSERT_EQ(moorwick->waitForExit(30s), std::optional<int>(0)) << textOf(first);
    EXPECT_EQ(FileUserDefaults(defaults).boolean(FirstStop::explainedKey), std::optional<bool>(true)) << textOf(defaults);

    const fs::path again = output / "moorwick-first-stop-again.log";
    fs::remove(again);
    moorwick.emplace(KESTROW_MOORWICK_PROGRAM, std::vector<std::string>{}, environment, again);
    window = windowOnceIndexed(*moorwick, again);
    ASSERT_FALSE(window.empty()) << textOf(again);
    const std::string notes = idleSession(*moorwick, window, "notes", again);
    ASSERT_FALSE(notes.empty());
    if (HasFatalFailure()) return;
    shoot(window, "first-stop-again-before");
    bool asked = false;
    EXPECT_TRUE(waitForProgram([&] {
        clickLastTabsStop(window);
        return waitForProgram([&] {
            asked = asked || !stopQuestion(*moorwick, window).empty();
            return asked || !heldSessions().contains(notes);
        }, 3s);
    }, 40s)) << textOf(again);
    EXPECT_FALSE(asked) << "the second stop asked again";
    EXPECT_FALSE(heldSessions().contains(notes)) << "the session was not stopped";
    EXPECT_TRUE(waitForProgram([&] { return stopNoticeShows(window); }, 30s)) << "no stop notice" << textOf(again);
    shoot(window, "first-stop-again-stopped");

    moorwick->signal(SIGTERM);
    EXPECT_EQ(moorwick->waitForExit(30s), std::optional<int>(0)) << textOf(again);
}

// Codex turns on focus reporting, and tmux 3.3a dies with every session when a focus report
// reaches, or a client leaves, a Codex pane that has ended. Codex sessions in "app" are stopped
// from their tab again and again (Stop Process answering the stop's question) and one is restarted
// from the Session menu, while another Codex session in "notes" and a shell beside it run: after
// each, the server is the same process, and the other session and the shell answer. A session a
// stop has ended is let go of with its tab.
TEST_F(MoorwickRealCodexTests, StopsAndARestartOfCodexSessionsLeaveTheServerAndTheOthersRunning) {
    const fs::path log = output / "moorwick-codex-stops.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowOnceIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return geometryOf(window).find("WIDTH=1440\nHEIGHT=900\n") != std::string::npos; }));
    const Bystanders others = bystanders(moorwick, window, log);
    ASSERT_FALSE(others.server.empty());
    const std::string& notes = others.notes;
    const std::string& shell = others.shell;
    const std::string& server = others.server;
    int turn = 0;
    // The tabs are those of "notes" and of the session in "app" after it, which the list,
    // hidden, leaves the strip for.
    const auto startInApp = [&] {
        const std::string app = startCodexIn(moorwick, window, home / "work" / "app", log);
        EXPECT_TRUE(showList(window, false));
        return app;
    };
    // Stopped from its tab's stop, and with Stop Process when the stop asks first.
    const auto stopFromItsTab = [&](const std::string& session) {
        return waitForProgram([&] {
            if (const std::string question = stopQuestion(moorwick, window); !question.empty()) {
                return pressStopProcess(question, [&] { return !heldSessions().contains(session); });
            }
            clickLastTabsStop(window);
            waitForProgram([&] { return !heldSessions().contains(session) || !stopQuestion(moorwick, window).empty(); }, 3s);
            return !heldSessions().contains(session);
        }, 60s);
    };
    const auto closeStoppedTab = [&](const std::string& stopped) {
        EXPECT_TRUE(waitForProgram([&] { return stopNoticeShows(window); }, 30s)) << "no stop notice" << textOf(log);
        EXPECT_TRUE(press(window, "ctrl+shift+w", [&] { return titleOf(window).find("\u2014 app") == std::string::npos; }))
            << titleOf(window);
        EXPECT_FALSE(heldSessions().contains(stopped)) << "the stopped session stayed in tmux";
    };

    // The first stop asks, with the long explanation, and Stop Process in the question stops it.
    const std::string first = startInApp();
    ASSERT_FALSE(first.empty());
    submit(first, "Fix the login bug");
    shoot(window, "codex-stops-before");
    std::string question;
    ASSERT_TRUE(waitForProgram([&] {
        clickLastTabsStop(window);
        return waitForProgram([&] { return !(question = stopQuestion(moorwick, window)).empty(); }, 3s);
    }, 40s)) << "the stop did not ask" << textOf(log);
    shoot(question, "codex-stops-first-question");
    ASSERT_TRUE(pressStopProcess(question, [&] { return !heldSessions().contains(first); })) << textOf(log);
    shoot(window, "codex-stops-first-stopped");
    expectOthersRun(server, notes, shell, ++turn);
    closeStoppedTab(first);

    // A person looks through the File menu, and a second Codex session is stopped from its tab.
    const std::string second = startInApp();
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, std::to_string(fileMenuX), "10", "click", "1"});
        return waitForProgram([&] { return visibleWindowCount(moorwick) >= 2; }, 3s);
    }, 30s)) << "the File menu did not open";
    shoot("root", "codex-stops-file-menu");
    run(xdotool, {"key", "--clearmodifiers", "Escape"});
    ASSERT_TRUE(waitForProgram([&] { return visibleWindowCount(moorwick) == 1; }, 10s)) << namesOfWindows(moorwick);
    ASSERT_TRUE(stopFromItsTab(second)) << namesOfWindows(moorwick) << textOf(log);
    expectOthersRun(server, notes, shell, ++turn);
    closeStoppedTab(second);

    // Restart Process asks nothing: a new Codex process takes the session's tab, and is then
    // stopped from it.
    const std::string third = startInApp();
    ASSERT_FALSE(third.empty());
    submit(third, "Fix the login bug");
    const std::string menu = openSessionMenu(moorwick, window);
    ASSERT_FALSE(menu.empty()) << "the Session menu did not open";
    clickSessionMenuItem(menu, restartProcessItem, "codex-stops-restart-menu");
    std::string restarted;
    ASSERT_TRUE(waitForProgram([&] {
        for (const auto& name : heldSessions()) {
            if (name != notes && name != shell && name != third) restarted = name;
        }
        return !restarted.empty() && !heldSessions().contains(third);
    }, 90s)) << "no restart" << textOf(log);
    EXPECT_TRUE(stopQuestion(moorwick, window).empty()) << "the restart asked";
    ASSERT_TRUE(waitForProgram([&] { return paneScreen(restarted).find("\u203A ") != std::string::npos; }, 120s)) << paneScreen(restarted);
    // The tab shows the new process once its view has drawn it.
    EXPECT_TRUE(waitForProgram([&] { return coloursIn(window, 0, 80, 700, 120) > 8; }, 30s)) << "the new process is not drawn";
    shoot(window, "codex-stops-restarted");
    expectOthersRun(server, notes, shell, ++turn);
    ASSERT_TRUE(stopFromItsTab(restarted)) << namesOfWindows(moorwick) << textOf(log);
    expectOthersRun(server, notes, shell, ++turn);
    closeStoppedTab(restarted);

    // The program still shows the other session running, and it said neither it nor the shell ended.
    ASSERT_TRUE(showList(window, true));
    shoot(window, "codex-stops-others-listed");
    EXPECT_FALSE(loggedEnded(log, notes)) << textOf(log);
    EXPECT_FALSE(loggedEnded(log, shell)) << textOf(log);
    EXPECT_EQ(serverProcess(), server);

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// Codex quits by itself on Ctrl+C while its view is in front. The person goes to another tab and
// back, and closes its tab; a second one quits the same way and is left in its tab while the
// person quits Moorwick. The tmux server stays the same process throughout, the other Codex
// session and the shell run and answer, and both outlive the program.
TEST_F(MoorwickRealCodexTests, ACodexSessionThatQuitsInFrontIsLetGoWithoutTheOthers) {
    const fs::path log = output / "moorwick-codex-quits.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowOnceIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return geometryOf(window).find("WIDTH=1440\nHEIGHT=900\n") != std::string::npos; }));
    const Bystanders others = bystanders(moorwick, window, log);
    ASSERT_FALSE(others.server.empty());
    const std::string& notes = others.notes;
    const std::string& shell = others.shell;
    const std::string& server = others.server;
    int turn = 0;
    // Ctrl+C typed into the window: with nothing in its composer, Codex quits on it.
    const auto quitInFront = [&](const std::string& session) {
        return waitForProgram([&] {
            giveKeyboardTo(window);
            run(xdotool, {"key", "--clearmodifiers", "ctrl+c"});
            return waitForProgram([&] { return paneDied(session) || !heldSessions().contains(session); }, 3s);
        }, 40s);
    };
    // The window's title names the front session's folder after the dash.
    const auto inFront = [&](const std::string& folder) { return titleOf(window).find("\u2014 " + folder) != std::string::npos; };

    const std::string first = startCodexIn(moorwick, window, home / "work" / "app", log);
    ASSERT_FALSE(first.empty());
    submit(first, "Fix the login bug");
    ASSERT_TRUE(waitForProgram([&] { return paneScreen(first).find("The cookie expired too early.") != std::string::npos; }, 60s))
        << paneScreen(first);
    shoot(window, "codex-quits-before");
    ASSERT_TRUE(quitInFront(first)) << paneScreen(first) << textOf(log);
    shoot(window, "codex-quits-ended-in-front");
    ASSERT_TRUE(press(window, "alt+1", [&] { return inFront("notes"); })) << titleOf(window);
    expectOthersRun(server, notes, shell, ++turn);
    ASSERT_TRUE(press(window, "alt+2", [&] { return inFront("app"); })) << titleOf(window);
    ASSERT_TRUE(press(window, "alt+1", [&] { return inFront("notes"); })) << titleOf(window);
    ASSERT_TRUE(press(window, "alt+2", [&] { return inFront("app"); })) << titleOf(window);
    shoot(window, "codex-quits-ended-and-back");
    ASSERT_TRUE(press(window, "ctrl+shift+w", [&] { return !inFront("app"); })) << titleOf(window);
    EXPECT_TRUE(waitForProgram([&] { return !heldSessions().contains(first); }, 30s)) << "the ended session stayed in tmux";
    expectOthersRun(server, notes, shell, ++turn);

    // The second one's tab stays while the person quits; Quit, the question's default, leaves
    // the running session to the server.
    const std::string second = startCodexIn(moorwick, window, home / "work" / "app", log);
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(quitInFront(second)) << paneScreen(second) << textOf(log);
    ASSERT_TRUE(press(window, "alt+1", [&] { return inFront("notes"); })) << titleOf(window);
    expectOthersRun(server, notes, shell, ++turn);
    EXPECT_FALSE(loggedEnded(log, notes)) << textOf(log);
    EXPECT_FALSE(loggedEnded(log, shell)) << textOf(log);
    shoot(window, "codex-quits-before-quitting");
    std::string quitting;
    ASSERT_TRUE(press(window, "ctrl+shift+q", [&] { return !(quitting = dialogNamed(moorwick, "^Quit Moorwick$", window)).empty(); }))
        << namesOfWindows(moorwick) << textOf(log);
    shoot(quitting, "codex-quits-quit-question");
    EXPECT_EQ(answerAndEnd(moorwick, quitting), std::optional<int>(0)) << textOf(log);
    EXPECT_EQ(serverProcess(), server) << "the tmux server ended";
    EXPECT_TRUE(runs(notes)) << "the other session did not outlive the program";
    EXPECT_TRUE(runs(shell)) << "the shell did not outlive the program";
    EXPECT_FALSE(heldSessions().contains(second)) << "the ended session stayed in tmux";
    submit(notes, "Summarise the meeting notes once more");
}

// The one open session, idle after its turn, is stopped with the ■ of its row in Open Sessions,
// the pointer resting there: the row goes from under the pointer as the emptied section hides,
// the program lives on, and the list shows its folders, whose row of the stopped conversation
// shows it again.
TEST_F(MoorwickRealCodexTests, TheLastOpenRowStoppedFromUnderThePointerLeavesTheFoldersListed) {
    // The first stop has explained itself already: an idle session stops at once.
    FileUserDefaults(home / ".config" / "Kestrow" / "defaults.json").set(FirstStop::explainedKey, true);
    const fs::path log = output / "moorwick-last-open-row.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowOnceIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return geometryOf(window).find("WIDTH=1440\nHEIGHT=900\n") != std::string::npos; }));
    const std::string app = startCodexIn(moorwick, window, home / "work" / "app", log);
    ASSERT_FALSE(app.empty());
    submit(app, "Fix the login bug");
    ASSERT_TRUE(dotComes(window, 0, Dot::read)) << paneScreen(app) << textOf(log);
    // Its tab has taken the conversation the store lists, which the stop closes with it.
    ASSERT_TRUE(waitForProgram([&] { return titleOf(window) == "Fix the login bug \u2014 app"; }, 60s)) << titleOf(window) << textOf(log);
    shoot(window, "last-open-row-idle");

    // The ■ shows at the row's right end while the pointer is over the row.
    run(xdotool, {"mousemove", "--window", window, "150", "91"});
    shoot(window, "last-open-row-hovered");
    std::string question;
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, std::to_string(openRowStopX), "91", "click", "1"});
        return waitForProgram([&] { return !(question = stopQuestion(moorwick, window)).empty() || !heldSessions().contains(app); }, 3s);
    }, 30s)) << "the ■ did nothing" << textOf(log);
    // Any question is answered with the keyboard, the pointer left where it rests.
    if (!question.empty()) {
        shoot(question, "last-open-row-question");
        ASSERT_TRUE(waitForProgram([&] {
            if (isShown(moorwick, question)) pressToClose(question, "Tab space");
            return waitForProgram([&] { return !heldSessions().contains(app); }, 3s);
        }, 30s)) << textOf(log);
    }
    shoot(window, "last-open-row-stopped");
    ASSERT_FALSE(moorwick.waitForExit(500ms).has_value()) << "the program ended" << textOf(log);
    // The folders are listed where Open Sessions stood: "app", unfolded, holds the stopped
    // conversation, whose row shows its turns.
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "40", std::to_string(firstFolderRowY), "click", "1"});
        return waitForProgram([&] { return coloursIn(window, 20, firstFolderRowY + 20, 270, 30) > 8; }, 2s);
    }, 30s)) << "the list shows no folder" << textOf(log);
    shoot(window, "last-open-row-folder-unfolded");
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "120", std::to_string(firstFolderRowY + 35), "click", "1"});
        return waitForProgram([&] { return coloursIn(window, 330, 770, 600, 40) > 8; }, 2s);
    }, 30s)) << "the folder's row shows no conversation" << textOf(log);
    shoot(window, "last-open-row-folders");

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// With the open sessions ordered by their latest answer, three Codex sessions answer in an order
// of their own, and a restart, which takes them back from tmux, lists them in that order again:
// the one that answered last on top. Their start order (oldest first) is another.
TEST_F(MoorwickRealCodexTests, ARestartKeepsTheOpenSessionsInTheOrderOfTheirLatestAnswer) {
    FileUserDefaults(home / ".config" / "Kestrow" / "defaults.json").set(AppSettings::ordersOpenSessionsByActivityKey, true);
    fs::create_directories(home / "work" / "docs");
    std::ofstream(home / ".codex" / "config.toml", std::ios::app)
        << "[projects.\"" << (home / "work" / "docs").string() << "\"]\ntrust_level = \"trusted\"\n";
    // The folders of the first three rows of Open Sessions, top first, each read from the
    // window's title once its row is clicked.
    const auto rowsShown = [&](const std::string& window) {
        std::vector<std::string> folders;
        for (int row = 0; row < 3; ++row) {
            std::string folder;
            waitForProgram([&] {
                run(xdotool, {"mousemove", "--window", window, "150", std::to_string(91 + 40 * row), "click", "1"});
                return waitForProgram([&] {
                    const std::string title = titleOf(window);
                    const auto dash = title.rfind("\u2014 ");
                    folder = dash == std::string::npos ? std::string() : title.substr(dash + std::string_view("\u2014 ").size());
                    return !folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end();
                }, 2s);
            }, 10s);
            folders.push_back(folder);
        }
        run(xdotool, {"mousemove", "--window", window, "900", "500"});
        return folders;
    };
    const std::vector<std::string> answered{"docs", "notes", "app"};
    {
        const fs::path log = output / "moorwick-sorted-before.log";
        fs::remove(log);
        Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
        const std::string window = windowOnceIndexed(moorwick, log);
        ASSERT_FALSE(window.empty()) << textOf(log);
        ASSERT_TRUE(waitForProgram([&] { return geometryOf(window).find("WIDTH=1440\nHEIGHT=900\n") != std::string::npos; }));
        std::map<std::string, std::string> sessions;
        for (const char* folder : {"app", "notes", "docs"}) {
            sessions[folder] = startCodexIn(moorwick, window, home / "work" / folder, log);
            ASSERT_FALSE(sessions[folder].empty()) << folder;
        }
        ASSERT_TRUE(showList(window, true));
        // Answered oldest first: app, then notes, then docs last.
        for (auto folder = answered.rbegin(); folder != answered.rend(); ++folder) {
            const std::size_t asked = server.requests();
            submit(sessions[*folder], "Fix the login bug in " + *folder);
            ASSERT_TRUE(waitForProgram([&] { return server.requests() > asked && paneScreen(sessions[*folder]).find("cookie expired") != std::string::npos; }, 60s))
                << paneScreen(sessions[*folder]);
            // The store lists the answer before the next one comes.
            ASSERT_TRUE(waitForProgram([&] { return rowsShown(window).front() == *folder; }, 60s)) << *folder << textOf(log);
        }
        EXPECT_EQ(rowsShown(window), answered);
        shoot(window, "sorted-before-restart");
        moorwick.signal(SIGTERM);
        ASSERT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
    }
    const fs::path log = output / "moorwick-sorted-after.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowOnceIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    std::vector<std::string> shown;
    EXPECT_TRUE(waitForProgram([&] { return (shown = rowsShown(window)) == answered; }, 60s))
        << "shown: " << text::joined(shown, ", ") << textOf(log);
    shoot(window, "sorted-after-restart");
    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

}  // namespace
}  // namespace kestrow::testing
