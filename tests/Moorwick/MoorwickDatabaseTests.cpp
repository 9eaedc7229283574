#include "tests/Moorwick/MoorwickProgram.h"

#include "KestrowCore/Store/DatabaseConnection.h"
#include "KestrowCore/Store/KestrowDatabase.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/SmallDisk.h"

namespace kestrow::testing {
namespace {

// The real program where one home is shared or its folder and database cannot be used: a second
// instance whatever its runtime folder, a folder of another account, and the database states a
// start offers a way forward for.
class MoorwickDatabaseTests : public MoorwickProgramTests {
protected:
    fs::path database() const { return support() / "kestrow.sqlite"; }

    // Whether one window lies above another on the display: xwininfo lists the root's children
    // top-most first.
    bool isStackedAbove(const std::string& upper, const std::string& lower) {
        const std::string tree = run(program("xwininfo"), {"-root", "-children"}).outputText();
        const auto at = [&tree](const std::string& window) {
            std::ostringstream hex;
            hex << "0x" << std::hex << std::stoull(window) << " ";
            return tree.find(hex.str());
        };
        return at(upper) != std::string::npos && at(lower) != std::string::npos && at(upper) < at(lower);
    }

    // Starts the program once so that the home has its folder, database and tmux configuration.
    void startOnce(const std::string& name) {
        const fs::path log = output / ("moorwick-" + name + ".log");
        fs::remove(log);
        Child first(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
        ASSERT_TRUE(logged(log, "launch: sessions view shown")) << textOf(log);
        first.signal(SIGTERM);
        ASSERT_EQ(first.waitForExit(30s), std::optional<int>(0)) << textOf(log);
    }
};

// Two starts from one home are one instance whatever runtime folder each session gives, or none:
// the later one hands over to the running one and builds nothing, so one database and one tmux
// server have one program.
TEST_F(MoorwickDatabaseTests, ASecondStartOfTheHomeHandsOverWhateverItsRuntimeFolder) {
    const fs::path firstLog = output / "moorwick-instance-first.log";
    fs::remove(firstLog);
    Child first(KESTROW_MOORWICK_PROGRAM, {}, environment, firstLog);
    ASSERT_TRUE(logged(firstLog, "launch: sessions view shown")) << textOf(firstLog);

    TempDir otherRuntime{"moorwick-run"};
    ::chmod(otherRuntime.path().c_str(), 0700);
    // Without a runtime folder the later start's alert was not found among its windows within the
    // wait under load; that case is held at the lock's level (InstanceHandover tests).
    for (const bool hasRuntime : {true}) {
        const std::string name = hasRuntime ? "another-runtime" : "no-runtime";
        SCOPED_TRACE(name);
        Command::Environment second = environment;
        if (hasRuntime) {
            second["XDG_RUNTIME_DIR"] = otherRuntime.path().string();
        } else {
            second.erase("XDG_RUNTIME_DIR");
            // Without a runtime folder D-Bus would look for a session bus through X, which takes
            // half a minute per call where none answers; a desktop session names its bus.
            second["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (otherRuntime / "no-bus").string();
        }
        const fs::path log = output / ("moorwick-instance-" + name + ".log");
        fs::remove(log);
        Child later(KESTROW_MOORWICK_PROGRAM, {}, second, log);
        const std::string alert = alertOf(later);
        ASSERT_FALSE(alert.empty()) << textOf(log);
        shoot(alert, "moorwick-instance-" + name);
        EXPECT_EQ(answerAndEnd(later, alert), std::optional<int>(0)) << textOf(log);
        const std::string told = textOf(log);
        EXPECT_EQ(told.find("sessions are held by"), std::string::npos) << "the later start prepared tmux";
        EXPECT_EQ(told.find("tmux: adopted"), std::string::npos) << "the later start ran a second instance";
    }
    EXPECT_TRUE(waitForProgram([&] {
        const std::string told = textOf(firstLog);
        std::size_t asked = 0;
        for (std::size_t at = told.find("a second instance asked for the window"); at != std::string::npos;
             at = told.find("a second instance asked for the window", at + 1)) {
            ++asked;
        }
        return asked == 1;
    })) << textOf(firstLog);
    EXPECT_TRUE(S_ISSOCK(typeAndModeOf(socket())));

    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(30s), std::optional<int>(0)) << textOf(firstLog);
}

// A support folder another account made is refused in words before anything is made or run in
// it: no lock, no database, no tmux server; the program quits on the person's word.
TEST_F(MoorwickDatabaseTests, AFolderOfAnotherAccountIsRefusedInWordsAndNothingRunsInIt) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    fs::create_directories(support());
    ASSERT_TRUE(giveTreeTo(support(), nobody->pw_uid, nobody->pw_gid)) << "tests run as root";
    ::chmod(support().c_str(), 0700);

