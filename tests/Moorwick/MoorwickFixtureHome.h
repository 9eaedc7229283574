#pragma once

// The real program over a home as a person's looks after some work, and over such a home with
// the test machine stored as one of its computers: the fixtures of the tests that drive its
// windows.

#include "tests/Moorwick/MoorwickProgram.h"

#include <QImage>

#include <algorithm>

#include <functional>
#include <map>
#include <optional>
#include <sstream>

namespace kestrow::testing {

// A home as a person's looks after some work with Claude Code: two conversations in two folders,
// the agent's session register, and (a stand-in for) the agent on the login shell's PATH.
struct FixtureHome {
    struct Conversation {
        std::string folder;
        std::string id;
        std::string prompt;
        std::string reply;
        std::string at;
    };
    static void write(const fs::path& home, const std::vector<Conversation>& conversations) {
        const fs::path bin = home / "bin";
        fs::create_directories(bin);
        fs::copy_file(fs::path(KESTROW_FIXTURES_DIR) / "launching" / "fake-claude.sh", bin / "claude");
        fs::permissions(bin / "claude", fs::perms::owner_all);
        // /etc/profile sets the login shell's PATH; ~/.profile sets it to the agent's folder and the system's.
        writeLoginProfile(home, bin);
        fs::create_directories(home / ".claude" / "sessions");
        for (const auto& conversation : conversations) {
            const fs::path folder = home / conversation.folder;
            fs::create_directories(folder);
            std::string projectName = folder.string();
            for (char& character : projectName) {
                if (!std::isalnum(static_cast<unsigned char>(character))) character = '-';
            }
            const fs::path transcripts = home / ".claude" / "projects" / projectName;
            fs::create_directories(transcripts);
            std::ofstream(transcripts / (conversation.id + ".jsonl"))
                << R"({"type":"user","entrypoint":"cli","cwd":")" << folder.string() << R"(","sessionId":")" << conversation.id
                << R"(","message":{"role":"user","content":")" << conversation.prompt << R"("},"timestamp":")"
                << conversation.at << "\"}\n"
                << R"({"type":"assistant","entrypoint":"cli","cwd":")" << folder.string() << R"(","sessionId":")" << conversation.id
                << R"(","message":{"role":"assistant","content":[{"type":"text","text":")" << conversation.reply
                << R"("}]},"timestamp":")" << conversation.at << "\"}\n";
        }
    }
};

