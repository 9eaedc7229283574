#include "KestrowCore/Tmux/TmuxServer.h"
#include "tests/Moorwick/MoorwickFixtureHome.h"
#include "tests/support/NetworkFault.h"

#include <set>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A click that toggles is clicked again only after this long: clicked again while a loaded
// window still paints the first, it would toggle back (a toggle drawn after 10 s was seen at
// load 50). A click lost before the window takes clicks is given up on after a few tries.
constexpr auto toggleSettles = 20s;
constexpr auto toggleGivesUp = 60s;

// The transcripts' form of the time `hours` before now.
std::string ago(std::chrono::hours hours) {
    const std::time_t then = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - hours);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&then));
    return std::string(text);
}

TEST_F(MoorwickProgramTests, StartsShowsItsWindowAndQuitsCleanlyOnSigterm) {
    const fs::path log = output / "moorwick-first.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);

    const std::vector<std::string> windows = windowsOf(moorwick, 1);
    ASSERT_FALSE(windows.empty()) << textOf(log);
    ASSERT_TRUE(logged(log, "launch: sessions view shown")) << textOf(log);

    // What start-up made, and that only this account may reach it.
    EXPECT_EQ(typeAndModeOf(support()) & 07777, 0700u);
    EXPECT_TRUE(S_ISDIR(typeAndModeOf(support())));
    EXPECT_EQ(typeAndModeOf(support() / "kestrow.sqlite") & 07777, 0600u);
    EXPECT_TRUE(S_ISREG(typeAndModeOf(support() / "kestrow.sqlite")));
    EXPECT_EQ(typeAndModeOf(support() / "launches") & 07777, 0700u);
    EXPECT_TRUE(S_ISSOCK(typeAndModeOf(socket())));
    EXPECT_EQ(typeAndModeOf(socket()) & 077, 0u);
    EXPECT_TRUE(S_ISSOCK(typeAndModeOf(support() / "co.hollowbay.Kestrow.sock")));

    // The window as a person sees it: a drawn page, not an empty box.
    const fs::path shot = output / "moorwick-window.png";
    fs::remove(shot);
    ASSERT_EQ(run(import, {"-window", windows.front(), shot.string()}).exitStatus, 0);
    const CommandResult colours = run(program("identify"), {"-format", "%k", shot.string()});
    EXPECT_GT(std::stoi(colours.outputText()), 8) << "the window is blank";

    // A session the private server holds, as tmux keeps the agents' sessions.
    ASSERT_EQ(run(tmux, {"-S", socket().string(), "-f", (support() / "tmux.conf").string(), "new-session", "-d", "-s",
                         "ks-blackbox", "sleep", "600"})
                  .exitStatus,
              0);

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
    EXPECT_EQ(run(tmux, {"-S", socket().string(), "has-session", "-t", "=ks-blackbox"}).exitStatus, 0)
        << "quitting ended the private tmux server";
}

// At 125 % text the 1600 × 1000 display is 1280 × 800 to the program: its first window leaves room
// on the screen for a window manager's frame, so its status bar stays on the screen.
TEST_F(MoorwickProgramTests, TheFirstWindowAtLargerTextFitsTheScreenWithRoomForItsFrame) {
    const fs::path log = output / "moorwick-larger-text.log";
    fs::remove(log);
    environment["QT_FONT_DPI"] = "120";
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::vector<std::string> windows = windowsOf(moorwick, 1);
    ASSERT_FALSE(windows.empty()) << textOf(log);
    ASSERT_TRUE(logged(log, "launch: sessions view shown")) << textOf(log);
    std::map<std::string, int> geometry;
    std::istringstream lines(geometryOf(windows.front()));
    for (std::string line; std::getline(lines, line);) {
        if (const auto equals = line.find('='); equals != std::string::npos) {
            geometry[line.substr(0, equals)] = std::stoi(line.substr(equals + 1));
        }
    }
    shoot(windows.front(), "moorwick-first-window-larger-text");
    EXPECT_LE(geometry["X"] + geometry["WIDTH"], 1600) << geometryOf(windows.front());
    EXPECT_LE(geometry["Y"] + geometry["HEIGHT"], 1000 - 40) << "no room for a title bar: " << geometryOf(windows.front());
    EXPECT_GE(geometry["WIDTH"], 1200) << "the window took much less than the screen offers";
    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

TEST_F(MoorwickProgramTests, ASecondInstanceHandsOverToTheFirstAndEnds) {
    const fs::path firstLog = output / "moorwick-running.log";
    const fs::path secondLog = output / "moorwick-second.log";
    fs::remove(firstLog);
    fs::remove(secondLog);
    Child first(KESTROW_MOORWICK_PROGRAM, {}, environment, firstLog);
    ASSERT_FALSE(windowsOf(first, 1).empty()) << textOf(firstLog);
    ASSERT_TRUE(logged(firstLog, "launch: sessions view shown")) << textOf(firstLog);

    Child second(KESTROW_MOORWICK_PROGRAM, {}, environment, secondLog);
    // Its own window, then, once the running one is still there after the wait, the alert: the
    // window smaller than a main window.
    std::string alert;
    ASSERT_TRUE(waitForProgram([&] {
        for (const std::string& window : windowsOf(second, 2)) {
            const std::string geometry = run(xdotool, {"getwindowgeometry", "--shell", window}).outputText();
            if (geometry.find("WIDTH=1440\n") == std::string::npos) alert = window;
        }
        return !alert.empty();
    })) << textOf(secondLog);
    const fs::path shot = output / "moorwick-already-open.png";
    fs::remove(shot);
    run(import, {"-window", alert, shot.string()});
    // Return presses the alert's one button, again while the alert shows: a stray press after it
    // would reach the first instance's window.
    EXPECT_EQ(answerAndEnd(second, alert), std::optional<int>(0)) << textOf(secondLog);
    EXPECT_TRUE(logged(firstLog, "a second instance asked for the window")) << textOf(firstLog);
    EXPECT_EQ(textOf(secondLog).find("sessions are held by"), std::string::npos) << "the second one built nothing";

    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(30s), std::optional<int>(0)) << textOf(firstLog);
}

// Two sessions in the store and a saved primary window showing one: a second window takes that
// session (its shortcut), both are arranged in a grid, and after a quit and a new start both
// windows come back with their sessions.
TEST_F(MoorwickProgramTests, ASecondWindowIsArrangedAndBothComeBackAfterAQuit) {
    const fs::path log = output / "moorwick-windows.log";
    fs::remove(log);
    {
        // The first start makes the database.
        Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
        ASSERT_TRUE(logged(log, "launch: sessions view shown")) << textOf(log);
        moorwick.signal(SIGTERM);
        ASSERT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
    }
    const std::vector<std::string> keys{"claude:blackbox-one", "claude:blackbox-two"};
    {
        SQLiteSessionStore store(KestrowDatabase::open(support() / "kestrow.sqlite"), std::make_shared<SystemWallClock>());
        DiscoveryBatch batch;
        batch.sessions = {discovered("blackbox-one", 10), discovered("blackbox-two", 20)};
        // Their folders are there, so no pass finds them gone while the windows are compared.
        for (auto& session : batch.sessions) {
            session.workingDirectory = home / "work" / session.id;
            fs::create_directories(*session.workingDirectory);
        }
        for (const auto& session : batch.sessions) {
            batch.chunks.push_back(chunk(transcriptSource(session.id), {{session.key, {prompt(0, "hi " + session.id)}}},
                                         QueryChunk::Mode::replaceAll));
        }
        store.apply(batch, localClaude, {}, std::nullopt);
        // Pinned sessions stay tabs across starts.
        store.setPinned(true, std::vector<SessionKey>{batch.sessions[0].key, batch.sessions[1].key});
        WindowState primary;
        primary.recent = keys;
        primary.openSession = keys[1];
        store.setUIState(primary.encoded(), "window");
    }

    std::vector<std::string> titles;
    {
        Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
        std::vector<std::string> windows = mainWindowsOf(moorwick, 1);
        ASSERT_EQ(windows.size(), 1u) << textOf(log);
        ASSERT_TRUE(logged(log, "restored 2 session tabs")) << textOf(log);
        // Open in New Window acts on the front session: its menu item is enabled only once the
        // window shows that session (its title names it), a turn or two after the restore. A press
        // before then did nothing, and the next one came only after the check of the first had
        // waited a minute for a second window, so the press had one chance under load.
        ASSERT_TRUE(waitForProgram([&] { return titleOf(windows[0]).find("blackbox-two") != std::string::npos; }))
            << titleOf(windows[0]);
        ASSERT_TRUE(press(windows[0], "ctrl+shift+o", [&] { return visibleWindowCount(moorwick) == 2; })) << textOf(log);
        windows = mainWindowsOf(moorwick, 2);
        ASSERT_TRUE(press(windows[0], "ctrl+alt+shift+g", [&] {
            return geometryOf(windows[0]).find("WIDTH=1440\n") == std::string::npos &&
                   geometryOf(windows[1]).find("WIDTH=1440\n") == std::string::npos;
        })) << geometryOf(windows[0]) << geometryOf(windows[1]);
        // The arrangement is one step of the window's Undo: both windows go back, and Redo
        // arranges them again.
        auto bothAtTheirOwnWidth = [&](bool own) {
            return (geometryOf(windows[0]).find("WIDTH=1440\n") != std::string::npos) == own &&
                   (geometryOf(windows[1]).find("WIDTH=1440\n") != std::string::npos) == own;
        };
        ASSERT_TRUE(press(windows[0], "ctrl+shift+z", [&] { return bothAtTheirOwnWidth(true); }))
            << geometryOf(windows[0]) << geometryOf(windows[1]);
        ASSERT_TRUE(press(windows[0], "ctrl+alt+shift+z", [&] { return bothAtTheirOwnWidth(false); }))
            << geometryOf(windows[0]) << geometryOf(windows[1]);
        const fs::path shot = output / "moorwick-two-windows.png";
        fs::remove(shot);
        EXPECT_EQ(run(import, {"-window", "root", shot.string()}).exitStatus, 0);
        for (const auto& window : windows) titles.push_back(titleOf(window));
        std::sort(titles.begin(), titles.end());
        moorwick.signal(SIGTERM);
        ASSERT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
    }
    {
        SQLiteSessionStore store(KestrowDatabase::open(support() / "kestrow.sqlite"), std::make_shared<SystemWallClock>());
        const auto saved = store.uiState("windows");
        ASSERT_TRUE(saved);
        const auto list = nlohmann::json::parse(std::string(saved->begin(), saved->end()));
        ASSERT_EQ(list.size(), 1u) << list.dump();
        EXPECT_EQ(WindowID::fromJson(list[0])->opening, keys[1]) << "the second window was opened onto the front session";
    }
    Child again(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    std::vector<std::string> reopened = mainWindowsOf(again, 2);
    ASSERT_EQ(reopened.size(), 2u) << textOf(log);
    std::vector<std::string> titlesAgain;
    EXPECT_TRUE(waitForProgram([&] {
        titlesAgain.clear();
        for (const auto& window : reopened) titlesAgain.push_back(titleOf(window));
        std::sort(titlesAgain.begin(), titlesAgain.end());
        return titlesAgain == titles;
    })) << "before: " << titles[0] << " / " << titles[1] << "; after: " << titlesAgain[0] << " / " << titlesAgain[1];
    again.signal(SIGTERM);
    EXPECT_EQ(again.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// Saved state a person can be locked out by: three hundred saved windows without ids, and a
// session whose last prompt is one line of 25 MB (stored by an earlier version, before prompts
// were bounded). One window opens, its list comes at once, and a quit is quick.
TEST_F(MoorwickProgramTests, HostileSavedStateOpensOneWindowThatListsAHugePromptAtOnce) {
    const fs::path log = output / "moorwick-hostile-state.log";
    fs::remove(log);
    {
        Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
        ASSERT_TRUE(logged(log, "launch: sessions view shown")) << textOf(log);
        moorwick.signal(SIGTERM);
        ASSERT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
    }
    {
        SQLiteSessionStore store(KestrowDatabase::open(support() / "kestrow.sqlite"), std::make_shared<SystemWallClock>());
        DiscoveryBatch batch;
        batch.sessions = {discovered("hostile-prompt", 10)};
        batch.chunks.push_back(chunk(transcriptSource("hostile-prompt"),
                                     {{batch.sessions[0].key, {prompt(0, "Summarise the pasted build log")}}},
                                     QueryChunk::Mode::replaceAll));
        store.apply(batch, localClaude, {}, std::nullopt);
        std::string windows = "[{}";
        for (int i = 1; i < 300; ++i) windows += ",{}";
        store.setUIState(bytesOf(windows + "]"), "windows");
        const std::string huge = "error: " + std::string(25 * 1024 * 1024, 'e');
        KestrowDatabase::open(support() / "kestrow.sqlite").writer()->write([&](DatabaseConnection& db) {
            db.execute("UPDATE sessions SET last_query = ?", {huge});
        });
    }
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(logged(log, "launch: list drawn")) << textOf(log);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    const std::vector<std::string> windows = mainWindowsOf(moorwick, 1);
    ASSERT_EQ(windows.size(), 1u) << textOf(log);
    EXPECT_TRUE(logged(log, "300 saved windows would not decode")) << textOf(log);
    const fs::path shot = output / "moorwick-hostile-state.png";
    fs::remove(shot);
    EXPECT_EQ(run(import, {"-window", windows.front(), shot.string()}).exitStatus, 0);

    const auto quitting = std::chrono::steady_clock::now();
    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
    EXPECT_LT(std::chrono::steady_clock::now() - quitting, 15s);
}

// A damaged database is said in words with its way forward, and nothing opens it before the
// person's word: the button keeps the file under its dated name beside the new index, and the
// sessions the private tmux server runs are taken back.
TEST_F(MoorwickProgramTests, ADamagedDatabaseIsSetAsideOnThePersonsWordAndTheSessionsAreTakenBack) {
    constexpr std::size_t held = 3;
    const fs::path firstLog = output / "moorwick-before-damage.log";
    fs::remove(firstLog);
    {
        Child first(KESTROW_MOORWICK_PROGRAM, {}, environment, firstLog);
        ASSERT_TRUE(logged(firstLog, "launch: sessions view shown")) << textOf(firstLog);
        first.signal(SIGTERM);
        ASSERT_EQ(first.waitForExit(30s), std::optional<int>(0)) << textOf(firstLog);
    }
    for (std::vector<std::string> words : hostedSessionCommands(randomExecutions(held), home.path(), "exec sleep 100000")) {
        words.insert(words.begin(), {"-S", socket().string(), "-f", (support() / "tmux.conf").string()});
        ASSERT_EQ(run(tmux, words).exitStatus, 0);
    }
    for (const char* name : {"kestrow.sqlite", "kestrow.sqlite-wal", "kestrow.sqlite-shm"}) fs::remove(support() / name);
    writeDatabaseWithDamagedPages(support() / "kestrow.sqlite");
    const std::string damaged = textOf(support() / "kestrow.sqlite");

    const fs::path log = output / "moorwick-damaged-database.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    ASSERT_TRUE(logged(log, "the session database is damaged")) << textOf(log);
    const std::vector<std::string> windows = mainWindowsOf(moorwick, 1);
    ASSERT_EQ(windows.size(), 1u) << textOf(log);
    const fs::path shot = output / "moorwick-damaged-database.png";
    fs::remove(shot);
    EXPECT_EQ(run(import, {"-window", windows.front(), shot.string()}).exitStatus, 0);
    EXPECT_EQ(textOf(log).find("tmux: adopted"), std::string::npos) << "start-up went on before the person's word";

    // The page's one button has the keyboard.
    EXPECT_TRUE(press(windows.front(), "Return", [&] { return textOf(log).find("was set aside as") != std::string::npos; }))
        << textOf(log);
    ASSERT_TRUE(logged(log, "launch: list drawn")) << textOf(log);
    EXPECT_TRUE(logged(log, "tmux: adopted 3 and 0 shells")) << textOf(log);
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(support())) {
        if (entry.path().filename().string().starts_with("kestrow.sqlite.damaged-")) kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(textOf(kept.front()), damaged);
    const fs::path after = output / "moorwick-damaged-database-new-index.png";
    fs::remove(after);
    EXPECT_EQ(run(import, {"-window", windows.front(), after.string()}).exitStatus, 0);

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
    const std::string sessions = run(tmux, {"-S", socket().string(), "list-sessions", "-F", "#{session_name}"}).outputText();
    EXPECT_EQ(static_cast<std::size_t>(std::count(sessions.begin(), sessions.end(), '\n')), held);
}

// The main road through the window: New Session from its shortcut, a folder typed into the folder
// dialog, a (fake) Claude Code started there and held by the private tmux server, keys typed into
// its terminal reaching it; after a quit and a new start the session is the window's tab again.
// Without the display server and the tools that drive it, this road is skipped, saying why.
class MoorwickMainRoad : public MoorwickProgramTests {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import", "identify", "tmux"}) {
            try {
                program(tool);
            } catch (const std::exception& missing) {
                GTEST_SKIP() << missing.what();
            }
        }
        MoorwickProgramTests::SetUp();
    }
};

TEST_F(MoorwickMainRoad, StartsASessionFromTheNewSessionSheetAndGetsItsTabBackAfterARestart) {
    const fs::path bin = home / "bin";
    fs::create_directories(bin);
    // The fake agent, saying a line in its terminal first so that the window has output to show.
    const fs::path fake = fs::path(KESTROW_FIXTURES_DIR) / "launching" / "fake-claude.sh";
    const std::string greeting = "fake agent ready in";
    std::ofstream(bin / "claude") << "#!/bin/sh\ncase \"$1\" in --version|--help) exec /bin/sh '" << fake.string()
                                  << "' \"$@\" ;; esac\nprintf '" << greeting << " %s\\n' \"$PWD\"\nexec /bin/sh '"
                                  << fake.string() << "' \"$@\"\n";
    fs::permissions(bin / "claude", fs::perms::owner_all);
    // The agents are found on the login shell's PATH, which /etc/profile sets; ~/.profile puts
    // ours alone in its place, so no agent the machine has installed is found.
    writeProfile(bin);
    const fs::path project = home / "work" / "app";
    fs::create_directories(project);

    const fs::path log = output / "moorwick-new-session.log";
    fs::remove(log);
    std::optional<Child> moorwick(std::in_place, KESTROW_MOORWICK_PROGRAM, std::vector<std::string>{}, environment, log);
    const std::vector<std::string> windows = windowsOf(*moorwick, 1);
    ASSERT_FALSE(windows.empty()) << textOf(log);
    ASSERT_TRUE(logged(log, "launch: sessions view shown")) << textOf(log);
    const std::string window = windows.front();

    // xdotool matches any one condition unless told to match all: without "--all" every window of
    // the program would answer to any name. A dialog's title can still be the main window's (it
    // follows the session): the dialog's own window is the one not of the main window's size.
    const auto named = [&](const std::string& name) {
        std::istringstream lines(
            run(xdotool, {"search", "--all", "--onlyvisible", "--pid", std::to_string(moorwick->pid()), "--name", name})
                .outputText());
        for (std::string line; std::getline(lines, line);) {
            const std::string id = text::trimmed(line);
            if (!id.empty() && geometryOf(id).find("WIDTH=1440\n") == std::string::npos) return id;
        }
        return std::string();
    };
    const auto focus = [&](const std::string& id) { return giveKeyboardTo(id); };
    // A window just mapped is black until it has drawn: the shot is taken again until the
    // window's own rectangle in it holds a drawn page.
    const auto shoot = [&](const std::string& id, const std::string& name) {
        const fs::path shot = output / name;
        EXPECT_TRUE(waitForProgram([&] {
            fs::remove(shot);
            if (run(import, {"-window", "root", shot.string()}).exitStatus != 0) return false;
            std::map<std::string, std::string> at;
            std::istringstream lines(geometryOf(id));
            for (std::string line; std::getline(lines, line);) {
                if (const auto equals = line.find('='); equals != std::string::npos) at[line.substr(0, equals)] = line.substr(equals + 1);
            }
            const std::string crop = shot.string() + "[" + at["WIDTH"] + "x" + at["HEIGHT"] + "+" + at["X"] + "+" + at["Y"] + "]";
            const std::string colours = text::trimmed(run(program("identify"), {"-format", "%k", crop}).outputText());
            return !colours.empty() && std::stoi(colours) > 8;
        }, 30s)) << name;
    };

    std::string sheet;
    ASSERT_TRUE(press(window, "ctrl+shift+n", [&] { return !(sheet = named("^New Session$")).empty(); })) << textOf(log);
    ASSERT_TRUE(focus(sheet));
    shoot(sheet, "moorwick-new-session-sheet.png");

    // With no machines the folder picker is the sheet's first field and Choose… follows it.
    ASSERT_TRUE(run(xdotool, {"key", "--clearmodifiers", "Tab", "space"}).exitStatus == 0);
    std::string dialog;
    ASSERT_TRUE(waitForProgram([&] { return !(dialog = named("^Choose Folder$")).empty(); }, 30s)) << textOf(log);
    shoot(dialog, "moorwick-new-session-folder.png");
    // The dialog's file name field has the focus: the typed path replaces its text. Keys the
    // dialog lost while it was being set up are typed again until it has closed.
    ASSERT_TRUE(waitForProgram([&] {
        focus(dialog);
        run(xdotool, {"key", "--clearmodifiers", "ctrl+a"});
        run(xdotool, {"type", "--delay", "10", project.string()});
        run(xdotool, {"key", "--clearmodifiers", "Return"});
        return waitForProgram([&] { return named("^Choose Folder$").empty(); }, 2s);
    }, 30s)) << geometryOf(dialog) << textOf(log);
    ASSERT_TRUE(focus(sheet));

    shoot(sheet, "moorwick-new-session-chosen.png");
    const fs::path agent = home / ".claude";
    const auto recorded = [&](const fs::path& folder, const std::string& extension) {
        std::optional<fs::path> found;
        if (!fs::is_directory(folder)) return found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() == extension) found = entry.path();
        }
        return found;
    };
    // After Choose… the keyboard is on Start Session (enabled once the agent is found): Return
    // starts the session, and never opens the folder dialog again.
    ASSERT_TRUE(waitForProgram([&] {
        EXPECT_TRUE(named("^Choose Folder$").empty()) << "Return opened the folder dialog again";
        if (const std::string open = named("^New Session$"); !open.empty()) {
            focus(open);
            run(xdotool, {"key", "--clearmodifiers", "Return"});
        }
        return waitForProgram([&] { return recorded(agent / "sessions", ".json").has_value(); }, 1s);
    }, 60s)) << textOf(log);
    const std::optional<fs::path> args = recorded(agent / "launched", ".args");
    ASSERT_TRUE(args.has_value()) << textOf(log);
    EXPECT_NE(textOf(*args).find("--session-id\n" + args->stem().string() + "\n"), std::string::npos) << textOf(*args);
    const std::string registered = textOf(*recorded(agent / "sessions", ".json"));
    EXPECT_NE(registered.find("\"cwd\":\"" + project.string() + "\""), std::string::npos) << registered;

    std::string held;
    ASSERT_TRUE(waitForProgram([&] {
        const std::string sessions = run(tmux, {"-S", socket().string(), "list-sessions", "-F", "#{session_name}"}).outputText();
        std::istringstream lines(sessions);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("ks-")) held = line;
        }
        return !held.empty();
    }, 30s));

    // The agent's first words, in its pane; the window's terminal tab draws the same screen.
    const auto pane = [&] { return run(tmux, {"-S", socket().string(), "capture-pane", "-p", "-t", "=" + held + ":"}).outputText(); };
    ASSERT_TRUE(waitForProgram([&] { return pane().find(greeting + " " + project.string()) != std::string::npos; }, 30s))
        << pane();
    // Keys typed in the window reach the agent's terminal: the pane echoes them back.
    const std::string typed = "typed-into-the-agent";
    ASSERT_TRUE(waitForProgram([&] {
        giveKeyboardTo(window);
        run(xdotool, {"type", "--delay", "10", typed});
        return waitForProgram([&] { return pane().find(typed) != std::string::npos; }, 3s);
    }, 30s)) << pane() << textOf(log);
    // The window is named after the session it shows, which a restart must bring back: the name
    // its transcript gives once indexed, not the new session's until then (a busy machine indexes
    // the first words later than the title first shows).
    std::string title;
    EXPECT_TRUE(waitForProgram([&] {
        title = titleOf(window);
        return title.find("app") != std::string::npos && !title.starts_with("New ");
    }, 30s)) << title;
    shoot(window, "moorwick-new-session-running.png");

    // Quit as a person does. A prompt, if one asks, has Quit as its default, which leaves the
    // session to the private server. The prompt has no title: any name matches it.
    const auto quit = [&](const std::string& main, const fs::path& logged, const std::string& shot) {
        std::string prompt;
        // Ended, not yet reaped: the child stays for waitForExit to collect.
        const auto ended = [&] {
            siginfo_t info{};
            return ::waitid(P_PID, static_cast<id_t>(moorwick->pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == moorwick->pid();
        };
        EXPECT_TRUE(press(main, "ctrl+shift+q", [&] { return ended() || !(prompt = named("")).empty(); })) << textOf(logged);
        if (prompt.empty()) {
            EXPECT_EQ(moorwick->waitForExit(30s), std::optional<int>(0)) << textOf(logged);
            return;
        }
        shoot(prompt, shot);
        EXPECT_TRUE(waitForProgram([&] {
            focus(prompt);
            run(xdotool, {"key", "--clearmodifiers", "Return"});
            return waitForProgram([&] { return ended() || named("").empty(); }, 2s);
        }, 30s));
        EXPECT_EQ(moorwick->waitForExit(30s), std::optional<int>(0)) << textOf(logged);
    };
    quit(window, log, "moorwick-new-session-quit.png");
    moorwick.reset();
    EXPECT_EQ(run(tmux, {"-S", socket().string(), "has-session", "-t", "=" + held}).exitStatus, 0);

    const fs::path again = output / "moorwick-new-session-again.log";
    fs::remove(again);
    moorwick.emplace(KESTROW_MOORWICK_PROGRAM, std::vector<std::string>{}, environment, again);
    ASSERT_TRUE(logged(again, "launch: sessions view shown")) << textOf(again);
    const std::vector<std::string> restored = mainWindowsOf(*moorwick, 1);
    ASSERT_EQ(restored.size(), 1u) << textOf(again);
    std::string restoredTitle;
    EXPECT_TRUE(waitForProgram([&] {
        restoredTitle = titleOf(restored.front());
        return restoredTitle == title;
    }, 30s)) << "before: " << title << "; after: " << restoredTitle << textOf(again);
    // The restored tab is in front with its terminal drawn, the light theme's background.
    const auto colourInFront = [&] {
        const fs::path probe = output / "probe-restored.png";
        fs::remove(probe);
        run(program("import"), {"-window", restored.front(), probe.string()});
        return text::trimmed(run(program("convert"), {probe.string(), "-format", "%[pixel:p{700,400}]", "info:"}).outputText());
    };
    EXPECT_TRUE(waitForProgram([&] { return colourInFront().rfind("srgb(250,250,247", 0) == 0; }, 30s))
        << "the restored session's terminal is not in front: " << colourInFront();
    shoot(restored.front(), "moorwick-new-session-restored.png");
    // The adopted session's terminal is attached again: what was typed before is still on it.
    EXPECT_NE(pane().find(typed), std::string::npos) << pane();
    quit(restored.front(), again, "moorwick-new-session-quit-again.png");
}

}  // namespace
}  // namespace kestrow::testing

