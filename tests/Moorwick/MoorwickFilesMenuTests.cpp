#include "KestrowUI/Editor/FileServices.h"
#include "tests/Moorwick/MoorwickFixtureHome.h"

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where Replace All stands in the window, with the editor below the session.
constexpr int replaceAllX = 1380, replaceAllY = 575;

// The file panel's hidden files go and come back by View › Hide/Show Hidden Files (Ctrl+Shift+.),
// and Edit › Find › Find and Replace… (Ctrl+Alt+Shift+F) reaches the editor while the file tree
// has the keyboard: the bar shows its replace row, Return in it replaces match after match, and
// the file saves with the replacements.
TEST_F(MoorwickFixtureHomeTests, HiddenFilesToggleBothWaysAndFindAndReplaceReachesTheEditorFromTheTree) {
    constexpr int panelX = 330, rowY = 94, rowHeight = 26;
    const std::string appID = "7b6a5f4e-3d2c-4b1a-9f8e-7d6c5b4a3f2e";
    writeTwoFolderHome(appID);
    // ".aaa" comes first however the tree sorts a leading dot: alpha.txt is the second row while
    // hidden files show, the first while they do not.
    std::ofstream(home / "work" / "app" / ".aaa") << "hidden\n";
    const fs::path file = home / "work" / "app" / "alpha.txt";
    std::ofstream(file) << "cat and cat\n";
    const fs::path log = output / "moorwick-files-menu.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowWithAppInFront(moorwick, log, appID);
    ASSERT_FALSE(window.empty());

    ASSERT_TRUE(waitForProgram([&] { return isTerminalAt(window, panelX + 100, rowY); })) << textOf(log);
    ASSERT_TRUE(press(window, "ctrl+shift+b", [&] { return !isTerminalAt(window, panelX + 100, rowY); })) << textOf(log);
    const auto secondRowDrawn = [&] { return coloursIn(window, panelX + 10, rowY + rowHeight - 8, 200, 16) > 1; };
    ASSERT_TRUE(waitForProgram(secondRowDrawn, 20s)) << "hidden files show at first" << textOf(log);
    shoot(window, "hidden-files-shown.png");

    // The setting is written where the program keeps it; the tree follows it. A tree being read
    // again shows no rows for a moment, so the setting is what says the key was taken.
    const auto showsHidden = [&] {
        return FileUserDefaults(home / ".config" / "Kestrow" / "defaults.json").boolean(FileServices::showHiddenFilesKey);
    };
    ASSERT_TRUE(press(window, "ctrl+shift+period", [&] { return showsHidden() == std::optional(false); }))
        << "still shown" << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return !secondRowDrawn(); }, 20s)) << "the tree keeps the hidden file";
    shoot(window, "hidden-files-hidden.png");
    ASSERT_TRUE(press(window, "ctrl+shift+period", [&] { return showsHidden() == std::optional(true); }))
        << "not shown again" << textOf(log);
    ASSERT_TRUE(waitForProgram(secondRowDrawn, 20s));
    shoot(window, "hidden-files-shown-again.png");

    // A click on alpha.txt opens it; the tree keeps the keyboard.
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, std::to_string(panelX + 60), std::to_string(rowY + rowHeight), "click", "1"});
        return waitForProgram([&] { return coloursIn(window, 570, 508, 300, 20) > 4; }, 3s);
    }, 30s)) << "no editor" << textOf(log);

    // The bar with its replace row stands over the editor's top right corner.
    const int before = coloursIn(window, 1180, 540, 200, 50);
    ASSERT_TRUE(press(window, "ctrl+alt+shift+f", [&] { return coloursIn(window, 1180, 540, 200, 50) > before; }))
        << "no find bar" << textOf(log);
    run(xdotool, {"type", "--delay", "40", "cat"});
    run(xdotool, {"key", "--clearmodifiers", "Tab"});
    run(xdotool, {"type", "--delay", "40", "dog"});
    shoot(window, "find-and-replace.png");
    run(xdotool, {"key", "--clearmodifiers", "Return"});
    run(xdotool, {"key", "--clearmodifiers", "Return"});
    run(xdotool, {"key", "--clearmodifiers", "ctrl+shift+s"});
    EXPECT_TRUE(waitForProgram([&] { return textOf(file) == "dog and dog\n"; }, 20s)) << textOf(file) << textOf(log);
    shoot(window, "find-and-replace-done.png");

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