class MoorwickFixtureHomeTests : public MoorwickProgramTests {
protected:
    void SetUp() override {
        for (const char* needed : {"Xvfb", "xdotool", "import", "convert", "identify", "tmux"}) {
            bool found = false;
            for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
                found = found || ::access((fs::path(folder) / needed).c_str(), X_OK) == 0;
            }
            if (!found) GTEST_SKIP() << needed << " is not installed: the real window is driven under Xvfb with xdotool and ImageMagick";
        }
        MoorwickProgramTests::SetUp();
    }
    // The scratch shots the probes read: this test's own, as the tests of this family run side
    // by side and would read each other's shot from one shared file.
    TempDir probes{"moorwick-probe"};
    // The words typed ahead into a program just started: one at 0.05 s, one at 0.3 s and one at 1 s
    // after its window maps.
    struct TypedAhead {
        std::string window;  // empty when no window came
        std::vector<std::pair<std::chrono::milliseconds, std::string>> words{
            {std::chrono::milliseconds(50), "tya"}, {std::chrono::milliseconds(300), "tyb"}, {std::chrono::milliseconds(1000), "tyc"}};
        std::vector<std::chrono::milliseconds> typedAt;  // how long after the mapping each word went
    };
    // Waits for the program's first visible window, asking as often as xdotool answers so that the
    // moments count from the mapping, gives it the keyboard and types each word at its moment.
    TypedAhead typeAheadInto(const Child& moorwick) {
        TypedAhead typed;
        if (!waitForProgram([&] {
                const std::string found =
                    run(xdotool, {"search", "--onlyvisible", "--pid", std::to_string(moorwick.pid()), "--name", "."}).outputText();
                typed.window = text::trimmed(found.substr(0, found.find('\n')));
                return !typed.window.empty();
            })) {
            return typed;
        }
        const auto mapped = std::chrono::steady_clock::now();
        giveKeyboardTo(typed.window);
        for (const auto& [at, word] : typed.words) {
            std::this_thread::sleep_until(mapped + at);
            typed.typedAt.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - mapped));
            run(xdotool, {"type", "--delay", "20", word});
        }
        return typed;
    }
    // How often `line` stands in `text`.
    static std::size_t timesIn(const std::string& text, const std::string& line) {
        std::size_t count = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
        return count;
    }
    // The program's first window once its first index pass has settled; empty when either fails.
    std::string windowOnceIndexed(const Child& moorwick, const fs::path& log) {
        const std::vector<std::string> windows = windowsOf(moorwick, 1);
        if (windows.empty() || !logged(log, "launch: index settled")) return {};
        return windows.front();
    }
    // A home of two folders, "app" and "notes", with a conversation each; the list's note is
    // dismissed, so the list starts at its first folder.
    void writeTwoFolderHome(const std::string& appID) {
        FixtureHome::write(home.path(), {{"work/app", appID, "Fix the login bug", "The session cookie expired too early.", "2026-01-10T10:00:00Z"},
                                         {"work/notes", "4f3e2d1c-0b9a-4f8e-9d7c-6b5a4f3e2d1c", "Summarise the meeting notes",
                                          "Three decisions: ship Friday, drop the beta flag.", "2026-01-10T11:00:00Z"}});
        FileUserDefaults(home / ".config" / "Kestrow" / "defaults.json").set(WelcomeState::listNoteDismissedKey, true);
    }
    // The home's claude is the real one, offline with a fake key and no self-update, past the
    // first-run screens that need its servers, its theme following the terminal; the folders of
    // `trusted` are those a person has already told it to trust.
    void useTheRealClaude(const fs::path& claude, const std::vector<fs::path>& trusted = {}) {
        fs::remove(home / "bin" / "claude");
        std::ofstream(home / "bin" / "claude") << "#!/bin/sh\nANTHROPIC_API_KEY=sk-ant-fake-0000 DISABLE_AUTOUPDATER=1 exec '"
                                               << claude.string() << "' \"$@\"\n";
        fs::permissions(home / "bin" / "claude", fs::perms::owner_all);
        std::string projects;
        for (const fs::path& folder : trusted) {
            projects += (projects.empty() ? ", \"projects\": {" : ", ") + ("\"" + folder.string() + "\": {\"hasTrustDialogAccepted\": true}");
        }
        if (!projects.empty()) projects += "}";
        std::ofstream(home / ".claude.json") << R"({"hasCompletedOnboarding": true, "theme": "auto",
            "customApiKeyResponses": {"approved": ["sk-ant-fake-0000"], "rejected": []})"
                                             << projects << "}";
    }
    // The window of a two-folder home with the conversation of "app" resumed in front, which gives
    // the window that folder; empty, with the failure said, when it does not get there.
    std::string windowWithAppInFront(const Child& moorwick, const fs::path& log, const std::string& appID) {
        const std::string window = windowOnceIndexed(moorwick, log);
        if (window.empty()) {
            ADD_FAILURE() << "no window once indexed" << textOf(log);
            return {};
        }
        if (!waitForProgram([&] { return geometryOf(window).find("WIDTH=1440\nHEIGHT=900\n") != std::string::npos; }) ||
            !waitForProgram([&] { return coloursIn(window, 20, 170, 270, 40) > 8; }, 30s)) {
            ADD_FAILURE() << "the list was not drawn at its size" << textOf(log);
            return {};
        }
        const fs::path launched = home / ".claude" / "launched" / (appID + ".args");
        const bool resumed = waitForProgram([&] {
            run(xdotool, {"mousemove", "--window", window, "120", "187"});
            run(xdotool, {"click", "--repeat", "2", "--delay", "80", "1"});
            return waitForProgram([&] { return fs::exists(launched); }, 5s);
        }, 40s);
        if (!resumed || !waitForProgram([&] { return titleOf(window) == "Fix the login bug \u2014 app"; })) {
            ADD_FAILURE() << "the session of app is not in front: " << titleOf(window) << textOf(log);
            return {};
        }
        return window;
    }
    // A new session of the home's agent in `folder`, started from New Session as a person starts
    // it: whether the sheet took the folder and went on Start Session. The folder picker is the
    // sheet's first field and Choose… follows it; on a loaded machine the keys may reach the sheet
    // before it has the keyboard, and it is closed and opened again.
    bool startNewSessionIn(const Child& moorwick, const std::string& window, const fs::path& folder, const fs::path& log) {
        std::string sheet;
        std::string dialog;
        for (int attempt = 0; attempt < 3 && dialog.empty(); ++attempt) {
            if (!press(window, "ctrl+shift+n", [&] { return !(sheet = dialogNamed(moorwick, "^New Session$", window)).empty(); })) {
                ADD_FAILURE() << "New Session did not open" << textOf(log);
                return false;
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
            return false;
        }
        if (!waitForProgram([&] {
                giveKeyboardTo(dialog);
                run(xdotool, {"key", "--clearmodifiers", "ctrl+a"});
                run(xdotool, {"type", "--delay", "10", folder.string()});
                run(xdotool, {"key", "--clearmodifiers", "Return"});
                return waitForProgram([&] { return !isShown(moorwick, dialog); }, 2s);
            }, 30s)) {
            ADD_FAILURE() << "the folder dialog stayed" << textOf(log);
            return false;
        }
        // Start Session has the keyboard once the folder is chosen and the agent found.
        const bool started = waitForProgram([&] {
            if (isShown(moorwick, sheet)) {
                giveKeyboardTo(sheet);
                run(xdotool, {"key", "--clearmodifiers", "Return"});
            }
            return waitForProgram([&] { return !isShown(moorwick, sheet); }, 2s);
        }, 60s);
        if (!started) ADD_FAILURE() << "New Session did not start the session" << textOf(log);
        return started;
    }
    // The agent in front and a shell opened beside it by Ctrl+Shift+T, drawn below the session and
    // clicked into, as a person gives it the keyboard: their tmux sessions; empty, with the failure
    // said, when they are not there.
    struct AgentAndShell {
        std::string agent, shell;
    };
    AgentAndShell shellBesideTheFront(const std::string& window, const fs::path& log) {
        const std::set<std::string> agentOnly = heldSessions();
        if (agentOnly.size() != 1) {
            ADD_FAILURE() << "not one session held but " << agentOnly.size();
            return {};
        }
        AgentAndShell made{*agentOnly.begin(), {}};
        if (!press(window, "ctrl+shift+t", [&] { return heldSessions().size() == 2; })) {
            ADD_FAILURE() << "no shell" << textOf(log);
            return {};
        }
        for (const auto& name : heldSessions()) {
            if (!agentOnly.contains(name)) made.shell = name;
        }
        if (!waitForProgram([&] { return !isTerminalAt(window, 900, 750) && coloursIn(window, 325, 575, 400, 20) > 8; }, 30s)) {
            ADD_FAILURE() << "the shell's pane was not drawn";
            return {};
        }
        run(xdotool, {"mousemove", "--window", window, "700", "650", "click", "1"});
        return made;
    }
    // Types "echo WORD" and Return once (keys that went astray are not sent again elsewhere),
    // the keyboard given to the window first unless a window manager gives it: the word runs in
    // the shell, on a line of its own below the command, and never reaches the agent.
    void expectTypedRunsInTheShell(const AgentAndShell& panes, const std::string& window, const std::string& word,
                                   bool giveKeyboard = true) {
        if (giveKeyboard) giveKeyboardTo(window);
        run(xdotool, {"type", "--delay", "30", "echo " + word});
        run(xdotool, {"key", "--clearmodifiers", "Return"});
        EXPECT_TRUE(waitForProgram([&] { return paneScreen(panes.shell).find("\n" + word + "\n") != std::string::npos; }, 20s))
            << word << " did not run in the shell:\n" << paneScreen(panes.shell) << "\nThe agent's screen:\n" << paneScreen(panes.agent);
        EXPECT_EQ(paneScreen(panes.agent).find(word), std::string::npos) << word << " reached the agent:\n" << paneScreen(panes.agent);
    }
    // The Session menu of the menu bar, opened by a click on its title as a person opens it: the
    // menu's window, or empty when none opened.
    std::string openSessionMenu(const Child& moorwick, const std::string& window) {
        std::string menu;
        waitForProgram([&] {
            run(xdotool, {"mousemove", "--window", window, std::to_string(sessionMenuX), "10", "click", "1"});
            return waitForProgram([&] {
                std::istringstream lines(
                    run(xdotool, {"search", "--onlyvisible", "--pid", std::to_string(moorwick.pid()), "--name", "."}).outputText());
                for (std::string line; std::getline(lines, line);) {
                    if (const std::string id = text::trimmed(line); !id.empty() && id != window) menu = id;
                }
                return !menu.empty();
            }, 3s);
        }, 30s);
        return menu;
    }
    // The items at the Session menu's bottom, counted from it: Copy Attach Command is the last.
    static constexpr int stopProcessItem = 1, restartProcessItem = 2;
    // The Session menu's item `fromBottom` places above its last, pointed at and clicked.
    void clickSessionMenuItem(const std::string& menu, int fromBottom, const std::string& shot) {
        const auto heightOf = [&] {
            const std::string geometry = geometryOf(menu);
            const auto at = geometry.find("HEIGHT=");
            return at == std::string::npos ? 200 : std::atoi(geometry.c_str() + at + 7);
        };
        // The menu may still gain an item after it first shows, which moves every item under a
        // pointer placed from its bottom: the pointer is placed again until the height holds.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const int height = heightOf();
            const std::string y = std::to_string(height - menuPadding - menuItemHeight * fromBottom - menuItemHeight / 2);
            const std::string unmarked = digestOf(menu, 0, 0, 120, height);
            run(xdotool, {"mousemove", "--window", menu, "60", y});
            // The item under the pointer is marked once the menu has seen it there.
            waitForProgram([&] { return digestOf(menu, 0, 0, 120, height) != unmarked; }, 5s);
            if (heightOf() == height) break;
        }
        shoot(menu, shot);
        run(xdotool, {"click", "1"});
    }
    static constexpr int fileMenuX = 90, sessionMenuX = 282, menuPadding = 1, menuItemHeight = 22;
    // Whether the notice of a stop shows, with the list hidden: it comes over the top of the
    // session area once the stop has finished. Its face is the only pure white there (the
    // terminal's ground is off-white, the tab strip grey), so tab titles reaching into the band
    // are not taken for it.
    bool stopNoticeShows(const std::string& window) { return shareOfWhiteIn(window, 450, 50, 540, 100) > 0.15; }
    // The stop question of the first tab's session, asked with the ■ on its tab (the list hidden,
    // so the tab strip shows); empty when none came.
    std::string stopQuestionOfTheFirstTab(const Child& moorwick, const std::string& window) {
        std::string found;
        waitForProgram([&] {
            run(xdotool, {"mousemove", "--window", window, "100", "64"});
            run(xdotool, {"mousemove", "--window", window, "196", "64", "click", "1"});
            found = dialogNamed(moorwick, "^Stop Process$", window);
            return !found.empty();
        }, 40s);
        return found;
    }
    // Presses "Stop Process", the first of the question's two buttons at its bottom right, until
    // `done` holds. The point is read again before each press: a loaded machine may show the
    // question before it has taken its final size.
    bool pressStopProcess(const std::string& question, const std::function<bool()>& done) {
        return waitForProgram([&] {
            const std::string geometry = geometryOf(question);
            const auto dimension = [&](const std::string& name, int otherwise) {
                const auto at = geometry.find(name + "=");
                return at == std::string::npos ? otherwise : std::atoi(geometry.c_str() + at + name.size() + 1);
            };
            run(xdotool, {"mousemove", "--window", question, std::to_string(dimension("WIDTH", 256) - 145),
                          std::to_string(dimension("HEIGHT", 80) - 23), "click", "1"});
            return waitForProgram(done, 3s);
        }, 30s);
    }
    // The colour of one point of a window as it is on the screen now, as ImageMagick writes it.
    std::string colourAt(const std::string& window, int x, int y) {
        const fs::path shot = probes / "probe.png";
        fs::remove(shot);
        if (run(import, {"-window", window, shot.string()}).exitStatus != 0) return {};
        return text::trimmed(
            run(program("convert"), {shot.string(), "-format", "%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) + "}]", "info:"})
                .outputText());
    }
    // How many colours a rectangle of the window holds now: a drawn row has many, a plain area one.
    int coloursIn(const std::string& window, int x, int y, int width, int height) {
        const fs::path shot = probes / "probe.png";
        fs::remove(shot);
        if (run(import, {"-window", window, shot.string()}).exitStatus != 0) return 0;
        const std::string crop = shot.string() + "[" + std::to_string(width) + "x" + std::to_string(height) + "+" +
                                 std::to_string(x) + "+" + std::to_string(y) + "]";
        const std::string count = text::trimmed(run(program("identify"), {"-format", "%k", crop}).outputText());
        return count.empty() ? 0 : std::stoi(count);
    }
    // How many points of a rectangle of the window are plainly green now, as the running state's
    // symbol and words are drawn.
    int greenPointsIn(const std::string& window, int x, int y, int width, int height) {
        const fs::path shot = probes / "probe.png";
        fs::remove(shot);
        if (run(import, {"-window", window, shot.string()}).exitStatus != 0) return 0;
        const QImage image(QString::fromStdString(shot.string()));
        int green = 0;
        for (int row = y; row < std::min(y + height, image.height()); ++row) {
            for (int column = x; column < std::min(x + width, image.width()); ++column) {
                const QRgb colour = image.pixel(column, row);
                if (qGreen(colour) > qRed(colour) + 50 && qGreen(colour) > qBlue(colour) + 30) ++green;
            }
        }
        return green;
    }
    // How many rows of a rectangle of the window lie between its first and its last row of text
    // now, 0 when it shows none: a row holds text where at least three of its points stand out
    // clearly from the row's most common colour. A cover with more lines of words is taller.
    int textHeightIn(const std::string& window, int x, int y, int width, int height) {
        const fs::path shot = probes / "probe.png";
        fs::remove(shot);
        if (run(import, {"-window", window, shot.string()}).exitStatus != 0) return 0;
        const QImage image(QString::fromStdString(shot.string()));
        int first = -1, last = -1;
        for (int row = y; row < std::min(y + height, image.height()); ++row) {
            std::map<QRgb, int> counts;
            for (int column = x; column < std::min(x + width, image.width()); ++column) ++counts[image.pixel(column, row)];
            if (counts.empty()) continue;
            const QRgb common = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                                    return a.second < b.second;
                                })->first;
            int standing = 0;
            for (const auto& [colour, count] : counts) {
                const int apart = std::max({std::abs(qRed(colour) - qRed(common)), std::abs(qGreen(colour) - qGreen(common)),
                                            std::abs(qBlue(colour) - qBlue(common))});
                if (apart > 90) standing += count;
            }
            if (standing < 3) continue;
            if (first < 0) first = row;
            last = row;
        }
        return first < 0 ? 0 : last - first + 1;
    }
    // The share of a rectangle of the window that is pure white now, 0 to 1.
    double shareOfWhiteIn(const std::string& window, int x, int y, int width, int height) {
        const fs::path shot = probes / "probe.png";
        fs::remove(shot);
        if (run(import, {"-window", window, shot.string()}).exitStatus != 0) return 0;
        const std::string crop = shot.string() + "[" + std::to_string(width) + "x" + std::to_string(height) + "+" +
                                 std::to_string(x) + "+" + std::to_string(y) + "]";
        const std::string share = text::trimmed(
            run(program("convert"), {crop, "-fill", "black", "+opaque", "#FFFFFF", "-format", "%[fx:mean]", "info:"}).outputText());
        return share.empty() ? 0 : std::stod(share);
    }
    // What a rectangle of the window shows now, as ImageMagick's digest of its pixels.
    std::string digestOf(const std::string& window, int x, int y, int width, int height) {
        const fs::path shot = probes / "digest.png";
        fs::remove(shot);
        if (run(import, {"-window", window, shot.string()}).exitStatus != 0) return {};
        const std::string crop = shot.string() + "[" + std::to_string(width) + "x" + std::to_string(height) + "+" +
                                 std::to_string(x) + "+" + std::to_string(y) + "]";
        return text::trimmed(run(program("identify"), {"-format", "%#", crop}).outputText());
    }
    // Files of this computer dragged from a program of their own and let go over a point of a
    // window, as a person drags them from a file manager: the files are let go once the window
    // has answered that it would take them. What the dragging program said, one line for each
    // answer and the last for the end of the drag; empty when the drag did not end. A press the
    // source was not yet ready for is made again. The source stays until the next drop or the
    // end of the test, as the window asks it for the files after the drag has ended.
    std::string dropFiles(const std::vector<fs::path>& files, const std::string& window, int x, int y) {
        const fs::path said = probes / "drag-source.log";
        fs::remove(said);
        std::vector<std::string> arguments;
        for (const fs::path& file : files) arguments.push_back(file.string());
        dragSource.reset();
        Child& source = dragSource.emplace(KESTROW_DRAG_SOURCE_PROGRAM, arguments, environment, said);
        std::string from;
        if (!waitForProgram([&] {
                std::istringstream found(
                    run(xdotool, {"search", "--onlyvisible", "--pid", std::to_string(source.pid()), "--name", "^Drag Source$"}).outputText());
                std::getline(found, from);
                from = text::trimmed(from);
                return !from.empty();
            }, 30s)) {
            return {};
        }
        const auto ended = [&] {
            const std::string lines = textOf(said);
            return std::ranges::any_of(std::vector<std::string>{"copied\n", "moved\n", "linked\n", "ignored\n"},
                                       [&](const std::string& end) { return lines.find(end) != std::string::npos; });
        };
        waitForProgram([&] {
            run(xdotool, {"mousemove", "--window", from, "80", "40", "mousedown", "1"});
            // The drag follows the pointer: it moves on to the point, and on a little more until
            // the window there has answered.
            int step = 0;
            waitForProgram([&] {
                run(xdotool, {"mousemove", "--window", window, std::to_string(x + step++ % 3), std::to_string(y)});
                return textOf(said).find("over a taker") != std::string::npos;
            }, 5s);
            run(xdotool, {"mouseup", "1"});
            return waitForProgram(ended, 3s);
        }, 60s);
        return ended() ? textOf(said) : std::string();
    }
    // The program the last files were dragged from: it hands them over until it is ended.
    std::optional<Child> dragSource;
    // The terminal's background, in which the preview and the terminal are drawn. A fresh home
    // under Xvfb states no dark preference and the palette is light, so the application's theme
    // choice, which follows the desktop, gives Moorwick Light (#FAFAF7); the window around it is
    // a darker grey.
    bool isTerminalAt(const std::string& window, int x, int y) {
        const std::string colour = colourAt(window, x, y);
        int red = 0, green = 0, blue = 0;
        if (std::sscanf(colour.c_str(), "srgb(%d,%d,%d)", &red, &green, &blue) != 3) return false;
        return std::abs(red - 0xFA) <= 2 && std::abs(green - 0xFA) <= 2 && std::abs(blue - 0xF7) <= 2;
    }
};