namespace kestrow::testing {
namespace {


// The main road in the real window, driven as a person drives it: the list shows the home's
// conversations by folder, a click shows one's conversation, a double click resumes it in a
// terminal tab held by the private tmux server, and its tab's stop asks first and then ends it.
// The points clicked are those of the window's fixed layout at 1440 by 900.
TEST_F(MoorwickFixtureHomeTests, ListsTheHomesSessionsResumesOneAndStopsItAfterAsking) {
    const std::string appID = "6a1f3c2e-0b4d-4e5f-8a9b-1c2d3e4f5a6b";
    FixtureHome::write(home.path(), {{"work/app", appID, "Fix the login bug", "The session cookie expired too early.", "2026-01-10T10:00:00Z"},
                                     {"work/notes", "7b2e4d3f-1c5e-4f6a-9b0c-2d3e4f5a6b7c", "Summarise the meeting notes",
                                      "Three decisions: ship Friday, drop the beta flag.", "2026-01-10T11:00:00Z"}});
    // The points below are those of a list without the welcome's note above it.
    FileUserDefaults(home / ".config" / "Kestrow" / "defaults.json").set(WelcomeState::listNoteDismissedKey, true);
    const fs::path log = output / "moorwick-fixture-home.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowOnceIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return geometryOf(window).find("WIDTH=1440\nHEIGHT=900\n") != std::string::npos; }));
    // The list draws the store's sessions: the second folder's row is there once its place holds text.
    ASSERT_TRUE(waitForProgram([&] { return coloursIn(window, 20, 170, 270, 40) > 8; }, 30s)) << textOf(log);
    shoot(window, "fixture-home-list.png");

    // "notes" is the newer folder, so "app" and its one row come second.
    const auto clickRow = [&](int times) {
        run(xdotool, {"mousemove", "--window", window, "120", "187"});
        run(xdotool, {"click", "--repeat", std::to_string(times), "--delay", "80", "1"});
    };
    ASSERT_TRUE(waitForProgram([&] {
        clickRow(1);
        return waitForProgram([&] { return isTerminalAt(window, 900, 300); }, 2s);
    }, 30s)) << "the preview did not come";
    // Its turns are drawn at the bottom, above the resume bar.
    EXPECT_TRUE(waitForProgram([&] { return coloursIn(window, 330, 770, 600, 40) > 8; })) << "the preview shows no turns";
    shoot(window, "fixture-home-preview.png");

    const fs::path launched = home / ".claude" / "launched" / (appID + ".args");
    ASSERT_TRUE(waitForProgram([&] {
        clickRow(2);
        return waitForProgram([&] { return fs::exists(launched); }, 5s);
    }, 40s)) << textOf(log);
    EXPECT_NE(textOf(launched).find(appID), std::string::npos) << "resumed by its own id";
    std::string tmuxSession;
    ASSERT_TRUE(waitForProgram([&] {
        tmuxSession = text::trimmed(run(tmux, {"-S", socket().string(), "list-sessions", "-F", "#{session_name}"}).outputText());
        return tmuxSession.rfind("ks-", 0) == 0;
    })) << "the private tmux server holds no session";
    ASSERT_TRUE(waitForProgram([&] { return titleOf(window) == "Fix the login bug \u2014 app"; })) << titleOf(window);
    // The status bar's state beside the agent's name reads "Running" in the running green.
    EXPECT_TRUE(waitForProgram([&] { return greenPointsIn(window, 1150, 876, 200, 22) > 20; })) << "not shown as running";
    shoot(window, "fixture-home-running.png");

    // The double click left the keyboard in the terminal: what is typed next reaches the agent's
    // terminal (its echo shows in the pane), with nothing clicked in between.
    giveKeyboardTo(window);
    run(xdotool, {"type", "--delay", "40", "typed after the double click"});
    EXPECT_TRUE(waitForProgram([&] {
        const auto pane = run(tmux, {"-S", socket().string(), "capture-pane", "-p", "-t", "=" + tmuxSession + ":"});
        return pane.outputText().find("typed after the double click") != std::string::npos;
    })) << "the typed text did not reach the agent";

    // With the list hidden the tab strip stands in for it, and the tab carries the stop.
    ASSERT_TRUE(press(window, "ctrl+alt+shift+b", [&] { return isTerminalAt(window, 150, 600); })) << "the list stayed";
    const std::string question = stopQuestionOfTheFirstTab(moorwick, window);
    ASSERT_FALSE(question.empty()) << "no stop question" << textOf(log);
    EXPECT_EQ(run(tmux, {"-S", socket().string(), "has-session", "-t", "=" + tmuxSession}).exitStatus, 0)
        << "asking stopped nothing";
    shoot(question, "fixture-home-stop-question.png");

    ASSERT_TRUE(pressStopProcess(question, [&] { return textOf(log).find("ended in tmux") != std::string::npos; })) << textOf(log);
    // The stopped session's tab closes and its tmux session goes with its agent: no dead pane stays.
    EXPECT_TRUE(waitForProgram([&] {
        return run(tmux, {"-S", socket().string(), "has-session", "-t", "=" + tmuxSession}).exitStatus != 0;
    })) << "the stopped session stayed in tmux";
    ASSERT_TRUE(waitForProgram([&] { return !isTerminalAt(window, 700, 400); })) << "the terminal stayed";
    shoot(window, "fixture-home-stopped.png");

    // The notice of the stop offers Resume, and its button acts however long after the stop it
    // is pressed while it shows: here past the first seconds, in which a person reads it.
    const auto stopped = std::chrono::steady_clock::now();
    fs::remove(launched);
    waitForProgram([&] { return std::chrono::steady_clock::now() - stopped >= 3s; });
    shoot(window, "fixture-home-stop-notice.png");
    // Resume stands at the right end of the notice, over the top of the session area.
    run(xdotool, {"mousemove", "--window", window, "952", "80", "click", "1"});
    EXPECT_TRUE(waitForProgram([&] { return fs::exists(launched); }, 20s)) << "Resume did nothing" << textOf(log);
    EXPECT_TRUE(waitForProgram([&] {
        return text::trimmed(run(tmux, {"-S", socket().string(), "list-sessions", "-F", "#{session_name}"}).outputText()).rfind("ks-", 0) == 0;
    })) << "the resumed session is not held in tmux";
    EXPECT_TRUE(waitForProgram([&] { return isTerminalAt(window, 700, 400); })) << "the resumed session is not in front";
    EXPECT_EQ(titleOf(window), "Fix the login bug \u2014 app");
    shoot(window, "fixture-home-resumed-from-the-notice.png");

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// Every button of the real window's toolbar acts, or is drawn disabled while its view does not
// exist; the resume bar resumes through the window; a folder folded in the list is saved with the
// window and comes back folded after a quit. The points are those of the fixed layout at 1440 by
// 900 (the toolbar's buttons, the list's rows, the resume bar at the foot of the preview).
TEST_F(MoorwickFixtureHomeTests, TheToolbarAndTheResumeBarActAndAFoldedFolderStaysFoldedAfterAQuit) {
    const std::string appID = "3d2c1b0a-8f7e-4d6c-9b5a-4f3e2d1c0b9a";
    FixtureHome::write(home.path(), {{"work/app", appID, "Fix the login bug", "The session cookie expired too early.", "2026-01-10T10:00:00Z"},
                                     {"work/notes", "4e3d2c1b-9a8f-4e7d-8c6b-5a4f3e2d1c0b", "Summarise the meeting notes",
                                      "Three decisions: ship Friday, drop the beta flag.", "2026-01-10T11:00:00Z"}});
    FileUserDefaults(home / ".config" / "Kestrow" / "defaults.json").set(WelcomeState::listNoteDismissedKey, true);
    const fs::path log = output / "moorwick-toolbar.log";
    fs::remove(log);
    const auto click = [&](const std::string& window, int x, int y) {
        run(xdotool, {"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
    };
    // The toolbar's buttons, in the order they stand: three at the leading edge, three at the trailing one.
    constexpr int toolbarY = 36;
    constexpr int sessionListX = 15, terminalX = 63, newSessionX = 1401, switcherX = 1425;
    // The list: the newer folder ("notes") first, each header above its one row.
    constexpr int notesHeaderY = 92, appRowY = 187;
    // With "notes" folded, the app folder's row stands higher.
    constexpr int foldedAppRowY = 150;
    constexpr int resumeButtonX = 380, resumeButtonY = 850;
    const auto rowDrawnAt = [&](const std::string& window, int y) { return coloursIn(window, 20, y - 9, 270, 18) > 8; };
    // What a step that failed leaves to look at: the whole screen as it was (any window over the
    // program's shows), where the pointer and the keyboard were, and what the program logged.
    const auto failedAt = [&](const std::string& step) {
        shoot("root", "toolbar-failed-" + step + ".png");
        return "\n" + run(xdotool, {"getmouselocation"}).outputText() + "focus: " +
               run(xdotool, {"getwindowfocus"}).outputText() + textOf(log);
    };
    {
        Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
        const std::string window = windowOnceIndexed(moorwick, log);
        ASSERT_FALSE(window.empty()) << textOf(log);
        ASSERT_TRUE(waitForProgram([&] { return geometryOf(window).find("WIDTH=1440\nHEIGHT=900\n") != std::string::npos; }));
        ASSERT_TRUE(waitForProgram([&] { return rowDrawnAt(window, appRowY); }, 30s)) << textOf(log);
        shoot(window, "toolbar-start.png");

        // New Session opens the window's sheet; Escape puts it away.
        std::string sheet;
        ASSERT_TRUE(waitForProgram([&] {
            click(window, newSessionX, toolbarY);
            sheet = dialogNamed(moorwick, "^New Session$", window);
            return !sheet.empty();
        }, 40s)) << "the New Session button opened nothing" << failedAt("new-session");
        shoot(sheet, "toolbar-new-session.png");
        ASSERT_TRUE(waitForProgram([&] {
            pressToClose(sheet, "Escape");
            return waitForProgram([&] { return run(xdotool, {"search", "--onlyvisible", "--name", "^New Session$"}).outputText().empty(); }, 2s);
        }, 30s));

        // The switcher covers the window with its scrim; Escape takes it away.
        const std::string before = colourAt(window, 900, 600);
        ASSERT_TRUE(waitForProgram([&] {
            click(window, switcherX, toolbarY);
            return waitForProgram([&] { return colourAt(window, 900, 600) != before; }, toggleSettles);
        }, toggleGivesUp)) << "the switcher button showed nothing: the point stayed " << before << failedAt("switcher");
        shoot(window, "toolbar-switcher.png");
        ASSERT_TRUE(waitForProgram([&] {
            giveKeyboardTo(window);
            run(xdotool, {"key", "--clearmodifiers", "Escape"});
            return waitForProgram([&] { return colourAt(window, 900, 600) == before; }, toggleSettles);
        }, toggleGivesUp)) << "the switcher stayed" << failedAt("switcher-stayed");

        // The session list folds away and comes back.
        ASSERT_TRUE(waitForProgram([&] {
            click(window, sessionListX, toolbarY);
            return waitForProgram([&] { return !rowDrawnAt(window, appRowY); }, toggleSettles);
        }, toggleGivesUp)) << "the list stayed" << failedAt("list-stayed");
        shoot(window, "toolbar-no-list.png");
        ASSERT_TRUE(waitForProgram([&] {
            click(window, sessionListX, toolbarY);
            return waitForProgram([&] { return rowDrawnAt(window, appRowY); }, toggleSettles);
        }, toggleGivesUp)) << "the list did not come back" << failedAt("list-back");

        // Folding the newer folder draws one row fewer; the fold is the window's, saved with it.
        ASSERT_TRUE(waitForProgram([&] {
            click(window, 120, notesHeaderY);
            return waitForProgram([&] { return !rowDrawnAt(window, appRowY); }, toggleSettles);
        }, toggleGivesUp)) << "the folder did not fold" << failedAt("fold");
        shoot(window, "folder-folded.png");
        moorwick.signal(SIGTERM);
        ASSERT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
    }
    {
        SQLiteSessionStore store(KestrowDatabase::open(support() / "kestrow.sqlite"), std::make_shared<SystemWallClock>());
        const auto saved = store.uiState("window");
        ASSERT_TRUE(saved);
        const auto state = WindowState::decoded(*saved);
        ASSERT_TRUE(state && state->collapsedGroups);
        ASSERT_EQ(state->collapsedGroups->size(), 1u);
        EXPECT_NE(state->collapsedGroups->front().find("notes"), std::string::npos) << state->collapsedGroups->front();
    }
    Child again(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowOnceIndexed(again, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return rowDrawnAt(window, notesHeaderY); }, 30s)) << textOf(log);
    // The list is drawn; the folded folder's row is still not, so the list ends a row earlier.
    EXPECT_TRUE(waitForProgram([&] { return !rowDrawnAt(window, appRowY); }, 10s))
        << "the fold was lost" << failedAt("fold-lost");
    shoot(window, "folder-folded-after-restart.png");

    // The resume bar's Resume, under the preview of the row clicked, starts the session.
    ASSERT_TRUE(waitForProgram([&] {
        click(window, 120, foldedAppRowY);
        return waitForProgram([&] { return isTerminalAt(window, 900, 300); }, 2s);
    }, 30s)) << "the preview did not come" << failedAt("preview");
    shoot(window, "resume-bar.png");
    const fs::path launched = home / ".claude" / "launched" / (appID + ".args");
    ASSERT_TRUE(waitForProgram([&] {
        click(window, resumeButtonX, resumeButtonY);
        return waitForProgram([&] { return fs::exists(launched); }, 5s);
    }, 40s)) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return titleOf(window) == "Fix the login bug \u2014 app"; })) << titleOf(window);