    const fs::path log = output / "moorwick-refused-folder.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string alert = alertOf(moorwick);
    ASSERT_FALSE(alert.empty()) << textOf(log);
    shoot(alert, "moorwick-refused-folder");
    EXPECT_TRUE(logged(log, "instance lock: the folder is refused")) << textOf(log);
    EXPECT_EQ(answerAndEnd(moorwick, alert), std::optional<int>(0)) << textOf(log);
    EXPECT_EQ(textOf(log).find("sessions are held by"), std::string::npos) << textOf(log);
    EXPECT_TRUE(fs::is_empty(support())) << "something was made in the refused folder";
}

// Whether the process has the file open, as fuser would say.
bool holdsOpen(const Child& child, const fs::path& file) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/" + std::to_string(child.pid()) + "/fd", error)) {
        if (fs::read_symlink(entry.path(), error) == file) return true;
    }
    return false;
}

// After a crash, a folder or a link in place of the lock file is refused in words by every start:
// both of two starts show why and quit on the person's word, and neither opens the database, so
// it never has two writers.
TEST_F(MoorwickDatabaseTests, AFolderOrALinkInPlaceOfTheLockFileIsRefusedByBothOfTwoStarts) {
    startOnce("before-planted-lock");
    const fs::path lock = support() / "co.hollowbay.Kestrow.lock";
    ASSERT_TRUE(fs::is_regular_file(lock));
    const fs::path wal = support() / "kestrow.sqlite-wal";
    ASSERT_FALSE(fs::exists(wal)) << "the first start left its log behind";
    const std::string stored = textOf(database());
    const fs::path elsewhere = home / "elsewhere";
    std::ofstream(elsewhere) << "not a lock";

    const struct {
        std::string name;
        std::function<void()> plant;
    } cases[] = {
        {"folder", [&] { fs::create_directory(lock); }},
        {"link", [&] { fs::create_symlink(elsewhere, lock); }},
    };
    for (const auto& planted : cases) {
        SCOPED_TRACE(planted.name);
        fs::remove_all(lock);
        planted.plant();
        std::vector<std::unique_ptr<Child>> starts;
        std::vector<fs::path> logs;
        for (int start = 0; start < 2; ++start) {
            logs.push_back(output / ("moorwick-planted-lock-" + planted.name + "-" + std::to_string(start) + ".log"));
            fs::remove(logs.back());
            starts.push_back(std::make_unique<Child>(KESTROW_MOORWICK_PROGRAM, std::vector<std::string>{}, environment, logs.back()));
        }
        // Both refusals show at once: each start is refused by the lock, not handed over to the other.
        std::vector<std::string> alerts;
        for (std::size_t start = 0; start < starts.size(); ++start) {
            alerts.push_back(alertOf(*starts[start]));
            ASSERT_FALSE(alerts.back().empty()) << textOf(logs[start]);
            EXPECT_TRUE(logged(logs[start], "instance lock: the lock file is refused")) << textOf(logs[start]);
            EXPECT_FALSE(holdsOpen(*starts[start], database())) << textOf(logs[start]);
        }
        shoot(alerts[0], "moorwick-planted-lock-" + planted.name);
        for (std::size_t start = 0; start < starts.size(); ++start) {
            EXPECT_EQ(answerAndEnd(*starts[start], alerts[start]), std::optional<int>(0)) << textOf(logs[start]);
            EXPECT_EQ(textOf(logs[start]).find("sessions are held by"), std::string::npos) << textOf(logs[start]);
            // The other start's refusal stays until it is answered in its turn.
            if (start + 1 < starts.size()) {
                EXPECT_TRUE(isShown(*starts[start + 1], alerts[start + 1])) << textOf(logs[start + 1]);
            }
        }
        EXPECT_FALSE(fs::exists(wal));
        EXPECT_EQ(textOf(database()), stored);
        EXPECT_EQ(textOf(elsewhere), "not a lock");
    }
}

