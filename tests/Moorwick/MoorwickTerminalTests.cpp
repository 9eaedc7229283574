#include "KestrowModel/TerminalTheme.h"
#include "KestrowUI/Terminal/TerminalPalette.h"
#include "tests/Moorwick/MoorwickFixtureHome.h"
#include "tests/support/RealAgents.h"

#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <set>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A shell beside a session in the real window: shown again after a switch to another session and
// back, it shows at once the screen tmux holds, and tmux keeps the pane's size; Clear Scrollback
// with the keyboard in it forgets tmux's history of the shell, not the session's.
TEST_F(MoorwickFixtureHomeTests, AShellBesideASessionKeepsItsScreenThroughTabSwitchesAndClearsItsScrollback) {
    const std::string appID = "2b1a0f9e-8d7c-4b6a-9e5d-4c3b2a1f0e9d";
    const std::string notesID = "4f3e2d1c-0b9a-4f8e-9d7c-6b5a4f3e2d1c";
    writeTwoFolderHome(appID);
    const fs::path log = output / "moorwick-shell-switch.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowWithAppInFront(moorwick, log, appID);
    ASSERT_FALSE(window.empty());

    const auto pane = [&](const std::string& session, const std::string& format) {
        return text::trimmed(
            run(tmux, {"-S", socket().string(), "display-message", "-p", "-t", "=" + session + ":", format}).outputText());
    };
    const std::set<std::string> agentOnly = heldSessions();
    ASSERT_EQ(agentOnly.size(), 1u);
    const std::string app = *agentOnly.begin();

    ASSERT_TRUE(press(window, "ctrl+shift+t", [&] { return heldSessions().size() == 2; })) << "no shell" << textOf(log);
    std::string shell;
    for (const auto& name : heldSessions()) {
        if (!agentOnly.contains(name)) shell = name;
    }
    ASSERT_TRUE(waitForProgram([&] { return !pane(shell, "#{pane_current_command}").empty(); })) << "the shell did not start";
    ASSERT_TRUE(waitForProgram([&] { return !isTerminalAt(window, 900, 750) && coloursIn(window, 325, 575, 400, 20) > 8; }, 30s))
        << "the shell's pane was not drawn";
    ASSERT_TRUE(waitForProgram([&] {
        giveKeyboardTo(window);
        run(xdotool, {"type", "--delay", "20", "seq 1 40"});
        run(xdotool, {"key", "--clearmodifiers", "Return"});
        return waitForProgram([&] { return pane(shell, "#{history_size}") != "0"; }, 3s);
    }, 30s)) << "the shell took no command";
    const std::string rows = pane(shell, "#{pane_width}x#{pane_height}");
    shoot(window, "shell-switch-before.png");
    // The pane's rows above the prompt, which the keyboard's place does not change.
    const auto shellText = [&] { return digestOf(window, 330, 580, 1000, 180); };
    std::string shown;
    ASSERT_TRUE(waitForProgram([&] {
        const std::string before = std::exchange(shown, shellText());
        return before == shown;
    }, 20s)) << "the shell's screen kept changing";

    // To the other folder's session through the switcher, which resumes it, and back by its key.
    const fs::path notesLaunched = home / ".claude" / "launched" / (notesID + ".args");
    const std::string under = colourAt(window, 900, 300);
    ASSERT_TRUE(press(window, "ctrl+shift+k", [&] { return colourAt(window, 900, 300) != under; })) << "no switcher";
    run(xdotool, {"type", "--delay", "40", "meeting"});
    ASSERT_TRUE(waitForProgram([&] {
        giveKeyboardTo(window);
        run(xdotool, {"key", "--clearmodifiers", "Return"});
        return waitForProgram([&] { return fs::exists(notesLaunched); }, 5s);
    }, 40s)) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return titleOf(window).find("Summarise the meeting notes") == 0; })) << titleOf(window);
    shoot(window, "shell-switch-away.png");
    for (const char* key : {"alt+1", "alt+2", "alt+1"}) {
        const std::string title = std::string(key) == "alt+1" ? "Fix the login bug" : "Summarise the meeting notes";
        ASSERT_TRUE(press(window, key, [&] { return titleOf(window).find(title) == 0; })) << key << ": " << titleOf(window);
    }
    EXPECT_TRUE(waitForProgram([&] { return shellText() == shown; }, 10s)) << "the shell shows another screen than it did";
    shoot(window, "shell-switch-back.png");
    EXPECT_EQ(pane(shell, "#{pane_width}x#{pane_height}"), rows) << "tmux took the shell's pane for another size";

    // Clear Scrollback with the keyboard in the shell: tmux forgets the shell's history, which
    // leaves Shift+PageUp nothing to page.
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "700", "650", "click", "1"});
        giveKeyboardTo(window);
        run(xdotool, {"key", "--clearmodifiers", "ctrl+alt+shift+k"});
        return waitForProgram([&] { return pane(shell, "#{history_size}") == "0"; }, 3s);
    }, 30s)) << "Clear Scrollback left the shell's history: " << pane(shell, "#{history_size}");
    shoot(window, "shell-scrollback-cleared.png");

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// A shell scrolled back with Shift+PageUp takes a paste as it would at the bottom: bash asked for
// bracketed paste, so the two pasted lines wait for Return instead of running; and a shell with no
// history to page stays with its program, so what is typed after Shift+PageUp reaches it.
TEST_F(MoorwickFixtureHomeTests, APasteIntoAShellScrolledBackWaitsForReturn) {
    const std::string appID = "2b1a0f9e-8d7c-4b6a-9e5d-4c3b2a1f0e9d";
    writeTwoFolderHome(appID);
    environment["SHELL"] = "/bin/bash";
    const fs::path log = output / "moorwick-paste-scrolled-back.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowWithAppInFront(moorwick, log, appID);
    ASSERT_FALSE(window.empty());

    const std::set<std::string> agentOnly = heldSessions();
    ASSERT_TRUE(press(window, "ctrl+shift+t", [&] { return heldSessions().size() == agentOnly.size() + 1; })) << "no shell" << textOf(log);
    std::string shell;
    for (const auto& name : heldSessions()) {
        if (!agentOnly.contains(name)) shell = name;
    }
    const auto pane = [&](const std::string& format) {
        return text::trimmed(
            run(tmux, {"-S", socket().string(), "display-message", "-p", "-t", "=" + shell + ":", format}).outputText());
    };
    // The shell's screen as tmux holds it, line by line.
    const auto lines = [&] {
        std::set<std::string> found;
        std::istringstream screen(
            run(tmux, {"-S", socket().string(), "capture-pane", "-p", "-t", "=" + shell + ":"}).outputText());
        for (std::string line; std::getline(screen, line);) found.insert(text::trimmed(line));
        return found;
    };
    const auto shows = [&](const std::string& line) { return lines().contains(line); };
    const auto screenText = [&] {
        std::string all;
        for (const auto& line : lines()) all += line + "\n";
        return all;
    };
    ASSERT_TRUE(waitForProgram([&] { return pane("#{pane_current_command}") == "bash"; }, 30s))
        << "the shell did not start: " << pane("#{pane_current_command}");
    ASSERT_TRUE(waitForProgram([&] {
        giveKeyboardTo(window);
        run(xdotool, {"type", "--delay", "20", "seq 1 200"});
        run(xdotool, {"key", "--clearmodifiers", "Return"});
        return waitForProgram([&] { return shows("200"); }, 3s);
    }, 30s)) << "the shell took no command: " << screenText();

    ASSERT_TRUE(waitForProgram([&] {
        giveKeyboardTo(window);
        run(xdotool, {"key", "--clearmodifiers", "shift+Prior"});
        return waitForProgram([&] { return pane("#{pane_in_mode}") == "1"; }, 2s);
    }, 30s)) << "Shift+PageUp did not page back";
    shoot(window, "paste-scrolled-back.png");

    const fs::path owned = output / "paste-clipboard-owner.log";
    fs::remove(owned);
    Child clipboard(KESTROW_CLIPBOARD_OWNER_PROGRAM, {"echo one-ran\necho two-ran\n"}, environment, owned);
    ASSERT_TRUE(logged(owned, "owned", 30s)) << textOf(owned);
    giveKeyboardTo(window);
    run(xdotool, {"key", "--clearmodifiers", "ctrl+shift+v"});
    // bash draws both lines of a bracketed paste in its line; unbracketed, it would have run the
    // first before it read the second.
    ASSERT_TRUE(waitForProgram([&] { return shows("echo two-ran"); }, 30s)) << screenText();
    EXPECT_EQ(pane("#{pane_in_mode}"), "0") << "the paste left the history";
    EXPECT_FALSE(shows("one-ran")) << screenText();
    EXPECT_FALSE(shows("two-ran")) << screenText();
    shoot(window, "paste-waits-for-return.png");

    giveKeyboardTo(window);
    run(xdotool, {"key", "--clearmodifiers", "Return"});
    EXPECT_TRUE(waitForProgram([&] { return shows("one-ran") && shows("two-ran"); }, 30s)) << screenText();

    // With the history cleared there is nothing to page: Shift+PageUp leaves the keys to bash.
    ASSERT_TRUE(waitForProgram([&] {
        giveKeyboardTo(window);
        run(xdotool, {"key", "--clearmodifiers", "ctrl+alt+shift+k"});
        return waitForProgram([&] { return pane("#{history_size}") == "0"; }, 3s);
    }, 30s)) << "Clear Scrollback left the shell's history: " << pane("#{history_size}");
    giveKeyboardTo(window);
    run(xdotool, {"key", "--clearmodifiers", "shift+Prior"});
    run(xdotool, {"type", "--delay", "20", "echo typed-after"});
    run(xdotool, {"key", "--clearmodifiers", "Return"});
    EXPECT_TRUE(waitForProgram([&] { return shows("typed-after"); }, 30s)) << screenText();
    EXPECT_EQ(pane("#{pane_in_mode}"), "0");
    shoot(window, "paste-typed-after-empty-history.png");

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// A sheet over the window leaves the terminals beside it as they were: the rows of a shell beside
// the session that the sheet does not cover show what they showed before it opened, and again
// once it has closed.
TEST_F(MoorwickFixtureHomeTests, TheTerminalBehindASheetKeepsItsScreen) {
    const std::string appID = "2b1a0f9e-8d7c-4b6a-9e5d-4c3b2a1f0e9d";
    writeTwoFolderHome(appID);
    const fs::path log = output / "moorwick-sheet-over-terminal.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowWithAppInFront(moorwick, log, appID);
    ASSERT_FALSE(window.empty());
    // A shell beside the session, with rows of output down its left edge.
    ASSERT_TRUE(press(window, "ctrl+shift+t", [&] { return coloursIn(window, 325, 575, 400, 20) > 8; })) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] {
        giveKeyboardTo(window);
        run(xdotool, {"type", "--delay", "20", "seq 1 40"});
        run(xdotool, {"key", "--clearmodifiers", "Return"});
        return waitForProgram([&] { return coloursIn(window, 330, 600, 60, 150) > 8; }, 3s);
    }, 30s)) << "the shell took no command";
    const auto terminalRows = [&] { return digestOf(window, 330, 600, 60, 150); };
    std::string shown;
    ASSERT_TRUE(waitForProgram([&] {
        const std::string before = std::exchange(shown, terminalRows());
        return before == shown;
    }, 20s)) << "the terminal kept changing";
    shoot(window, "sheet-over-terminal-before.png");

    std::string sheet;
    ASSERT_TRUE(press(window, "ctrl+shift+n", [&] { return !(sheet = dialogNamed(moorwick, "^New Session$", window)).empty(); }))
        << textOf(log);
    shoot("root", "sheet-over-terminal-open.png");
    EXPECT_TRUE(waitForProgram([&] { return terminalRows() == shown; }, 10s)) << "the terminal beside the sheet went blank";

    pressToClose(sheet, "Escape");
    ASSERT_TRUE(waitForProgram([&] { return dialogNamed(moorwick, "^New Session$", window).empty(); }, 20s));
    EXPECT_TRUE(waitForProgram([&] { return terminalRows() == shown; }, 10s)) << "the terminal did not come back";
    shoot(window, "sheet-over-terminal-closed.png");

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// The colour a line of `capture-pane -e` draws the first character of `words` in, as the view
// paints it with the theme: tmux's own SGR forms (default, the 16 colours, the 256, truecolor).
std::optional<ThemeColor> inkOf(const std::string& escaped, const std::string& words, const TerminalTheme& theme) {
    TerminalPalette palette;
    std::array<TerminalRgb16, 16> ansi{};
    for (std::size_t index = 0; index < ansi.size(); ++index) {
        const ThemeColor colour = theme.ansiColor(index);
        ansi[index] = {static_cast<std::uint16_t>(colour.red * 257), static_cast<std::uint16_t>(colour.green * 257),
                       static_cast<std::uint16_t>(colour.blue * 257)};
    }
    palette.setAnsiColors(ansi);
    const auto indexed = [&](int index) {
        const TerminalRgb rgb = palette.color(static_cast<std::uint8_t>(index));
        return ThemeColor{rgb.red, rgb.green, rgb.blue};
    };
    std::istringstream lines(escaped);
    for (std::string line; std::getline(lines, line);) {
        std::string plain;
        std::vector<ThemeColor> inks;
        ThemeColor ink = theme.foreground;
        for (std::size_t at = 0; at < line.size();) {
            if (line[at] == '\x1b' && at + 1 < line.size() && line[at + 1] == '[') {
                const std::size_t end = line.find('m', at);
                if (end == std::string::npos) break;
                std::vector<int> numbers;
                std::istringstream parts(line.substr(at + 2, end - at - 2));
                for (std::string part; std::getline(parts, part, ';');) numbers.push_back(part.empty() ? 0 : std::atoi(part.c_str()));
                for (std::size_t index = 0; index < numbers.size(); ++index) {
                    const int number = numbers[index];
                    if (number == 0 || number == 39) ink = theme.foreground;
                    else if (number >= 30 && number <= 37) ink = indexed(number - 30);
                    else if (number >= 90 && number <= 97) ink = indexed(number - 90 + 8);
                    else if (number == 38 && index + 2 < numbers.size() && numbers[index + 1] == 5) {
                        ink = indexed(numbers[index + 2]);
                        index += 2;
                    } else if (number == 38 && index + 4 < numbers.size() && numbers[index + 1] == 2) {
                        ink = ThemeColor{static_cast<std::uint8_t>(numbers[index + 2]), static_cast<std::uint8_t>(numbers[index + 3]),
                                         static_cast<std::uint8_t>(numbers[index + 4])};
                        index += 4;
                    } else if (number == 48 && index + 1 < numbers.size()) {
                        index += numbers[index + 1] == 5 ? 2 : 4;
                    }
                }
                at = end + 1;
                continue;
            }
            plain.push_back(line[at]);
            inks.push_back(ink);
            ++at;
        }
        if (const auto found = plain.find(words); found != std::string::npos) return inks[found];
    }
    return std::nullopt;
}