    // With the session in front the terminal button opens a shell beside it, in the private server.
    const auto tmuxSessions = [&] {
        const std::string names = run(tmux, {"-S", socket().string(), "list-sessions", "-F", "#{session_name}"}).outputText();
        return std::count(names.begin(), names.end(), '\n');
    };
    ASSERT_TRUE(waitForProgram([&] { return tmuxSessions() == 1; }));
    ASSERT_TRUE(waitForProgram([&] {
        click(window, terminalX, toolbarY);
        return waitForProgram([&] { return tmuxSessions() == 2; }, 5s);
    }, 40s)) << "the terminal button opened no shell" << failedAt("terminal");
    shoot(window, "toolbar-shell.png");
    again.signal(SIGTERM);
    EXPECT_EQ(again.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// Keys a person presses in the real window: Return in the switcher, pressed as soon as a word is
// typed, opens the row that word finds, not the row the list showed first nor the session
// previewed behind it; Shift+PageUp in a shell beside a session pages through
// its history instead of typing into it.
TEST_F(MoorwickFixtureHomeTests, TheSwitchersReturnOpensItsRowAndShiftPageUpPagesAShellsHistory) {
    const std::string appID = "8d4c2b1a-6e5f-4a3b-9c8d-7e6f5a4b3c2d";
    const std::string notesID = "9e5d3c2b-7f6a-4b4c-8d9e-8f7a6b5c4d3e";
    FixtureHome::write(home.path(), {{"work/app", appID, "Fix the login bug", "The session cookie expired too early.", "2026-01-10T10:00:00Z"},
                                     {"work/notes", notesID, "Summarise the meeting notes",
                                      "Three decisions: ship Friday, drop the beta flag.", "2026-01-10T11:00:00Z"}});
    FileUserDefaults(home / ".config" / "Kestrow" / "defaults.json").set(WelcomeState::listNoteDismissedKey, true);
    const fs::path log = output / "moorwick-keys.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowOnceIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return geometryOf(window).find("WIDTH=1440\nHEIGHT=900\n") != std::string::npos; }));
    ASSERT_TRUE(waitForProgram([&] { return coloursIn(window, 20, 170, 270, 40) > 8; }, 30s)) << textOf(log);

    // The notes folder's session, the newer one and so the first row, is previewed.
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "120", "119", "click", "1"});
        return waitForProgram([&] { return isTerminalAt(window, 900, 300); }, 2s);
    }, 30s)) << "the preview did not come";
    const std::string before = colourAt(window, 900, 600);
    ASSERT_TRUE(press(window, "ctrl+shift+k", [&] { return colourAt(window, 900, 600) != before; })) << "no switcher";
    // A word of the other session's prompt and Return at once, before the search has answered.
    run(xdotool, {"type", "--delay", "40", "login"});
    run(xdotool, {"key", "--clearmodifiers", "Return"});
    shoot(window, "keys-switcher-over-preview.png");
    const fs::path notesLaunched = home / ".claude" / "launched" / (notesID + ".args");
    const fs::path appLaunched = home / ".claude" / "launched" / (appID + ".args");
    ASSERT_TRUE(waitForProgram([&] {
        if (fs::exists(notesLaunched) || fs::exists(appLaunched)) return true;
        giveKeyboardTo(window);
        run(xdotool, {"key", "--clearmodifiers", "Return"});
        return waitForProgram([&] { return fs::exists(notesLaunched) || fs::exists(appLaunched); }, 5s);
    }, 40s)) << textOf(log);
    EXPECT_TRUE(fs::exists(appLaunched)) << "the row the word finds was not resumed";
    EXPECT_FALSE(fs::exists(notesLaunched)) << "the first row of the list, previewed, was resumed";
    ASSERT_TRUE(waitForProgram([&] { return titleOf(window).find("Fix the login bug") == 0; })) << titleOf(window);
    shoot(window, "keys-switcher-resumed.png");

    // A shell beside the session, with more lines than its screen holds.
    const auto sessionNames = [&] {
        return run(tmux, {"-S", socket().string(), "list-sessions", "-F", "#{session_name}"}).outputText();
    };
    const std::string agentOnly = sessionNames();
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "63", "36", "click", "1"});
        return waitForProgram([&] { return sessionNames() != agentOnly; }, 5s);
    }, 40s)) << "no shell" << textOf(log);
    std::string shell;
    {
        std::istringstream names(sessionNames());
        for (std::string name; std::getline(names, name);) {
            if (agentOnly.find(name + "\n") == std::string::npos) shell = name;
        }
    }
    ASSERT_FALSE(shell.empty());
    const auto shellPane = [&](const std::string& format) {
        return text::trimmed(run(tmux, {"-S", socket().string(), "display-message", "-p", "-t", "=" + shell + ":", format}).outputText());
    };
    ASSERT_TRUE(waitForProgram([&] { return !shellPane("#{pane_current_command}").empty(); })) << "the shell did not start";
    shoot(window, "keys-shell-opened.png");
    giveKeyboardTo(window);
    run(xdotool, {"type", "--delay", "20", "seq 1 300"});
    ASSERT_TRUE(waitForProgram([&] {
        giveKeyboardTo(window);
        run(xdotool, {"key", "--clearmodifiers", "Return"});
        return waitForProgram([&] { return std::stoi("0" + shellPane("#{history_size}")) > 100; }, 3s);
    }, 30s)) << "the shell took no command: "
             << run(tmux, {"-S", socket().string(), "capture-pane", "-p", "-t", "=" + shell + ":"}).outputText();
    ASSERT_TRUE(waitForProgram([&] {
        giveKeyboardTo(window);
        run(xdotool, {"key", "--clearmodifiers", "shift+Prior"});
        return waitForProgram([&] { return shellPane("#{pane_in_mode}") == "1"; }, 2s);
    }, 30s)) << "Shift+PageUp did not page the history";
    shoot(window, "keys-shell-history.png");
    const std::string screen = run(tmux, {"-S", socket().string(), "capture-pane", "-p", "-t", "=" + shell + ":"}).outputText();
    EXPECT_EQ(screen.find("2~"), std::string::npos) << "Shift+PageUp typed into the shell:\n" << screen;

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// The switcher draws a session that runs here with the list's own dot at full strength, and one
// that does not with the same dot faded: the palette's row of the resumed session, found by a word
// of its prompt, against the row of the other, found the same way, at the same place.
TEST_F(MoorwickFixtureHomeTests, TheSwitcherDrawsARunningSessionsRowWithItsLiveDot) {
    const std::string appID = "5c3b2a19-7d6e-4f5a-8b9c-6d5e4f3a2b1c";
    FixtureHome::write(home.path(), {{"work/app", appID, "Fix the login bug", "The session cookie expired too early.", "2026-01-10T10:00:00Z"},
                                     {"work/notes", "6d4c3b2a-8e7f-4a6b-9c0d-7e6f5a4b3c2d", "Summarise the meeting notes",
                                      "Three decisions: ship Friday, drop the beta flag.", "2026-01-10T11:00:00Z"}});
    FileUserDefaults(home / ".config" / "Kestrow" / "defaults.json").set(WelcomeState::listNoteDismissedKey, true);
    const fs::path log = output / "moorwick-switcher-running.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowOnceIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return geometryOf(window).find("WIDTH=1440\nHEIGHT=900\n") != std::string::npos; }));
    ASSERT_TRUE(waitForProgram([&] { return coloursIn(window, 20, 170, 270, 40) > 8; }, 30s)) << textOf(log);

    // The app folder's one session, the second row, resumed with a double click.
    const fs::path launched = home / ".claude" / "launched" / (appID + ".args");
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "120", "187"});
        run(xdotool, {"click", "--repeat", "2", "--delay", "80", "1"});
        return waitForProgram([&] { return fs::exists(launched); }, 5s);
    }, 40s)) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return titleOf(window) == "Fix the login bug \u2014 app"; })) << titleOf(window);

    // The darkest point of the rows' dot column, 0 (black) to 1 (white): left of every text.
    const auto darkestDot = [&] {
        const fs::path shot = probes / "dots.png";
        fs::remove(shot);
        if (run(import, {"-window", window, shot.string()}).exitStatus != 0) return 1.0;
        const std::string value = text::trimmed(
            run(program("convert"), {shot.string() + "[20x40+440+182]", "-colorspace", "Gray", "-format", "%[fx:minima]", "info:"})
                .outputText());
        return value.empty() ? 1.0 : std::stod(value);
    };
    const auto rowFor = [&](const char* word, const std::string& shot) {
        const std::string under = colourAt(window, 900, 600);
        EXPECT_TRUE(press(window, "ctrl+shift+k", [&] { return colourAt(window, 900, 600) != under; })) << "no switcher";
        run(xdotool, {"type", "--delay", "40", word});
        // The one row the word finds, its title drawn where the first row's title stands.
        waitForProgram([&] { return coloursIn(window, 470, 182, 300, 40) > 8 && darkestDot() < 0.97; }, 20s);
        shoot(window, shot);
        const double darkest = darkestDot();
        run(xdotool, {"key", "--clearmodifiers", "Escape"});
        waitForProgram([&] { return colourAt(window, 900, 600) == under; }, 10s);
        return darkest;
    };
    const double running = rowFor("login", "switcher-running-row.png");
    const double stopped = rowFor("meeting", "switcher-stopped-row.png");
    EXPECT_LT(running, 0.75) << "the running session's row has no live dot";
    EXPECT_LT(running + 0.1, stopped) << "the running row's dot is not stronger than the stopped one's";

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// Two hundred sessions that a former run left in the private tmux server, each a small program
// that printed a line and waits: the next start takes every one back and shows its sessions view,
// a click starts a 201st beside them, and SIGTERM ends the program with all of them still running.
TEST_F(MoorwickFixtureHomeTests, StartsWithTwoHundredHostedSessionsAndEndsCleanlyOnSigterm) {
    constexpr std::size_t held = 200;
    const std::string appID = "3d9e1a2b-7c4f-4e5a-9b8c-0d1e2f3a4b5c";
    FixtureHome::write(home.path(), {{"work/app", appID, "Fix the login bug",
                                      "The session cookie expired too early.", "2026-01-10T10:00:00Z"}});
    const fs::path firstLog = output / "moorwick-before-many.log";
    fs::remove(firstLog);
    {
        // The first start prepares the private server's folder and configuration.
        Child first(KESTROW_MOORWICK_PROGRAM, {}, environment, firstLog);
        ASSERT_TRUE(logged(firstLog, "launch: sessions view shown")) << textOf(firstLog);
        first.signal(SIGTERM);
        ASSERT_EQ(first.waitForExit(30s), std::optional<int>(0)) << textOf(firstLog);
    }
    for (std::vector<std::string> words :
         hostedSessionCommands(randomExecutions(held), home / "work" / "app", "echo a fake agent waits; exec sleep 100000")) {
        words.insert(words.begin(), {"-S", socket().string(), "-f", (support() / "tmux.conf").string()});
        ASSERT_EQ(run(tmux, words).exitStatus, 0);
    }

    const fs::path log = output / "moorwick-many-sessions.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowOnceIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    EXPECT_TRUE(logged(log, "tmux: adopted 200 and 0 shells")) << textOf(log);
    // The list's first row is drawn once its place holds text.
    EXPECT_TRUE(waitForProgram([&] { return coloursIn(window, 20, 170, 270, 40) > 8; }, 30s)) << "no list";
    shoot(window, "moorwick-many-sessions.png");

    // The welcome's "Resume Last Session", under the list's two hundred rows, resumes the home's
    // one conversation: the agent runs in a 201st session of the private server.
    const auto sessionCount = [&] {
        const std::string sessions = run(tmux, {"-S", socket().string(), "list-sessions", "-F", "#{session_name}"}).outputText();
        return static_cast<std::size_t>(std::count(sessions.begin(), sessions.end(), '\n'));
    };
    const fs::path launched = home / ".claude" / "launched" / (appID + ".args");
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "826", "651", "click", "1"});
        return waitForProgram([&] { return fs::exists(launched); }, 5s);
    }, 60s)) << "the click started nothing" << textOf(log);
    EXPECT_TRUE(waitForProgram([&] { return sessionCount() == held + 1; }, 30s)) << sessionCount() << " sessions";
    EXPECT_TRUE(waitForProgram([&] { return titleOf(window) == "Fix the login bug \u2014 app"; }, 30s)) << titleOf(window);
    EXPECT_TRUE(waitForProgram([&] { return isTerminalAt(window, 900, 300); }, 30s)) << "no terminal in front";
    shoot(window, "moorwick-many-sessions-201st.png");

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(60s), std::optional<int>(0)) << textOf(log);
    EXPECT_EQ(sessionCount(), held + 1) << "the sessions went with the program";
}

// Twelve sessions held by the private tmux server are open and nothing is in front: the
// workspace shows them as cards by itself, the toolbar's button makes that the person's ask,
// the cards follow a narrower window, and a click on a card opens its session.
TEST_F(MoorwickFixtureHomeTests, TheOverviewShowsTheOpenSessionsAsCardsAndACardOpensItsSession) {
    constexpr std::size_t held = 12;
    FixtureHome::write(home.path(), {{"work/app", "5e1d2c3b-4a5f-4e6d-8c7b-9a0f1e2d3c4b", "Fix the login bug",
                                      "The session cookie expired too early.", "2026-01-10T10:00:00Z"}});
    FileUserDefaults(home / ".config" / "Kestrow" / "defaults.json").set(WelcomeState::listNoteDismissedKey, true);
    const fs::path firstLog = output / "moorwick-before-overview.log";
    fs::remove(firstLog);
    {
        Child first(KESTROW_MOORWICK_PROGRAM, {}, environment, firstLog);
        ASSERT_TRUE(logged(firstLog, "launch: sessions view shown")) << textOf(firstLog);
        first.signal(SIGTERM);
        ASSERT_EQ(first.waitForExit(30s), std::optional<int>(0)) << textOf(firstLog);
    }
    for (std::vector<std::string> words :
         hostedSessionCommands(randomExecutions(held), home / "work" / "app", "echo a fake agent waits; exec sleep 100000")) {
        words.insert(words.begin(), {"-S", socket().string(), "-f", (support() / "tmux.conf").string()});
        ASSERT_EQ(run(tmux, words).exitStatus, 0);
    }
    const fs::path log = output / "moorwick-overview.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowOnceIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return geometryOf(window).find("WIDTH=1440\nHEIGHT=900\n") != std::string::npos; }));
    // The toolbar's overview button leads the three at the trailing edge.
    constexpr int toolbarY = 36, overviewX = 1377;
    // Cards stand in the workspace, right of the 320-wide list: many colours where a plain page has one.
    const auto cardsDrawn = [&] { return coloursIn(window, 340, 80, 1080, 600) > 40; };
    ASSERT_TRUE(waitForProgram(cardsDrawn, 30s)) << "no cards without a session in front\n" << textOf(log);
    shoot(window, "overview-unasked.png");
    run(xdotool, {"mousemove", "--window", window, std::to_string(overviewX), std::to_string(toolbarY), "click", "1"});
    ASSERT_TRUE(waitForProgram(cardsDrawn, 10s));
    shoot(window, "overview-twelve.png");

    run(xdotool, {"windowsize", window, "1000", "800"});
    ASSERT_TRUE(waitForProgram([&] { return geometryOf(window).find("WIDTH=1000\n") != std::string::npos; }, 20s));
    ASSERT_TRUE(waitForProgram([&] { return coloursIn(window, 340, 80, 640, 500) > 40; }, 20s));
    shoot(window, "overview-narrower.png");

    // Ctrl with the wheel over the cards steps their size up and back: the frames right after
    // a step (where a card may be drawn from its earlier painting until the next frame) and the
    // settled grid are kept to be looked at.
    const auto stepSize = [&](const char* button, const std::string& name) {
        const std::string before = digestOf(window, 340, 80, 640, 500);
        run(xdotool, {"mousemove", "--window", window, "600", "400", "keydown", "ctrl", "click", button, "keyup", "ctrl"});
        ASSERT_TRUE(waitForProgram([&] { return digestOf(window, 340, 80, 640, 500) != before; }, 20s)) << "no size step";
        shoot(window, name + "-first.png");
        std::string settled = digestOf(window, 340, 80, 640, 500);
        ASSERT_TRUE(waitForProgram([&] {
            const std::string now = digestOf(window, 340, 80, 640, 500);
            return std::exchange(settled, now) == now;
        }, 20s)) << "the grid did not settle";
        shoot(window, name + ".png");
    };
    stepSize("4", "overview-size-step-up");
    if (HasFatalFailure()) return;
    stepSize("5", "overview-size-step-down");
    if (HasFatalFailure()) return;

    // The first card's middle: the grid's padding inside the workspace, under the toolbar.
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "480", "170", "click", "1"});
        return waitForProgram([&] { return isTerminalAt(window, 700, 500); }, 3s);
    }, 30s)) << "a click on a card opened no terminal";
    shoot(window, "overview-card-opened.png");

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(60s), std::optional<int>(0)) << textOf(log);
}