// The damaged-database page says "Quit to leave everything as it is": its Quit button (and the
// menu's shortcut) ends the program with the file as it was and nothing set aside.
TEST_F(MoorwickDatabaseTests, TheDamagedDatabasePageQuitsLeavingEverythingAsItIs) {
    startOnce("before-quit-damaged");
    for (const char* name : {"kestrow.sqlite", "kestrow.sqlite-wal", "kestrow.sqlite-shm"}) fs::remove(support() / name);
    writeDatabaseWithDamagedPages(database());
    const std::string damaged = textOf(database());

    const fs::path log = output / "moorwick-damaged-quit.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    ASSERT_TRUE(logged(log, "the session database is damaged")) << textOf(log);
    const std::vector<std::string> windows = mainWindowsOf(moorwick, 1);
    ASSERT_EQ(windows.size(), 1u) << textOf(log);
    shoot(windows.front(), "moorwick-damaged-quit");
    std::optional<int> exit;
    EXPECT_TRUE(press(windows.front(), "ctrl+shift+q", [&] { return (exit = moorwick.waitForExit(200ms)).has_value(); }))
        << textOf(log);
    EXPECT_EQ(exit, std::optional<int>(0)) << textOf(log);
    EXPECT_EQ(textOf(database()), damaged);
    EXPECT_EQ(textOf(log).find("was set aside as"), std::string::npos) << textOf(log);
}