// A 5,000,000-byte file with 50,000 matches: Find and Replace counts them, Replace All replaces
// every one while the window goes on answering, and the file saves with them; then, with the
// Go to Line field open, Ctrl+Shift+W closes the file and leaves the session's view.
TEST_F(MoorwickFixtureHomeTests, ReplaceAllInAFiveMegabyteFileAndCloseTheFileFromGoToLine) {
    constexpr int panelX = 330, rowY = 94;
    const std::string appID = "3c2b1a0f-9e8d-4c7b-8a6f-5e4d3c2b1a0f";
    writeTwoFolderHome(appID);
    const fs::path file = home / "work" / "app" / "haystack.txt";
    {
        std::ofstream out(file, std::ios::binary);
        for (int line = 0; line < 50'000; ++line) {
            std::string text = "row " + std::to_string(line) + ": a needle in the hay, then the quick brown fox and the lazy dog";
            text.resize(99, '.');
            out << text << '\n';
        }
    }
    const fs::path log = output / "moorwick-replace-all.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowWithAppInFront(moorwick, log, appID);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForProgram([&] { return isTerminalAt(window, panelX + 100, rowY); })) << textOf(log);
    ASSERT_TRUE(press(window, "ctrl+shift+b", [&] { return !isTerminalAt(window, panelX + 100, rowY); })) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, std::to_string(panelX + 60), std::to_string(rowY), "click", "1"});
        return waitForProgram([&] { return coloursIn(window, 570, 508, 300, 20) > 4; }, 5s);
    }, 60s)) << "no editor" << textOf(log);

    const int before = coloursIn(window, 1180, 540, 200, 50);
    ASSERT_TRUE(press(window, "ctrl+alt+shift+f", [&] { return coloursIn(window, 1180, 540, 200, 50) > before; }))
        << "no find bar" << textOf(log);
    run(xdotool, {"type", "--delay", "40", "needle"});
    run(xdotool, {"key", "--clearmodifiers", "Tab"});
    run(xdotool, {"type", "--delay", "40", "pin"});
    shoot(window, "replace-all-5mb-counted.png");
    const auto started = std::chrono::steady_clock::now();
    run(xdotool, {"mousemove", "--window", window, std::to_string(replaceAllX), std::to_string(replaceAllY), "click", "1"});
    // The window goes on drawing while the page takes the replaced text in.
    shoot(window, "replace-all-5mb-replacing.png");
    const auto replaced = [&] {
        const std::string saved = textOf(file);
        std::size_t pins = 0;
        for (auto at = saved.find(": a pin in the hay"); at != std::string::npos; at = saved.find(": a pin in the hay", at + 1)) ++pins;
        return saved.find("needle") == std::string::npos && pins == 50'000;
    };
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"key", "--clearmodifiers", "ctrl+shift+s"});
        return waitForProgram(replaced, 3s);
    }, 120s)) << textOf(log);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("Replace All of 50,000 matches in 5,000,000 bytes, saved: %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_LT(took, 30s) << "Replace All held the window";
    shoot(window, "replace-all-5mb-done.png");

    // Go to Line takes the keyboard; Ctrl+Shift+W then closes the file, not the session's view.
    ASSERT_TRUE(press(window, "ctrl+shift+l", [&] { return true; }));
    run(xdotool, {"type", "--delay", "40", "12"});
    shoot(window, "go-to-line-open.png");
    ASSERT_TRUE(press(window, "ctrl+shift+w", [&] { return coloursIn(window, 570, 508, 300, 20) <= 4; }))
        << "the file stayed open" << textOf(log);
    EXPECT_EQ(titleOf(window), "Fix the login bug \u2014 app") << "the session's view closed";
    shoot(window, "go-to-line-closed-the-file.png");

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

}  // namespace
}  // namespace kestrow::testing
