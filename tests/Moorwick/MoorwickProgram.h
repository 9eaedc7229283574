#pragma once

// The real program under a display of its own: the child processes, the Xvfb server and the
// fixture of the tests that start it as a person would, with a home, a runtime folder and the
// tools that drive and photograph its windows.

#include "KestrowBase/Text.h"
#include "KestrowCore/System/FileUserDefaults.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowUI/WindowSessions/WindowState.h"
#include "KestrowUI/Common/WindowID.h"
#include "KestrowUI/Settings/WelcomeState.h"
#include "tests/KestrowCore/Store/StoreTestSupport.h"
#include "tests/Moorwick/TestOutput.h"
#include "tests/support/DamagedDatabaseFile.h"
#include "tests/support/Eventually.h"
#include "tests/support/HostedSessions.h"
#include "tests/support/TestMachine.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>
#include <utility>

namespace kestrow::testing {

namespace fs = std::filesystem;

// The login shell's PATH for the program: the system's own folders, after `agents` when given;
// never the machine's /usr/local/bin or the like, where another claude or codex may be.
inline void writeLoginProfile(const fs::path& home, const std::optional<fs::path>& agents = std::nullopt) {
    std::ofstream(home / ".profile") << "PATH=\"" << (agents ? agents->string() + ":" : std::string())
                                     << "/usr/bin:/bin\"\nexport PATH\n";
}
using namespace std::chrono_literals;

// The real program, started as a person starts it, under a display of its own.

inline fs::path program(const char* name) {
    for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const fs::path candidate = fs::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    throw std::runtime_error(std::string(name) +
                             " is not installed: the program is tested under Xvfb with xdotool, ImageMagick and tmux "
                             "(scripts/setup installs them)");
}

inline std::string textOf(const fs::path& file) { return fileText(file); }

// The tests' one polling helper, with the patience a whole program under the sanitizers needs by
// default.
inline bool waitForProgram(const std::function<bool()>& condition, std::chrono::milliseconds patience = 60s) {
    return eventually(condition, patience);
}

// A program of this test, with its own environment; its output goes to a file.
class Child {
public:
    Child(const fs::path& executable, const std::vector<std::string>& arguments, const Command::Environment& environment,
          const fs::path& output, std::optional<int> keptDescriptor = std::nullopt) {
        std::vector<std::string> words{executable.string()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        std::vector<std::string> entries;
        for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (keptDescriptor) ::posix_spawn_file_actions_adddup2(&actions, *keptDescriptor, 3);
        const int spawned = ::posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv.data(), envp.data());
        ::posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) throw std::runtime_error("cannot start " + executable.string());
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    void signal(int number) const { ::kill(pid_, number); }
    // The exit status (128 plus the signal for one ended by a signal), once it has ended.
    std::optional<int> waitForExit(std::chrono::milliseconds patience) {
        std::optional<int> code;
        waitForProgram(
            [&] {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                pid_ = 0;
                return true;
            },
            patience);
        return code;
    }

private:
    pid_t pid_ = 0;
};

// Xvfb on a display of its own. Displays are taken from 200 on, each held by a lock file for the
// display's life, so the tests that run side by side never start two servers on one number (with
// -displayfd alone, a server starting while another ended was seen to report a display that no
// client could reach). Xvfb still reports the display once it takes clients (-displayfd). It never
// resets: an X server resets when its last client leaves and refuses whoever connects meanwhile,
// which is the program starting right after the probe left, or a program started again.
class VirtualDisplay {
public:
    explicit VirtualDisplay(const fs::path& log) {
        for (int number = firstNumber; number < firstNumber + 200 && name_.empty(); ++number) {
            const int lock = ::open(("/tmp/.kestrow-test-display-" + std::to_string(number) + ".lock").c_str(),
                                    O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (lock < 0) continue;
            if (::flock(lock, LOCK_EX | LOCK_NB) != 0 || !start(number, log)) {
                ::close(lock);
                continue;
            }
            lock_ = lock;
        }
        if (name_.empty()) throw std::runtime_error("Xvfb did not start: " + textOf(log));
    }
    ~VirtualDisplay() {
        // Ended by SIGTERM, the server removes its lock and socket files: killed, it leaves them
        // for the next server on its number.
        if (server_) {
            server_->signal(SIGTERM);
            server_->waitForExit(10s);
        }
        server_.reset();
        if (lock_ >= 0) ::close(lock_);
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    const std::string& name() const { return name_; }

private:
    static constexpr int firstNumber = 200;

    bool start(int number, const fs::path& log) {
        int reported[2];
        if (::pipe2(reported, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        // A key that xdotool holds down while a busy machine keeps it from letting go must not
        // repeat ("withh"): the server repeats a held key only after a minute.
        server_.emplace(program("Xvfb"),
                        std::vector<std::string>{":" + std::to_string(number), "-displayfd", "3", "-screen", "0",
                                                 "1600x1000x24", "-nolisten", "tcp", "-noreset", "-ardelay", "60000"},
                        Command::Environment{{"PATH", "/usr/bin:/bin"}}, log, reported[1]);
        ::close(reported[1]);
        std::string answer;
        char character = 0;
        while (::read(reported[0], &character, 1) == 1 && character != '\n') answer.push_back(character);
        ::close(reported[0]);
        // A display is taken only once a client reaches it: a server reporting a number that
        // no client could reach was seen under load.
        if (answer != std::to_string(number) || !takesClients(":" + answer, log)) {
            server_.reset();
            return false;
        }
        name_ = ":" + answer;
        return true;
    }

    static bool takesClients(const std::string& display, const fs::path& log) {
        Child probe(program("xdotool"), {"getdisplaygeometry"}, Command::Environment{{"DISPLAY", display}}, log);
        return probe.waitForExit(10s) == std::optional<int>(0);
    }

    std::optional<Child> server_;
    std::string name_;
    int lock_ = -1;
};

// Openbox on a display of a test's own, for what only shows under a window manager: frames and
// title bars, and who gets the keyboard when a person clicks a window. It runs with the stock
// configuration and a home, configuration and cache of its own, and is taken as started once it
// owns the screen: the root names a check window that names itself and the manager. It ends
// before the display it manages.
class WindowManager {
public:
    WindowManager(const std::string& display, const fs::path& log) {
        const fs::path configuration = home_ / ".config" / "openbox" / "rc.xml";
        fs::create_directories(configuration.parent_path());
        fs::copy_file("/etc/xdg/openbox/rc.xml", configuration);
        manager_.emplace(program("openbox"), std::vector<std::string>{"--sm-disable", "--config-file", configuration.string()},
                         Command::Environment{{"PATH", "/usr/bin:/bin"},
                                              {"DISPLAY", display},
                                              {"HOME", home_.path().string()},
                                              {"XDG_CONFIG_HOME", (home_ / ".config").string()},
                                              {"XDG_CACHE_HOME", (home_ / ".cache").string()},
                                              {"XDG_DATA_HOME", (home_ / ".local" / "share").string()}},
                         log);
        const auto property = [&](const std::vector<std::string>& of) {
            Command command;
            command.executable = program("obxprop");
            command.arguments = {"--display", display};
            command.arguments.insert(command.arguments.end(), of.begin(), of.end());
            command.environment = {{"PATH", "/usr/bin:/bin"}};
            command.timeout = 10s;
            command.outputLimit = 1 << 16;
            return SystemCommandRunner(500ms).run(command).outputText();
        };
        std::string root;
        const bool owns = eventually([&] {
            root = property({"--root", "_NET_SUPPORTING_WM_CHECK"});
            const auto equals = root.find("= ");
            if (equals == std::string::npos) return false;
            const std::string check = text::trimmed(root.substr(equals + 2));
            return property({"--id", check, "_NET_SUPPORTING_WM_CHECK"}).find("= " + check) != std::string::npos &&
                   property({"--id", check, "_NET_WM_NAME"}).find("\"Openbox\"") != std::string::npos;
        }, 30s);
        if (!owns) throw std::runtime_error("openbox did not take the display " + display + " (its root: \"" + root + "\"): " + textOf(log));
    }
    ~WindowManager() {
        if (manager_) {
            manager_->signal(SIGTERM);
            manager_->waitForExit(10s);
        }
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

private:
    TempDir home_{"window-manager"};
    std::optional<Child> manager_;
};

// The entry's type and permission bits, links not followed; 0 when nothing is there.
inline mode_t typeAndModeOf(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return 0;
    return status.st_mode;
}

class MoorwickProgramTests : public ::testing::Test {
protected:
    void SetUp() override {
        tmux = program("tmux");
        xdotool = program("xdotool");
        import = program("import");
        program("identify");
        ::chmod(runtime.path().c_str(), 0700);
        // A log of its own per test: the tests run side by side, each with its own server.
        writeProfile();
        display.emplace(output / ("xvfb-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".log"));
        environment = {
            {"PATH", "/usr/bin:/bin"},
            {"HOME", home.path().string()},
            {"SHELL", "/bin/sh"},
            {"XDG_DATA_HOME", (home / ".local" / "share").string()},
            {"XDG_CONFIG_HOME", (home / ".config").string()},
            {"XDG_CACHE_HOME", (home / ".cache").string()},
            {"XDG_RUNTIME_DIR", runtime.path().string()},
            {"DISPLAY", display->name()},
            {"QT_QPA_PLATFORM", "xcb"},
            {"KESTROW_LOG_STDERR", "1"},
            // Qt's D-Bus library keeps an allocation for the process's life, which is no leak of ours.
            // The suppression names its library, which needs no symbols; matching it with them made
            // the leak check at every exit read the symbols of each library and of the program, a
            // second and more under load, which a test timing a quit took for the quit's own. A
            // report still gives each frame's module and offset (addr2line -e names the line).
            {"LSAN_OPTIONS", "symbolize=0:suppressions=" + (fs::path(KESTROW_FIXTURES_DIR).parent_path() / "Moorwick" /
                                                             "lsan-suppressions.txt")
                                                                .string()},
        };
    }
    // The login shell's PATH for the program: the system's own folders, after `agents` when
    // given; never the machine's /usr/local/bin or the like, where another claude or codex may be.
    void writeProfile(const std::optional<fs::path>& agents = std::nullopt) const { writeLoginProfile(home.path(), agents); }
    void TearDown() override {
        if (!socket().empty() && fs::exists(socket())) {
            run(tmux, {"-S", socket().string(), "kill-server"});
        }
        if (HasFailure()) std::cout << "This run's logs and screenshots are in " << output.string() << "\n";
    }

    fs::path support() const { return home / ".local" / "share" / "Kestrow"; }
    fs::path socket() const { return support() / "tmux.sock"; }
    // What the store answers, read beside the running program.
    std::string query(const std::string& sql) {
        return text::trimmed(run(program("sqlite3"), {"-readonly", (support() / "kestrow.sqlite").string(), sql}).outputText());
    }

    // The private server's sessions of the program's own.
    std::set<std::string> heldSessions() {
        std::set<std::string> names;
        std::istringstream listed(run(tmux, {"-S", socket().string(), "list-sessions", "-F", "#{session_name}"}).outputText());
        for (std::string name; std::getline(listed, name);) {
            if (name.starts_with("ks-")) names.insert(name);
        }
        return names;
    }
    // What a session's pane shows now, as text.
    std::string paneScreen(const std::string& session) {
        return run(tmux, {"-S", socket().string(), "capture-pane", "-p", "-t", "=" + session + ":"}).outputText();
    }

    CommandResult run(const fs::path& executable, const std::vector<std::string>& arguments,
                      std::chrono::seconds timeout = 60s) {
        Command command;
        command.executable = executable;
        command.arguments = arguments;
        command.environment = environment;
        command.timeout = timeout;
        command.outputLimit = 1 << 20;
        return SystemCommandRunner(500ms).run(command);
    }
    // The ids of the program's visible windows named "Moorwick", once there are at least `count`.
    std::vector<std::string> windowsOf(const Child& child, std::size_t count) {
        std::vector<std::string> found;
        waitForProgram([&] {
            const CommandResult result =
                run(xdotool, {"search", "--onlyvisible", "--pid", std::to_string(child.pid()), "--name", "^Moorwick$"});
            found.clear();
            std::istringstream lines(result.outputText());
            for (std::string line; std::getline(lines, line);) {
                if (!text::trimmed(line).empty()) found.push_back(text::trimmed(line));
            }
            return found.size() >= count;
        });
        return found;
    }
    // How many visible windows the program has now, asked once.
    std::size_t visibleWindowCount(const Child& child) {
        const CommandResult result = run(xdotool, {"search", "--onlyvisible", "--pid", std::to_string(child.pid()), "--name", "."});
        std::size_t count = 0;
        std::istringstream lines(result.outputText());
        for (std::string line; std::getline(lines, line);) count += text::trimmed(line).empty() ? 0 : 1;
        return count;
    }
    // The titles of the program's visible windows now, quoted one after another, for a failure to say.
    std::string namesOfWindows(const Child& child) {
        std::string names;
        std::istringstream lines(run(xdotool, {"search", "--onlyvisible", "--pid", std::to_string(child.pid()), "--name", "."}).outputText());
        for (std::string line; std::getline(lines, line);) {
            if (const std::string id = text::trimmed(line); !id.empty()) names += "\"" + titleOf(id) + "\" ";
        }
        return names;
    }
    // The program's visible windows of any title, once there are exactly `count`.
    std::vector<std::string> mainWindowsOf(const Child& child, std::size_t count) {
        std::vector<std::string> found;
        waitForProgram([&] {
            const CommandResult result = run(xdotool, {"search", "--onlyvisible", "--pid", std::to_string(child.pid()), "--name", "."});
            found.clear();
            std::istringstream lines(result.outputText());
            for (std::string line; std::getline(lines, line);) {
                if (!text::trimmed(line).empty()) found.push_back(text::trimmed(line));
            }
            return found.size() == count;
        });
        return found;
    }
    std::string geometryOf(const std::string& window) {
        return run(xdotool, {"getwindowgeometry", "--shell", window}).outputText();
    }
    // Whether the program's window is on the display now, asked once.
    bool isShown(const Child& child, const std::string& window) {
        std::istringstream lines(
            run(xdotool, {"search", "--onlyvisible", "--pid", std::to_string(child.pid()), "--name", "."}).outputText());
        for (std::string line; std::getline(lines, line);) {
            if (text::trimmed(line) == window) return true;
        }
        return false;
    }
    // The window that has the display's keyboard focus now.
    std::string focusedWindow() { return text::trimmed(run(xdotool, {"getwindowfocus"}).outputText()); }
    std::string titleOf(const std::string& window) { return text::trimmed(run(xdotool, {"getwindowname", window}).outputText()); }
    // Keys pressed in a window, again until `done` holds: a press before the window takes keys is lost.
    // There is no window manager: the test gives the keyboard to the window itself. It takes it
    // from the window first, as Qt can take a window for inactive though the display's focus is
    // still on it, and then focusing it again tells Qt nothing.
    bool giveKeyboardTo(const std::string& window) {
        const std::string root = text::trimmed(run(xdotool, {"search", "--maxdepth", "0", "--name", ""}).outputText());
        if (!root.empty()) run(xdotool, {"windowfocus", "--sync", root});
        return run(xdotool, {"windowfocus", "--sync", window}).exitStatus == 0;
    }
    // Keys for a window that goes away on them (a sheet's Escape, an alert's Return), pressed
    // through the server's keyboard once the window has it. Sent to a window by name, xdotool goes
    // through the server only while that window has the focus, and it asks again for the release:
    // when the press had closed the window, the release went to the window that was gone, the
    // server held the key down, and its repeats reached whatever took the focus (a held Escape
    // closed each switcher as it opened, a minute long, under load).
    void pressToClose(const std::string& window, const std::string& keys) {
        giveKeyboardTo(window);
        run(xdotool, {"key", "--clearmodifiers", keys});
    }
    // Keys the window's menus hold. When a press did nothing, the next one comes after a click
    // on the empty middle of the toolbar, which makes Qt take the window for the active one as
    // a person's click does (under a heavy load it was once left for inactive with the focus).
    bool press(const std::string& window, const std::string& keys, const std::function<bool()>& done) {
        bool first = true;
        return waitForProgram([&] {
            if (!std::exchange(first, false)) run(xdotool, {"mousemove", "--window", window, "700", "30", "click", "1"});
            giveKeyboardTo(window);
            run(xdotool, {"key", "--clearmodifiers", keys});
            return waitForProgram(done, 1s);
        }, 30s);
    }
    // The program's visible window of that name other than `mainWindow`: under load the search
    // was seen to answer the main window too, which a click meant for the dialog then missed.
    // Both the program and the name must match (xdotool's search takes either by default).
    std::string dialogNamed(const Child& child, const std::string& name, const std::string& mainWindow) {
        std::string found;
        waitForProgram([&] {
            std::istringstream lines(
                run(xdotool, {"search", "--all", "--onlyvisible", "--pid", std::to_string(child.pid()), "--name", name}).outputText());
            for (std::string line; std::getline(lines, line);) {
                if (const std::string id = text::trimmed(line); !id.empty() && id != mainWindow) found = id;
            }
            return !found.empty();
        }, 20s);
        return found;
    }
    // The program's one alert, a window smaller than a main window, once it shows.
    std::string alertOf(const Child& child) {
        std::string alert;
        waitForProgram([&] {
            for (const std::string& window : windowsOf(child, 2)) {
                if (geometryOf(window).find("WIDTH=1440\n") == std::string::npos) alert = window;
            }
            return !alert.empty();
        });
        return alert;
    }
    // Return on the alert's default button until the program has ended; its exit status.
    std::optional<int> answerAndEnd(Child& child, const std::string& alert) {
        std::optional<int> exit;
        waitForProgram([&] {
            // Pressed again only while the alert still shows: once it has gone, the display gives
            // the keys to the window under the pointer, which may be another start's alert.
            if (isShown(child, alert)) pressToClose(alert, "Return");
            exit = child.waitForExit(500ms);
            return exit.has_value();
        }, 30s);
        return exit;
    }
    // A picture of the window in the output folder, named `name` (".png" is added when missing).
    void shoot(const std::string& window, const std::string& name) {
        const fs::path shot = output / (name.ends_with(".png") ? name : name + ".png");
        fs::remove(shot);
        EXPECT_EQ(run(import, {"-window", window, shot.string()}).exitStatus, 0) << name;
    }
    bool logged(const fs::path& log, const std::string& line, std::chrono::milliseconds patience = 60s) {
        return waitForProgram([&] { return textOf(log).find(line) != std::string::npos; }, patience);
    }

    fs::path output = testOutputFolder();
    TempDir home{"moorwick-home"};
    TempDir runtime{"moorwick-run"};
    fs::path tmux, xdotool, import;
    std::optional<VirtualDisplay> display;
    Command::Environment environment;
    // None unless the test asks for one: the program tests run with no window manager.
    std::optional<WindowManager> windowManager;
    // Openbox managing this test's display from now on, for the test that needs frames and a
    // manager's handling of clicks and focus.
    void manageWindows() {
        windowManager.emplace(display->name(), output / ("openbox-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".log"));
    }
};

}  // namespace kestrow::testing