// The user's projects in the real window, driven as a person drives them: a folder's menu makes
// a project of it, the project's row renames it, a session dragged onto that row joins it, and
// its menu archives and unarchives it. The store is read after each step to see it took.
TEST_F(MoorwickFixtureHomeTests, MakesAProjectFromAFolderRenamesFillsArchivesAndUnarchivesIt) {
    const fs::path sqlite = program("sqlite3");
    if (sqlite.empty()) GTEST_SKIP() << "sqlite3 is not installed: the steps are read back from the store with it";
    const std::string appID = "2b1a0f9e-8d7c-4b6a-9e5d-4c3b2a1f0e9d";
    writeTwoFolderHome(appID);
    const fs::path log = output / "moorwick-projects.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowOnceIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return geometryOf(window).find("WIDTH=1440\nHEIGHT=900\n") != std::string::npos; }));
    ASSERT_TRUE(waitForProgram([&] { return coloursIn(window, 20, 170, 270, 40) > 8; }, 30s)) << textOf(log);
    shoot(window, "projects-start.png");

    const auto query = [&](const std::string& sql) {
        return text::trimmed(run(sqlite, {"-readonly", (support() / "kestrow.sqlite").string(), sql}).outputText());
    };
    const auto move = [&](int x, int y) {
        run(xdotool, {"mousemove", "--window", window, std::to_string(x), std::to_string(y)});
    };
    // A context menu opened at a point, then walked with the keyboard: `keys` from its top.
    const auto menuChoice = [&](int x, int y, const std::vector<std::string>& keys, const std::function<bool()>& done) {
        return waitForProgram([&] {
            move(x, y);
            run(xdotool, {"click", "3"});
            std::vector<std::string> words{"key", "--delay", "60"};
            words.insert(words.end(), keys.begin(), keys.end());
            run(xdotool, words);
            return waitForProgram(done, 3s);
        }, 40s);
    };
    // The list: the newer folder ("notes") first, each header above its one row.
    constexpr int notesHeaderY = 92, appHeaderY = 150;
    // The group menu: "New Session in app…", then "Make Project…"; the sheet offers the folder's name.
    ASSERT_TRUE(menuChoice(120, appHeaderY, {"Down", "Down", "Return"}, [&] {
        return !dialogNamed(moorwick, "Project", window).empty();
    })) << "no project sheet\n" << textOf(log);
    const std::string sheet = dialogNamed(moorwick, "Project", window);
    shoot(sheet, "projects-make-sheet.png");
    giveKeyboardTo(sheet);
    run(xdotool, {"key", "Return"});
    ASSERT_TRUE(waitForProgram([&] { return query("select name from user_projects") == "app"; }, 20s))
        << query("select * from user_projects") << textOf(log);
    shoot(window, "projects-made.png");
    const std::string id = query("select id from user_projects");

    // The Projects section now stands above the folders: its header, then the project's row.
    constexpr int projectRowY = 94;
    // The project's menu: "New Session in app…", "Rename…".
    ASSERT_TRUE(menuChoice(120, projectRowY, {"Down", "Down", "Return"}, [&] {
        return !dialogNamed(moorwick, "^Rename Project$", window).empty();
    })) << "no rename sheet\n" << textOf(log);
    const std::string rename = dialogNamed(moorwick, "^Rename Project$", window);
    giveKeyboardTo(rename);
    run(xdotool, {"key", "ctrl+a"});
    run(xdotool, {"type", "--delay", "40", "Website"});
    shoot(rename, "projects-rename-sheet.png");
    run(xdotool, {"key", "Return"});
    ASSERT_TRUE(waitForProgram([&] { return query("select name from user_projects") == "Website"; }, 20s))
        << query("select * from user_projects") << textOf(log);
    shoot(window, "projects-renamed.png");

    // "Archive" is the last item but one.
    ASSERT_TRUE(menuChoice(120, projectRowY, {"Up", "Up", "Return"}, [&] {
        return !query("select archived_at from user_projects").empty();
    })) << "not archived\n" << textOf(log);
    shoot(window, "projects-archived.png");

    // Archived, it waits under the closed "Archived Projects" row, which its click opens; its
    // menu's last item but one is "Unarchive".
    constexpr int archivedRowY = projectRowY;
    move(120, archivedRowY);
    run(xdotool, {"click", "1"});
    ASSERT_TRUE(menuChoice(120, archivedRowY + 24, {"Up", "Up", "Return"}, [&] {
        return query("select archived_at is null from user_projects") == "1";
    })) << "not unarchived\n" << textOf(log);
    shoot(window, "projects-unarchived.png");
    EXPECT_EQ(query("select id from user_projects"), id);

    // The notes session's row, dragged onto the project's row: pressed, moved in steps, let go.
    constexpr int notesRowY = notesHeaderY + 60 + 35;
    const std::string joined = "select count(*) from user_project_members where member = 1 and session_key like '%4f3e2d1c-0b9a%'";
    ASSERT_TRUE(waitForProgram([&] {
        move(120, notesRowY);
        run(xdotool, {"mousedown", "1"});
        for (int y = notesRowY - 10; y > projectRowY; y -= 10) {
            run(xdotool, {"mousemove", "--window", window, "122", std::to_string(y), "sleep", "0.05"});
        }
        move(124, projectRowY);
        run(xdotool, {"mouseup", "1"});
        return waitForProgram([&] { return query(joined) == "1"; }, 3s);
    }, 30s)) << "the dropped session did not join\n" << textOf(log);
    shoot(window, "projects-dropped.png");


    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// The desktop's logout ends the program with SIGTERM while a session runs: nobody is there to
// answer the quit question, so the program ends without asking, and the session goes on in the
// private tmux server.
TEST_F(MoorwickFixtureHomeTests, SigtermWhileASessionRunsEndsWithoutAskingAndTheSessionLivesOn) {
    const std::string appID = "5c0e2b1d-9a3c-4d4e-8f7a-0b1c2d3e4f5a";
    FixtureHome::write(home.path(), {{"work/app", appID, "Fix the login bug", "The session cookie expired too early.",
                                      "2026-01-10T10:00:00Z"}});
    const fs::path log = output / "moorwick-sigterm.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowOnceIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return coloursIn(window, 20, 200, 270, 30) > 8; }, 30s)) << "no row";

    const fs::path launched = home / ".claude" / "launched" / (appID + ".args");
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "120", "215"});
        run(xdotool, {"click", "--repeat", "2", "--delay", "80", "1"});
        return waitForProgram([&] { return fs::exists(launched); }, 5s);
    }, 40s)) << textOf(log);
    std::string tmuxSession;
    ASSERT_TRUE(waitForProgram([&] {
        tmuxSession = text::trimmed(run(tmux, {"-S", socket().string(), "list-sessions", "-F", "#{session_name}"}).outputText());
        return tmuxSession.rfind("ks-", 0) == 0;
    })) << "the private tmux server holds no session";

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
    const auto panes = run(tmux, {"-S", socket().string(), "list-panes", "-t", "=" + tmuxSession, "-F", "#{pane_dead}"});
    EXPECT_EQ(panes.exitStatus, 0) << "the session went with the program";
    EXPECT_EQ(text::trimmed(panes.outputText()), "0") << "the agent was stopped";
}

// The real program with its "app" session's agent one that ignores the hang-up: the ■ of its tab
// stops it, and the program is ended at once, before the stop's grace has passed. The program
// goes without waiting for the stop and leaves its last step to the private tmux server: the
// agent gets its SIGTERM there, and the next start finds it ended, not running. The program ends
// cleanly (no part of the stop under way is left behind at its exit).
class MoorwickQuitAfterStopTests : public MoorwickFixtureHomeTests {
protected:
    // The program of a stop under way: its "app" session's agent ignored the hang-up of the ■.
    struct StopUnderWay {
        std::optional<Child> moorwick;
        std::string window;
        std::string tmuxSession;
        fs::path log;
    };

    // Starts the program in a home whose agent ignores the hang-up, brings its "app" session to
    // the front and asks its tab's ■ to stop it, returning once the agent was hung up.
    void startAStopThatWaitsForItsGrace(const std::string& name, StopUnderWay& stop) {
        const std::string appID = "8d1f3a2b-4c5e-4f60-9a7b-1c2d3e4f5a6c";
        writeTwoFolderHome(appID);
        std::ofstream(home / ".fake-agent-ignores-hangup").put('\n');
        stop.log = output / ("moorwick-" + name + ".log");
        fs::remove(stop.log);
        stop.moorwick.emplace(KESTROW_MOORWICK_PROGRAM, std::vector<std::string>{}, environment, stop.log);
        stop.window = windowWithAppInFront(*stop.moorwick, stop.log, appID);
        ASSERT_FALSE(stop.window.empty());
        ASSERT_TRUE(waitForProgram([&] {
            stop.tmuxSession = text::trimmed(run(tmux, {"-S", socket().string(), "list-sessions", "-F", "#{session_name}"}).outputText());
            return stop.tmuxSession.rfind("ks-", 0) == 0;
        })) << "the private tmux server holds no session";
        ASSERT_TRUE(press(stop.window, "ctrl+alt+shift+b", [&] { return isTerminalAt(stop.window, 150, 600); })) << "the list stayed";
        const std::string question = stopQuestionOfTheFirstTab(*stop.moorwick, stop.window);
        ASSERT_FALSE(question.empty()) << "no stop question" << textOf(stop.log);
        ASSERT_TRUE(pressStopProcess(question, [&] { return textOf(stop.log).find("hung up ") != std::string::npos; }))
            << textOf(stop.log);
    }

    bool agentHasEnded(const std::string& tmuxSession) {
        const auto panes = run(tmux, {"-S", socket().string(), "list-panes", "-t", "=" + tmuxSession, "-F", "#{pane_dead}"});
        return panes.exitStatus != 0 || text::trimmed(panes.outputText()) == "1";
    }

    void stopThenEnd(const std::string& name, const std::function<void(Child&, const std::string&, const fs::path&)>& end) {
        StopUnderWay stop;
        startAStopThatWaitsForItsGrace(name, stop);
        if (HasFatalFailure()) return;
        end(*stop.moorwick, stop.window, stop.log);
        EXPECT_NE(textOf(stop.log).find("is left to tmux: it gets SIGTERM in "), std::string::npos) << textOf(stop.log);
        stop.moorwick.reset();
        EXPECT_TRUE(waitForProgram([&] { return agentHasEnded(stop.tmuxSession); }, 30s))
            << "the stopped agent runs on after the program";

        const fs::path again = output / ("moorwick-" + name + "-again.log");
        fs::remove(again);
        stop.moorwick.emplace(KESTROW_MOORWICK_PROGRAM, std::vector<std::string>{}, environment, again);
        EXPECT_TRUE(logged(again, "tmux: adopted 0 and 0 shells")) << "the stopped agent was taken back running" << textOf(again);
        const std::vector<std::string> windows = windowsOf(*stop.moorwick, 1);
        if (!windows.empty()) shoot(windows.front(), name + "-next-start");
        stop.moorwick->signal(SIGTERM);
        EXPECT_EQ(stop.moorwick->waitForExit(30s), std::optional<int>(0)) << textOf(again);
    }
};

// Quit right after the stop: the session being stopped does not run on, so the running-sessions
// question does not ask about it, and with no other session the program quits without asking.
TEST_F(MoorwickQuitAfterStopTests, AQuitRightAfterAStopLeavesItsLastStepToTmux) {
    stopThenEnd("quit-after-stop", [&](Child& moorwick, const std::string& window, const fs::path& log) {
        std::optional<int> ended;
        ASSERT_TRUE(press(window, "ctrl+shift+q", [&] { return (ended = moorwick.waitForExit(2s)).has_value(); }))
            << "the program did not quit: " << namesOfWindows(moorwick) << textOf(log);
        EXPECT_EQ(ended, std::optional<int>(0)) << textOf(log);
    });
}

// SIGTERM (the desktop's logout) right after the stop: nothing is asked.
TEST_F(MoorwickQuitAfterStopTests, SigtermRightAfterAStopLeavesItsLastStepToTmux) {
    stopThenEnd("sigterm-after-stop", [&](Child& moorwick, const std::string&, const fs::path& log) {
        moorwick.signal(SIGTERM);
        EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
    });
}

// Killed with SIGKILL during the stop's grace, the program leaves no last step to tmux: the stop
// is written in the agent's own tmux session before the hang-up, and the next start finds it
// there, finishes it and says so; the agent that ignored the hang-up is not taken back running,
// and its tab tells that it was stopped.
TEST_F(MoorwickQuitAfterStopTests, AKillDuringAStopsGraceLeavesTheStopToTheNextStart) {
    StopUnderWay stop;
    startAStopThatWaitsForItsGrace("kill-during-stop", stop);
    if (HasFatalFailure()) return;
    std::optional<Child>& moorwick = stop.moorwick;
    moorwick->signal(SIGKILL);
    EXPECT_EQ(moorwick->waitForExit(30s), std::optional<int>(128 + SIGKILL));
    moorwick.reset();
    ASSERT_FALSE(agentHasEnded(stop.tmuxSession)) << "the agent ended at the hang-up: nothing was left to finish";
    const std::string agentPid = text::trimmed(
        run(tmux, {"-S", socket().string(), "list-panes", "-t", "=" + stop.tmuxSession, "-F", "#{pane_pid}"}).outputText());

    const fs::path again = output / "moorwick-kill-during-stop-again.log";
    fs::remove(again);
    moorwick.emplace(KESTROW_MOORWICK_PROGRAM, std::vector<std::string>{}, environment, again);
    EXPECT_TRUE(logged(again, "was being stopped when the app went; the stop goes on")) << textOf(again);
    EXPECT_TRUE(waitForProgram([&] { return agentHasEnded(stop.tmuxSession); }, 30s))
        << "the stopped agent was taken back running" << textOf(again);
    // The ended agent is reaped, not left a zombie under the server.
    const fs::path agentStat = "/proc/" + agentPid + "/stat";
    EXPECT_TRUE(waitForProgram([&] { return !fs::exists(agentStat); }, 10s))
        << "the stopped agent " << agentPid << " was not reaped: " << textOf(agentStat);
    const std::vector<std::string> windows = windowsOf(*moorwick, 1);
    ASSERT_FALSE(windows.empty());
    // The stop ends as one asked now does: the session's row goes, and the notice says it stopped.
    EXPECT_TRUE(waitForProgram([&] { return stopNoticeShows(windows.front()); }, 30s)) << "no stop notice" << textOf(again);
    shoot(windows.front(), "kill-during-stop-next-start");
    moorwick->signal(SIGTERM);
    EXPECT_EQ(moorwick->waitForExit(30s), std::optional<int>(0)) << textOf(again);
}