// A computer of the person's settings, reached as their own ssh configuration names it: the
// machine service connects it at start and New Session offers it under "Run on:". ssh reads the
// configuration of the account's home folder, not of $HOME, so the program runs in a mount
// namespace of its own with the fixture home bound over that folder.
class MoorwickStoredComputerTests : public MoorwickFixtureHomeTests {
protected:
    // The configuration of the tmux the program prepared on the computer, if it prepared one.
    static std::optional<fs::path> tmuxConfigurationThere(const TestMachine& machine) {
        std::optional<fs::path> configuration;
        for (const auto& entry : fs::recursive_directory_iterator(machine.cacheHome())) {
            if (entry.path().filename() == "tmux.conf") configuration = entry.path();
        }
        return configuration;
    }
    // A fixture home whose own ssh settings reach the test machine as "machine".
    void writeHomeReaching(const TestMachine& machine) {
        FixtureHome::write(home.path(), {{"work/app", "2b1a0f9e-8d7c-4b6a-9e5d-4c3b2a1f0e9d", "Fix the login bug",
                                          "The session cookie expired too early.", "2026-01-10T10:00:00Z"}});
        FileUserDefaults(home / ".config" / "Kestrow" / "defaults.json").set(WelcomeState::listNoteDismissedKey, true);
        fs::create_directories(home / ".ssh");
        fs::permissions(home / ".ssh", fs::perms::owner_all);
        fs::copy_file(machine.folder() / "ssh_config", home / ".ssh" / "config", fs::copy_options::overwrite_existing);
        fs::create_directories(support());
        fs::permissions(support(), fs::perms::owner_all);
    }
    // The test machine stored in the fixture home as "box", its ssh settings the home's own.
    MachineID storeComputer(const TestMachine& machine) {
        writeHomeReaching(machine);
        const std::string identity =
            "linux:" + machine.machineID() + ":uid:" + std::to_string(::getpwnam(TestMachine::user)->pw_uid);
        const MachineID id = MachineID::fromIdentity(identity);
        {
            SQLiteSessionStore store(KestrowDatabase::open(support() / "kestrow.sqlite"), std::make_shared<SystemWallClock>());
            store.saveMachine(Machine{id, identity, "box", machine.destination(), "desktopcomputer", true});
        }
        fs::permissions(support() / "kestrow.sqlite", fs::perms::owner_read | fs::perms::owner_write);
        return id;
    }
    // The program with the fixture home over the account's home folder, so ssh reads its settings.
    void startSeeingTheHomesSSH(std::optional<Child>& moorwick, const fs::path& log) {
        const passwd* account = ::getpwuid(::getuid());
        ASSERT_TRUE(account && account->pw_dir);
        moorwick.emplace(program("unshare"),
                         std::vector<std::string>{"--mount", "--propagation", "private", "/bin/sh", "-c",
                                                  "mount --bind \"$HOME\" \"$1\" && exec \"$0\"", KESTROW_MOORWICK_PROGRAM,
                                                  account->pw_dir},
                         environment, log);
    }
    // The program's window once the computer has connected; empty, with the failure said, when not.
    std::string windowOnceConnected(std::optional<Child>& moorwick, const fs::path& log, const MachineID& id) {
        startSeeingTheHomesSSH(moorwick, log);
        if (!moorwick) return {};
        const std::string window = windowOnceIndexed(*moorwick, log);
        if (window.empty() || !logged(log, id.rawValue() + " connected")) {
            ADD_FAILURE() << "no window with the computer connected" << textOf(log);
            return {};
        }
        return window;
    }
    // `count` sessions running "sleep" in the program's tmux on the computer, as a former run
    // leaves them there; a first start of the program (its log `firstLog`) prepares that tmux.
    void holdSessionsThere(const TestMachine& machine, const MachineID& id, std::size_t count, const std::string& firstLog,
                           std::optional<fs::path> folder = std::nullopt) {
        const fs::path first = output / firstLog;
        fs::remove(first);
        {
            std::optional<Child> moorwick;
            ASSERT_FALSE(windowOnceConnected(moorwick, first, id).empty());
            moorwick->signal(SIGTERM);
            ASSERT_EQ(moorwick->waitForExit(60s), std::optional<int>(0)) << textOf(first);
        }
        const std::optional<fs::path> configuration = tmuxConfigurationThere(machine);
        ASSERT_TRUE(configuration) << "no tmux prepared on the computer";
        const passwd* account = ::getpwnam(TestMachine::user);
        ASSERT_TRUE(account);
        for (std::vector<std::string> words :
             hostedSessionCommands(randomExecutions(count), folder.value_or(account->pw_dir), "exec sleep 100000")) {
            words.insert(words.begin(), {"--reuid", std::to_string(account->pw_uid), "--regid", std::to_string(account->pw_gid),
                                         "--clear-groups", "/usr/bin/tmux", "-S",
                                         (configuration->parent_path() / "tmux.sock").string(), "-f", configuration->string()});
            ASSERT_EQ(run(program("setpriv"), words).exitStatus, 0);
        }
    }
    // New Session with its "Run on:" choices open; the sheet's window, or empty with the failure said.
    std::string runOnChoices(const Child& moorwick, const std::string& window, const fs::path& log) {
        std::string sheet;
        if (!press(window, "ctrl+shift+n", [&] { return !(sheet = dialogNamed(moorwick, "^New Session$", window)).empty(); })) {
            ADD_FAILURE() << "New Session did not open" << textOf(log);
            return {};
        }
        giveKeyboardTo(sheet);
        run(xdotool, {"key", "--clearmodifiers", "alt+Down"});
        if (!waitForProgram([&] { return visibleWindowCount(moorwick) >= 3; }, 10s)) {
            ADD_FAILURE() << "the choices did not open";
            return {};
        }
        return sheet;
    }
    // The test machine's sshd processes of the program's link, all stopped, continued or killed
    // at once; whatever a test leaves stopped is continued when it ends, before the machine goes.
    class Link {
    public:
        explicit Link(const TestMachine& machine) : machine_(machine) {}
        ~Link() {
            for (const pid_t process : signalled_) ::kill(process, SIGCONT);
        }
        Link(const Link&) = delete;
        Link& operator=(const Link&) = delete;
        // How many processes got the signal.
        std::size_t signal(int signal) {
            signalled_ = machine_.connectionProcesses();
            for (const pid_t process : signalled_) ::kill(process, signal);
            const std::size_t count = signalled_.size();
            if (signal == SIGKILL) signalled_.clear();
            return count;
        }