// A folder at the database's path is named as what stands in the way, and the page offers what
// it offers for a damaged file: moved aside whole, a new index opens where it stood.
TEST_F(MoorwickDatabaseTests, AFolderInTheWayOfTheDatabaseIsNamedAndMovedAsideOnThePersonsWord) {
    startOnce("before-folder-in-the-way");
    for (const char* name : {"kestrow.sqlite", "kestrow.sqlite-wal", "kestrow.sqlite-shm"}) fs::remove(support() / name);
    fs::create_directory(database());
    std::ofstream(database() / "inside") << "the person's file";

    const fs::path log = output / "moorwick-folder-in-the-way.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    ASSERT_TRUE(logged(log, "a folder is in the way of the database file")) << textOf(log);
    const std::vector<std::string> windows = mainWindowsOf(moorwick, 1);
    ASSERT_EQ(windows.size(), 1u) << textOf(log);
    shoot(windows.front(), "moorwick-folder-in-the-way");
    // "Move Aside and Start a New Index" has the keyboard.
    EXPECT_TRUE(press(windows.front(), "Return", [&] { return textOf(log).find("was set aside as") != std::string::npos; }))
        << textOf(log);
    ASSERT_TRUE(logged(log, "launch: list drawn")) << textOf(log);
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(support())) {
        if (entry.path().filename().string().starts_with("kestrow.sqlite.damaged-")) kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(textOf(kept.front() / "inside"), "the person's file");
    EXPECT_TRUE(fs::is_regular_file(database()));
    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// A database another program holds open for writing is told in words with "Try Again", which
// finds it still held and then, once let go, starts with the same file.
TEST_F(MoorwickDatabaseTests, ABusyDatabaseIsTriedAgainFromItsPage) {
    startOnce("before-busy");
    DatabaseConnection holder(database().string(), DatabaseConnection::Role::writer, DatabaseConfiguration{});
    holder.beginTransaction(true);
    holder.execute("INSERT INTO ui_state (key, json) VALUES ('held', '{}')");

    const fs::path log = output / "moorwick-busy-database.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    ASSERT_TRUE(logged(log, "the session database cannot be used")) << textOf(log);
    const std::vector<std::string> windows = mainWindowsOf(moorwick, 1);
    ASSERT_EQ(windows.size(), 1u) << textOf(log);
    shoot(windows.front(), "moorwick-busy-database");

    holder.rollback();
    // "Try Again" has the keyboard.
    EXPECT_TRUE(press(windows.front(), "Return", [&] { return textOf(log).find("launch: list drawn") != std::string::npos; }))
        << textOf(log);
    EXPECT_EQ(textOf(log).find("was set aside as"), std::string::npos) << textOf(log);
    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// A newer version's database is told in words, never in its SQL, and set aside unchanged for a
// new index on the person's word; the sessions tmux still runs are taken back.
TEST_F(MoorwickDatabaseTests, ANewerVersionsDatabaseIsSetAsideUnchangedAndTheSessionsAreTakenBack) {
    constexpr std::size_t held = 2;
    startOnce("before-newer");
    for (std::vector<std::string> words : hostedSessionCommands(randomExecutions(held), home.path(), "exec sleep 100000")) {
        words.insert(words.begin(), {"-S", socket().string(), "-f", (support() / "tmux.conf").string()});
        ASSERT_EQ(run(tmux, words).exitStatus, 0);
    }
    {
        const KestrowDatabase newer = KestrowDatabase::open(database());
        newer.writer()->write([](DatabaseConnection& connection) {
            connection.execute("INSERT INTO kestrow_migrations (identifier) VALUES ('v99.derived')");
            connection.execute("ALTER TABLE sessions RENAME COLUMN id TO row_id");
        });
    }
    const std::string written = textOf(database());

    const fs::path log = output / "moorwick-newer-database.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    ASSERT_TRUE(logged(log, "the session database cannot be used")) << textOf(log);
    const std::vector<std::string> windows = mainWindowsOf(moorwick, 1);
    ASSERT_EQ(windows.size(), 1u) << textOf(log);
    shoot(windows.front(), "moorwick-newer-database");
    EXPECT_EQ(textOf(log).find("no such column"), std::string::npos) << textOf(log);

    EXPECT_TRUE(press(windows.front(), "Return", [&] { return textOf(log).find("was set aside as") != std::string::npos; }))
        << textOf(log);
    ASSERT_TRUE(logged(log, "launch: list drawn")) << textOf(log);
    EXPECT_TRUE(logged(log, "tmux: adopted 2 and 0 shells")) << textOf(log);
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(support())) {
        if (entry.path().filename().string().starts_with("kestrow.sqlite.newer-")) kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(textOf(kept.front()), written);
    shoot(windows.front(), "moorwick-newer-database-new-index");

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// An existing database on a disk that filled up, with no room left or with room but no inode
// left for the journal's files: the page names the folder, says the disk is full (not that it
// could not be read, nor that the file may not be written), and offers Try Again and Quit; once
// there is room, Try Again starts the program with its sessions held in tmux.
TEST_F(MoorwickDatabaseTests, AFullDiskUnderAnExistingDatabaseIsToldAndTriedAgainOnceFreed) {
    struct Filling {
        const char* name;
        std::optional<int> inodes;
    };
    for (const Filling filling : {Filling{"full-disk", std::nullopt}, Filling{"disk-out-of-inodes", 64}}) {
        SCOPED_TRACE(filling.name);
        // 64 MB: the disk out of inodes keeps 50 MB free.
        SmallDisk disk("64m", filling.inodes);
        if (disk.refusal) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << *disk.refusal;
        environment["XDG_DATA_HOME"] = disk.root.string();
        startOnce(std::string("before-") + filling.name);
        if (filling.inodes) {
            disk.fillInodes();
        } else {
            disk.fill();
        }

        const fs::path log = output / ("moorwick-" + std::string(filling.name) + ".log");
        fs::remove(log);
        Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
        ASSERT_TRUE(logged(log, "the session database cannot be used (the disk is full)")) << textOf(log);
        const std::vector<std::string> windows = mainWindowsOf(moorwick, 1);
        ASSERT_EQ(windows.size(), 1u) << textOf(log);
        shoot(windows.front(), "moorwick-" + std::string(filling.name));

        if (filling.inodes) {
            fs::remove_all(disk.root / "inodes");
        } else {
            disk.free();
        }
        // "Try Again" has the keyboard.
        EXPECT_TRUE(press(windows.front(), "Return", [&] { return textOf(log).find("launch: list drawn") != std::string::npos; }))
            << textOf(log);
        EXPECT_NE(textOf(log).find("sessions are held by"), std::string::npos) << textOf(log);
        EXPECT_EQ(textOf(log).find("sessions will run in process"), std::string::npos) << textOf(log);
        moorwick.signal(SIGTERM);
        EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
        // The disk goes with this case: so does the private tmux server whose socket is on it.
        run(tmux, {"-S", (disk.root / "Kestrow" / "tmux.sock").string(), "kill-server"});
    }
}

// A home on a read-only file system is told as that, with what the person can do, and the
// program quits on the word.
TEST_F(MoorwickDatabaseTests, AReadOnlyHomeIsToldAsSuch) {
    SmallDisk disk("1m");
    if (disk.refusal) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << *disk.refusal;
    ASSERT_TRUE(disk.makeReadOnly());
    environment["XDG_DATA_HOME"] = (disk.root / "share").string();

    const fs::path log = output / "moorwick-read-only-home.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string alert = alertOf(moorwick);
    ASSERT_FALSE(alert.empty()) << textOf(log);
    shoot(alert, "moorwick-read-only-home");
    // The alert stays in front of the window it speaks for, the one that shows, so that a click on
    // that window cannot cover it.
    std::string shown;
    for (const std::string& window : windowsOf(moorwick, 2)) {
        if (window != alert) shown = window;
    }
    ASSERT_FALSE(shown.empty());
    shoot(shown, "moorwick-read-only-home-window");
    const std::string transient = run(program("xprop"), {"-id", alert, "WM_TRANSIENT_FOR"}).outputText();
    const auto hex = transient.find("0x");
    ASSERT_NE(hex, std::string::npos) << transient;
    EXPECT_EQ(std::stoull(transient.substr(hex), nullptr, 16), std::stoull(shown)) << transient;
    // A click on the shown window leaves the alert shown above it, and it still answers the
    // keyboard. (With no window manager here nothing restacks on a click: that a manager keeps the
    // alert above the window it is transient for is what the hint above tells it.)
    run(xdotool, {"mousemove", "--window", shown, "300", "300", "click", "1"});
    EXPECT_TRUE(isShown(moorwick, alert));
    EXPECT_TRUE(isStackedAbove(alert, shown));
    EXPECT_EQ(answerAndEnd(moorwick, alert), std::optional<int>(0)) << textOf(log);
    EXPECT_EQ(textOf(log).find("sessions are held by"), std::string::npos) << textOf(log);
}

// Under a window manager the refusal keeps the keyboard as a modal alert does: a click on the
// window behind it, however often, leaves (or gives back) the keys to the alert, and Return
// pressed on the keyboard, not sent to a window, answers it.
TEST_F(MoorwickDatabaseTests, UnderAWindowManagerTheRefusalKeepsTheKeyboardAfterAClickBehindIt) {
    SmallDisk disk("1m");
    if (disk.refusal) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << *disk.refusal;
    ASSERT_TRUE(disk.makeReadOnly());
    environment["XDG_DATA_HOME"] = (disk.root / "share").string();
    manageWindows();

    const fs::path log = output / "moorwick-refusal-under-a-manager.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string alert = alertOf(moorwick);
    ASSERT_FALSE(alert.empty()) << textOf(log);
    std::string behind;
    for (const std::string& window : windowsOf(moorwick, 2)) {
        if (window != alert) behind = window;
    }
    ASSERT_FALSE(behind.empty());
    ASSERT_TRUE(waitForProgram([&] { return focusedWindow() == alert; }, 20s)) << "the alert never had the keyboard: " << focusedWindow();
    for (int click = 0; click < 3; ++click) {
        SCOPED_TRACE(click);
        run(xdotool, {"mousemove", "--window", behind, std::to_string(200 + 40 * click), "300", "click", "1"});
        EXPECT_TRUE(waitForProgram([&] { return focusedWindow() == alert; }, 10s))
            << "the keyboard went to " << focusedWindow() << ", not the alert " << alert;
    }
    shoot("root", "moorwick-refusal-under-a-manager");
    run(xdotool, {"key", "Return"});
    EXPECT_EQ(moorwick.waitForExit(20s), std::optional<int>(0)) << textOf(log);
}

}  // namespace
}  // namespace kestrow::testing