// What Codex last wrote of its plan's limits shows in the card at the foot of the sidebar, whose
// header opens it on its limit rows; the open card is remembered.
TEST_F(MoorwickFixtureHomeTests, ThePlanUsageCardShowsWhatCodexLastWrote) {
    FixtureHome::write(home.path(), {{"work/app", "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d", "Fix the login bug", "Done.",
                                      "2026-01-10T11:00:00Z"}});
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch()).count();
    const std::time_t today = static_cast<std::time_t>(now);
    char day[16], stamp[32];
    std::strftime(day, sizeof day, "%Y/%m/%d", std::gmtime(&today));
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S.000Z", std::gmtime(&today));
    const fs::path rollouts = home / ".codex" / "sessions" / day;
    fs::create_directories(rollouts);
    std::ofstream(rollouts / "rollout-plan-0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl")
        << R"({"timestamp":")" << stamp
        << R"(","type":"session_meta","payload":{"id":"0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b","timestamp":")" << stamp
        << R"(","cwd":")" << (home / "work/app").string() << R"(","cli_version":"0.177.3","source":"cli"}})" << "\n"
        << R"({"timestamp":")" << stamp
        << R"(","type":"event_msg","payload":{"type":"token_count","info":null,"rate_limits":{"limit_id":"codex","primary":{"used_percent":37.0,"window_minutes":300,"resets_at":)"
        << now + 7200 << R"(},"secondary":{"used_percent":64.0,"window_minutes":10080,"resets_at":)" << now + 200000
        << R"(},"plan_type":"plus"}}})" << "\n";
    const fs::path defaults = home / ".config" / "Kestrow" / "defaults.json";
    {
        FileUserDefaults written(defaults);
        written.set(WelcomeState::listNoteDismissedKey, true);
        written.set(WelcomeState::finishedKey, true);
        written.set(WelcomeState::earlierNoticeKey, "done");
        written.set("planUsageExpanded", false);
    }
    const fs::path log = output / "moorwick-plan-usage.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowOnceIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return geometryOf(window).find("WIDTH=1440\nHEIGHT=900\n") != std::string::npos; }));
    // The closed card: one line at the sidebar's foot.
    ASSERT_TRUE(waitForProgram([&] { return coloursIn(window, 16, 866, 280, 26) > 8; }, 30s)) << textOf(log);
    shoot(window, "plan-usage-card-closed.png");
    run(xdotool, {"mousemove", "--window", window, "60", "879"});
    run(xdotool, {"click", "1"});
    ASSERT_TRUE(waitForProgram([&] {
        const auto value = FileUserDefaults(defaults).value("planUsageExpanded");
        return value && value->asBool() == true;
    }, 10s)) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return coloursIn(window, 16, 700, 250, 60) > 8; }, 10s));
    shoot(window, "plan-usage-card-open.png");

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// A project's block in the real program: expanded by a click on its row, it folds its session of
// long ago under the Earlier row the folder list draws, with no count beside it.
TEST_F(MoorwickFixtureHomeTests, AProjectsBlockFoldsItsOldSessionUnderTheListsEarlierRow) {
    FixtureHome::write(home.path(),
                       {{"work/app", "5c4b3a29-1807-4f6e-9d5c-3b2a19f8e7d6", "Fix the login bug", "Done.", ago(1h)},
                        {"work/app", "6d5c4b3a-2918-4a7f-8e6d-4c3b2a1f9e8d", "Summarise the meeting notes", "Done.",
                         "2026-01-10T11:00:00Z"},
                        {"work/notes", "7e6d5c4b-3a29-4b8f-9f7e-5d4c3b2a1f0e", "Tidy the notes", "Done.", ago(25h)},
                        {"work/notes", "8f7e6d5c-4b3a-4c9f-8a8f-6e5d4c3b2a1f", "Sort the notes", "Done.", ago(49h)},
                        {"work/notes", "9a8f7e6d-5c4b-4d0a-9b9a-7f6e5d4c3b2a", "Date the notes", "Done.", ago(73h)}});
    {
        FileUserDefaults written(home / ".config" / "Kestrow" / "defaults.json");
        written.set(WelcomeState::listNoteDismissedKey, true);
        written.set(WelcomeState::finishedKey, true);
        written.set(WelcomeState::earlierNoticeKey, "done");
    }
    fs::create_directories(support());
    fs::permissions(support(), fs::perms::owner_all);
    {
        SQLiteSessionStore store(KestrowDatabase::open(support() / "kestrow.sqlite"), std::make_shared<SystemWallClock>());
        UserProject app{UserProjectID{"3f2e1d0c-9b8a-4765-8432-10fedcba9876"}, "App"};
        app.folders.push_back(ProjectFolderRule{ProjectKey(std::nullopt, ProjectKey::canonical(home / "work/app")), std::nullopt,
                                                ProjectFolderRule::includesExisting});
        store.saveUserProject(app);
    }
    const fs::path log = output / "moorwick-project-earlier.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowOnceIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return geometryOf(window).find("WIDTH=1440\nHEIGHT=900\n") != std::string::npos; }));
    ASSERT_TRUE(waitForProgram([&] { return coloursIn(window, 20, 60, 270, 60) > 8; }, 30s)) << textOf(log);
    shoot(window, "project-block-collapsed.png");
    // The project's row stands under the section's header: a click there expands the block.
    const std::string closed = digestOf(window, 0, 52, 300, 120);
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "80", "91", "click", "1"});
        return waitForProgram([&] { return digestOf(window, 0, 52, 300, 120) != closed; }, toggleSettles);
    }, toggleGivesUp)) << "the block did not expand";
    ASSERT_TRUE(waitForProgram([&] { return coloursIn(window, 20, 120, 270, 40) > 4; }, 10s));
    // The folder "app" opened in the list below: its own Earlier row beside the block's.
    const std::string folded = digestOf(window, 0, 190, 300, 200);
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "40", "211", "click", "1"});
        return waitForProgram([&] { return digestOf(window, 0, 190, 300, 200) != folded; }, toggleSettles);
    }, toggleGivesUp)) << "the folder did not open";
    shoot(window, "project-block-expanded-beside-the-list.png");

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// The settings window in the real program: Settings… opens it by its shortcut, every tab shows,
// turning folding off changes the session list at once, and the agent's extra arguments are on
// the command line of the session it resumes. The points clicked are those of the panes' fixed
// layout (the tab bar, the folding box, the list's folder and row).
TEST_F(MoorwickFixtureHomeTests, SettingsOpenByTheirShortcutAndActAtOnce) {
    const std::string appID = "5c4b3a29-1807-4f6e-9d5c-3b2a19f8e7d6";
    // Prompts on four recent days, and one of long ago in "app", which the list folds under
    // Earlier: it is older than the last three days with a prompt.
    FixtureHome::write(home.path(),
                       {{"work/app", appID, "Fix the login bug", "The session cookie expired too early.", ago(1h)},
                        {"work/app", "6d5c4b3a-2918-4a7f-8e6d-4c3b2a1f9e8d", "Summarise the meeting notes",
                         "Three decisions: ship Friday, drop the beta flag.", "2026-01-10T11:00:00Z"},
                        {"work/notes", "7e6d5c4b-3a29-4b8f-9f7e-5d4c3b2a1f0e", "Tidy the notes", "Done.", ago(25h)},
                        {"work/notes", "8f7e6d5c-4b3a-4c9f-8a8f-6e5d4c3b2a1f", "Sort the notes", "Done.", ago(49h)},
                        {"work/notes", "9a8f7e6d-5c4b-4d0a-9b9a-7f6e5d4c3b2a", "Date the notes", "Done.", ago(73h)}});
    const fs::path defaults = home / ".config" / "Kestrow" / "defaults.json";
    {
        // An installation past its welcome, which shows nothing in front of the list.
        FileUserDefaults written(defaults);
        written.set(WelcomeState::listNoteDismissedKey, true);
        written.set(WelcomeState::finishedKey, true);
        written.set(WelcomeState::earlierNoticeKey, "done");
        written.set("ExtraArguments.claude", "--verbose \"two words\"");
    }
    const auto stored = [&](const char* key) { return FileUserDefaults(defaults).value(key); };
    const fs::path log = output / "moorwick-settings.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowOnceIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return geometryOf(window).find("WIDTH=1440\nHEIGHT=900\n") != std::string::npos; }));
    ASSERT_TRUE(waitForProgram([&] { return coloursIn(window, 20, 80, 270, 40) > 8; }, 30s)) << textOf(log);
    shoot(window, "settings-list-folding.png");
    // The folder opened: its prompt of an hour ago shows, the older one is folded under Earlier.
    const std::string closed = digestOf(window, 0, 52, 300, 200);
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "40", "92", "click", "1"});
        return waitForProgram([&] { return digestOf(window, 0, 52, 300, 200) != closed; }, toggleSettles);
    }, toggleGivesUp)) << "the folder did not open";
    const std::string folding = digestOf(window, 0, 52, 300, 200);
    ASSERT_FALSE(folding.empty());
    shoot(window, "settings-list-folding.png");

    std::string settings;
    ASSERT_TRUE(press(window, "ctrl+shift+comma", [&] {
        settings = dialogNamed(moorwick, "^Moorwick Settings$", window);
        return !settings.empty();
    })) << textOf(log);
    const auto click = [&](const std::string& id, int x, int y) {
        run(xdotool, {"mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1"});
    };
    // Each tab is clicked until the window shows another pane.
    const std::vector<std::pair<std::string, int>> tabs = {
        {"agents", 105}, {"remote-computers", 208}, {"claude-app", 325}, {"themes", 407}, {"general", 35}};
    std::string shown = digestOf(settings, 0, 30, 500, 200);
    shoot(settings, "settings-tab-first.png");
    for (const auto& [name, x] : tabs) {
        ASSERT_TRUE(waitForProgram([&] {
            click(settings, x, 13);
            return waitForProgram([&] {
                const std::string now = digestOf(settings, 0, 30, 500, 200);
                if (now.empty() || now == shown) return false;
                shown = now;
                return true;
            }, 2s);
        }, 30s)) << "the " << name << " tab did not show";
        shoot(settings, "settings-tab-" + name + ".png");
    }

    // Folding off: the store has it at once, and the open window's list is All Folders.
    ASSERT_TRUE(waitForProgram([&] {
        click(settings, 29, 293);
        return waitForProgram([&] { return stored("FoldsEarlierSessions") == std::optional<DefaultsValue>(false); }, 3s);
    }, 30s)) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return digestOf(window, 0, 52, 300, 200) != folding; })) << "the list did not change";
    shoot(settings, "settings-folding-off.png");
    shoot(window, "settings-list-all-folders.png");

    // Claude Code's extra arguments, stored before the start, stand in its Agents pane.
    click(settings, 105, 13);
    shoot(settings, "settings-agents-arguments.png");
    // The session resumed next carries them after Moorwick's own flags.
    const fs::path launched = home / ".claude" / "launched" / (appID + ".args");
    ASSERT_TRUE(waitForProgram([&] {
        // The newest row of "app", now the first of the list.
        run(xdotool, {"mousemove", "--window", window, "120", "116"});
        run(xdotool, {"click", "--repeat", "2", "--delay", "80", "1"});
        return waitForProgram([&] { return fs::exists(launched); }, 5s);
    }, 40s)) << textOf(log);
    const std::string argv = textOf(launched);
    EXPECT_NE(argv.find(appID), std::string::npos) << argv;
    EXPECT_TRUE(argv.ends_with("\n--verbose\ntwo words\n")) << argv;
    shoot(window, "settings-session-running.png");

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// Under a window manager the settings window takes the size of each pane it shows, as the panes
// ask, and stays where it is: its top-left corner does not move as its size changes.
TEST_F(MoorwickFixtureHomeTests, UnderAWindowManagerSettingsKeepItsPlaceAsEachPaneSetsItsSize) {
    writeTwoFolderHome("3d2c1b0a-9f8e-4d7c-8b6a-5f4e3d2c1b0a");
    manageWindows();
    const fs::path log = output / "moorwick-settings-place.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowOnceIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    std::string settings;
    ASSERT_TRUE(press(window, "ctrl+shift+comma", [&] {
        settings = dialogNamed(moorwick, "^Moorwick Settings$", window);
        return !settings.empty();
    })) << textOf(log);
    // The window's place and size once it has stopped changing.
    struct Frame {
        int x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Frame&) const = default;
    };
    const auto frameNow = [&] {
        Frame frame;
        std::istringstream lines(geometryOf(settings));
        for (std::string line; std::getline(lines, line);) {
            const auto equals = line.find('=');
            if (equals == std::string::npos) continue;
            const std::string key = line.substr(0, equals);
            const int value = std::atoi(line.c_str() + equals + 1);
            if (key == "X") frame.x = value;
            if (key == "Y") frame.y = value;
            if (key == "WIDTH") frame.width = value;
            if (key == "HEIGHT") frame.height = value;
        }
        return frame;
    };
    const auto settled = [&] {
        Frame last = frameNow();
        int same = 0;
        waitForProgram([&] {
            const Frame now = frameNow();
            same = now == last ? same + 1 : 0;
            last = now;
            if (same < 3) std::this_thread::sleep_for(100ms);
            return same >= 3;
        }, 20s);
        return last;
    };
    const Frame opened = settled();
    ASSERT_GT(opened.width, 0);
    // It is moved to a place of the person's own first, through the manager.
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"windowmove", settings, std::to_string(opened.x + 150), std::to_string(opened.y + 80)});
        return waitForProgram([&] { return frameNow().x != opened.x; }, 2s);
    }, 30s)) << "the window did not move";
    const Frame first = settled();
    shoot("root", "settings-place-general");
    const struct {
        const char* name;
        int x;
        int width;
    } tabs[] = {{"remote-computers", 208, 760}, {"agents", 105, 560}, {"themes", 407, 760}, {"general", 35, 520}};
    for (const auto& tab : tabs) {
        SCOPED_TRACE(tab.name);
        Frame shown = frameNow();
        ASSERT_TRUE(waitForProgram([&] {
            run(xdotool, {"mousemove", "--window", settings, std::to_string(tab.x), "13", "click", "1"});
            return waitForProgram([&] { return frameNow().width != shown.width; }, 2s);
        }, 30s)) << "the pane's size did not come";
        shown = settled();
        shoot("root", std::string("settings-place-") + tab.name);
        EXPECT_EQ(shown.width - tab.width, first.width - 520) << "the window is as wide as its pane asks";
        EXPECT_EQ(shown.x, first.x) << "the window moved sideways";
        EXPECT_EQ(shown.y, first.y) << "the window moved up or down";
    }
    // Tabs clicked one after another as fast as a person does, each before the last size settled.
    for (int round = 0; round < 3; ++round) {
        for (const auto& tab : tabs) run(xdotool, {"mousemove", "--window", settings, std::to_string(tab.x), "13", "click", "1"});
    }
    const Frame last = settled();
    shoot("root", "settings-place-after-quick-clicks");
    EXPECT_EQ(last.x, first.x);
    EXPECT_EQ(last.y, first.y);
    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

}  // namespace
}  // namespace kestrow::testing

namespace kestrow::testing {
namespace {

// The editor in the real window: with a session's folder in front, Open File finds a file by
// name, Return opens it with the keyboard in its text, typing and Save write the bytes, and Go
// to Line puts the caret on a line and column, where the next key lands.
TEST_F(MoorwickFixtureHomeTests, OpensAFileByNameEditsSavesAndGoesToALine) {
    const std::string appID = "3e2d1c0b-9a8f-4e7d-8c6b-5a4f3e2d1c0b";
    writeTwoFolderHome(appID);
    std::string lines;
    for (int n = 1; n <= 20; ++n) lines += "line " + std::to_string(n) + "\n";
    const fs::path file = home / "work" / "app" / "src" / "notes.txt";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << lines;
    std::ofstream(home / "work" / "app" / "README.md") << "# App\n";
    const fs::path log = output / "moorwick-editor.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    // The session of "app" in front gives the window its folder.
    const std::string window = windowWithAppInFront(moorwick, log, appID);
    ASSERT_FALSE(window.empty());

    // The finder's backdrop dims the whole window, the blank right of the terminal too.
    ASSERT_TRUE(press(window, "ctrl+shift+p", [&] { return waitForProgram([&] { return !isTerminalAt(window, 1300, 250); }, 2s); }))
        << "no finder" << textOf(log);
    run(xdotool, {"type", "--delay", "40", "notes"});
    shoot(window, "editor-finder.png");
    run(xdotool, {"key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(waitForProgram([&] { return isTerminalAt(window, 1300, 250); }, 20s)) << "the finder stayed";

    // The file opened with the keyboard in its text, the caret at its start.
    const auto content = [&] { return textOf(file); };
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"type", "--delay", "30", "EDITED "});
        run(xdotool, {"key", "--clearmodifiers", "ctrl+shift+s"});
        return waitForProgram([&] { return content().starts_with("EDITED "); }, 3s);
    }, 30s)) << content() << textOf(log);
    EXPECT_EQ(content().substr(0, 14), "EDITED line 1\n") << "typed once";
    shoot(window, "editor-saved.png");

    // Go to Line: 12:5 is after "line" on line 12.
    ASSERT_TRUE(press(window, "ctrl+shift+l", [&] { return true; }));
    run(xdotool, {"type", "--delay", "40", "12:5"});
    shoot(window, "editor-go-to-line.png");
    run(xdotool, {"key", "--clearmodifiers", "Return"});
    run(xdotool, {"type", "--delay", "40", "@"});
    run(xdotool, {"key", "--clearmodifiers", "ctrl+shift+s"});
    EXPECT_TRUE(waitForProgram([&] { return content().find("\nline@ 12\n") != std::string::npos; }, 20s)) << content();
    shoot(window, "editor-line.png");

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// The questions about an unsaved file, on closing it and on quitting, are sentences with the
// file's name in them, wider than their dialogs: their title bars name them in a few words that a
// window manager does not cut.
TEST_F(MoorwickFixtureHomeTests, TheUnsavedFileQuestionsAreTitledInAFewWords) {
    const std::string appID = "3e2d1c0b-9a8f-4e7d-8c6b-5a4f3e2d1c0b";
    writeTwoFolderHome(appID);
    const fs::path file = home / "work" / "app" / "notes.txt";
    std::ofstream(file) << "line 1\nline 2\n";
    const fs::path log = output / "moorwick-unsaved-titles.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowWithAppInFront(moorwick, log, appID);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(press(window, "ctrl+shift+p", [&] { return waitForProgram([&] { return !isTerminalAt(window, 1300, 250); }, 2s); }))
        << "no finder" << textOf(log);
    run(xdotool, {"type", "--delay", "40", "notes"});
    run(xdotool, {"key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(waitForProgram([&] { return isTerminalAt(window, 1300, 250); }, 20s)) << "the finder stayed";
    // Typed until the window shows something new: the file is then unsaved.
    const auto shown = [&] { return digestOf(window, 300, 90, 1100, 780); };
    const std::string opened = shown();
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"type", "--delay", "30", "EDITED "});
        return waitForProgram([&] { return shown() != opened; }, 3s);
    }, 30s)) << textOf(log);

    std::string question;
    ASSERT_TRUE(press(window, "ctrl+shift+w", [&] { return !(question = dialogNamed(moorwick, "^Unsaved Changes$", window)).empty(); }))
        << "no question titled Unsaved Changes; the program's windows are named: " << namesOfWindows(moorwick) << textOf(log);
    shoot(question, "unsaved-close-question.png");
    pressToClose(question, "Escape");
    ASSERT_TRUE(waitForProgram([&] { return !isShown(moorwick, question); }, 20s)) << "the question stayed";

    std::string quitting;
    ASSERT_TRUE(press(window, "ctrl+shift+q", [&] { return !(quitting = dialogNamed(moorwick, "^Quit Moorwick$", window)).empty(); }))
        << "no question titled Quit Moorwick; the program's windows are named: " << namesOfWindows(moorwick) << textOf(log);
    shoot(quitting, "unsaved-quit-question.png");
    // Don't Save, the button after the default Save, writes nothing; the question about the
    // running session comes next, under the same title, and its default Quit leaves it running.
    giveKeyboardTo(quitting);
    run(xdotool, {"key", "--clearmodifiers", "Tab", "space"});
    std::string sessions;
    ASSERT_TRUE(waitForProgram([&] {
        sessions = dialogNamed(moorwick, "^Quit Moorwick$", window);
        return !sessions.empty() && sessions != quitting;
    }, 60s)) << namesOfWindows(moorwick) << textOf(log);
    shoot(sessions, "unsaved-quit-sessions-question.png");
    EXPECT_EQ(answerAndEnd(moorwick, sessions), std::optional<int>(0)) << textOf(log);
    EXPECT_EQ(textOf(file), "line 1\nline 2\n") << "nothing was saved";
}

// The file panel beside the session: a click on a file opens it, typing marks it unsaved, saving
// writes it, a change from outside is taken in, F2 renames it with the tab following, and
// Ctrl+Shift+Backspace puts it in this home's Trash. A Markdown file switches to its preview and back.
TEST_F(MoorwickFixtureHomeTests, EditsAFileFromThePanelRenamesItAndPutsItInTheTrash) {
    constexpr int panelX = 330, rowY = 94;
    const std::string appID = "5a4f3e2d-1c0b-4a9f-8e7d-6c5b4a3f2e1d";
    writeTwoFolderHome(appID);
    const fs::path file = home / "work" / "app" / "alpha.txt";
    std::ofstream(file) << "first line\n";
    std::ofstream(home / "work" / "app" / "notes.md") << "# Notes\n\nSome **bold** words and a [link](#notes).\n\n- one\n- two\n";
    const fs::path log = output / "moorwick-panel.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowWithAppInFront(moorwick, log, appID);
    ASSERT_FALSE(window.empty());
    shoot(window, "panel-before.png");

    // Under load the terminal may not be drawn yet, and its place would pass for the panel.
    ASSERT_TRUE(waitForProgram([&] { return isTerminalAt(window, panelX + 100, rowY); })) << textOf(log);
    ASSERT_TRUE(press(window, "ctrl+shift+b", [&] { return !isTerminalAt(window, panelX + 100, rowY); })) << textOf(log);
    shoot(window, "panel-shown.png");

    // A click on the file opens it in the editor, which takes the keyboard.
    const auto content = [&](const fs::path& path) { return textOf(path); };
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, std::to_string(panelX + 60), std::to_string(rowY), "click", "1"});
        // The editor's tab strip below the terminal.
        return waitForProgram([&] { return coloursIn(window, 570, 508, 300, 20) > 4; }, 3s);
    }, 30s)) << "no editor" << textOf(log);
    shoot(window, "panel-opened.png");
    // The tree keeps the keyboard after a click; a click in the text gives it to the editor.
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "1000", "700", "click", "1"});
        run(xdotool, {"key", "--clearmodifiers", "ctrl+Home"});
        run(xdotool, {"type", "--delay", "30", "NEW "});
        run(xdotool, {"key", "--clearmodifiers", "ctrl+shift+s"});
        return waitForProgram([&] { return content(file).starts_with("NEW "); }, 3s);
    }, 30s)) << content(file) << textOf(log);
    EXPECT_EQ(content(file), "NEW first line\n");
    run(xdotool, {"type", "--delay", "30", "x"});
    shoot(window, "panel-unsaved.png");
    run(xdotool, {"key", "--clearmodifiers", "ctrl+shift+s"});
    ASSERT_TRUE(waitForProgram([&] { return content(file) == "NEW xfirst line\n"; }, 20s)) << content(file);
    shoot(window, "panel-saved.png");

    // Written from outside, the editor takes the change and says so in the status bar.
    constexpr int statusX = 700, statusY = 880, statusWidth = 600, statusHeight = 18;
    const int quiet = coloursIn(window, statusX, statusY, statusWidth, statusHeight);
    std::ofstream(file, std::ios::trunc) << "from outside\n";
    EXPECT_TRUE(waitForProgram([&] { return coloursIn(window, statusX, statusY, statusWidth, statusHeight) > quiet; }, 20s))
        << "no cue in the status bar";
    shoot(window, "panel-reloaded.png");

    // A Markdown file shows its preview in place of its text and back: the preview has no line numbers.
    constexpr int secondRowY = rowY + 26;
    const auto gutterDrawn = [&] { return coloursIn(window, 578, 540, 24, 40) > 2; };
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, std::to_string(panelX + 60), std::to_string(secondRowY), "click", "1"});
        return waitForProgram([&] { return gutterDrawn(); }, 3s);
    }, 30s)) << textOf(log);
    shoot(window, "panel-markdown.png");
    run(xdotool, {"mousemove", "--window", window, "1000", "700", "click", "1"});
    ASSERT_TRUE(press(window, "ctrl+alt+shift+v", [&] { return !gutterDrawn(); })) << textOf(log);
    shoot(window, "panel-preview.png");
    ASSERT_TRUE(press(window, "ctrl+alt+shift+v", gutterDrawn)) << textOf(log);
    shoot(window, "panel-source.png");

    // F2 in the tree renames the file; the tab follows it.
    const fs::path renamed = home / "work" / "app" / "beta.txt";
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, std::to_string(panelX + 60), std::to_string(rowY), "click", "1"});
        run(xdotool, {"key", "--clearmodifiers", "F2"});
        run(xdotool, {"key", "--clearmodifiers", "ctrl+a"});
        run(xdotool, {"type", "--delay", "30", "beta.txt"});
        run(xdotool, {"key", "--clearmodifiers", "Return"});
        return waitForProgram([&] { return fs::exists(renamed); }, 3s);
    }, 30s)) << textOf(log);
    EXPECT_FALSE(fs::exists(file));
    shoot(window, "panel-renamed.png");

    // To the Trash of this home's data folder, with the record of where it was.
    const fs::path trash = home / ".local" / "share" / "Trash";
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, std::to_string(panelX + 60), std::to_string(rowY), "click", "1"});
        run(xdotool, {"key", "--clearmodifiers", "ctrl+shift+BackSpace"});
        return waitForProgram([&] { return !fs::exists(renamed); }, 3s);
    }, 30s)) << textOf(log);
    // The tree takes the removal from the file events: notes.md moves up to the first row.
    EXPECT_TRUE(waitForProgram([&] { return coloursIn(window, panelX + 10, rowY + 26 - 8, 200, 16) <= 1; }, 20s));
    EXPECT_TRUE(fs::exists(trash / "files" / "beta.txt"));
    EXPECT_NE(textOf(trash / "info" / "beta.txt.trashinfo").find("Path=" + renamed.string()), std::string::npos);
    shoot(window, "panel-trashed.png");

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// The files workspace comes back with the window: the panel shown, the folder opened in its tree
// and both tabs opened before a quit are there again after the program starts anew, without a
// key pressed.
TEST_F(MoorwickFixtureHomeTests, ThePanelItsOpenFolderAndItsTabsComeBackAfterAQuit) {
    // Rows: src, then once it is open src/inner.txt, alpha.txt and notes.md.
    constexpr int panelX = 330, rowY = 94, rowHeight = 26;
    const std::string appID = "5a4f3e2d-1c0b-4a9f-8e7d-6c5b4a3f2e1d";
    writeTwoFolderHome(appID);
    std::ofstream(home / "work" / "app" / "alpha.txt") << "first line\n";
    std::ofstream(home / "work" / "app" / "notes.md") << "# Notes\n";
    fs::create_directories(home / "work" / "app" / "src");
    std::ofstream(home / "work" / "app" / "src" / "inner.txt") << "inside\n";
    // The fourth row has a name only while src is open.
    const auto fourthRowShows = [&](const std::string& window) {
        return coloursIn(window, panelX + 10, rowY + 3 * rowHeight - 8, 200, 16) > 1;
    };
    const fs::path log = output / "moorwick-files-restart.log";
    fs::remove(log);
    // The tab strip below the terminal: with two tabs it holds more of the strip.
    const auto stripColours = [&](const std::string& window) { return coloursIn(window, 570, 508, 600, 20); };
    int twoTabs = 0;
    {
        Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
        const std::string window = windowWithAppInFront(moorwick, log, appID);
        ASSERT_FALSE(window.empty());
        ASSERT_TRUE(press(window, "ctrl+shift+b", [&] { return !isTerminalAt(window, panelX + 100, rowY); })) << textOf(log);
        ASSERT_TRUE(waitForProgram([&] {
            run(xdotool, {"mousemove", "--window", window, std::to_string(panelX + 60), std::to_string(rowY), "click", "1"});
            run(xdotool, {"key", "--clearmodifiers", "Return"});
            return waitForProgram([&] { return fourthRowShows(window); }, 3s);
        }, 30s)) << "src did not open" << textOf(log);
        for (const int row : {rowY + 2 * rowHeight, rowY + 3 * rowHeight}) {
            const int before = stripColours(window);
            ASSERT_TRUE(waitForProgram([&] {
                run(xdotool, {"mousemove", "--window", window, std::to_string(panelX + 60), std::to_string(row), "click", "1"});
                return waitForProgram([&] { return stripColours(window) > before; }, 3s);
            }, 30s)) << "no tab for row " << row << textOf(log);
        }
        twoTabs = stripColours(window);
        shoot(window, "files-before-quit.png");
        moorwick.signal(SIGTERM);
        ASSERT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
    }
    // The session lived on in the private tmux server: the window takes it back in front.
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowOnceIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return titleOf(window) == "Fix the login bug \u2014 app"; }, 30s)) << titleOf(window) << textOf(log);
    EXPECT_TRUE(waitForProgram([&] { return !isTerminalAt(window, panelX + 100, rowY); }, 20s)) << "the panel is not back";
    EXPECT_TRUE(waitForProgram([&] { return stripColours(window) >= twoTabs; }, 20s)) << "the tabs are not back";
    EXPECT_TRUE(waitForProgram([&] { return fourthRowShows(window); }, 20s)) << "src is not open again";
    shoot(window, "files-after-restart.png");
    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

}  // namespace
}  // namespace kestrow::testing