    private:
        const TestMachine& machine_;
        std::vector<pid_t> signalled_;
    };
    // The program started with the test machine stored as a computer, its window connected to
    // it and a session started in the home folder there; `log` names the program's log.
    struct SessionThere {
        std::optional<MachineID> computer;
        fs::path log;
        std::optional<Child> moorwick;
        std::string window;
        pid_t agent = 0;
    };
    void startWithASessionThere(const TestMachine& machine, const std::string& log, SessionThere& there) {
        there.computer = storeComputer(machine);
        there.log = output / log;
        fs::remove(there.log);
        there.window = windowOnceConnected(there.moorwick, there.log, *there.computer);
        ASSERT_FALSE(there.window.empty());
        const std::optional<pid_t> agent = startSessionInTheHomeThere(*there.moorwick, there.window, there.log, machine);
        ASSERT_TRUE(agent.has_value());
        there.agent = *agent;
    }

    // A session started on the computer from New Session, in the home folder there: the pid of
    // its agent (the fake one, which registers there), or none with the failure said.
    std::optional<pid_t> startSessionInTheHomeThere(const Child& moorwick, const std::string& window, const fs::path& log,
                                                    const TestMachine& machine) {
        const std::pair<std::string, std::string> opened = folderSheetOnTheComputer(moorwick, window, log);
        const std::string& sheet = opened.first;
        const std::string& folderWindow = opened.second;
        if (folderWindow.empty()) return std::nullopt;
        shoot("root", "moorwick-machine-folder-sheet.png");
        // The sheet's Choose takes the folder once the computer said it is there; the click is
        // tried again until then.
        const auto sheets = [&] { return visibleWindowCount(moorwick); };
        giveKeyboardTo(folderWindow);
        run(xdotool, {"type", "--delay", "10", "~"});
        run(xdotool, {"key", "--clearmodifiers", "Return"});
        const bool chosen = waitForProgram([&] {
            std::map<std::string, std::string> at;
            std::istringstream lines(geometryOf(folderWindow));
            for (std::string line; std::getline(lines, line);) {
                if (const auto equals = line.find('='); equals != std::string::npos) at[line.substr(0, equals)] = line.substr(equals + 1);
            }
            if (at["WIDTH"].empty()) return sheets() <= 2;
            const int width = std::stoi(at["WIDTH"]), height = std::stoi(at["HEIGHT"]);
            run(xdotool, {"mousemove", "--window", folderWindow, std::to_string(width - 60), std::to_string(height - 32), "click", "1"});
            return waitForProgram([&] { return sheets() <= 2; }, 2s);
        }, 60s);
        if (!chosen) {
            ADD_FAILURE() << "the folder was not chosen: " << geometryOf(folderWindow) << textOf(log);
            return std::nullopt;
        }
        shoot(sheet, "moorwick-machine-new-session.png");

        // Start Session has the keyboard once a folder is chosen; the fake agent there registers.
        const fs::path registers = machine.folder() / "claude" / "sessions";
        const auto agentPid = [&]() -> std::optional<pid_t> {
            if (!fs::is_directory(registers)) return std::nullopt;
            for (const auto& entry : fs::directory_iterator(registers)) {
                if (entry.path().extension() == ".json") return static_cast<pid_t>(std::stoi(entry.path().stem().string()));
            }
            return std::nullopt;
        };
        const bool started = waitForProgram([&] {
            if (const std::string open = dialogNamed(moorwick, "^New Session$", window); !open.empty()) {
                giveKeyboardTo(open);
                run(xdotool, {"key", "--clearmodifiers", "Return"});
            }
            return waitForProgram([&] { return agentPid().has_value(); }, 3s);
        }, 90s);
        if (!started) {
            ADD_FAILURE() << "no agent started there" << textOf(log);
            return std::nullopt;
        }
        return agentPid();
    }
    // New Session with the computer chosen under "Run on:" and its folder sheet open: the New
    // Session sheet's window and the folder sheet's, or empties with the failure said. The
    // computer is the first field's second choice. On a loaded machine a key may reach the sheet
    // before its choices take the keyboard: this computer's folder dialog then says the choice
    // was lost, and the sheet is opened and the computer chosen again.
    std::pair<std::string, std::string> folderSheetOnTheComputer(const Child& moorwick, const std::string& window,
                                                                 const fs::path& log) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::string sheet = runOnChoices(moorwick, window, log);
            if (sheet.empty()) return {};
            run(xdotool, {"key", "--clearmodifiers", "Down", "Return"});
            if (!waitForProgram([&] { return visibleWindowCount(moorwick) <= 2; }, 10s)) {
                ADD_FAILURE() << "the choices stayed open";
                return {};
            }
            // Choose… follows the folder list; on a computer it asks for a folder there.
            if (!waitForProgram([&] {
                    giveKeyboardTo(sheet);
                    run(xdotool, {"key", "--clearmodifiers", "Tab", "Tab", "space"});
                    return waitForProgram([&] { return visibleWindowCount(moorwick) >= 3; }, 3s);
                }, 30s)) {
                ADD_FAILURE() << "no folder sheet opened" << textOf(log);
                return {};
            }
            // The folder sheet is the program's one visible window besides the main window and New Session.
            std::string folderWindow;
            std::istringstream lines(
                run(xdotool, {"search", "--onlyvisible", "--pid", std::to_string(moorwick.pid()), "--name", "."}).outputText());
            for (std::string line; std::getline(lines, line);) {
                if (const std::string found = text::trimmed(line); !found.empty() && found != window && found != sheet) folderWindow = found;
            }
            if (folderWindow.empty()) {
                ADD_FAILURE() << "the folder sheet has no window";
                return {};
            }
            if (titleOf(folderWindow) != "Choose Folder") return {sheet, folderWindow};
            // The dialog may not have the keyboard yet: Escape again until it has gone.
            if (!waitForProgram([&] {
                    giveKeyboardTo(folderWindow);
                    run(xdotool, {"key", "--clearmodifiers", "Escape"});
                    return waitForProgram([&] { return visibleWindowCount(moorwick) <= 2; }, 2s);
                }, 30s)) {
                ADD_FAILURE() << "this computer's folder dialog stayed";
                return {};
            }
            giveKeyboardTo(sheet);
            run(xdotool, {"key", "--clearmodifiers", "Escape"});
            if (!waitForProgram([&] { return dialogNamed(moorwick, "^New Session$", window).empty(); }, 10s)) {
                ADD_FAILURE() << "New Session stayed";
                return {};
            }
        }
        ADD_FAILURE() << "the computer was not chosen under Run on:";
        return {};
    }
    // Whether a rectangle of the window holds a point whose colour (red, green, blue) fits.
    bool holdsColour(const std::string& window, int x, int y, int width, int height,
                     const std::function<bool(int, int, int)>& fits) {
        const fs::path shot = probes / "colour.png";
        fs::remove(shot);
        if (run(import, {"-window", window, shot.string()}).exitStatus != 0) return false;
        const std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
                                 std::to_string(y);
        // Three bytes a pixel: a text line per pixel would pass the output's limit for a large
        // rectangle, and the pixels past it would never be looked at.
        const auto pixels = run(program("convert"), {shot.string(), "-crop", crop, "+repage", "-depth", "8", "rgb:-"}).output;
        for (std::size_t at = 0; at + 3 <= pixels.size(); at += 3) {
            const auto channel = [&](std::size_t offset) { return static_cast<int>(pixels[at + offset]); };
            if (fits(channel(0), channel(1), channel(2))) return true;
        }
        return false;
    }
    // Whether a rectangle of the window holds a point of the live dot's green.
    bool holdsGreen(const std::string& window, int x, int y, int width, int height) {
        return holdsColour(window, x, y, width, height, [](int red, int green, int blue) { return green > red + 50 && green > blue + 30; });
    }
};

}  // namespace kestrow::testing