// The real Claude Code, as a new user meets it in a window of the light theme: it asks the
// terminal for its background, hears the theme's, and draws its first question in colours that
// read on it.
TEST_F(MoorwickFixtureHomeTests, TheRealClaudeCodeReadsOnTheLightTheme) {
    const auto claude = RealAgents::program("claude");
    if (!claude) GTEST_SKIP() << RealAgents::missingReason("claude");
    const std::string appID = "2b1a0f9e-8d7c-4b6a-9e5d-4c3b2a1f0e9d";
    writeTwoFolderHome(appID);
    useTheRealClaude(*claude);
    const fs::path log = output / "moorwick-real-claude-light.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowOnceIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return coloursIn(window, 20, 170, 270, 40) > 8; }, 30s)) << textOf(log);
    const auto sessions = [&] { return run(tmux, {"-S", socket().string(), "list-sessions", "-F", "#{session_name}"}).outputText(); };
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "120", "187"});
        run(xdotool, {"click", "--repeat", "2", "--delay", "80", "1"});
        return waitForProgram([&] { return sessions().find("ks-") != std::string::npos; }, 5s);
    }, 40s)) << "the conversation was not resumed" << textOf(log);
    const std::string session = text::trimmed(sessions());
    const auto screen = [&](bool escaped) {
        std::vector<std::string> arguments{"-S", socket().string(), "capture-pane", "-p", "-t", "=" + session + ":"};
        if (escaped) arguments.insert(arguments.begin() + 4, "-e");
        return run(tmux, arguments).outputText();
    };
    ASSERT_TRUE(waitForProgram([&] { return screen(false).find("No, exit") != std::string::npos; }, 120s))
        << "the screen of " << session << ":\n" << screen(false) << "\nthe sessions now: " << sessions() << textOf(log);
    shoot(window, "real-claude-light.png");
    const TerminalTheme& light = TerminalTheme::kestrowLight();
    // The light palette's selection is xterm's colour 63 (#5F5FFF), 4.397:1 on the theme: the
    // agent's own choice, which the dark palette's (#AFD7FF) at 1.4:1 was far from.
    struct Words {
        const char* text;
        double contrast;
    };
    for (const Words& words : {Words{"Trust this folder?", 4.5}, Words{"No, exit", 4.35}, Words{"Yes, I trust this folder", 4.5}}) {
        const auto ink = inkOf(screen(true), words.text, light);
        ASSERT_TRUE(ink.has_value()) << words.text << " is not on the screen:\n" << screen(true);
        EXPECT_GE(ThemeColor::contrastRatio(*ink, light.background), words.contrast)
            << words.text << " is drawn in " << ink->hex() << " on " << light.background.hex() << ":\n" << screen(true);
    }

    // Trusted and asked, offline it answers with the marks of its replies ("⎿"), which a font of
    // the set-up draws.
    const auto keys = [&](const std::vector<std::string>& names) {
        std::vector<std::string> arguments{"-S", socket().string(), "send-keys", "-t", "=" + session + ":"};
        arguments.insert(arguments.end(), names.begin(), names.end());
        run(tmux, arguments);
    };
    // A key sent while the agent is still drawing its question can be lost, and one that comes late
    // moves the choice on round the list, where Enter on the first choice ends the agent. So Down
    // goes only while the screen shows the first choice taken, and Enter only once the second has
    // been shown for a while, when no press is still on its way.
    const auto shows = [&](std::string_view words) { return screen(false).find(words) != std::string::npos; };
    std::optional<std::chrono::steady_clock::time_point> yesSince;
    ASSERT_TRUE(waitForProgram([&] {
        if (!shows("Trust this folder?")) return true;
        if (shows("\u276F No, exit")) {
            yesSince.reset();
            keys({"Down"});
            waitForProgram([&] { return !shows("\u276F No, exit"); }, 10s);
        } else if (shows("\u276F Yes, I trust this folder")) {
            const auto now = std::chrono::steady_clock::now();
            if (!yesSince) yesSince = now;
            if (now - *yesSince >= 2s) {
                keys({"Enter"});
                waitForProgram([&] { return !shows("Trust this folder?"); }, 10s);
            }
        }
        return false;
    }, 120s)) << screen(false);
    ASSERT_EQ(screen(false).find("didn't start"), std::string::npos) << screen(false);
    ASSERT_TRUE(waitForProgram([&] {
        keys({"-l", "hello"});
        keys({"Enter"});
        return waitForProgram([&] { return screen(false).find("\u23BF") != std::string::npos; }, 20s);
    }, 120s)) << screen(false);
    shoot(window, "real-claude-light-reply.png");

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// The real Claude Code stopped from its tab: the notice of the stop offers Resume, and its
// button still resumes the conversation once the agent's tmux session has gone and the index
// has read what the agent wrote, seconds after the stop.
TEST_F(MoorwickFixtureHomeTests, TheStopNoticesResumeResumesTheRealClaudeCodeSecondsAfterTheStop) {
    const auto claude = RealAgents::program("claude");
    if (!claude) GTEST_SKIP() << RealAgents::missingReason("claude");
    const std::string appID = "2b1a0f9e-8d7c-4b6a-9e5d-4c3b2a1f0e9d";
    writeTwoFolderHome(appID);
    useTheRealClaude(*claude, {home / "work" / "app"});
    const fs::path log = output / "moorwick-real-claude-stop-resume.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowOnceIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return coloursIn(window, 20, 170, 270, 40) > 8; }, 30s)) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "120", "187"});
        run(xdotool, {"click", "--repeat", "2", "--delay", "80", "1"});
        return waitForProgram([&] { return !heldSessions().empty(); }, 5s);
    }, 40s)) << "the conversation was not resumed" << textOf(log);
    const std::string session = *heldSessions().begin();
    // The agent in the folder it was told to trust has started its conversation: it waits for a prompt.
    ASSERT_TRUE(waitForProgram([&] { return paneScreen(session).find("\u276F") != std::string::npos; }, 120s)) << paneScreen(session);
    // A turn asked and answered (offline, with the marks of its reply), which the agent writes
    // to the conversation's transcript.
    const auto keys = [&](const std::vector<std::string>& names) {
        std::vector<std::string> arguments{"-S", socket().string(), "send-keys", "-t", "=" + session + ":"};
        arguments.insert(arguments.end(), names.begin(), names.end());
        run(tmux, arguments);
    };
    ASSERT_TRUE(waitForProgram([&] {
        keys({"-l", "hello"});
        keys({"Enter"});
        return waitForProgram([&] { return paneScreen(session).find("\u23BF") != std::string::npos; }, 20s);
    }, 120s)) << paneScreen(session);
    shoot(window, "real-claude-before-stop.png");

    // Stopped from its tab, with the list hidden so the tab strip shows.
    ASSERT_TRUE(press(window, "ctrl+alt+shift+b", [&] { return isTerminalAt(window, 150, 600); })) << "the list stayed";
    const std::string question = stopQuestionOfTheFirstTab(moorwick, window);
    ASSERT_FALSE(question.empty()) << "no stop question" << textOf(log);
    shoot(question, "real-claude-stop-question.png");
    ASSERT_TRUE(pressStopProcess(question, [&] { return textOf(log).find("ended in tmux") != std::string::npos; })) << textOf(log);
    const auto stopped = std::chrono::steady_clock::now();
    // Resume is pressed once the notice shows, the agent's tmux session has gone and the seconds
    // in which the agent's last writes are indexed have passed.
    ASSERT_TRUE(waitForProgram([&] {
        return heldSessions().empty() && coloursIn(window, 920, 70, 64, 22) > 8 && std::chrono::steady_clock::now() - stopped >= 3s;
    }, 20s)) << "no notice, or the session stayed in tmux" << textOf(log);
    shoot(window, "real-claude-stop-notice.png");
    run(xdotool, {"mousemove", "--window", window, "952", "80", "click", "1"});
    // The agent runs again in tmux on the same conversation: its screen shows the prompt asked before.
    std::string resumed;
    EXPECT_TRUE(waitForProgram([&] {
        const auto now = heldSessions();
        if (now.empty()) return false;
        resumed = *now.begin();
        return paneScreen(resumed).find("\u276F hello") != std::string::npos;
    }, 60s)) << "Resume did nothing" << (resumed.empty() ? std::string() : paneScreen(resumed)) << textOf(log);
    EXPECT_TRUE(waitForProgram([&] { return isTerminalAt(window, 700, 400); })) << "the resumed session is not in front";
    shoot(window, "real-claude-resumed-from-the-notice.png");

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// Sessions whose agents turned on every terminal mode the agents set (focus reporting among them,
// which Codex turns on) are let go of as a person does, while the window's view is attached to
// them: one ends by itself and the view goes to another tab, one is stopped from its tab. The
// private tmux server outlives both, and the third session and the shell beside go on running.
TEST_F(MoorwickFixtureHomeTests, LettingGoOfASessionInEveryTerminalModeLeavesTheOthersRunning) {
    FixtureHome::write(home.path(), {{"work/app", "2b1a0f9e-8d7c-4b6a-9e5d-4c3b2a1f0e9d", "Fix the login bug",
                                      "The session cookie expired too early.", "2026-01-10T10:00:00Z"},
                                     {"work/notes", "4f3e2d1c-0b9a-4f8e-9d7c-6b5a4f3e2d1c", "Summarise the meeting notes",
                                      "Three decisions: ship Friday, drop the beta flag.", "2026-01-10T11:00:00Z"},
                                     {"work/docs", "8d7c6b5a-4f3e-4d2c-9b1a-0f9e8d7c6b5a", "Write the release docs",
                                      "Drafted the changelog.", "2026-01-10T12:00:00Z"}});
    FileUserDefaults(home / ".config" / "Kestrow" / "defaults.json").set(WelcomeState::listNoteDismissedKey, true);
    std::ofstream(home / ".fake-agent-modes").flush();
    const fs::path log = output / "moorwick-every-mode-let-go.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowOnceIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return coloursIn(window, 20, 170, 270, 40) > 8; }, 30s)) << textOf(log);

    // The server's panes by the folder they run in ("app", or "app shell" for the shell beside it):
    // session name, pid and whether the pane is dead.
    struct Pane {
        std::string session;
        std::string pid;
        bool dead = false;
    };
    const auto panes = [&] {
        std::map<std::string, Pane> byFolder;
        const CommandResult listed = run(tmux, {"-S", socket().string(), "list-panes", "-a", "-F",
                                                "#{pane_start_path}|#{session_name}|#{pane_pid}|#{pane_dead}|#{pane_start_command}"});
        std::istringstream lines(listed.outputText());
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string folder, session, pid, dead, command;
            std::getline(fields, folder, '|');
            std::getline(fields, session, '|');
            std::getline(fields, pid, '|');
            std::getline(fields, dead, '|');
            std::getline(fields, command);
            const bool agent = command.find("claude") != std::string::npos;
            byFolder[fs::path(folder).filename().string() + (agent ? "" : " shell")] = {session, pid, dead == "1"};
        }
        return byFolder;
    };
    const auto serving = [&] { return run(tmux, {"-S", socket().string(), "list-sessions"}).exitStatus == 0; };
    // The oldest conversation resumed by a double click on its row (the newest folder comes first),
    // the others through the switcher over it.
    const auto resumed = [&](const std::string& id, const std::string& title) {
        return waitForProgram([&] { return fs::exists(home / ".claude" / "launched" / (id + ".args")); }, 5s) &&
               waitForProgram([&] { return titleOf(window).find(title) == 0; }, 5s);
    };
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "120", "258"});
        run(xdotool, {"click", "--repeat", "2", "--delay", "80", "1"});
        return resumed("2b1a0f9e-8d7c-4b6a-9e5d-4c3b2a1f0e9d", "Fix the login bug");
    }, 40s)) << titleOf(window) << textOf(log);
    ASSERT_TRUE(press(window, "ctrl+shift+t", [&] { return panes().contains("app shell"); })) << "no shell" << textOf(log);
    const auto switchTo = [&](const std::string& words, const std::string& id, const std::string& title) {
        const std::string under = colourAt(window, 900, 300);
        if (!press(window, "ctrl+shift+k", [&] { return colourAt(window, 900, 300) != under; })) return false;
        // Return once the rows follow the words: the search runs a moment after the last key.
        const std::string unfiltered = digestOf(window, 436, 186, 560, 110);
        run(xdotool, {"type", "--delay", "40", words});
        if (!waitForProgram([&] { return digestOf(window, 436, 186, 560, 110) != unfiltered; }, 10s)) return false;
        return waitForProgram([&] {
            giveKeyboardTo(window);
            run(xdotool, {"key", "--clearmodifiers", "Return"});
            return resumed(id, title);
        }, 40s);
    };
    ASSERT_TRUE(switchTo("meeting", "4f3e2d1c-0b9a-4f8e-9d7c-6b5a4f3e2d1c", "Summarise the meeting notes")) << titleOf(window) << textOf(log);
    ASSERT_TRUE(switchTo("release docs", "8d7c6b5a-4f3e-4d2c-9b1a-0f9e8d7c6b5a", "Write the release docs")) << titleOf(window) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] {
        const auto now = panes();
        return now.contains("app") && now.contains("notes") && now.contains("docs");
    }, 30s)) << "not every session runs in tmux" << textOf(log);
    // The agent has drawn its modes' sequences by now: its pane is on the alternate screen.
    ASSERT_TRUE(waitForProgram([&] {
        return text::trimmed(run(tmux, {"-S", socket().string(), "display-message", "-p", "-t", "=" + panes()["docs"].session + ":",
                                        "#{alternate_on}#{mouse_any_flag}#{mouse_sgr_flag}"})
                                 .outputText()) == "111";
    })) << "the agent's modes did not reach its pane";

    // The agent in front ends by itself under the view, and the view goes to another tab.
    // As a terminal's hang-up does: to the pane's whole process group, once the view's viewer is
    // attached to it (one still on its way sees a dead pane and the session goes at once).
    const auto attachedClients = [&](const std::string& session) {
        return text::trimmed(run(tmux, {"-S", socket().string(), "list-clients", "-t", "=" + session, "-F", "#{client_name}"})
                                 .outputText());
    };
    ASSERT_TRUE(waitForProgram([&] { return !attachedClients(panes()["docs"].session).empty(); })) << "no viewer of docs";
    const std::string docsSession = panes()["docs"].session;
    ASSERT_EQ(::kill(-std::stoi(panes()["docs"].pid), SIGHUP), 0);
    ASSERT_TRUE(waitForProgram([&] { return !panes().contains("docs") || panes()["docs"].dead; }, 20s)) << "the agent did not end";
    ASSERT_TRUE(press(window, "alt+1", [&] { return titleOf(window).find("Fix the login bug") == 0; })) << titleOf(window);
    ASSERT_TRUE(press(window, "alt+3", [&] { return titleOf(window).find("Write the release docs") == 0; })) << titleOf(window);
    ASSERT_TRUE(press(window, "alt+2", [&] { return titleOf(window).find("Summarise the meeting notes") == 0; })) << titleOf(window);
    EXPECT_TRUE(serving()) << "the server ended" << textOf(log);
    for (const char* running : {"app", "app shell", "notes"}) {
        EXPECT_TRUE(panes().contains(running) && !panes()[running].dead) << running << " does not run" << textOf(log);
    }
    shoot(window, "every-mode-ended-and-left.png");

    // The first tab's session is stopped from its tab, with the list hidden so the tab strip shows.
    ASSERT_TRUE(press(window, "ctrl+alt+shift+b", [&] { return isTerminalAt(window, 150, 600); })) << "the list stayed";
    const std::string question = stopQuestionOfTheFirstTab(moorwick, window);
    ASSERT_FALSE(question.empty()) << "no stop question" << textOf(log);
    shoot(question, "every-mode-stop-question.png");
    ASSERT_TRUE(pressStopProcess(question, [&] { return !panes().contains("app"); })) << "the stop did not end the session" << textOf(log);
    EXPECT_TRUE(serving()) << "the server ended" << textOf(log);
    EXPECT_TRUE(panes().contains("notes") && !panes()["notes"].dead) << "notes does not run" << textOf(log);
    // The ended session's dead pane keeps its last screen for the viewer still showing it while
    // its tab is open.
    EXPECT_TRUE(panes().contains("docs") && panes()["docs"].dead) << "the ended session left while its tab shows it";
    // Quit once the stop has finished, which its notice says.
    EXPECT_TRUE(waitForProgram([&] { return stopNoticeShows(window); }, 30s)) << "no stop notice" << textOf(log);
    shoot(window, "every-mode-stopped.png");
    // Closing its view lets the ended session go.
    ASSERT_TRUE(press(window, "alt+2", [&] { return titleOf(window).find("Write the release docs") == 0; })) << titleOf(window);
    EXPECT_TRUE(press(window, "ctrl+shift+w", [&] { return attachedClients(docsSession).empty() && !panes().contains("docs"); }))
        << "the ended session outlived its view" << textOf(log);

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
    EXPECT_TRUE(serving() && panes().contains("notes")) << "the session did not outlive the program";
}

}  // namespace
}  // namespace kestrow::testing