namespace kestrow::testing {
namespace {

// The phone console in the real program, as the Claude app would drive it: switched on, the
// console (the fixture as Claude Code, with Remote Control) is launched into the private tmux
// server; each line typed in its pane reaches Moorwick through its hook and the answer shows
// there; the Claude App pane shows the console.
TEST_F(MoorwickFixtureHomeTests, ThePhoneConsoleAnswersTheLinesTypedToIt) {
    FixtureHome::write(home.path(), {{"work/app", "5c4b3a29-1807-4f6e-9d5c-3b2a19f8e7d6", "Fix the login bug",
                                      "The session cookie expired too early.", "2026-01-10T11:00:00Z"}});
    std::ofstream(home / ".fake-remote-control").put('\n');
    {
        FileUserDefaults written(home / ".config" / "Kestrow" / "defaults.json");
        written.set(WelcomeState::listNoteDismissedKey, true);
        written.set(WelcomeState::finishedKey, true);
        written.set(WelcomeState::earlierNoticeKey, "done");
        written.set("PhoneConsole", true);
    }
    // A project of the person's that takes in the folder, and so its session.
    fs::create_directories(support());
    fs::permissions(support(), fs::perms::owner_all);
    {
        SQLiteSessionStore store(KestrowDatabase::open(support() / "kestrow.sqlite"), std::make_shared<SystemWallClock>());
        UserProject billing{UserProjectID{"3f2e1d0c-9b8a-4765-8432-10fedcba9876"}, "Billing"};
        billing.folders.push_back(ProjectFolderRule{ProjectKey(std::nullopt, ProjectKey::canonical(home / "work/app")),
                                                    std::nullopt, ProjectFolderRule::includesExisting});
        store.saveUserProject(billing);
    }
    const fs::path log = output / "moorwick-phone-console.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowOnceIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);

    // The console's pane: the one tmux session of the private server that says it is ready.
    std::string console;
    const auto pane = [&] {
        return run(tmux, {"-S", socket().string(), "capture-pane", "-p", "-J", "-t", "=" + console + ":"}).outputText();
    };
    ASSERT_TRUE(waitForProgram([&] {
        std::istringstream sessions(
            run(tmux, {"-S", socket().string(), "list-sessions", "-F", "#{session_name}"}).outputText());
        for (std::string name; std::getline(sessions, name);) {
            console = text::trimmed(name);
            if (pane().find("The console is ready.") != std::string::npos) return true;
        }
        return false;
    }, 60s)) << textOf(log);
    const auto typeLine = [&](const std::string& line) {
        run(tmux, {"-S", socket().string(), "send-keys", "-t", "=" + console + ":", "-l", line});
        run(tmux, {"-S", socket().string(), "send-keys", "-t", "=" + console + ":", "Enter"});
    };
    // The console may write before Moorwick has let it in (its launch is still being recorded):
    // the hook then says Moorwick refused the message, and the person writes again.
    ASSERT_TRUE(waitForProgram([&] {
        typeLine("list");
        return waitForProgram([&] { return pane().find("Recent\\n1. Fix the login bug") != std::string::npos; }, 5s);
    }, 60s)) << pane();
    // A new session in a listed place starts in the private server beside the console.
    const auto sessionCount = [&] {
        std::istringstream sessions(
            run(tmux, {"-S", socket().string(), "list-sessions", "-F", "#{session_name}"}).outputText());
        std::size_t count = 0;
        for (std::string name; std::getline(sessions, name);) count += !text::trimmed(name).empty();
        return count;
    };
    // The project is a place: its sessions listed, a new session started in its folder.
    typeLine("list billing");
    ASSERT_TRUE(waitForProgram([&] { return pane().find("Billing\\n1. Fix the login bug") != std::string::npos; }, 30s))
        << pane();
    const std::size_t before = sessionCount();
    typeLine("new billing: hi");
    ASSERT_TRUE(waitForProgram([&] { return pane().find("Starting in Billing, in app.") != std::string::npos; }, 30s))
        << pane();
    EXPECT_TRUE(waitForProgram([&] { return sessionCount() > before; }, 30s)) << textOf(log);
    shoot(window, "phone-console-new-session.png");
    EXPECT_NE(pane().find("\"additionalContext\""), std::string::npos) << "answered as the prompt's context";

    std::string settings;
    ASSERT_TRUE(press(window, "ctrl+shift+comma", [&] {
        settings = dialogNamed(moorwick, "^Moorwick Settings$", window);
        return !settings.empty();
    })) << textOf(log);
    run(xdotool, {"mousemove", "--window", settings, "325", "13", "click", "1"});
    shoot(settings, "phone-console-claude-app.png");

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}



TEST_F(MoorwickStoredComputerTests, AStoredComputerConnectsAtStartAndIsOfferedToRunOn) {
    if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
    TestMachine machine;
    const MachineID id = storeComputer(machine);
    const fs::path log = output / "moorwick-machine.log";
    fs::remove(log);
    std::optional<Child> moorwick;
    const std::string window = windowOnceConnected(moorwick, log, id);
    ASSERT_FALSE(window.empty());
    shoot(window, "moorwick-machine-connected.png");

    // The computer is the first field's second choice.
    ASSERT_FALSE(runOnChoices(*moorwick, window, log).empty());
    run(xdotool, {"key", "--clearmodifiers", "Down"});
    // The choices are a window of their own over the sheet: the whole screen shows both.
    shoot("root", "moorwick-machine-run-on.png");
    run(xdotool, {"key", "--clearmodifiers", "Escape", "Escape"});
    EXPECT_TRUE(waitForProgram([&] { return dialogNamed(*moorwick, "^New Session$", window).empty(); }, 10s));

    moorwick->signal(SIGTERM);
    EXPECT_EQ(moorwick->waitForExit(60s), std::optional<int>(0)) << textOf(log);
}

// New Session's folder sheet for the computer offers Make Folder for a folder missing there,
// under the warning that says so; the folder is made as the computer's account, and the sheet
// then finds it.
TEST_F(MoorwickStoredComputerTests, MakeFolderMakesTheTypedFolderOnTheComputer) {
    if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
    TestMachine machine;
    const MachineID id = storeComputer(machine);
    const passwd* account = ::getpwnam(TestMachine::user);
    ASSERT_TRUE(account);
    // The account's home is shared by every test machine: a name of this run's own, removed after.
    const std::string name = "made by moorwick " + fs::path(probes.path()).filename().string();
    const fs::path made = fs::path(account->pw_dir) / name / "app";
    struct Removed {
        fs::path path;
        ~Removed() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removed{made.parent_path()};
    const fs::path log = output / "moorwick-machine-make-folder.log";
    fs::remove(log);
    std::optional<Child> moorwick;
    const std::string window = windowOnceConnected(moorwick, log, id);
    ASSERT_FALSE(window.empty());
    const std::string folderWindow = folderSheetOnTheComputer(*moorwick, window, log).second;
    ASSERT_FALSE(folderWindow.empty());

    // The sheet's warning is drawn in orange; the rest of it is not.
    const auto warns = [&] {
        return holdsColour(folderWindow, 0, 0, 440, 200, [](int red, int green, int blue) { return red > green + 40 && green > blue + 20; });
    };
    giveKeyboardTo(folderWindow);
    run(xdotool, {"key", "--clearmodifiers", "ctrl+a"});
    run(xdotool, {"type", "--delay", "10", "~/" + name + "/app"});
    run(xdotool, {"key", "--clearmodifiers", "Return"});
    const bool warned = waitForProgram(warns, 30s);
    shoot(folderWindow, "moorwick-machine-make-folder.png");
    ASSERT_TRUE(warned) << textOf(log);

    // Make Folder (its shortcut, while the sheet has the keyboard) makes it and every folder above.
    ASSERT_TRUE(waitForProgram([&] {
        giveKeyboardTo(folderWindow);
        run(xdotool, {"key", "--clearmodifiers", "ctrl+shift+n"});
        return waitForProgram([&] { return fs::is_directory(made); }, 3s);
    }, 60s)) << textOf(log);
    struct stat made_{};
    ASSERT_EQ(::stat(made.c_str(), &made_), 0);
    EXPECT_EQ(made_.st_uid, account->pw_uid) << "made as the computer's account";
    EXPECT_TRUE(waitForProgram([&] { return !warns(); }, 30s)) << "the sheet did not find the folder it made";
    shoot(folderWindow, "moorwick-machine-folder-made.png");

    moorwick->signal(SIGTERM);
    EXPECT_EQ(moorwick->waitForExit(60s), std::optional<int>(0)) << textOf(log);
}


// A conversation whose folder was missing at the first start is marked so and left out of the
// list; once the folder is made, the next start lists it again, though its transcript is
// unchanged. The list's rows stand at the fixed layout's points: a folder's name, then its row.
TEST_F(MoorwickFixtureHomeTests, AConversationWhoseFolderComesBackIsListedAgain) {
    const std::string notesID = "4f3e2d1c-0b9a-4f8e-9d7c-6b5a4f3e2d1c";
    writeTwoFolderHome("5a4f3e2d-1c0b-4a9f-8e7d-6c5b4a3f2e1d");
    const fs::path notes = home / "work" / "notes";
    fs::remove_all(notes);
    const auto availability = [&] { return query("SELECT availability FROM sessions WHERE session_key = 'claude:" + notesID + "'"); };

    const fs::path first = output / "moorwick-folder-missing.log";
    fs::remove(first);
    {
        Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, first);
        const std::string window = windowOnceIndexed(moorwick, first);
        ASSERT_FALSE(window.empty()) << textOf(first);
        ASSERT_TRUE(waitForProgram([&] { return availability() == "folder_missing"; }, 30s)) << availability();
        // "app" and its row stand first, where "notes" would: the place of a second folder is blank.
        ASSERT_TRUE(waitForProgram([&] { return coloursIn(window, 20, 105, 270, 30) > 8; }, 30s)) << textOf(first);
        EXPECT_LE(coloursIn(window, 20, 170, 270, 40), 2) << "the folder that is missing is listed";
        shoot(window, "folder-missing.png");
        moorwick.signal(SIGTERM);
        EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(first);
    }

    fs::create_directories(notes);
    const fs::path again = output / "moorwick-folder-back.log";
    fs::remove(again);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, again);
    const std::string window = windowOnceIndexed(moorwick, again);
    ASSERT_FALSE(window.empty()) << textOf(again);
    EXPECT_TRUE(waitForProgram([&] { return availability() == "ok"; }, 30s)) << availability() << textOf(again);
    // "notes", the newer, comes first again and "app" below it.
    EXPECT_TRUE(waitForProgram([&] { return coloursIn(window, 20, 170, 270, 40) > 8; }, 30s))
        << "the folder found again is not listed" << textOf(again);
    shoot(window, "folder-back.png");
    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(again);
}

// A session started on the computer from New Session is held in Moorwick's tmux there: its tab
// is covered while the link is cut (the end of the watch channel has the machine probed) and its
// row no longer claims the agent runs, Try Now on the cover connects at once once the link is
// back, and after a quit and a new start the session is adopted again from the computer.
TEST_F(MoorwickStoredComputerTests, ASessionStartedThereIsCoveredWhileTheLinkIsCutAndAdoptedAfterARestart) {
    if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
    NetworkFault network;
    TestMachine machine(TestMachine::Options{.network = network.network()});
    SessionThere there;
    startWithASessionThere(machine, "moorwick-machine-session.log", there);
    if (HasFatalFailure()) return;
    const MachineID id = *there.computer;
    const fs::path& log = there.log;
    std::optional<Child>& moorwick = there.moorwick;
    const std::string& window = there.window;
    const pid_t agent = there.agent;
    ASSERT_TRUE(waitForProgram([&] { return titleOf(window) != "Moorwick"; }, 30s)) << textOf(log);
    // The session's terminal fills the middle of the window; the agent draws nothing there, so
    // the middle is one colour until a cover is laid over it.
    const auto covered = [&] { return coloursIn(window, 720, 430, 320, 60) > 8; };
    ASSERT_TRUE(waitForProgram([&] { return isTerminalAt(window, 880, 460) && !covered(); }, 30s)) << textOf(log);
    shoot(window, "moorwick-machine-session-running.png");

    // The Open Sessions row's live dot, green while the agent there is known to run.
    const auto liveDot = [&] { return holdsGreen(window, 8, 82, 20, 20); };
    EXPECT_TRUE(waitForProgram(liveDot, 30s)) << "no live dot on the session's row";

    // A file of this computer dropped on the terminal is refused, with a note for a few seconds
    // in the status bar's empty middle: its path would mean nothing to the agent there.
    const fs::path dropped = home / "work" / "app" / "notes.txt";
    std::ofstream(dropped) << "meeting notes\n";
    const auto noted = [&] { return coloursIn(window, 640, 880, 600, 18) > 8; };
    ASSERT_FALSE(noted());
    const std::string dragged = dropFiles({dropped}, window, 880, 460);
    EXPECT_NE(dragged.find("over a taker"), std::string::npos) << dragged;
    EXPECT_TRUE(waitForProgram(noted, 4s)) << "no note of the refusal";
    shoot(window, "moorwick-machine-drop-refused.png");
    EXPECT_TRUE(waitForProgram([&] { return !noted(); }, 30s)) << "the note stayed";

    // The link cut: the computer goes out of reach and the tab is covered; the agent goes on.
    // New connections are refused at once, so the tries to connect again come one after the
    // other on the back-off.
    network.partitionRefusingNewConnections();
    ASSERT_TRUE(logged(log, id.rawValue() + " is unreachable")) << textOf(log);
    const std::size_t connects = timesIn(textOf(log), id.rawValue() + " connected");
    EXPECT_TRUE(waitForProgram(covered, 30s));
    // Nobody can tell whether the agent still runs there: the row's dot is no longer the live one.
    EXPECT_TRUE(waitForProgram([&] { return !liveDot(); }, 30s)) << "the row still says the agent runs";
    shoot(window, "moorwick-machine-session-cut.png");
    EXPECT_EQ(::kill(agent, 0), 0) << "the agent ended with the link";

    // The link back while the back-off waits its minute: Try Now on the cover connects at once,
    // long before the next try of the back-off.
    ASSERT_TRUE(logged(log, id.rawValue() + " tries again in 60 s")) << textOf(log);
    const auto backOffEnds = std::chrono::steady_clock::now() + 60s;
    network.heal();
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "879", "475", "click", "1"});
        return waitForProgram([&] { return timesIn(textOf(log), id.rawValue() + " connected") > connects; }, 5s);
    }, 50s)) << textOf(log);
    EXPECT_LT(std::chrono::steady_clock::now(), backOffEnds - 5s);
    EXPECT_TRUE(waitForProgram([&] { return !covered(); }, 30s));
    EXPECT_TRUE(waitForProgram(liveDot, 30s)) << "the row did not say again that the agent runs";
    shoot(window, "moorwick-machine-session-back.png");

    moorwick->signal(SIGTERM);
    ASSERT_EQ(moorwick->waitForExit(60s), std::optional<int>(0)) << textOf(log);
    moorwick.reset();
    EXPECT_EQ(::kill(agent, 0), 0) << "the agent ended with the program";

    const fs::path again = output / "moorwick-machine-session-again.log";
    fs::remove(again);
    startSeeingTheHomesSSH(moorwick, again);
    ASSERT_TRUE(logged(again, "launch: sessions view shown")) << textOf(again);
    const std::vector<std::string> restored = mainWindowsOf(*moorwick, 1);
    ASSERT_EQ(restored.size(), 1u) << textOf(again);
    // Its tab comes back before the computer answers (its transcripts may not have been copied
    // here yet), waiting for it; the adoption there then shows the session's terminal in it.
    EXPECT_TRUE(logged(again, "restored 1 session tabs")) << textOf(again);
    ASSERT_TRUE(logged(again, id.rawValue() + ": adopted 1 and")) << textOf(again);
    EXPECT_TRUE(waitForProgram([&] { return isTerminalAt(restored.front(), 880, 460) && coloursIn(restored.front(), 720, 430, 320, 60) <= 8; }, 60s))
        << textOf(again);
    shoot(restored.front(), "moorwick-machine-session-restored.png");
    // The computer's session in front of the restored window has the keyboard without a click:
    // what is typed reaches its agent, which echoes it on the terminal's top rows.
    run(xdotool, {"mousemove", "--window", restored.front(), "150", "700"});
    const auto echoed = [&] { return digestOf(restored.front(), 330, 40, 1100, 60); };
    const std::string beforeTyping = echoed();
    run(xdotool, {"type", "--delay", "30", "ok"});
    EXPECT_TRUE(waitForProgram([&] { return echoed() != beforeTyping; }, 20s)) << "the keys typed after the restart reached no terminal";
    shoot(restored.front(), "moorwick-machine-session-typed-after-restart.png");
    // Adopted, it is an open session again, listed at the top of the sidebar by its first prompt
    // once the computer's transcripts are copied.
    EXPECT_TRUE(waitForProgram([&] { return coloursIn(restored.front(), 40, 85, 200, 20) > 8; }, 60s));
    shoot(restored.front(), "moorwick-machine-session-adopted.png");
    EXPECT_EQ(::kill(agent, 0), 0);

    // The files panel of the session in front, whose computer connected only after the window
    // came back, shows the computer's folder (hidden files too, the account's home has no other)
    // instead of saying it can't be read while the computer is still connecting.
    const std::string shown = restored.front();
    const auto settled = [&] {
        std::string last;
        return waitForProgram([&] { return std::exchange(last, digestOf(shown, 0, 0, 1440, 900)) == last; }, 20s);
    };
    const std::string withoutPanel = digestOf(shown, 0, 0, 1440, 900);
    ASSERT_TRUE(press(shown, "ctrl+shift+b", [&] { return digestOf(shown, 0, 0, 1440, 900) != withoutPanel; })) << textOf(again);
    const std::string withoutHidden = digestOf(shown, 0, 0, 1440, 900);
    press(shown, "ctrl+shift+period", [&] { return digestOf(shown, 0, 0, 1440, 900) != withoutHidden; });
    settled();
    shoot(shown, "moorwick-machine-files-after-restart.png");

    moorwick->signal(SIGTERM);
    EXPECT_EQ(moorwick->waitForExit(60s), std::optional<int>(0)) << textOf(again);
}

// Keys typed into a session's terminal on the computer just after its link froze (its sshd
// stopped: nothing closes, nothing answers) are never lost without a sign. The cover that comes
// once the computer is found silent says that what was typed in the last seconds may not have
// reached it, and says nothing of the kind when what was typed had been echoed before the
// freeze. A link that thaws delivers the keys; one then cut (its sshd killed) keeps the warning
// on the cover that says the computer is out of reach.
TEST_F(MoorwickStoredComputerTests, KeysTypedIntoAFrozenLinkAreNeverLostWithoutASign) {
    if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
    TestMachine machine;
    SessionThere there;
    startWithASessionThere(machine, "moorwick-machine-frozen.log", there);
    if (HasFatalFailure()) return;
    const MachineID id = *there.computer;
    const fs::path& log = there.log;
    std::optional<Child>& moorwick = there.moorwick;
    const std::string& window = there.window;
    ASSERT_TRUE(waitForProgram([&] { return titleOf(window) != "Moorwick"; }, 30s)) << textOf(log);
    const auto covered = [&] { return coloursIn(window, 720, 430, 320, 60) > 8; };
    ASSERT_TRUE(waitForProgram([&] { return isTerminalAt(window, 880, 460) && !covered(); }, 30s)) << textOf(log);

    Link link(machine);
    const auto signalLink = [&](int signal) { return link.signal(signal); };

    // The terminal's top rows, where the agent's prompt echoes what is typed; the cover's words,
    // measured by their height in the middle of the terminal.
    const auto echoed = [&] { return digestOf(window, 330, 40, 1100, 60); };
    const auto type = [&](const char* keys) {
        run(xdotool, {"mousemove", "--window", window, "880", "300", "click", "1"});
        run(xdotool, {"type", "--delay", "30", keys});
    };
    const auto coverHeight = [&] {
        int height = 0;
        waitForProgram([&] { return std::exchange(height, textHeightIn(window, 600, 150, 560, 600)) == height && height > 0; }, 20s);
        return height;
    };
    const auto uncovered = [&] { return waitForProgram([&] { return !covered(); }, 60s); };

    // Echoed before the freeze: the cover has nothing to warn of.
    std::string screen = echoed();
    type("one");
    ASSERT_TRUE(waitForProgram([&] { return echoed() != screen; }, 20s)) << "the agent echoed nothing" << textOf(log);
    ASSERT_GT(signalLink(SIGSTOP), 0u) << "no connection to the machine";
    ASSERT_TRUE(waitForProgram(covered, 30s)) << "the frozen link left the terminal uncovered" << textOf(log);
    const int answered = coverHeight();
    shoot(window, "moorwick-machine-frozen-answered.png");
    signalLink(SIGCONT);
    ASSERT_TRUE(uncovered()) << "the thawed link stayed covered" << textOf(log);

    // Typed just after the freeze: the cover warns, and the thawed link delivers the keys.
    screen = echoed();
    ASSERT_GT(signalLink(SIGSTOP), 0u);
    type("kept");
    ASSERT_TRUE(waitForProgram(covered, 30s)) << textOf(log);
    EXPECT_GT(coverHeight(), answered + 8) << "the cover does not say that the keys may be lost";
    shoot(window, "moorwick-machine-frozen-typed.png");
    signalLink(SIGCONT);
    ASSERT_TRUE(uncovered()) << textOf(log);
    EXPECT_TRUE(waitForProgram([&] { return echoed() != screen; }, 20s)) << "the keys typed into the frozen link were lost";
    shoot(window, "moorwick-machine-thawed.png");

    // Typed just after the freeze, then the link cut: the cover that says the computer is out of
    // reach keeps the warning, and goes once the computer is back.
    ASSERT_GT(signalLink(SIGSTOP), 0u);
    type("lost");
    ASSERT_TRUE(waitForProgram(covered, 30s)) << textOf(log);
    EXPECT_GT(coverHeight(), answered + 8) << "the cover does not say that the keys may be lost";
    const auto connections = [&] {
        const std::string text = textOf(log), line = id.rawValue() + " connected\n";
        std::size_t count = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
        return count;
    };
    const std::size_t connectedBefore = connections();
    signalLink(SIGKILL);
    ASSERT_TRUE(logged(log, id.rawValue() + " is unreachable")) << textOf(log);
    // Its title, the warning and Try Now stand taller than the silent cover's title and detail.
    EXPECT_GT(coverHeight(), answered + 8) << "the cover of the cut link does not say that the keys may be lost";
    shoot(window, "moorwick-machine-cut-typed.png");
    // Once the computer is back the pane stays covered, saying that the last keys may not have
    // reached it (they are not typed again: a command could run twice), until the person presses OK.
    ASSERT_TRUE(waitForProgram([&] { return connections() > connectedBefore; }, 120s)) << textOf(log);
    EXPECT_TRUE(waitForProgram([&] { return covered() && coverHeight() > answered + 8; }, 20s))
        << "the cover of the link made again does not say that the keys may be lost";
    shoot(window, "moorwick-machine-cut-back-warning.png");
    EXPECT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, "880", "494", "click", "1"});
        return waitForProgram([&] { return !covered() && isTerminalAt(window, 880, 460); }, 3s);
    }, 30s)) << textOf(log);
    shoot(window, "moorwick-machine-cut-back.png");

    moorwick->signal(SIGTERM);
    EXPECT_EQ(moorwick->waitForExit(60s), std::optional<int>(0)) << textOf(log);
}

// The switcher's backdrop lies over everything the window shows, the covers of a computer that
// stopped answering too: the cards over the session's and its shell's panes are dimmed as the
// panes around them are, whether they came before the switcher or under it.
TEST_F(MoorwickStoredComputerTests, TheSwitchersBackdropDimsTheCoversOfASilentComputer) {
    if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
    TestMachine machine;
    SessionThere there;
    startWithASessionThere(machine, "moorwick-machine-switcher-cover.log", there);
    if (HasFatalFailure()) return;
    const fs::path& log = there.log;
    std::optional<Child>& moorwick = there.moorwick;
    const std::string& window = there.window;
    ASSERT_TRUE(waitForProgram([&] { return isTerminalAt(window, 880, 460); }, 30s)) << textOf(log);
    ASSERT_TRUE(press(window, "ctrl+shift+t", [&] { return !isTerminalAt(window, 900, 750); })) << "no shell" << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return coloursIn(window, 325, 575, 400, 20) > 8; }, 60s)) << "the shell drew no prompt" << textOf(log);
    // The session's card stands in the middle of its pane above the shell, the shell's in the
    // middle of the shell's.
    const auto covered = [&] { return coloursIn(window, 720, 265, 320, 50) > 8 && coloursIn(window, 720, 705, 320, 35) > 8; };
    ASSERT_FALSE(covered());
    Link link(machine);

    // The grey of a point of each card's own background, beside its words, and of the pane
    // around the session's card, as one screenshot shows them.
    struct Light {
        int sessionCard = 0, shellCard = 0, pane = 0;
    };
    const auto light = [&] {
        const fs::path shot = probes / "light.png";
        fs::remove(shot);
        run(import, {"-window", window, shot.string()});
        const QImage image(QString::fromStdString(shot.string()));
        return image.isNull() ? Light{} : Light{qGray(image.pixel(730, 333)), qGray(image.pixel(730, 741)), qGray(image.pixel(600, 300))};
    };
    // The switcher is open once the pane beside the cards is dimmed, and closed once it is not.
    const auto openSwitcher = [&](int pane) { return press(window, "ctrl+shift+k", [&] { return light().pane < pane - 10; }); };
    const auto closeSwitcher = [&](int pane) {
        run(xdotool, {"key", "--clearmodifiers", "Escape"});
        return waitForProgram([&] { return light().pane > pane - 5; }, 10s);
    };
    // Looked at again and again while the cards' spinners turn under the backdrop.
    const auto looks = [&] {
        std::vector<Light> seen;
        for (int look = 0; look < 5; ++look) seen.push_back(light());
        return seen;
    };
    const auto dimmed = [&](const std::vector<Light>& seen, const Light& without) {
        for (const Light& now : seen) {
            if (now.sessionCard >= without.sessionCard - 10 || now.shellCard >= without.shellCard - 10) {
                ADD_FAILURE() << "cards at " << now.sessionCard << " and " << now.shellCard << " under the switcher, "
                              << without.sessionCard << " and " << without.shellCard << " without it";
                return false;
            }
        }
        return true;
    };
    const Light uncovered = light();

    // The switcher open while the computer falls silent: the covers come under its backdrop.
    ASSERT_TRUE(openSwitcher(uncovered.pane)) << "no switcher";
    ASSERT_GT(link.signal(SIGSTOP), 0u) << "no connection to the machine";
    ASSERT_TRUE(waitForProgram(covered, 30s)) << "the silent computer's panes are not covered" << textOf(log);
    const std::vector<Light> cameUnder = looks();
    shoot(window, "moorwick-machine-covers-come-under-switcher.png");
    ASSERT_TRUE(closeSwitcher(uncovered.pane));
    const Light silent = light();
    shoot(window, "moorwick-machine-covers.png");
    ASSERT_GT(silent.sessionCard, 200) << "the session's card is not light";
    ASSERT_GT(silent.shellCard, 200) << "the shell's card is not light";
    EXPECT_TRUE(dimmed(cameUnder, silent)) << "the covers that came under the switcher";
    // The switcher opened over covers that were there before it.
    ASSERT_TRUE(openSwitcher(silent.pane)) << "no switcher";
    EXPECT_TRUE(dimmed(looks(), silent)) << "the covers there before the switcher";
    shoot(window, "moorwick-machine-covers-under-switcher.png");
    ASSERT_TRUE(closeSwitcher(silent.pane));

    // Thawed, the computer answers again and its panes are uncovered before the quit.
    link.signal(SIGCONT);
    EXPECT_TRUE(waitForProgram([&] { return !covered(); }, 60s)) << textOf(log);
    moorwick->signal(SIGTERM);
    EXPECT_EQ(moorwick->waitForExit(60s), std::optional<int>(0)) << textOf(log);
}

// A file of the computer saved in the editor beside its session, in a window as narrow as a
// person makes it with the session list hidden: the save cue and the folder read whole in the
// status bar at each width.
TEST_F(MoorwickStoredComputerTests, TheSaveCueAndTheFolderReadWholeInANarrowWindow) {
    if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
    TestMachine machine;
    const passwd* account = ::getpwnam(TestMachine::user);
    ASSERT_TRUE(account);
    // The account's home is shared by every test machine: a file of this run's own, removed after.
    const std::string name = "cue-" + fs::path(probes.path()).filename().string() + ".txt";
    const fs::path file = fs::path(account->pw_dir) / name;
    std::ofstream(file) << "first\n";
    ASSERT_EQ(::chown(file.c_str(), account->pw_uid, account->pw_gid), 0);
    struct Removed {
        fs::path path;
        ~Removed() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } removed{file};
    SessionThere there;
    startWithASessionThere(machine, "moorwick-machine-save-cue.log", there);
    if (HasFatalFailure()) return;
    const fs::path& log = there.log;
    std::optional<Child>& moorwick = there.moorwick;
    const std::string& window = there.window;
    ASSERT_TRUE(waitForProgram([&] { return titleOf(window) != "Moorwick" && isTerminalAt(window, 880, 460); }, 30s)) << textOf(log);
    // Open File lists no home folder: the file panel's tree has the file, found by its name.
    ASSERT_TRUE(press(window, "ctrl+shift+b", [&] { return true; }));
    std::this_thread::sleep_for(2s);
    run(xdotool, {"mousemove", "--window", window, "380", "94", "click", "1"});
    run(xdotool, {"type", "--delay", "40", name});
    std::this_thread::sleep_for(1s);
    shoot(window, "save-cue-typed");
    run(xdotool, {"key", "--clearmodifiers", "Return"});
    std::this_thread::sleep_for(3s);
    shoot(window, "save-cue-opened");
    // Only the session's column: no file panel, no session list.
    ASSERT_TRUE(press(window, "ctrl+shift+b", [&] { return true; }));
    ASSERT_TRUE(press(window, "ctrl+alt+shift+b", [&] { return true; }));
    for (const int width : {478, 560, 680}) {
        run(xdotool, {"windowsize", window, std::to_string(width), "800"});
        ASSERT_TRUE(waitForProgram([&] { return geometryOf(window).find("WIDTH=" + std::to_string(width) + "\n") != std::string::npos; }, 20s))
            << geometryOf(window);
        giveKeyboardTo(window);
        run(xdotool, {"type", "--delay", "40", "x"});
        const std::string before = textOf(file);
        ASSERT_TRUE(waitForProgram([&] {
            run(xdotool, {"key", "--clearmodifiers", "ctrl+shift+s"});
            return waitForProgram([&] { return textOf(file) != before; }, 3s);
        }, 30s)) << "not saved";
        std::this_thread::sleep_for(700ms);
        shoot(window, "save-cue-at-" + std::to_string(width));
    }
    moorwick->signal(SIGTERM);
    EXPECT_EQ(moorwick->waitForExit(60s), std::optional<int>(0)) << textOf(log);
}

// A shell beside a session on the computer runs there, and keeps its screen through a switch to
// a session of this computer and back: it shows at once what tmux there holds, not a clipped
// prompt until the next resize.
TEST_F(MoorwickStoredComputerTests, AShellBesideASessionThereKeepsItsScreenThroughASwitch) {
    if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
    TestMachine machine;
    SessionThere there;
    startWithASessionThere(machine, "moorwick-machine-shell-switch.log", there);
    if (HasFatalFailure()) return;
    const MachineID id = *there.computer;
    const fs::path& log = there.log;
    std::optional<Child>& moorwick = there.moorwick;
    const std::string& window = there.window;
    ASSERT_TRUE(waitForProgram([&] { return titleOf(window) != "Moorwick" && isTerminalAt(window, 880, 460); }, 30s)) << textOf(log);
    const std::string remoteFolder = "\u2014 " + std::string(TestMachine::user);
    ASSERT_TRUE(titleOf(window).ends_with(remoteFolder)) << titleOf(window);

    // The shell's rows below the session, drawn once the shell there has printed its lines.
    const auto shellText = [&] { return digestOf(window, 330, 580, 1000, 180); };
    ASSERT_TRUE(press(window, "ctrl+shift+t", [&] { return !isTerminalAt(window, 900, 750); })) << "no shell" << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return coloursIn(window, 325, 575, 400, 20) > 8; }, 60s)) << "the shell drew no prompt" << textOf(log);
    const std::string prompt = shellText();
    ASSERT_TRUE(waitForProgram([&] {
        giveKeyboardTo(window);
        run(xdotool, {"type", "--delay", "20", "seq 1 40"});
        run(xdotool, {"key", "--clearmodifiers", "Return"});
        return waitForProgram([&] { return shellText() != prompt && coloursIn(window, 330, 600, 300, 150) > 8; }, 5s);
    }, 30s)) << "the shell took no command" << textOf(log);
    std::string shown;
    ASSERT_TRUE(waitForProgram([&] { return std::exchange(shown, shellText()) == shown; }, 20s)) << "the shell's screen kept changing";
    shoot(window, "moorwick-machine-shell-before.png");

    // To the conversation of this computer through the switcher, which resumes it, and back.
    const std::string under = colourAt(window, 900, 300);
    ASSERT_TRUE(press(window, "ctrl+shift+k", [&] { return colourAt(window, 900, 300) != under; })) << "no switcher";
    const std::string unfiltered = digestOf(window, 436, 186, 560, 110);
    run(xdotool, {"type", "--delay", "40", "login"});
    waitForProgram([&] { return digestOf(window, 436, 186, 560, 110) != unfiltered; }, 10s);
    ASSERT_TRUE(waitForProgram([&] {
        giveKeyboardTo(window);
        run(xdotool, {"key", "--clearmodifiers", "Return"});
        return waitForProgram([&] { return titleOf(window).find("Fix the login bug") == 0; }, 5s);
    }, 40s)) << titleOf(window) << textOf(log);
    EXPECT_TRUE(waitForProgram([&] { return isTerminalAt(window, 880, 300); }, 20s)) << "the switcher stayed over the session";
    shoot(window, "moorwick-machine-shell-away.png");
    // Back by its key: its title names the computer's home folder, whatever the agent there wrote since.
    ASSERT_TRUE(press(window, "alt+1", [&] { return titleOf(window).ends_with(remoteFolder); })) << titleOf(window);
    EXPECT_TRUE(waitForProgram([&] { return shellText() == shown; }, 10s)) << "the shell there shows another screen than it did";
    shoot(window, "moorwick-machine-shell-back.png");

    moorwick->signal(SIGTERM);
    EXPECT_EQ(moorwick->waitForExit(60s), std::optional<int>(0)) << textOf(log);
}

// Two hundred sessions that a former run left in the program's tmux on the computer are taken
// back at the next start, and SIGTERM right after ends the program within a few seconds: the
// colours it had still to tell their panes there go with the quit instead of holding it up.
TEST_F(MoorwickStoredComputerTests, AQuitWithTwoHundredSessionsOnAComputerEndsWithinSeconds) {
    if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
    constexpr std::size_t held = 200;
    TestMachine machine;
    const MachineID id = storeComputer(machine);
    holdSessionsThere(machine, id, held, "moorwick-machine-many-first.log");
    if (HasFatalFailure()) return;
    const fs::path log = output / "moorwick-machine-many.log";
    fs::remove(log);
    std::optional<Child> moorwick;
    const std::string window = windowOnceConnected(moorwick, log, id);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(logged(log, id.rawValue() + ": adopted 200 and 0 shells")) << textOf(log);
    shoot(window, "moorwick-machine-many-sessions.png");
    const auto asked = std::chrono::steady_clock::now();
    moorwick->signal(SIGTERM);
    EXPECT_EQ(moorwick->waitForExit(60s), std::optional<int>(0)) << textOf(log);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    std::cout << "the quit with " << held << " sessions on the computer took " << took.count() << " ms\n";
    EXPECT_LT(took, 5s) << textOf(log);
}

// Thirty sessions on a computer that admits ten channels at once, one of them in front when the
// program quit, and the one in front is among those tmux lists last: at the next start it is
// the first there to have a terminal, and never waits while hidden sessions hold the channels
// nor takes one of theirs once its tab is shown.
TEST_F(MoorwickStoredComputerTests, AfterARestartTheComputersSessionInFrontHasATerminalBeforeTheHiddenOnes) {
    if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
    constexpr std::size_t held = 30;
    TestMachine machine;
    const MachineID id = storeComputer(machine);
    holdSessionsThere(machine, id, held, "moorwick-front-first-first.log");
    if (HasFatalFailure()) return;
    const auto adopted = id.rawValue() + ": adopted " + std::to_string(held) + " and 0 shells";
    const fs::path before = output / "moorwick-front-first-before.log";
    fs::remove(before);
    {
        std::optional<Child> moorwick;
        const std::string window = windowOnceConnected(moorwick, before, id);
        ASSERT_FALSE(window.empty());
        ASSERT_TRUE(logged(before, adopted)) << textOf(before);
        ASSERT_TRUE(press(window, "alt+9", [&] { return isTerminalAt(window, 880, 460); })) << textOf(before);
        moorwick->signal(SIGTERM);
        ASSERT_EQ(moorwick->waitForExit(60s), std::optional<int>(0)) << textOf(before);
    }
    // The session in front, as the window's record keeps it; it would come after the room for
    // terminals, were sessions given terminals in tmux's order.
    std::string front;
    {
        SQLiteSessionStore store(KestrowDatabase::open(support() / "kestrow.sqlite"), std::make_shared<SystemWallClock>());
        const auto saved = store.uiState("window");
        ASSERT_TRUE(saved);
        const auto state = WindowState::decoded(*saved);
        ASSERT_TRUE(state && state->openSession && state->unended);
        for (const auto& entry : *state->unended) {
            if (entry.tab == *state->openSession && entry.execution) front = TmuxServer::sessionName(*entry.execution);
        }
    }
    ASSERT_FALSE(front.empty()) << "no session in front in the window's record";
    ASSERT_GT(timesIn(textOf(before), front + ": its viewer waits for a channel"), 0u)
        << "the session in front had a channel in tmux's order too";

    const fs::path log = output / "moorwick-front-first.log";
    fs::remove(log);
    std::optional<Child> moorwick;
    const std::string window = windowOnceConnected(moorwick, log, id);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(logged(log, adopted)) << textOf(log);
    EXPECT_TRUE(waitForProgram([&] { return isTerminalAt(window, 880, 460); }, 30s)) << textOf(log);
    shoot(window, "moorwick-front-first.png");
    moorwick->signal(SIGTERM);
    EXPECT_EQ(moorwick->waitForExit(60s), std::optional<int>(0)) << textOf(log);
    const std::string said = textOf(log);
    EXPECT_EQ(timesIn(said, front + ": its viewer waits for a channel"), 0u) << said;
    EXPECT_EQ(timesIn(said, "lets its channel go to " + front), 0u) << said;
    EXPECT_EQ(timesIn(said, "its viewer waits for a channel"), held - 6) << said;
}

// Open File right after a restart, with thirty sessions on a computer whose ssh allows ten
// channels: while the sessions take back their terminals, the file is listed there and Return
// takes it.
TEST_F(MoorwickStoredComputerTests, OpenFileRightAfterARestartWithThirtySessionsThereListsTheFile) {
    if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
    constexpr std::size_t held = 30;
    TestMachine machine;
    const passwd* account = ::getpwnam(TestMachine::user);
    ASSERT_TRUE(account);
    // The account's home is shared by every test machine: a folder of this run's own, removed after.
    const std::string own = fs::path(probes.path()).filename().string();
    const fs::path project = fs::path(account->pw_dir) / ("open-" + own);
    const std::string name = "listed-" + own + ".txt";
    struct Removed {
        fs::path path;
        ~Removed() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removed{project};
    fs::create_directories(project / "src");
    std::ofstream(project / "src" / name) << "opened there\n";
    for (const fs::path& made : {project, project / "src", project / "src" / name}) {
        ASSERT_EQ(::chown(made.c_str(), account->pw_uid, account->pw_gid), 0);
    }
    const MachineID id = storeComputer(machine);
    holdSessionsThere(machine, id, held, "moorwick-open-file-first.log", project);
    if (HasFatalFailure()) return;
    const auto adopted = id.rawValue() + ": adopted " + std::to_string(held) + " and 0 shells";
    {
        // One of them in front, so that the restart opens on a session in that folder.
        const fs::path before = output / "moorwick-open-file-before.log";
        fs::remove(before);
        std::optional<Child> moorwick;
        const std::string window = windowOnceConnected(moorwick, before, id);
        ASSERT_FALSE(window.empty());
        ASSERT_TRUE(logged(before, adopted)) << textOf(before);
        ASSERT_TRUE(press(window, "alt+1", [&] { return isTerminalAt(window, 880, 460); })) << textOf(before);
        moorwick->signal(SIGTERM);
        ASSERT_EQ(moorwick->waitForExit(60s), std::optional<int>(0)) << textOf(before);
    }

    const fs::path log = output / "moorwick-open-file-after-restart.log";
    fs::remove(log);
    std::optional<Child> moorwick;
    const std::string window = windowOnceConnected(moorwick, log, id);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(press(window, "ctrl+shift+p", [&] { return waitForProgram([&] { return !isTerminalAt(window, 1300, 250); }, 2s); }))
        << "no finder" << textOf(log);
    run(xdotool, {"type", "--delay", "40", "listed-"});
    shoot(window, "open-file-after-restart-typed.png");
    // Return on the listed file closes the finder; a list the computer refused leaves it open on
    // "Nothing matches." and its notice.
    run(xdotool, {"key", "--clearmodifiers", "Return"});
    EXPECT_TRUE(waitForProgram([&] { return isTerminalAt(window, 1300, 250); }, 15s)) << "the finder stayed" << textOf(log);
    shoot(window, "open-file-after-restart.png");
    EXPECT_EQ(timesIn(textOf(log), "Open File's list got no answer"), 0u) << textOf(log);
    moorwick->signal(SIGTERM);
    EXPECT_EQ(moorwick->waitForExit(60s), std::optional<int>(0)) << textOf(log);
}

// A quit soon after a computer's connect, with thirty sessions held there and the mirror's watch
// of the computer running: the program ends at once, leaving no channel of it to the computer
// running, and a start right after it comes up beside the ending one and takes every session
// there back. The link's master stays (it serves the next start for a while) and is no channel.
TEST_F(MoorwickStoredComputerTests, AQuitSoonAfterAConnectIsQuickAndLeavesNoChannelBehind) {
    if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
    constexpr std::size_t held = 30;
    TestMachine machine;
    const MachineID id = storeComputer(machine);
    // The ssh processes of this run (their control sockets are in its runtime folder) by their
    // ids, the master's apart.
    const auto sshOfThisRun = [&](bool masters) {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
            std::string command = textOf(entry.path() / "cmdline");
            std::replace(command.begin(), command.end(), '\0', ' ');
            if (textOf(entry.path() / "comm") != "ssh\n" || command.find(runtime.path().string()) == std::string::npos) continue;
            if ((command.find("ControlMaster=yes") != std::string::npos) == masters) found[entry.path().filename()] = command;
        }
        return found;
    };
    holdSessionsThere(machine, id, held, "moorwick-quit-after-connect-first.log");
    if (HasFatalFailure()) return;
    const fs::path log = output / "moorwick-quit-after-connect.log";
    fs::remove(log);
    std::optional<Child> moorwick;
    ASSERT_FALSE(windowOnceConnected(moorwick, log, id).empty());
    ASSERT_TRUE(logged(log, id.rawValue() + ": adopted " + std::to_string(held) + " and 0 shells")) << textOf(log);
    ASSERT_FALSE(sshOfThisRun(true).empty()) << "no master for the computer in this run's folder";
    // The mirror's watch: a channel without a terminal that lasts, where commands come and go.
    const auto scripts = [&] {
        std::set<std::string> found;
        for (const auto& [process, command] : sshOfThisRun(false)) {
            if (command.find(" -T ") != std::string::npos) found.insert(process);
        }
        return found;
    };
    std::set<std::string> before = scripts();
    ASSERT_TRUE(waitForProgram([&] {
        std::this_thread::sleep_for(500ms);
        const std::set<std::string> now = scripts();
        const bool lasted = std::ranges::any_of(now, [&](const std::string& process) { return before.contains(process); });
        before = now;
        return lasted;
    }, 30s)) << "no watch channel to the computer" << textOf(log);
    const fs::path nextLog = output / "moorwick-quit-after-connect-next.log";
    fs::remove(nextLog);
    const auto asked = std::chrono::steady_clock::now();
    moorwick->signal(SIGTERM);
    std::optional<Child> next;
    startSeeingTheHomesSSH(next, nextLog);
    EXPECT_EQ(moorwick->waitForExit(60s), std::optional<int>(0)) << textOf(log);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    std::cout << "the quit soon after the connect took " << took.count() << " ms\n";
    EXPECT_LT(took, SystemCommandRunner::killGrace) << "the quit waited on the computer" << textOf(log);
    EXPECT_TRUE(logged(nextLog, id.rawValue() + ": adopted " + std::to_string(held) + " and 0 shells")) << textOf(nextLog);
    next->signal(SIGTERM);
    EXPECT_EQ(next->waitForExit(60s), std::optional<int>(0)) << textOf(nextLog);
    std::map<std::string, std::string> left;
    EXPECT_TRUE(waitForProgram([&] { return (left = sshOfThisRun(false)).empty(); }, 10s))
        << "a channel to the computer outlived the program: " << left.begin()->second;
}

// Stop All and Quit while the computer of a session and its shell stops answering between the
// question and the answer: the session here is stopped; the two there cannot be, and before the
// program goes a second alert says which and why, instead of leaving them running unsaid.
TEST_F(MoorwickStoredComputerTests, StopAllAndQuitSaysWhatItCouldNotStopOnAComputer) {
    if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
    NetworkFault network;
    TestMachine machine(TestMachine::Options{.network = network.network()});
    SessionThere there;
    startWithASessionThere(machine, "moorwick-machine-stop-all.log", there);
    if (HasFatalFailure()) return;
    const MachineID id = *there.computer;
    const fs::path& log = there.log;
    std::optional<Child>& moorwick = there.moorwick;
    const std::string& window = there.window;
    const pid_t agent = there.agent;
    ASSERT_TRUE(waitForProgram([&] { return titleOf(window) != "Moorwick" && isTerminalAt(window, 880, 460); }, 30s)) << textOf(log);
    // A shell beside it, there, with its prompt drawn.
    ASSERT_TRUE(press(window, "ctrl+shift+t", [&] { return !isTerminalAt(window, 900, 750); })) << "no shell" << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return coloursIn(window, 325, 575, 400, 20) > 8; }, 60s)) << "the shell drew no prompt" << textOf(log);

    // The conversation of this computer resumed through the switcher: a session here too.
    const std::string under = colourAt(window, 900, 300);
    ASSERT_TRUE(press(window, "ctrl+shift+k", [&] { return colourAt(window, 900, 300) != under; })) << "no switcher";
    run(xdotool, {"type", "--delay", "40", "login"});
    ASSERT_TRUE(waitForProgram([&] {
        giveKeyboardTo(window);
        run(xdotool, {"key", "--clearmodifiers", "Return"});
        return waitForProgram([&] { return titleOf(window).find("Fix the login bug") == 0; }, 5s);
    }, 40s)) << titleOf(window) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return timesIn(textOf(log), "launched claude as") >= 2; }, 30s)) << textOf(log);
    const std::string here = run(tmux, {"-S", socket().string(), "list-sessions", "-F", "#{session_name}"}).outputText();
    ASSERT_FALSE(text::trimmed(here).empty()) << "no session held here";

    // The question counts both sessions and the shell; the link goes while it is up.
    std::string question;
    ASSERT_TRUE(press(window, "ctrl+shift+q", [&] { return !(question = dialogNamed(*moorwick, "^Quit Moorwick$", window)).empty(); }))
        << namesOfWindows(*moorwick) << textOf(log);
    shoot(question, "moorwick-machine-stop-all-question.png");
    network.partition();
    giveKeyboardTo(question);
    run(xdotool, {"key", "--clearmodifiers", "Tab", "space"});

    // What could not be stopped is said in an alert of its own before the program goes.
    std::string unstopped;
    ASSERT_TRUE(waitForProgram([&] {
        if (isShown(*moorwick, question)) {
            giveKeyboardTo(question);
            run(xdotool, {"key", "--clearmodifiers", "Tab", "space"});
        }
        unstopped = dialogNamed(*moorwick, "^Quit Moorwick$", window);
        return !unstopped.empty() && unstopped != question && !isShown(*moorwick, question);
    }, 90s)) << "the program went without saying what it left running" << textOf(log);
    shoot(unstopped, "moorwick-machine-stop-all-unstopped.png");
    EXPECT_EQ(answerAndEnd(*moorwick, unstopped), std::optional<int>(0)) << textOf(log);
    moorwick.reset();

    // The session here was stopped; the one there runs on, as the alert said.
    EXPECT_TRUE(waitForProgram([&] { return text::trimmed(run(tmux, {"-S", socket().string(), "list-sessions"}).outputText()).empty(); }, 30s));
    EXPECT_EQ(::kill(agent, 0), 0);
}

// A Codex conversation copied into the home today is dated by its last record, not by the file:
// the stored last activity is the record's time from the first pass on.
TEST_F(MoorwickFixtureHomeTests, ACodexConversationIsDatedByItsLastRecord) {
    FixtureHome::write(home.path(), {{"work/app", "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d", "Fix the login bug", "Done.",
                                      "2026-01-10T11:00:00Z"}});
    const std::string thread = "0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
    const fs::path rollouts = home / ".codex" / "sessions" / "2026" / "12" / "18";
    fs::create_directories(rollouts);
    std::ofstream(rollouts / ("rollout-2026-12-18T23-50-00-" + thread + ".jsonl"))
        << R"({"timestamp":"2026-12-18T23:50:00.000Z","type":"session_meta","payload":{"id":")" << thread
        << R"(","timestamp":"2026-12-18T23:50:00.000Z","cwd":")" << (home / "work/app").string()
        << R"(","cli_version":"0.177.3","source":"cli"}})" << "\n"
        << R"({"timestamp":"2026-12-18T23:50:01.000Z","type":"event_msg","payload":{"type":"user_message","message":"Tidy the parser"}})"
        << "\n"
        << R"({"timestamp":"2026-12-19T00:00:05.000Z","type":"event_msg","payload":{"type":"agent_message","message":"Tidied."}})"
        << "\n";
    FileUserDefaults(home / ".config" / "Kestrow" / "defaults.json").set(WelcomeState::listNoteDismissedKey, true);
    const auto lastActivity = [&] { return query("SELECT last_activity_at FROM sessions WHERE session_key = 'codex:" + thread + "'"); };
    const fs::path log = output / "moorwick-codex-activity.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowOnceIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return !lastActivity().empty(); }, 30s)) << textOf(log);
    EXPECT_EQ(lastActivity(), "2026-12-19 00:00:05.000");
    ASSERT_TRUE(waitForProgram([&] { return coloursIn(window, 20, 170, 270, 40) > 8; }, 30s)) << textOf(log);
    shoot(window, "codex-last-activity.png");
    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// An agent that is on the PATH Moorwick was started with but not on the login shell's is found:
// the login shell's PATH is searched first, then the program's own.
// Right after a quit the private server may be slow to answer, busy letting go of the last run's
// viewers: here a tmux on the login shell's PATH that waits for the test's word before it runs.
// The window, its list and its restored tab come before the answer, the tab waiting for its
// session (no terminal of an ended one); once tmux answers the tab shows its session again.
TEST_F(MoorwickFixtureHomeTests, ASlowTmuxHoldsNeitherTheListNorTheRestoredTabAndItsSessionComesAfter) {
    const std::string appID = "6e5d4c3b-2a19-4f08-8e7d-5c4b3a291807";
    writeTwoFolderHome(appID);
    const fs::path before = output / "moorwick-slow-tmux-before.log";
    fs::remove(before);
    {
        Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, before);
        ASSERT_FALSE(windowWithAppInFront(moorwick, before, appID).empty());
        moorwick.signal(SIGTERM);
        ASSERT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(before);
    }
    const fs::path hold = home / "tmux-holds";
    std::ofstream(hold).flush();
    std::ofstream(home / "bin" / "tmux") << "#!/bin/sh\nwhile [ -e '" << hold.string() << "' ]; do sleep 0.05; done\nexec /usr/bin/tmux \"$@\"\n";
    fs::permissions(home / "bin" / "tmux", fs::perms::owner_all);

    const fs::path log = output / "moorwick-slow-tmux.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    ASSERT_TRUE(logged(log, "launch: list drawn")) << textOf(log);
    const std::vector<std::string> windows = mainWindowsOf(moorwick, 1);
    ASSERT_EQ(windows.size(), 1u) << textOf(log);
    const std::string window = windows.front();
    EXPECT_TRUE(waitForProgram([&] { return titleOf(window) == "Fix the login bug \u2014 app"; }, 30s))
        << "the restored tab is not in front: " << titleOf(window) << textOf(log);
    // The tab's row stands under Open Sessions at the top of the sidebar.
    EXPECT_TRUE(waitForProgram([&] { return coloursIn(window, 10, 75, 290, 35) > 8; }, 30s)) << "no row of the restored tab";
    EXPECT_EQ(textOf(log).find("sessions are held by"), std::string::npos) << "tmux answered before the test let it" << textOf(log);
    EXPECT_EQ(textOf(log).find("tmux: adopted"), std::string::npos) << textOf(log);
    shoot(window, "moorwick-slow-tmux-waiting.png");

    fs::remove(hold);
    EXPECT_TRUE(logged(log, "sessions are held by the tmux on the PATH")) << textOf(log);
    EXPECT_TRUE(logged(log, "tmux: adopted 1 and 0 shells")) << textOf(log);
    EXPECT_TRUE(waitForProgram([&] { return isTerminalAt(window, 900, 300); }, 30s)) << "the session's terminal is not in front";
    EXPECT_EQ(titleOf(window), "Fix the login bug \u2014 app");
    shoot(window, "moorwick-slow-tmux-answered.png");
    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

TEST_F(MoorwickFixtureHomeTests, AnAgentOnTheProgramsOwnPathIsFound) {
    writeTwoFolderHome("5a4f3e2d-1c0b-4a9f-8e7d-6c5b4a3f2e1d");
    writeProfile();  // the login shell's PATH holds the system's folders only
    environment["PATH"] = (home / "bin").string() + ":/usr/bin:/bin";
    const fs::path log = output / "moorwick-own-path.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowOnceIndexed(moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    EXPECT_TRUE(waitForProgram([&] { return textOf(log).find("claude 2.1.3, capabilities") != std::string::npos; }, 30s))
        << textOf(log);
    shoot(window, "agent-on-own-path.png");
    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

}  // namespace
}  // namespace kestrow::testing
